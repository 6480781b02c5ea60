// Every placement of every pipe kind into every cell of a small grid, by an
// add and by a move: the store that comes out verifies, saves and loads back,
// and a placement the store cannot hold (a pipe behind an Output, an Output
// in front of a pipe) adds nothing and leaves no undo step.

#include "document_fixture.h"

#include "pipe_library/midi_pipeline.h"
#include "tests/support/midilib/type_records.h"

#include <QDataStream>

#include <string>

namespace {

class PlacementTest : public DocumentTest
{
protected:
    PlacementTest() : DocumentTest(256, 64, true) {}

    // Rows: comment, Input 0 -> Transpose -> Output 1, comment,
    // Input 2 -> Transpose.
    void SetUp() override
    {
        const int a = addInput(0);
        append(a, MidiPipeFactory::createTranspose(1));
        append(a, MidiPipeFactory::createOutput(1));
        append(addInput(2), MidiPipeFactory::createTranspose(2));
        grid().setAnnotation(0, QStringLiteral("top"));
        grid().setAnnotation(256, QStringLiteral("between"));
        ASSERT_EQ(rowKinds(), (QList<int>{1, 0, 1, 0}));
        ASSERT_EQ(verified(doc), 0);
        stack.clear();
    }

    static int verified(PipelineModel& document)
    {
        midilib::MidiPipeline pipeline;
        return midilib::MidiPipeline::load(pipeline, &document.getPipes(), &document.getMappings(),
                                           nullptr, nullptr);
    }

    // The store verifies and a saved copy opens again.
    void expectSound(const std::string& what)
    {
        EXPECT_EQ(verified(doc), 0) << what;
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            EXPECT_TRUE(doc.save(out)) << what;
        }
        QUndoStack otherStack;
        RecordingSync otherSync;
        PipelineModel other(nullptr, &otherStack, 256, 64, nullptr, nullptr, otherSync, nullptr);
        other.setAnnotationSizeLimit(1024);
        QDataStream in(bytes);
        EXPECT_TRUE(other.load(in)) << what;
        EXPECT_EQ(other.getUsedPipeCount(), doc.getUsedPipeCount()) << what;
    }

    // A step either added an undo step and a pipe, or neither.
    void expectAllOrNothing(int stepsBefore, uint16_t pipesBefore, const std::string& what)
    {
        const bool stepped = stack.index() != stepsBefore;
        const bool grew = doc.getUsedPipeCount() != pipesBefore;
        EXPECT_EQ(stepped, grew) << what;
    }
};

TEST_F(PlacementTest, EveryAddIntoEveryCellLeavesASoundStore)
{
    int refused = 0;
    for (const NamedRecord& kind : factoryRecordsOfEveryType()) {
        for (int row = 0; row < grid().getRowCount(); ++row) {
            for (int column = 0; column <= grid().getColumns(uint16_t(row)) + 1; ++column) {
                const std::string what = std::string(kind.name) + " at " + std::to_string(row) + ","
                                         + std::to_string(column);
                const int steps = stack.index();
                const uint16_t pipes = doc.getUsedPipeCount();
                doc.addNewPipe(kind.record, doc.index(row, column), true);
                expectAllOrNothing(steps, pipes, what);
                expectSound(what);
                if (stack.index() == steps) {
                    ++refused;
                    continue;
                }
                stack.undo();
                ASSERT_EQ(doc.getUsedPipeCount(), pipes) << what;
                ASSERT_EQ(verified(doc), 0) << what;
                stack.clear();
            }
        }
    }
    // Behind the Output and between the Transpose and the Output for
    // the Output kind at least.
    EXPECT_GT(refused, 0);
}

TEST_F(PlacementTest, EveryMoveToEveryCellLeavesASoundStore)
{
    int refused = 0;
    for (int fromRow = 0; fromRow < grid().getRowCount(); ++fromRow) {
        for (int fromColumn = 0; fromColumn < grid().getColumns(uint16_t(fromRow)); ++fromColumn) {
            for (int row = 0; row < grid().getRowCount(); ++row) {
                for (int column = 0; column <= grid().getColumns(uint16_t(row)) + 1; ++column) {
                    const std::string what = std::to_string(fromRow) + ","
                                             + std::to_string(fromColumn) + " to "
                                             + std::to_string(row) + "," + std::to_string(column);
                    const int steps = stack.index();
                    const uint16_t pipes = doc.getUsedPipeCount();
                    doc.move(doc.index(fromRow, fromColumn), doc.index(row, column));
                    EXPECT_EQ(doc.getUsedPipeCount(), pipes) << what;
                    expectSound(what);
                    if (stack.index() == steps) {
                        ++refused;
                        continue;
                    }
                    stack.undo();
                    ASSERT_EQ(verified(doc), 0) << what;
                    ASSERT_EQ(rowKinds(), (QList<int>{1, 0, 1, 0})) << what;
                    stack.clear();
                }
            }
        }
    }
    EXPECT_GT(refused, 0);
}

TEST_F(PlacementTest, TheBuilderRefusesAPipeBehindAnOutputAndAnOutputInFrontOfAPipe)
{
    midilib::MidiPipelineBuilder& builder = doc.getBuilder();
    const uint8_t transpose = grid().getAt(1, 1);
    const uint8_t output = grid().getAt(1, 2);
    const uint16_t used = builder.getUsedPipeCount();
    grid().beginChanges();
    EXPECT_EQ(builder.addPipe(output, MidiPipeFactory::createTranspose(3)), 0);
    EXPECT_EQ(builder.addPipe(transpose, MidiPipeFactory::createOutput(4)), 0);
    EXPECT_EQ(builder.addPipe(output, MidiPipeFactory::createOutput(4)), 0);
    EXPECT_EQ(builder.getUsedPipeCount(), used);
    EXPECT_EQ(verified(doc), 0);
    // An Output at a chain's end is fine.
    EXPECT_NE(builder.addPipe(grid().getAt(3, 1), MidiPipeFactory::createOutput(4)), 0);
    grid().endChanges();
    EXPECT_EQ(verified(doc), 0);
}

} // namespace
