// The main window's properties pane: the selected pipe's rows, letting go of
// a document that is replaced, and the memory of expanded rows, which belongs
// to one document.

#include "AppTestSupport.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>
#include <QUndoStack>

#include <cstring>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

class PropertiesPane : public ::testing::Test
{
protected:
    void SetUp() override
    {
        clearEditorSettings();
        editor = std::make_unique<EditorUnderTest>();
        grid = editor->window->findChild<PipelineView*>();
        properties = editor->window->findChild<QTreeView*>(QStringLiteral("properties"));
        ASSERT_NE(grid, nullptr);
        ASSERT_NE(properties, nullptr);
        model = qobject_cast<PipeModel*>(properties->model());
        ASSERT_NE(model, nullptr);
    }

    PipelineModel& document() { return *editor->window->document(); }
    void newDocument()
    {
        editor->window->findChild<QAction*>(QStringLiteral("actionNew"))->trigger();
        settle();
    }
    void select(const QModelIndex& index)
    {
        grid->selectSingle(index);
        settle();
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    // Editors are children of the viewport; a closed one is hidden at once.
    int openEditors() const
    {
        int open = 0;
        for (QWidget* child :
             properties->viewport()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
            if (!child->isHidden())
                ++open;
        return open;
    }
    // An Input followed by a Transpose in a new row; the grid index of the Transpose.
    QModelIndex addInputAndTranspose()
    {
        PipelineModel& doc = document();
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
        doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
        settle();
        return doc.index(row, 1);
    }

    std::unique_ptr<EditorUnderTest> editor;
    PipelineView* grid = nullptr;
    QTreeView* properties = nullptr;
    PipeModel* model = nullptr;
};

TEST_F(PropertiesPane, ShowsTheSelectedPipeAndLetsGoOfAReplacedDocument)
{
    EXPECT_EQ(model->rowCount(), 0);
    const QModelIndex transpose = addInputAndTranspose();
    QPointer<PipelineModel> old = &document();

    select(transpose);
    EXPECT_EQ(model->getPipeId(), old->getAt(transpose));
    EXPECT_GT(model->rowCount(), 0);
    select(transpose.siblingAtColumn(0));
    EXPECT_EQ(model->getPipeId(), old->getAt(transpose.siblingAtColumn(0)));

    // A new document replaces the old one: the pane shows nothing of it.
    newDocument();
    EXPECT_TRUE(old.isNull()) << "the replaced document is deleted";
    EXPECT_EQ(model->getPipeId(), 0);
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(PropertiesPane, ANewDocumentForgetsTheExpandedRows)
{
    const QModelIndex transpose = addInputAndTranspose();
    const uint8_t transposeId = document().getAt(transpose);
    select(transpose);
    ASSERT_EQ(model->getPipeId(), transposeId);
    ASSERT_GT(model->rowCount(), 1);
    properties->setExpanded(model->index(1, 0), true);

    // The memory works within one document.
    select(transpose.siblingAtColumn(0));
    select(transpose);
    ASSERT_EQ(model->getPipeId(), transposeId);
    ASSERT_TRUE(properties->isExpanded(model->index(1, 0)));

    // A pipe of the new document with the same id shows its rows collapsed.
    newDocument();
    const QModelIndex again = addInputAndTranspose();
    ASSERT_EQ(document().getAt(again), transposeId);
    select(again);
    ASSERT_EQ(model->getPipeId(), transposeId);
    for (int r = 0; r < model->rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(properties->isExpanded(model->index(r, 0)));
    }
}

// Each editable value cell opens its editor in the window's pane; closing it
// with Escape leaves the pipe as it was, without an undo step.
TEST_F(PropertiesPane, ValueCellsOpenAnEditorAndEscapeLeavesThePipeAsItWas)
{
    const struct
    {
        const char* name;
        midilib::pipe_t pipe; // empty: a Transpose after an Input
    } cases[] = {
        {"CC LFO", MidiPipeFactory::createLFO()},
        {"Clock", MidiPipeFactory::createBPM(false)},
        {"Transpose", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineModel& doc = document();
        QModelIndex cell;
        if (c.pipe.isEmpty()) {
            cell = addInputAndTranspose();
        } else {
            cell = doc.addNewPipe(c.pipe, QModelIndex(), true);
            settle();
        }
        ASSERT_TRUE(cell.isValid());
        const midilib::pipe_t before = doc.getPipe(doc.getAt(cell));
        select(cell);
        ASSERT_GT(model->rowCount(), 0);
        QUndoStack* undo = editor->window->findChild<QUndoStack*>();
        const int undoSteps = undo->count();
        int opened = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            SCOPED_TRACE(row);
            const QModelIndex value = model->index(row, 1);
            properties->setCurrentIndex(value);
            properties->edit(value);
            QWidget* open = properties->indexWidget(value);
            EXPECT_EQ(openEditors(), open ? 1 : 0);
            if (!open)
                continue;
            ++opened;
            EXPECT_TRUE(value.flags() & Qt::ItemIsEditable);
            QTest::keyClick(open, Qt::Key_Escape);
            settle();
            EXPECT_EQ(openEditors(), 0);
        }
        EXPECT_GT(opened, 0);
        settle();
        const midilib::pipe_t after = doc.getPipe(doc.getAt(cell));
        EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
        properties->setCurrentIndex(QModelIndex());
        EXPECT_EQ(undo->count(), undoSteps);
        newDocument();
    }
}

// One click on a Map button of a row that is not current starts the mapping.
TEST_F(PropertiesPane, OneClickOnAMapButtonOfAnotherRowStartsTheMapping)
{
    editor->window->resize(1400, 900);
    editor->window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(editor->window.get()));
    const QModelIndex cell = addInputAndTranspose();
    select(cell);
    const auto params =
        PipeModel::supportedMappingParams(document().getPipe(document().getAt(cell)));
    ASSERT_FALSE(params.empty());
    const QModelIndex mapCell = model->findParamByIndex(*params.begin()).siblingAtColumn(2);
    ASSERT_TRUE(mapCell.isValid());
    model->onSyncStatusChanged(TolvaneSync::Status(3)); // learn needs a hub
    auto* delegate = qobject_cast<ParamDelegate*>(properties->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    QRect rects[2];
    delegate->getButtonRects(properties->visualRect(mapCell), rects);
    const QModelIndex other = model->index(mapCell.row() == 0 ? 1 : 0, 0);
    QTest::mouseClick(properties->viewport(), Qt::LeftButton, Qt::NoModifier,
                      properties->visualRect(other).center());
    settle();
    ASSERT_NE(properties->currentIndex().row(), mapCell.row());
    QSignalSpy started(model, &PipeModel::mappingStarted);
    QTest::mouseMove(properties->viewport(), rects[0].center());
    QTest::mouseClick(properties->viewport(), Qt::LeftButton, Qt::NoModifier, rects[0].center());
    settle();
    EXPECT_EQ(started.count(), 1);
    model->stopMapping();
}

} // namespace
