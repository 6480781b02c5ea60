// The main window's properties pane: the selected pipe's rows, and letting
// go of a document that is replaced.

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

TEST(PropertiesPane, ShowsTheSelectedPipeAndLetsGoOfAReplacedDocument)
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
    EXPECT_EQ(model->rowCount(), 0);

    PipelineModel& doc = *window.document();
    const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
    settle();

    const QModelIndex transpose = doc.index(row, 1);
    grid->selectSingle(transpose);
    settle();
    EXPECT_EQ(model->getPipeId(), doc.getAt(transpose));
    EXPECT_GT(model->rowCount(), 0);

    grid->selectSingle(doc.index(row, 0));
    settle();
    EXPECT_EQ(model->getPipeId(), doc.getAt(doc.index(row, 0)));

    // A new document replaces the old one: the pane shows nothing of it.
    window.findChild<QAction*>(QStringLiteral("actionNew"))->trigger();
    settle();
    EXPECT_NE(window.document(), &doc);
    EXPECT_EQ(model->getPipeId(), 0);
    EXPECT_EQ(model->rowCount(), 0);
}

} // namespace
