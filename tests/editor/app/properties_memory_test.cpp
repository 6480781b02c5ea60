// The properties pane's memory of expanded rows belongs to one document: a
// new document starts with none, so a pipe of the new document that has the
// id of a pipe of the old one shows its rows collapsed.

#include "AppTestSupport.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipes/properties/PipeModel.h"
#include "views/PipelineView.h"

#include <QCoreApplication>
#include <QTreeView>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

void settle()
{
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// An Input followed by a Transpose in a new row; the grid index of the Transpose.
QModelIndex addInputAndTranspose(PipelineModel& doc)
{
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
    return doc.index(row, 1);
}

TEST(PropertiesPaneMemory, ANewDocumentForgetsTheExpandedRows)
{
    clearEditorSettings();
    EditorUnderTest editor;
    tolvane_editor& window = *editor.window;
    auto* grid = window.findChild<PipelineView*>();
    auto* properties = window.findChild<QTreeView*>(QStringLiteral("properties"));
    ASSERT_NE(grid, nullptr);
    ASSERT_NE(properties, nullptr);
    auto* model = qobject_cast<PipeModel*>(properties->model());
    ASSERT_NE(model, nullptr);

    PipelineModel* doc = window.document();
    const QModelIndex transpose = addInputAndTranspose(*doc);
    const QModelIndex input = transpose.siblingAtColumn(0);
    settle();
    const uint8_t transposeId = doc->getAt(transpose);
    grid->selectSingle(transpose);
    settle();
    ASSERT_EQ(model->getPipeId(), transposeId);
    ASSERT_GT(model->rowCount(), 1);
    properties->setExpanded(model->index(1, 0), true);

    // The memory works within one document.
    grid->selectSingle(input);
    settle();
    grid->selectSingle(transpose);
    settle();
    ASSERT_EQ(model->getPipeId(), transposeId);
    ASSERT_TRUE(properties->isExpanded(model->index(1, 0)));

    window.findChild<QAction*>(QStringLiteral("actionNew"))->trigger();
    settle();
    doc = window.document();
    const QModelIndex again = addInputAndTranspose(*doc);
    settle();
    ASSERT_EQ(doc->getAt(again), transposeId);
    grid->selectSingle(again);
    settle();
    ASSERT_EQ(model->getPipeId(), transposeId);
    for (int r = 0; r < model->rowCount(); ++r) {
        SCOPED_TRACE(r);
        EXPECT_FALSE(properties->isExpanded(model->index(r, 0)));
    }
}

} // namespace
