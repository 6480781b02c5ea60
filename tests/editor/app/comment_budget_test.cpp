// The main window gives its document the hub's comment budget: without it
// every comment of an opened preset would count as over the budget.

#include "AppTestSupport.h"

#include "device/session/Synchronization.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QAction>
#include <QCoreApplication>

#include <gtest/gtest.h>

TEST(CommentBudget, TheMainDocumentTakesTheHubsBudgetAtStartAndOnNew)
{
    clearEditorSettings();
    EditorUnderTest editor;
    ASSERT_NE(editor.window->document(), nullptr);
    EXPECT_EQ(editor.window->document()->getAnnotationSizeLimit(),
              size_t(TolvaneSync::COMMENTS_MAX));
    editor.window->findChild<QAction*>(QStringLiteral("actionNew"))->trigger();
    QCoreApplication::processEvents();
    PipelineModel& document = *editor.window->document();
    EXPECT_EQ(document.getAnnotationSizeLimit(), size_t(TolvaneSync::COMMENTS_MAX));
    // A comment fits now, and goes into the document.
    document.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
    document.addAnnotation(document.index(0, 0), QStringLiteral("keep me"), false);
    EXPECT_EQ(document.getAnnotationCount(), 1);
}
