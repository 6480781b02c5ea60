// The grid's gestures with synthetic drag events carrying the shared drag
// format (offscreen a real drag returns at once without a drop): the drop
// preview and its shifts, drops reaching the document, preset files, the
// context menu, double click, deletion and port highlighting.

#include "device/DummySync.h"
#include "document/PipeDragData.h"
#include "foundation/EditorApp.h"
#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "tests/support/document/document_fakes.h"
#include "views/PipelineView.h"
#include "views/TempAnnotationProxyModel.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QUndoStack>
#include <QUrl>

#include <gtest/gtest.h>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Sends hand-made drag, drop, context menu and mouse events to a shown PipelineView and checks the
// preview, the document and the undo stack. paletteDrag makes the data of a pipe that comes from
// outside the grid; a pipe already in it is dragged with the document's own mimeData. The fixture
// connects the document, the prompts and the data provider to the view, and dragOver and dropAt
// send the events in the order enter, move, drop. Tests name cells by document row and column,
// which are mapped to the view's proxy. Changes to the document must be settled before positions
// are read.
std::unique_ptr<QMimeData> paletteDrag(const pipe_t& pipe)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(pipedrag::MIME_PIPES, pipedrag::writePipes(-1, -1, {pipe}));
    return data;
}

class PipelineViewInteractionTest : public ::testing::Test
{
protected:
    PipelineViewInteractionTest() : doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr)
    {
        qRegisterMetaType<pipe_t>("midilib::pipe_t");
        doc.setPrompts(&prompts);
        doc.setAnnotationSizeLimit(1024);
        view.resize(800, 600);
        view.setSelectionMode(QAbstractItemView::SingleSelection);
        view.setSelectionBehavior(QAbstractItemView::SelectItems);
        view.setDragEnabled(true);
        view.setAcceptDrops(true);
        view.setDragDropMode(QAbstractItemView::DragDrop);
        view.setDefaultDropAction(Qt::MoveAction);
        view.setPipelineMenuHandler(&doc);
        // The document is the view's menu handler and also its UI actions, so gestures in the view
        // reach it without a main window.
        view.setPipelineUIActions(&doc);
        view.setModelDataProvider(&provider);
        view.setPipelineModel(&doc);
        view.show();
        // The tests take cell positions from visualRect, which needs a window that has been shown
        // and laid out.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    int addInput(uint8_t port)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        settle();
        // The row is looked up again from the id of the pipe in column 0, so the caller gets the
        // row as it stands once events have been handled.
        return doc.getIndex(doc.getTableModel().getAt(uint16_t(at.row()), 0)).row();
    }
    void append(int row, const pipe_t& pipe)
    {
        // The column count is the first free column, so the pipe goes to the end of the row.
        doc.addNewPipe(pipe, doc.index(row, doc.getTableModel().getColumns(uint16_t(row))), true);
        settle();
    }
    void settle()
    {
        // Several rounds, because handling one event can post another, such as a delayed layout.
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    QPoint centreOf(int row, int column)
    {
        // visualRect gives viewport coordinates, and the events are sent to the viewport, so the
        // point needs no conversion.
        return view.visualRect(view.proxy()->mapFromSource(doc.index(row, column))).center();
    }
    QModelIndex viewCell(int row, int column)
    {
        return view.proxy()->mapFromSource(doc.index(row, column));
    }
    // The move follows an enter, as in a real drag, and the result is whether the move was
    // accepted. The events keep just a pointer to the data, which the caller must keep alive
    // during the call; a temporary from paletteDrag lasts long enough because it lives to the end
    // of the full expression.
    bool dragOver(const QMimeData& data, const QPoint& at, Qt::DropAction action,
                  Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QDragEnterEvent enter(at, action, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(view.viewport(), &enter);
        QDragMoveEvent move(at, action, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(view.viewport(), &move);
        return move.isAccepted();
    }
    // The drag comes first so that the view has worked out its target before the drop arrives. Its
    // result is ignored, since a refused drag must still be followed by a drop in tests that
    // expect nothing to happen. The changes are settled before returning, so positions can be read
    // straight afterwards.
    bool dropAt(const QMimeData& data, const QPoint& at, Qt::DropAction action,
                Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        dragOver(data, at, action, modifiers);
        QDropEvent drop(at, action, &data, Qt::LeftButton, modifiers);
        QApplication::sendEvent(view.viewport(), &drop);
        settle();
        return drop.isAccepted();
    }
    // The pipe types of one row from left to right. Comparing the whole list catches a wrong order
    // as well as a wrong count.
    QList<int> types(int row)
    {
        QList<int> out;
        for (uint16_t c = 0; c < doc.getTableModel().getColumns(uint16_t(row)); ++c)
            out << doc.getPipe(doc.getTableModel().getAt(uint16_t(row), c)).getType();
        return out;
    }

    // The document is constructed with stack and sync, and it and the view are handed prompts and
    // provider, so these are declared first and destroyed last.
    QUndoStack stack;
    DummySync sync;
    FakePrompts prompts;
    FakeModelDataProvider provider;
    PipelineModel doc;
    PipelineView view;
};

TEST_F(PipelineViewInteractionTest, DragPreviewShiftsByWhatIsDragged)
{
    const int a = addInput(0);
    append(a, MidiPipeFactory::createTranspose(1));
    append(a, MidiPipeFactory::createTranspose(2));
    const int b = addInput(1);
    const double s = EditorApp::getScaleFactor(&view);
    // The preview moves cells by half their size. At scale 1 a cell is 64 by 80, which gives
    // shifts of 32 and 40.
    const int halfW = qRound(64 * s) / 2;
    const int halfH = qRound(80 * s) / 2;
    const auto shiftOf = [&](int row, int column) {
        // Both start at zero, so a cell outside the preview reads as (0, 0).
        int dx = 0;
        int dy = 0;
        view.getDisplayShift(dx, dy, viewCell(row, column));
        return QPoint(dx, dy);
    };

    // An Input over a row: that row and those below move down.
    ASSERT_TRUE(
        dragOver(*paletteDrag(MidiPipeFactory::createInput(2)), centreOf(b, 0), Qt::CopyAction));
    EXPECT_EQ(view.dropMask(), PipelineView::DRAG_STARTS_PIPELINE);
    EXPECT_EQ(shiftOf(a, 0), QPoint(0, 0));
    EXPECT_EQ(shiftOf(b, 0), QPoint(0, halfH));

    // A modifier: the hovered row from the hovered column on moves right.
    ASSERT_TRUE(dragOver(*paletteDrag(MidiPipeFactory::createTranspose(3)), centreOf(a, 1),
                         Qt::CopyAction));
    EXPECT_EQ(view.dropMask(), PipelineView::DRAG_INSIDE_PIPELINE);
    EXPECT_EQ(shiftOf(a, 0), QPoint(0, 0));
    EXPECT_EQ(shiftOf(a, 1), QPoint(halfW, 0));
    EXPECT_EQ(shiftOf(a, 2), QPoint(halfW, 0));
    // Making room for a modifier concerns its own row only, unlike an Input, which moves the rows
    // from the hovered one down.
    EXPECT_EQ(shiftOf(b, 0), QPoint(0, 0));

    // An Output: nothing moves.
    ASSERT_TRUE(
        dragOver(*paletteDrag(MidiPipeFactory::createOutput(3)), centreOf(a, 3), Qt::CopyAction));
    // Row a holds an Input and two Transposes in columns 0 to 2, so column 3 is the free cell
    // after its last pipe.
    EXPECT_EQ(shiftOf(a, 3), QPoint(0, 0));

    // A pipe right after itself: refused, no preview.
    std::unique_ptr<QMimeData> own(doc.mimeData({doc.index(a, 1)}));
    // A drop on a cell inserts in front of it. In front of column 2 is where the pipe of column 1
    // already sits, so the move would change nothing.
    EXPECT_FALSE(dragOver(*own, centreOf(a, 2), Qt::MoveAction));
    // The target left by the Output drag above must be cleared as well, not just the new one
    // refused.
    EXPECT_FALSE(view.dropTarget().isValid());

    QDragLeaveEvent leave;
    QApplication::sendEvent(view.viewport(), &leave);
    EXPECT_EQ(shiftOf(b, 0), QPoint(0, 0));
}

TEST_F(PipelineViewInteractionTest, DropsReachTheDocumentAsOneUndoStep)
{
    const int a = addInput(0);
    append(a, MidiPipeFactory::createTranspose(1));
    QSignalSpy dropped(&view, &PipelineView::newPipeDropped);
    // Taken after the pipes are in place, so that only the drops are counted.
    const int steps = stack.index();

    // A palette modifier onto the Transpose: inserted in front of it.
    ASSERT_TRUE(dropAt(*paletteDrag(MidiPipeFactory::createVelocityAmp(80)), centreOf(a, 1),
                       Qt::CopyAction));
    EXPECT_EQ(types(a), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_VELOCITY_AMP,
                                    midilib::PIPE_TRANSPOSE}));
    EXPECT_EQ(stack.index(), steps + 1);
    ASSERT_EQ(dropped.count(), 1);
    // The signal carries an index of the document and not of the proxy: two indexes are equal only
    // when they belong to the same model.
    EXPECT_EQ(dropped.at(0).at(0).toModelIndex(), doc.index(a, 1));

    // A pipe of this grid moved: no new-pipe report.
    std::unique_ptr<QMimeData> own(doc.mimeData({doc.index(a, 1)}));
    // Column 3 is the free cell after three pipes. Once the dragged pipe has left column 1, the
    // Transpose closes up and the Velocity Amp ends in column 2.
    ASSERT_TRUE(dropAt(*own, centreOf(a, 3), Qt::MoveAction));
    EXPECT_EQ(types(a), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_TRANSPOSE,
                                    midilib::PIPE_VELOCITY_AMP}));
    EXPECT_EQ(dropped.count(), 1);
    // Taking the pipe out and putting it back in must be one step, so that a single undo reverses
    // the whole move.
    EXPECT_EQ(stack.index(), steps + 2);
}

TEST_F(PipelineViewInteractionTest, PresetFilesGoToTheMainWindow)
{
    addInput(0);
    const auto fileDrag = [](const QList<QUrl>& urls) {
        auto data = std::make_unique<QMimeData>();
        data->setUrls(urls);
        return data;
    };
    // The suffix is in capitals to show that its case does not matter. The file itself is never
    // created: the view only passes the path on.
    const QUrl json = QUrl::fromLocalFile(QStringLiteral("/tmp/x/preset.JSON"));
    const auto one = fileDrag({json});

    // Without the insert modifier: accepted, no preview.
    EXPECT_TRUE(dragOver(*one, centreOf(0, 0), Qt::CopyAction));
    // Accepted does not mean previewed here: the file is meant for the window, so no cell is
    // marked as a target.
    EXPECT_FALSE(view.dropTarget().isValid());
    // With it: a row insertion preview at the row under the cursor.
    EXPECT_TRUE(dragOver(*one, centreOf(0, 0), Qt::CopyAction, Qt::MetaModifier));
    EXPECT_EQ(view.dropTarget(), viewCell(0, 0));
    EXPECT_EQ(view.dropMask(), PipelineView::DRAG_STARTS_PIPELINE);
    // The window's rule decides for the preview too.
    view.setInsertModifierRule([](Qt::KeyboardModifiers m) { return m & Qt::ShiftModifier; });
    // The rule replaces the earlier behaviour and does not add to it: Meta, which gave a preview a
    // moment ago, no longer does when the rule asks for Shift.
    EXPECT_TRUE(dragOver(*one, centreOf(0, 0), Qt::CopyAction, Qt::MetaModifier));
    EXPECT_FALSE(view.dropTarget().isValid());

    EXPECT_TRUE(dropAt(*one, centreOf(0, 0), Qt::CopyAction));
    // The provider gets a local path and not a URL, and exactly once, although drag events for the
    // same file came before the drop.
    EXPECT_EQ(provider.droppedFiles, QStringList(json.toLocalFile()));

    // Two files, a remote one, another suffix: not preset files.
    const auto two = fileDrag({json, json});
    const auto remote = fileDrag({QUrl(QStringLiteral("https://example.com/p.tvp"))});
    const auto other = fileDrag({QUrl::fromLocalFile(QStringLiteral("/tmp/x/p.txt"))});
    // The list only borrows the pointers, and the three objects above keep the data alive. Whether
    // each drop is accepted is left open; what counts is that the provider still has the one file
    // from before.
    for (const QMimeData* data : {two.get(), remote.get(), other.get()})
        dropAt(*data, centreOf(0, 0), Qt::CopyAction);
    EXPECT_EQ(provider.droppedFiles.size(), 1);
}

TEST_F(PipelineViewInteractionTest, ContextMenuAndDoubleClick)
{
    const int a = addInput(0);
    append(a, MidiPipeFactory::createTranspose(1));
    doc.getTableModel().setAnnotation(512, QStringLiteral("note"));
    doc.setAnnotations(doc.getAnnotations());
    settle();
    QAction remove(QStringLiteral("&Delete"), nullptr);
    QAction addComment(QStringLiteral("&Add Comment..."), nullptr);
    QAction copyComment(QStringLiteral("Co&py Comment Text"), nullptr);
    view.setMenuActions(remove, addComment, copyComment);

    // Opens the context menu at a point of the viewport and returns its texts, or an empty list
    // when no menu appears. This works because the menu does not block: sendEvent returns with the
    // menu still open as a child of the view. It is deleted before returning, otherwise the next
    // call could find the old menu and report its texts.
    const auto menuTexts = [&](const QPoint& at) {
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &event);
        QStringList texts;
        QMenu* menu = view.findChild<QMenu*>();
        if (!menu)
            return texts;
        for (QAction* action : menu->actions())
            texts << action->text();
        menu->close();
        delete menu;
        return texts;
    };
    const QStringList pipe = menuTexts(centreOf(a, 1));
    ASSERT_FALSE(pipe.isEmpty());
    EXPECT_TRUE(pipe.contains(QStringLiteral("&Bypass")));
    // The comment row is searched for by its type. Row a is used again for the double click below,
    // so the comment has to lie beneath it.
    int commentRow = -1;
    for (int r = 0; r < doc.getTableModel().getRowCount(); ++r)
        if (doc.getTableModel().getRowType(uint16_t(r)) == 1)
            commentRow = r;
    ASSERT_GE(commentRow, 0);
    // The whole list is compared, so Add Comment must not be offered on a comment row.
    EXPECT_EQ(menuTexts(centreOf(commentRow, 0)),
              (QStringList{QStringLiteral("&Remove"), QStringLiteral("Co&py Comment Text")}));
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_REMOVE);
    // With removal not allowed the whole menu stays away, including the entry that only copies the
    // text.
    EXPECT_TRUE(menuTexts(centreOf(commentRow, 0)).isEmpty());
    doc.setAllowedActions(PipelineModel::ACTION_ALL);

    // Double click toggles bypass, one undo step.
    const int steps = stack.index();
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(a, 1));
    EXPECT_TRUE(doc.getPipe(doc.getTableModel().getAt(uint16_t(a), 1)).isBypassed());
    EXPECT_EQ(stack.index(), steps + 1);
}

TEST_F(PipelineViewInteractionTest, UndoingADeletionRestoresTheDeleteActionState)
{
    const int a = addInput(0);
    append(a, MidiPipeFactory::createTranspose(1));
    QAction remove(QStringLiteral("&Delete"), nullptr);
    QAction addComment(QStringLiteral("&Add Comment..."), nullptr);
    QAction copyComment(QStringLiteral("Co&py Comment Text"), nullptr);
    view.setMenuActions(remove, addComment, copyComment);
    // The first click focuses the view, the second selects the pipe.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(a, 0));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, centreOf(a, 1));
    settle();
    remove.setEnabled(false); // as before the deletion, whatever it was
    // The action has just been disabled, yet the deletion must go through, as the list of types
    // confirms below.
    remove.trigger();
    settle();
    EXPECT_EQ(types(a), (QList<int>{midilib::PIPE_INPUT}));
    stack.undo();
    // Undo brings back the state the action had before the deletion, which was set to disabled
    // above; redo brings back the state after it, which is enabled. Both are checked without
    // settling, so the change must come with the undo step itself.
    EXPECT_FALSE(remove.isEnabled());
    stack.redo();
    EXPECT_TRUE(remove.isEnabled());
}

TEST_F(PipelineViewInteractionTest, PortHighlighting)
{
    // The row numbers are kept while more pipelines are added, so each new Input must go in below
    // the existing ones.
    const int v9 = addInput(9);
    const int v9b = addInput(9);
    const int din0 = addInput(0);
    const int toV9 = addInput(1);
    append(toV9, MidiPipeFactory::createOutput(9));
    const int din0b = addInput(0);
    // The view answers with indexes of its proxy, which are mapped back to document rows and
    // columns. They are sorted here, as are the expected lists, so that the order of the answer
    // does not matter.
    const auto highlighted = [&](int row) {
        QList<QModelIndex> cells = view.findMatchingPortPipesToHighlight(viewCell(row, 0));
        QList<QPair<int, int>> out;
        for (const QModelIndex& c : cells) {
            const QModelIndex d = view.proxy()->mapToSource(c);
            out << qMakePair(d.row(), d.column());
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // The hovered cell is part of the answer. In row toV9 the Output to port 9 matches in column
    // 1, while its Input on port 1 does not.
    QList<QPair<int, int>> virtualPort{{v9, 0}, {v9b, 0}, {toV9, 1}};
    std::sort(virtualPort.begin(), virtualPort.end());
    EXPECT_EQ(highlighted(v9), virtualPort);
    // No Output goes to port 0 here, so just the two Inputs on that port match.
    QList<QPair<int, int>> dinPort{{din0, 0}, {din0b, 0}};
    std::sort(dinPort.begin(), dinPort.end());
    EXPECT_EQ(highlighted(din0), dinPort);
}

} // namespace
