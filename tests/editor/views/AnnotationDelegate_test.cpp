// Comment rows: the editor's byte limit (UTF-8), its keys, the temporary
// row of a new comment, and the comment filter.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "views/AnnotationDelegate.h"
#include "views/CommentFilterProxyModel.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTextEdit>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>

using midilib::MidiPipeFactory;

namespace {

// Drives comment editing in a shown PipelineView on top of a PipelineModel, from the temporary row
// of a new comment to the undo step made when it is committed. The fixture starts with one Input
// in row 0; openNewComment asks the document for a comment and returns the text editor that then
// appears in the view. Tests type into that editor, call settle so that closed editors are really
// gone, and compare the document, the view's proxy and the undo stack. The last two tests add
// their comment directly to the document. This value is the document's comment size limit in
// bytes.
constexpr size_t kLimit = 64;

class CommentRowTest : public ::testing::Test
{
protected:
    CommentRowTest() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        // QSignalSpy keeps signal arguments as QVariants, so size_t has to be a registered type
        // before commentEdited can be recorded.
        qRegisterMetaType<size_t>("size_t");
        doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        doc.setAnnotationSizeLimit(kLimit);
        view.setSelectionBehavior(QAbstractItemView::SelectItems);
        view.setPipelineUIActions(&doc);
        view.setPipelineModel(&doc);
        view.resize(600, 400);
        view.show();
        // A constructor cannot use the ASSERT macros, which return from the function, so a failure
        // here is recorded and the test still runs.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The editor closes when it loses the focus: the window must be active.
        view.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&view));
    }
    // Closed editors go with their deferred deletion.
    void settle()
    {
        // processEvents alone does not carry out deferred deletions, hence the explicit call for
        // them. Several rounds are made because handling one event can post another.
        for (int i = 0; i < 5; ++i) {
            QCoreApplication::processEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }
    // Asks the document for a new comment above row 0; the open editor.
    QTextEdit* openNewComment()
    {
        doc.handleAnnotate(0);
        settle();
        // Null when no editor opened. The view owns the editor, so the pointer must not be used
        // once the editor has closed and settle has run.
        return view.findChild<QTextEdit*>();
    }

    // The order of declaration matters: doc is constructed with stack and sync, so both must exist
    // before it and outlive it.
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc;
    // Held by pointer so that a test can destroy the view early. After that the reference `view`
    // must not be used.
    std::unique_ptr<PipelineView> ownedView = std::make_unique<PipelineView>();
    PipelineView& view = *ownedView;
};

TEST_F(CommentRowTest, EditorKeepsTheTextWithinTheByteLimit)
{
    QTextEdit* editor = openNewComment();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(view.proxy()->hasTemporaryAnnotation());
    // The limit is read from the temporary row, the value the editor works with, rather than taken
    // from kLimit.
    const unsigned limit = view.proxy()
                               ->temporaryAnnotationIndex()
                               .data(PipelineModel::RemainingCommentSpaceRole)
                               .toUInt();
    ASSERT_GE(limit, 4u);
    QSignalSpy edited(&view, &PipelineView::commentEdited);
    // Leaves room for exactly two bytes. With a limit of 64, fill has 62 bytes and one é makes 64,
    // which fits; fill plus 'a' has 63, and é would make 65. Text that does not fit is refused
    // whole and not cut: the pasted case keeps just "ab".
    const QString fill(int(limit) - 2, 'a');
    const struct
    {
        const char* name;
        QString start;
        QString typed;
        QString expected;
    } cases[] = {
        {"ASCII within the limit", QString(), QStringLiteral("abc"), QStringLiteral("abc")},
        {"two-byte character filling the limit", fill, QStringLiteral("\u00e9"),
         fill + QStringLiteral("\u00e9")},
        {"two-byte character one byte over", fill + 'a', QStringLiteral("\u00e9"), fill + 'a'},
        {"pasted text over the limit", QStringLiteral("ab"), QString(int(limit), 'x'),
         QStringLiteral("ab")},
        {"control characters count as bytes", QString(), QStringLiteral("a\tb"),
         QStringLiteral("a\tb")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        editor->setPlainText(c.start);
        editor->moveCursor(QTextCursor::End);
        // Drops what setPlainText may have announced, so that the signals checked below come from
        // the insertion.
        edited.clear();
        editor->insertPlainText(c.typed);
        EXPECT_EQ(editor->toPlainText(), c.expected);
        // Refused text must be announced as well, with the byte count of the text that remains.
        ASSERT_FALSE(edited.isEmpty());
        // Bytes, not characters.
        EXPECT_EQ(edited.last().at(0).value<size_t>(), size_t(c.expected.toUtf8().size()));
        EXPECT_EQ(edited.last().at(1).value<size_t>(), size_t(limit));
    }
}

// A comment editor still open when its view goes closes during the view's
// destruction; the end of editing is announced only by a view that lives.
TEST_F(CommentRowTest, EditingEndsByKeyButNotFromAViewBeingDestroyed)
{
    QObject listener;
    int ended = 0;
    // The listener is the connection's context, so the connection ends with this test body and the
    // lambda cannot touch `ended` when the fixture is torn down.
    QObject::connect(&view, &PipelineView::commentEditingEnded, &listener, [&] { ++ended; });
    QTextEdit* editor = openNewComment();
    ASSERT_TRUE(editor);
    QTest::keyClick(editor, Qt::Key_Escape);
    settle();
    EXPECT_EQ(ended, 1) << "Escape";

    ASSERT_TRUE(openNewComment());
    // Reset after the second editor has opened, so that only the destruction of the view is
    // counted.
    ended = 0;
    ownedView.reset();
    EXPECT_EQ(ended, 0) << "announced by the view being destroyed";
}

TEST_F(CommentRowTest, EnterCommitsShiftEnterBreaksEscapeDrops)
{
    // Taken once for all cases, which works because the one case that adds a row comes last.
    const int rows = doc.rowCount();
    const struct
    {
        const char* name;
        QString text;
        Qt::KeyboardModifiers modifiers;
        Qt::Key key;
        bool added;
        bool stillOpen;
    } cases[] = {
        {"Escape", QStringLiteral("hi"), Qt::NoModifier, Qt::Key_Escape, false, false},
        {"Enter on an empty comment", QString(), Qt::NoModifier, Qt::Key_Return, false, false},
        {"Shift+Enter", QStringLiteral("hi"), Qt::ShiftModifier, Qt::Key_Return, false, true},
        {"Enter", QStringLiteral("hi"), Qt::NoModifier, Qt::Key_Return, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTextEdit* editor = openNewComment();
        ASSERT_TRUE(editor);
        // Read with the editor already open, so the difference below covers the key press alone.
        const int steps = stack.index();
        editor->setPlainText(c.text);
        editor->moveCursor(QTextCursor::End);
        QTest::keyClick(editor, c.key, c.modifiers);
        settle();
        // Shift+Enter leaves the editor open with a line break added; Escape then drops the
        // comment so that the checks below hold for this case too.
        if (c.stillOpen) {
            EXPECT_EQ(editor->toPlainText(), c.text + '\n');
            EXPECT_TRUE(view.proxy()->hasTemporaryAnnotation());
            QTest::keyClick(editor, Qt::Key_Escape);
            settle();
        }
        EXPECT_FALSE(view.proxy()->hasTemporaryAnnotation());
        // Equal counts mean that the proxy shows no extra row once editing is over.
        EXPECT_EQ(view.proxy()->rowCount(), doc.rowCount());
        EXPECT_EQ(doc.rowCount(), rows + (c.added ? 1 : 0));
        EXPECT_EQ(stack.index(), steps + (c.added ? 1 : 0));
        if (c.added) {
            // The new comment goes above the Input, so it takes row 0.
            EXPECT_EQ(doc.getTableModel().getAnnotationByRow(0), c.text);
        }
    }
}

TEST_F(CommentRowTest, FilterHidesCommentRowsOnRequest)
{
    doc.addAnnotation(doc.index(0, 0), QStringLiteral("note"), true);
    CommentFilterProxyModel filter;
    filter.setSourceModel(&doc);
    EXPECT_EQ(filter.rowCount(), doc.rowCount());
    filter.setShowComments(false);
    EXPECT_EQ(filter.rowCount(), doc.rowCount() - 1);
    filter.setShowComments(true);
    EXPECT_EQ(filter.rowCount(), doc.rowCount());
}

TEST_F(CommentRowTest, CommentRowGrowsWhenTheGridNarrows)
{
    doc.addAnnotation(doc.index(0, 0),
                      QStringLiteral("a comment long enough to wrap in a narrow grid"), true);
    settle();
    int commentRow = -1;
    // Row type 1 marks a comment row. The search leaves -1 when there is none, which the check
    // below catches.
    for (int r = 0; r < doc.getTableModel().getRowCount(); ++r)
        if (doc.getTableModel().getRowType(uint16_t(r)) == 1)
            commentRow = r;
    ASSERT_GE(commentRow, 0);
    const QModelIndex cell = view.proxy()->mapFromSource(doc.index(commentRow, 0));
    QStyleOptionViewItem option;
    const int wide = view.commentDelegate()->sizeHint(option, cell).height();
    view.resize(120, 400);
    settle();
    // Both calls get the same default option, so the difference in height comes from the view
    // narrowing from 600 to 120.
    EXPECT_GT(view.commentDelegate()->sizeHint(option, cell).height(), wide);
}

} // namespace
