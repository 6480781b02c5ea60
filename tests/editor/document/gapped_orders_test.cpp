// Stores with gaps or repeats in their sort orders, as a hub's download or an
// older file hands them over: the document renumbers them 0..n-1, comments
// stay where they stood, and row moves, undo and save/load then work as on
// a store the document built.

#include "document_fixture.h"

#include "device/HeapPipes.h"
#include "pipe_library/midi_pipeline_builder.h"

#include <QDataStream>

#include <memory>

namespace {

// Pipelines on ports 0, 1 and 2 with sort orders `orders`.
std::unique_ptr<HeapPipes> gappedStore(const std::vector<uint8_t>& orders)
{
    auto store = std::make_unique<HeapPipes>(256, 64);
    midilib::MidiPipelineBuilder builder;
    midilib::MidiPipelineBuilder::initializeNew(builder, store.get());
    std::vector<uint8_t> inputs;
    for (uint8_t port = 0; port < orders.size(); ++port) {
        inputs.push_back(builder.addInput(port));
        builder.insertNewPipe(inputs.back(), MidiPipeFactory::createTranspose(int8_t(port + 1)));
    }
    for (size_t i = 0; i < orders.size(); ++i) {
        pipe_t p = store->at(inputs[i]);
        p.data[1] = orders[i];
        store->getPipes()[inputs[i]] = p;
    }
    return store;
}

class GappedOrdersTest : public ::testing::Test
{
protected:
    void open(const std::vector<uint8_t>& orders)
    {
        store = gappedStore(orders);
        doc = std::make_unique<PipelineModel>(nullptr, &stack, *store, *store, nullptr, nullptr,
                                              sync, nullptr);
        doc->setAnnotationSizeLimit(1024);
        doc->setMidiPipesListener(&listener);
        watch = std::make_unique<ModelWatch>(doc.get());
    }
    void TearDown() override
    {
        if (watch) {
            EXPECT_TRUE(watch->faults().isEmpty()) << watch->faults().join('\n').toStdString();
        }
    }
    MidiPipelineTableModel& grid() { return doc->getTableModel(); }

    // The rows top to bottom: "P<port>" or the comment's text.
    QStringList rows()
    {
        QStringList out;
        for (uint16_t r = 0; r < grid().getRowCount(); ++r)
            out << (grid().getRowType(r) == MidiPipelineTableModel::ROW_COMMENT
                        ? grid().getAnnotationByRow(r)
                        : QStringLiteral("P%1").arg(grid().rowItem(r)->m_port));
        return out;
    }
    std::vector<int> orders()
    {
        std::vector<int> out;
        for (uint16_t r = 0; r < grid().getRowCount(); ++r)
            if (grid().getRowType(r) == MidiPipelineTableModel::ROW_PIPELINE)
                out.push_back(grid().getPipe(grid().getAt(r, 0)).data[1]);
        return out;
    }

    QUndoStack stack;
    RecordingSync sync;
    DepthListener listener;
    std::unique_ptr<HeapPipes> store;
    std::unique_ptr<PipelineModel> doc;
    std::unique_ptr<ModelWatch> watch;
};

TEST_F(GappedOrdersTest, AHubStoreIsRenumberedAndItsCommentsStayInPlace)
{
    open({0, 5, 9});
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 2}));
    // The hub's comments, keyed along its own orders 0, 5 and 9.
    Annotations hub;
    hub.set(3, QStringLiteral("top"));
    hub.set(256, QStringLiteral("after first"));
    hub.set(3 * 256 + 7, QStringLiteral("also after first"));
    hub.set(6 * 256 + 10, QStringLiteral("after second"));
    hub.set(10 * 256 + 1, QStringLiteral("bottom"));
    doc->setAnnotations(hub);
    const QStringList placed{"top", "P0",           "after first", "also after first",
                             "P1",  "after second", "P2",          "bottom"};
    EXPECT_EQ(rows().join(',').toStdString(), placed.join(',').toStdString());

    // A comment moves with its row; a pipeline goes to the end; undo.
    doc->move(doc->index(5, 0), doc->index(0, 0));
    EXPECT_EQ(rows(), (QStringList{"after second", "top", "P0", "after first", "also after first",
                                   "P1", "P2", "bottom"}));
    doc->move(doc->index(2, 0), doc->index(7, 0));
    EXPECT_EQ(rows().last(), QStringLiteral("P0"));
    stack.undo();
    stack.undo();
    EXPECT_EQ(rows().join(',').toStdString(), placed.join(',').toStdString());
    EXPECT_TRUE(listener.balanced());

    // Save and load keep every comment under its pipeline.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        ASSERT_TRUE(doc->save(out));
    }
    watch.reset();
    QUndoStack otherStack;
    PipelineModel other(nullptr, &otherStack, 256, 64, nullptr, nullptr, sync, nullptr);
    other.setAnnotationSizeLimit(1024);
    QDataStream in(bytes);
    ASSERT_TRUE(other.load(in));
    doc.reset();
    QStringList loaded;
    for (uint16_t r = 0; r < other.getTableModel().getRowCount(); ++r)
        loaded << (other.getTableModel().getRowType(r) == MidiPipelineTableModel::ROW_COMMENT
                       ? other.getTableModel().getAnnotationByRow(r)
                       : QStringLiteral("P%1").arg(other.getTableModel().rowItem(r)->m_port));
    EXPECT_EQ(loaded.join(',').toStdString(), placed.join(',').toStdString());
}

TEST_F(GappedOrdersTest, RepeatedOrdersKeepTheirRows)
{
    open({2, 2, 7});
    const QStringList before = rows();
    EXPECT_EQ(orders(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(rows(), before);
    // Every row move and its undo lands where announced.
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to < 3; ++to) {
            if (from == to)
                continue;
            doc->move(doc->index(from, 0), doc->index(to, 0));
            stack.undo();
            EXPECT_EQ(rows(), before) << from << " to " << to;
        }
}

} // namespace
