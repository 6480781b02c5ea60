// The value editors of the properties view: one table over every value kind,
// opened, changed and committed or reverted through the view's own keys,
// watched at the document's pipe store as a hub session would hear it.

#include "PropertiesFixture.h"

#include "pipes/editors/CCPickerSpinBox.h"
#include "pipes/editors/EnumSpinBox.h"
#include "pipes/editors/NoteSpinBox.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSpinBox>
#include <QStandardItemModel>
#include <QTest>

#include <cmath>
#include <cstring>
#include <functional>

using namespace properties;

namespace {

// What the hub session hears: one bracket per preview or commit, and the
// stored record at the end of each.
struct HubRecorder : midilib::MidiPipes::IListener
{
    // Read at the end of each bracket, so it must be set before the first change reaches the
    // document.
    const midilib::MidiPipes* store = nullptr;
    uint8_t pipeId = 0;
    // Pipes added by findCell() may count here too, so tests set this to zero just before the
    // change they measure.
    int brackets = 0;
    std::vector<pipe_t> sent;

    void onPipeChange(unsigned char, pipe_t, pipe_t) override {}
    void onPipeParamChange(unsigned char, midilib::ParamIndex, unsigned int) override {}
    void onPipelineChange(unsigned char, unsigned char) override {}
    void onPipeOrderChange(unsigned char, unsigned char) override {}
    void onClearPipes() override {}
    void onBeginChanges() override { ++brackets; }
    // Copies the record by value, so each entry keeps the state at the end of its own bracket
    // whatever is edited later.
    void onEndChanges() override { sent.push_back(store->at(pipeId)); }
};

// Compares the whole record, so a side field altered by an edit is noticed as well as the edited
// parameter.
bool sameBytes(const pipe_t& a, const pipe_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

struct KindCase
{
    const char* name;
    int kind; // meta-type id of the edit value
    // Checked with inherits(), so a subclass of the named widget passes too.
    const char* editorClass;
};

// Bool and button values are absent because their cells open no editor; a bool cell is toggled by
// the mouse instead.
std::vector<KindCase> kindCases()
{
    registerValueKinds();
    return {
        {"integer", qMetaTypeId<IntegerValue>(), "QSpinBox"},
        {"real", qMetaTypeId<RealValue>(), "QDoubleSpinBox"},
        {"port", qMetaTypeId<PortValue>(), "QComboBox"},
        {"note", qMetaTypeId<NoteValue>(), "NoteSpinBox"},
        {"optional note", qMetaTypeId<OptionalNoteValue>(), "OptionalNoteSpinBox"},
        {"range", qMetaTypeId<RangeValue>(), "QLineEdit"},
        {"choice", qMetaTypeId<ComboValue>(), "QComboBox"},
    };
}

class DelegateEditorsTest : public PropertiesTest
{
protected:
    // The view is shown, activated and focused because the tests send real key events, and the
    // editors opened in it need the focus to handle them.
    DelegateEditorsTest()
    {
        view->resize(500, 600);
        view->show();
        view->activateWindow();
        view->setFocus();
        doc.setMidiPipesListener(&hub);
        hub.store = &doc.getPipes();
    }
    // The recorder belongs to this class and dies before the base's document, so it must be
    // detached here or the document would be left with a dangling listener.
    ~DelegateEditorsTest() override { doc.setMidiPipesListener(nullptr); }

    // Shows the first pipe of every type whose value cell of `kind` is open
    // to edits with live preview; answers that cell, or an invalid index.
    QModelIndex findCell(int kind, bool livePreview = true)
    {
        for (const NamedRecord& record : factoryRecordsOfEveryType()) {
            // Pipes tried before the match stay in the document, and the model is left showing the
            // pipe that matched.
            const uint8_t id = add(record.record);
            show(id);
            for (int r = 0; r < model->rowCount(); ++r) {
                const QModelIndex at = model->index(r, 1);
                const uint flags = at.data(PipeModel::ParamFlagsRole).toUInt();
                // The comparison with livePreview picks the wanted side of the flag: with true the
                // flag must be clear (false != true), with false it must be set (true != false).
                if (at.data(Qt::EditRole).userType() == kind && (at.flags() & Qt::ItemIsEditable)
                    && (at.flags() & Qt::ItemIsEnabled)
                    && at.data(PipeModel::InactiveTextRole).toString().isEmpty()
                    && bool(flags & PARAM_FLAG_NO_LIVE_PREVIEW) != livePreview
                    && !at.data(PipeModel::CCNumberRole).toBool()) {
                    // Both ids are set together, so the recorder copies the same record that the
                    // test reads from the document.
                    pipeId = id;
                    hub.pipeId = id;
                    return at;
                }
            }
        }
        return QModelIndex();
    }

    QWidget* open(const QModelIndex& at)
    {
        view->setCurrentIndex(at);
        view->edit(at);
        // Null when the delegate refused to create an editor; callers have to check.
        QWidget* editor = view->indexWidget(at);
        if (editor) {
            editor->setFocus();
            settle();
            // An open popup would take the arrow and Return keys itself. It is closed after the
            // events have run, so one opened from the event loop is caught as well.
            if (auto* combo = qobject_cast<QComboBox*>(editor))
                combo->hidePopup();
        }
        return editor;
    }

    // Changes the editor's value the way a user would.
    static void change(QWidget* editor)
    {
        if (auto* spin = qobject_cast<QAbstractSpinBox*>(editor)) {
            const QString before = spin->text();
            // Up does nothing at the upper limit, so Down is tried then: a spin box at a maximum
            // of 127 ends at 126. Either way the value changes once, which the preview count
            // relies on.
            QTest::keyClick(spin, Qt::Key_Up);
            if (spin->text() == before)
                QTest::keyClick(spin, Qt::Key_Down);
        } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
            const int before = combo->currentIndex();
            // The last entry has nothing below it, so the selection moves up from there.
            QTest::keyClick(combo, Qt::Key_Down);
            if (combo->currentIndex() == before)
                QTest::keyClick(combo, Qt::Key_Up);
        } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            line->selectAll();
            // The text is read before typing replaces the selection, so the new text differs from
            // the old one: "1-3" becomes "4-6", anything else becomes "1-3".
            QTest::keyClicks(line, line->text() == "1-3" ? "4-6" : "1-3");
        }
    }

    HubRecorder hub;
    uint8_t pipeId = 0;
};

} // namespace

// Follows three things at once: the stored bytes, the document version and the undo position. A
// preview may change only the bytes; a commit also adds one undo step, and undoing it must lead
// back to the record from before the previews, not to the last preview.
TEST_F(DelegateEditorsTest, EveryKindCommitsOneUndoStepAndRevertsOnEscape)
{
    for (const KindCase& c : kindCases()) {
        SCOPED_TRACE(c.name);
        const QModelIndex at = findCell(c.kind);
        ASSERT_TRUE(at.isValid());
        // Taken before the editor opens, because previews write into the stored record and would
        // spoil a later copy.
        const pipe_t opened = doc.getPipe(pipeId);

        // Open, change (a preview each), commit with Return.
        QWidget* editor = open(at);
        ASSERT_NE(editor, nullptr);
        EXPECT_TRUE(editor->inherits(c.editorClass)) << editor->metaObject()->className();
        const int steps = stack.index();
        const size_t version = doc.version();
        hub.brackets = 0;
        // Data set again while open must not add a second preview connection.
        delegate->setEditorData(editor, at);
        delegate->setEditorData(editor, at);
        change(editor);
        // A range editor sends no previews, so the checks on the half-edited state apply to the
        // other kinds only.
        if (c.kind != qMetaTypeId<RangeValue>()) {
            EXPECT_EQ(hub.brackets, 1); // one preview per change
            EXPECT_FALSE(sameBytes(doc.getPipe(pipeId), opened));
            EXPECT_EQ(doc.version(), version);
            EXPECT_EQ(stack.index(), steps);
        }
        QTest::keyClick(editor, Qt::Key_Return);
        settle();
        EXPECT_EQ(view->indexWidget(at), nullptr);
        // Fatal on purpose: without exactly one new step, the undo below would take back something
        // other than this edit.
        ASSERT_EQ(stack.index(), steps + 1);
        const pipe_t committed = doc.getPipe(pipeId);
        EXPECT_FALSE(sameBytes(committed, opened));
        stack.undo();
        EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), opened));
        stack.redo();
        EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), committed));
        // Leaves the opened record in place again, so the Escape half starts from the same bytes.
        stack.undo();

        // Open, change, Escape: the hub hears the original record back, no undo step.
        const QModelIndex again = model->index(at.row(), 1);
        editor = open(again);
        ASSERT_NE(editor, nullptr);
        const int before = stack.index();
        const size_t versionBefore = doc.version();
        change(editor);
        // Cleared after the change, so what is left in the list was sent by Escape alone and not
        // by the preview.
        hub.sent.clear();
        QTest::keyClick(editor, Qt::Key_Escape);
        settle();
        EXPECT_EQ(view->indexWidget(again), nullptr);
        EXPECT_EQ(stack.index(), before);
        EXPECT_EQ(doc.version(), versionBefore);
        if (c.kind == qMetaTypeId<RangeValue>()) {
            EXPECT_TRUE(hub.sent.empty()); // a range previews nothing, so nothing to take back
        } else {
            ASSERT_FALSE(hub.sent.empty());
            // The last bracket matters: the hub still holds the previewed value until the original
            // record is sent again.
            EXPECT_TRUE(sameBytes(hub.sent.back(), opened));
        }
        EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), opened));
    }
}

TEST_F(DelegateEditorsTest, NoLivePreviewFlagSendsOnlyTheCommit)
{
    const QModelIndex at = findCell(qMetaTypeId<ComboValue>(), false);
    ASSERT_TRUE(at.isValid());
    auto* combo = qobject_cast<QComboBox*>(open(at));
    ASSERT_NE(combo, nullptr);
    const int steps = stack.index();
    hub.brackets = 0;
    // Any entry other than the current one will do: 0 turns into 1, and everything else into 0.
    const int next = combo->currentIndex() == 0 ? 1 : 0;
    // Setting the index from code emits currentIndexChanged but not activated, so this stands for
    // a changed selection that the user has not yet confirmed.
    combo->setCurrentIndex(next);
    EXPECT_EQ(hub.brackets, 0);
    // Emitted by hand as the user's choice. It commits and closes the editor with no Return key.
    emit combo->activated(next);
    settle();
    EXPECT_EQ(stack.index(), steps + 1);
    EXPECT_EQ(view->indexWidget(at), nullptr);
}

TEST_F(DelegateEditorsTest, BadRangeTextsReachNothing)
{
    const QModelIndex at = findCell(qMetaTypeId<RangeValue>());
    ASSERT_TRUE(at.isValid());
    // Covers no text at all, a number past the limit, letters, and separators with nothing between
    // them.
    for (const char* text : {"", "300", "garbage", ",,,"}) {
        SCOPED_TRACE(text);
        const pipe_t opened = doc.getPipe(pipeId);
        const int steps = stack.index();
        // The index is fetched anew for each text, as the previous round closed its editor.
        auto* line = qobject_cast<QLineEdit*>(open(model->index(at.row(), 1)));
        ASSERT_NE(line, nullptr);
        line->selectAll();
        // Emptying the field first makes the "" case a really empty text; keyClicks() with no
        // characters would leave the old ranges standing.
        QTest::keyClick(line, Qt::Key_Delete);
        QTest::keyClicks(line, text);
        // The hint must already be there while the bad text is being typed, before Return is
        // pressed.
        EXPECT_TRUE(line->toolTip().startsWith("Ranges should look like '1-3, 5, 9-13' and must "
                                               "be between"))
            << line->toolTip().toStdString();
        QTest::keyClick(line, Qt::Key_Return);
        settle();
        EXPECT_EQ(stack.index(), steps);
        EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), opened));
        // The editor closes even though nothing was committed.
        EXPECT_EQ(view->indexWidget(at), nullptr);
    }
}

TEST_F(DelegateEditorsTest, PortsThatWouldCloseACycleAreListedButDisabled)
{
    const QModelIndex at = findCell(qMetaTypeId<PortValue>());
    ASSERT_TRUE(at.isValid());
    auto* combo = qobject_cast<QComboBox*>(open(at));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), 16);
    bool possible[16];
    // Fills one flag per port for this pipe. The builder's answer is the expected value, so the
    // combo box has to agree with it on each of the 16 ports.
    doc.getBuilder().getPossibleInputs(possible, pipeId);
    auto* items = qobject_cast<QStandardItemModel*>(combo->model());
    for (int port = 0; port < 16; ++port)
        EXPECT_EQ(bool(items->item(port)->flags() & Qt::ItemIsEnabled), possible[port]) << port;
}

TEST_F(DelegateEditorsTest, InactiveButtonAndBoolCellsOpenNoEditor)
{
    for (const NamedRecord& record : factoryRecordsOfEveryType()) {
        show(add(record.record));
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex at = model->index(r, 1);
            const QVariant value = at.data(Qt::EditRole);
            // One of the three is enough: a cell showing an inactive text, a button, or a bool.
            const bool none = !at.data(PipeModel::InactiveTextRole).toString().isEmpty()
                              || value.userType() == qMetaTypeId<ButtonValue>()
                              || value.userType() == qMetaTypeId<BoolValue>();
            if (!none)
                continue;
            // Calls the delegate directly instead of view->edit(), so the view's own check of the
            // item flags cannot hide an editor that the delegate would create.
            QWidget* editor = delegate->createEditor(view->viewport(), QStyleOptionViewItem(), at);
            EXPECT_EQ(editor, nullptr) << record.name << " row " << r;
            // Does nothing for the expected null, and frees the widget when the expectation above
            // has failed.
            delete editor;
        }
    }
}

TEST_F(DelegateEditorsTest, CheckBoxTogglesOnPressAndOnDoubleClick)
{
    const QModelIndex at = findCell(qMetaTypeId<BoolValue>(), true);
    ASSERT_TRUE(at.isValid());
    const bool before = at.data(Qt::EditRole).value<BoolValue>().value;
    const int steps = stack.index();
    QStyleOptionViewItem option;
    // The events below aim at the centre of this rectangle, so it has to be the cell's real place
    // in the view.
    option.rect = view->visualRect(at);
    QMouseEvent press(QEvent::MouseButtonPress, option.rect.center(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    // The press alone must toggle the value; no release event is sent.
    EXPECT_TRUE(delegate->editorEvent(&press, model.get(), option, at));
    EXPECT_EQ(model->index(at.row(), 1).data(Qt::EditRole).value<BoolValue>().value, !before);
    // A check box does not stay pressed.
    EXPECT_FALSE(model->getMousePressedIndex().isValid());
    // Qt delivers the second of two quick clicks as a double click in place of a press, so
    // ignoring it would lose every other toggle.
    QMouseEvent twice(QEvent::MouseButtonDblClick, option.rect.center(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    EXPECT_TRUE(delegate->editorEvent(&twice, model.get(), option, model->index(at.row(), 1)));
    EXPECT_EQ(model->index(at.row(), 1).data(Qt::EditRole).value<BoolValue>().value, before);
    EXPECT_EQ(stack.index(), steps + 2);
    // Two toggles cancel out, so this record equals the one from before them. From false the value
    // goes to true and back to false, and the two undos pass through true to false again.
    const pipe_t now = doc.getPipe(pipeId);
    stack.undo();
    stack.undo();
    EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), now)); // back and forth again
}

// The connection drops between two changes of one open editor. From 5 with a step of 1 the value
// goes to 6 with the hub there and to 7 without it; the commit must be a single step whose undo
// gives 5, not the previewed 6.
TEST_F(DelegateEditorsTest, HubLostDuringAPreviewLeavesACleanCommit)
{
    // The flag is switched before the status call here and below, so a model that asks the sync
    // object during the call finds the new state.
    sync.connected = true;
    model->onSyncStatusChanged(TolvaneSync::Status(3));
    const QModelIndex at = findCell(qMetaTypeId<IntegerValue>());
    ASSERT_TRUE(at.isValid());
    const pipe_t opened = doc.getPipe(pipeId);
    QWidget* editor = open(at);
    ASSERT_NE(editor, nullptr);
    const int steps = stack.index();
    change(editor);
    sync.connected = false;
    model->onSyncStatusChanged(TolvaneSync::Status(0));
    change(editor);
    QTest::keyClick(editor, Qt::Key_Return);
    settle();
    ASSERT_EQ(stack.index(), steps + 1);
    stack.undo();
    EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), opened));
}

// Every editable value cell of every type: a change committed through the
// editor is at most one undo step, and undoing it gives back the record
// byte for byte.
TEST_F(DelegateEditorsTest, EveryTypesCellsUndoToTheOpenedRecord)
{
    int committed = 0;
    for (const NamedRecord& record : factoryRecordsOfEveryType()) {
        const uint8_t id = add(record.record);
        show(id);
        // The row count is read on each pass, since an edit or its undo can rebuild the rows and
        // change their number.
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex at = model->index(r, 1);
            if (!(at.flags() & Qt::ItemIsEditable) || !(at.flags() & Qt::ItemIsEnabled))
                continue;
            const pipe_t opened = doc.getPipe(id);
            const int steps = stack.index();
            QWidget* editor = open(at);
            // Editable cells can still have no editor, such as a check box; they are skipped and
            // not counted.
            if (!editor)
                continue;
            SCOPED_TRACE(std::string(record.name) + ", row "
                         + at.siblingAtColumn(0).data().toString().toStdString());
            change(editor);
            // Only the pointers are compared, because after a rebuild the editor may already be
            // deleted and must not be touched.
            if (view->indexWidget(at) == editor) // a rebuild may have closed it
                QTest::keyClick(editor, Qt::Key_Return);
            settle();

            // No step at all is allowed as well: the change may end on the value the record
            // already holds.
            EXPECT_LE(stack.index(), steps + 1);
            if (stack.index() == steps + 1) {
                ++committed;
                stack.undo();
            }
            EXPECT_TRUE(sameBytes(doc.getPipe(id), opened))
                << model->index(r, 1).data().toString().toStdString();
            show(id); // fresh rows for the next cell
        }
    }
    // Keeps the test from passing when the skips above leave almost nothing to check.
    EXPECT_GT(committed, 100);
}

// Typed garbage, NaN and infinity are refused by the spin boxes; a number
// past the limits ends within them.
TEST_F(DelegateEditorsTest, TypedGarbageAndOutOfRangeNumbersNeverReachTheRecordAsSuch)
{
    for (const int kind : {qMetaTypeId<IntegerValue>(), qMetaTypeId<RealValue>()}) {
        SCOPED_TRACE(QMetaType::typeName(kind));
        const QModelIndex at = findCell(kind);
        ASSERT_TRUE(at.isValid());
        const pipe_t opened = doc.getPipe(pipeId);
        const int steps = stack.index();
        auto* spin = qobject_cast<QAbstractSpinBox*>(open(at));
        ASSERT_NE(spin, nullptr);
        spin->selectAll();
        // The spin box refuses these characters, so the selected number stays in place and Return
        // confirms the value that was there.
        QTest::keyClicks(spin, "abc!nan inf");
        QTest::keyClick(spin, Qt::Key_Return);
        settle();
        EXPECT_EQ(stack.index(), steps);
        EXPECT_TRUE(sameBytes(doc.getPipe(pipeId), opened));

        spin = qobject_cast<QAbstractSpinBox*>(open(model->index(at.row(), 1)));
        ASSERT_NE(spin, nullptr);
        spin->selectAll();
        // Typed digit by digit over the selection, so the box may refuse digits on the way or
        // correct the number at the end. The test accepts either, as long as the stored value lies
        // within the limits.
        QTest::keyClicks(spin, "99999999");
        QTest::keyClick(spin, Qt::Key_Return);
        settle();
        // Read back from the model through a new index, so the limits are checked on what was
        // stored and not on the editor's text.
        const QVariant after = model->index(at.row(), 1).data(Qt::EditRole);
        if (kind == qMetaTypeId<IntegerValue>()) {
            const IntegerValue v = after.value<IntegerValue>();
            EXPECT_GE(v.value, v.min);
            EXPECT_LE(v.value, v.max);
        } else {
            const RealValue v = after.value<RealValue>();
            EXPECT_TRUE(std::isfinite(v.value));
            EXPECT_GE(v.value, v.min);
            EXPECT_LE(v.value, v.max);
        }
        // The outcome may equal the old value, so a commit without an undo step is accepted.
        EXPECT_LE(stack.index(), steps + 1);
    }
}
