// The grid's report of the pipe the user works on: clicks, structural
// changes that move or remove it, and one report per event-loop turn.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QAction>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;

namespace {

class PipelineViewSelectionTest : public ::testing::Test
{
protected:
    PipelineViewSelectionTest() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        view.resize(800, 600);
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        view.setPipelineModel(&doc);
        view.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    // A new pipeline of an Input and a Transpose; its row.
    int addPipeline(uint8_t port)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(at.row()), 0)).row();
        doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, 1), true);
        settle();
        return row;
    }
    void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void click(const QModelIndex& documentIndex)
    {
        const QModelIndex cell = view.proxy()->mapFromSource(documentIndex);
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.visualRect(cell).center());
    }
    // Selects a cell by clicks (the first also focuses the view); its pipe id.
    uint8_t selectByClick(int row, int column)
    {
        click(doc.index(row, 0));
        click(doc.index(row, column));
        return idAt(row, column);
    }
    uint8_t idAt(int row, int column)
    {
        return uint8_t(doc.index(row, column).data(PipelineModel::PipeIdRole).toUInt());
    }
    static uint8_t reportedId(const QList<QVariant>& signal)
    {
        return uint8_t(signal.at(2).toUInt());
    }

    QUndoStack stack;
    DummySync sync;
    PipelineModel doc;
    PipelineView view;
};

} // namespace

TEST_F(PipelineViewSelectionTest, ClickOnTheCurrentCellIsSilentAndAnotherReportsOnce)
{
    const int row = addPipeline(0);
    // The first click also focuses the view, which makes its first cell current.
    click(doc.index(row, 0));
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    click(doc.index(row, 0));
    EXPECT_EQ(spy.count(), 0) << "the current cell again";
    click(doc.index(row, 1));
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.at(0)), idAt(row, 1));
    click(doc.index(row, 0));
    ASSERT_EQ(spy.count(), 2);
    EXPECT_EQ(reportedId(spy.at(1)), idAt(row, 0));
}

TEST_F(PipelineViewSelectionTest, RowsInsertedAboveKeepTheSelectedPipe)
{
    const int row = addPipeline(0);
    const uint8_t selected = selectByClick(row, 1);
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    // A new pipeline dropped on the selected row's input goes in above it.
    doc.addNewPipe(MidiPipeFactory::createInput(4), doc.index(row, 0), true);
    settle();
    const QModelIndex now = doc.getIndex(selected);
    ASSERT_NE(now.row(), row) << "the move did not shift the selected row";
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.at(0)), selected);
    EXPECT_TRUE(view.isSelected(now));
    EXPECT_EQ(view.getLastSelection(), now);
}

TEST_F(PipelineViewSelectionTest, RemovingTheSelectedPipeSelectsItsLeftNeighbour)
{
    const int row = addPipeline(0);
    selectByClick(row, 1);
    const uint8_t input = idAt(row, 0);
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    doc.removePipe(doc.index(row, 1));
    settle();
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.last()), input);
    EXPECT_TRUE(view.isSelected(doc.getIndex(input)));

    // The input pipe has no left neighbour: the selection clears.
    spy.clear();
    doc.removePipe(doc.getIndex(input));
    settle();
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.last()), 0);
    EXPECT_FALSE(spy.last().at(0).toModelIndex().isValid());
}

TEST_F(PipelineViewSelectionTest, SeveralStructuralChangesInOneTurnGiveOneReport)
{
    const int row = addPipeline(0);
    const uint8_t selected = selectByClick(row, 1);
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    doc.addNewPipe(MidiPipeFactory::createInput(5), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createInput(6), QModelIndex(), true);
    doc.addNewPipe(MidiPipeFactory::createInput(7), QModelIndex(), true);
    EXPECT_EQ(spy.count(), 0) << "reported before the event loop ran";
    settle();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.at(0)), selected);
}

// A comment committed above a selected pipeline: its first cell becomes
// current and selected (so Delete reaches the comment, not the pipeline),
// and Add Comment is off on a comment row.
TEST_F(PipelineViewSelectionTest, ACommittedCommentIsSelectedAndDisablesAddComment)
{
    QAction remove, addComment, copyComment;
    view.setMenuActions(remove, addComment, copyComment);
    doc.setAnnotationSizeLimit(1024);
    const int row = addPipeline(0);
    const uint8_t input = selectByClick(row, 0);
    ASSERT_TRUE(addComment.isEnabled());
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    emit view.proxy()->temporaryAnnotationCommitted(row, QStringLiteral("Keys"), &doc);
    settle();
    const QModelIndex comment = doc.index(row, 0);
    ASSERT_EQ(comment.data(PipelineModel::RowTypeRole).toInt(), 1);
    EXPECT_NE(doc.getIndex(input).row(), row) << "the pipeline moved down";
    EXPECT_TRUE(view.isSelected(comment));
    EXPECT_FALSE(view.isSelected(doc.getIndex(input)));
    EXPECT_EQ(view.getLastSelection(), comment);
    EXPECT_FALSE(addComment.isEnabled());
    EXPECT_TRUE(copyComment.isEnabled());
    ASSERT_GE(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.last()), 0) << "a comment row holds no pipe";
}

TEST_F(PipelineViewSelectionTest, AClickInEmptySpaceReportsOnce)
{
    const int row = addPipeline(0);
    selectByClick(row, 1);
    QSignalSpy spy(&view, &PipelineView::selectedPipeChanged);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(view.viewport()->width() - 5, view.viewport()->height() - 5));
    settle();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(reportedId(spy.at(0)), 0);
}

// The comment actions follow the row type of the cell made current, however
// it became current: a click, the document's selection request, or the
// report deferred by a structural change.
TEST_F(PipelineViewSelectionTest, CommentActionsFollowTheCurrentRowType)
{
    QAction remove, addComment, copyComment;
    view.setMenuActions(remove, addComment, copyComment);
    doc.setAnnotationSizeLimit(1024);
    const int row = addPipeline(0);
    doc.addAnnotation(doc.index(row, 0), QStringLiteral("Keys"), true);
    settle();
    const QModelIndex comment = doc.index(row, 0);
    ASSERT_EQ(comment.data(PipelineModel::RowTypeRole).toInt(), 1);
    const int pipeRow = row + 1;
    const auto expectPipeRow = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(addComment.isEnabled());
        EXPECT_FALSE(copyComment.isEnabled());
    };
    const auto expectCommentRow = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_FALSE(addComment.isEnabled());
        EXPECT_TRUE(copyComment.isEnabled());
    };

    selectByClick(pipeRow, 1);
    expectPipeRow("pipe clicked");
    // A comment row spans the grid: a click near its left end.
    const QRect commentRect = view.visualRect(view.proxy()->mapFromSource(comment));
    const QPoint onComment(commentRect.left() + 20, commentRect.center().y());
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onComment);
    settle();
    EXPECT_TRUE(view.isSelected(comment));
    EXPECT_EQ(view.getLastSelection(), comment);
    expectCommentRow("comment clicked");
    click(doc.index(pipeRow, 1));
    settle();
    expectPipeRow("pipe clicked again");

    // The document asks for the comment while a structural change defers the report.
    doc.addNewPipe(MidiPipeFactory::createInput(3), QModelIndex(), true);
    view.onPipeSelectionChanged(comment);
    settle();
    ASSERT_TRUE(view.isSelected(comment));
    expectCommentRow("comment asked for");

    // A pipe selected again by the deferred report.
    click(doc.index(pipeRow, 1));
    settle();
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, onComment);
    settle();
    stack.undo(); // the Input goes: a structural change
    view.onPipeSelectionChanged(doc.index(pipeRow, 1));
    settle();
    ASSERT_TRUE(view.isSelected(doc.index(pipeRow, 1)));
    expectPipeRow("pipe asked for");
}
