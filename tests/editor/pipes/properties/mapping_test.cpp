// The Map column's buttons, the mapping operations they start and finish,
// and the catalog choosers behind the dialog seam.

#include "PropertiesFixture.h"

#include "foundation/ParameterPicker.h"
#include "pipes/editors/CCPickerSpinBox.h"

#include <QJsonObject>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>
#include <QSpinBox>
#include <QToolButton>

#include <functional>

using namespace properties;
using midilib::MidiMappings;

namespace {

// Stands in for the modal choosers, so a test decides what the user would have picked. The fixture
// hands it to PipeModel, which then calls execPicker() in place of opening a window; the call runs
// `during`, stores `binding` in the picker and returns `answer`.
struct FakeDialogs : IChooserDialogs
{
    int runs = 0;
    int answer = QDialog::Accepted;
    QJsonObject binding;
    // Runs while the picker counts as open, to change or delete what the model is working on
    // before the answer comes back.
    std::function<void()> during;
    QStringList warnings;

    int execPicker(ParameterPicker& picker) override
    {
        ++runs;
        // An empty std::function throws when called, and tests that need no change meanwhile leave
        // it empty.
        if (during)
            during();
        // The binding is stored for a rejected answer too, so a caller that ignored the answer
        // would show up as a value where -1 is expected.
        picker.selectedBinding = binding;
        return answer;
    }
    void warning(QWidget*, const QString& title, const QString& text) override
    {
        // Title and text are joined so that a test compares a warning as one string.
        warnings << title + ": " + text;
    }
};

// Shows one Transpose pipe in a visible view and drives the Map column of its first mappable
// parameter. Column 0 holds the name, 1 the value and 2 the map buttons; a mapping is a child row
// of its parameter. The helpers find cells and buttons and send mouse events for them.
class MappingTest : public PropertiesTest
{
protected:
    MappingTest()
    {
        PipeModel::setChooserDialogs(&dialogs);
        // Clicks are aimed through visualRect(), so the view needs a real size and has to be shown
        // before the rows are used.
        view->resize(600, 500);
        view->show();
        pipeId = add(MidiPipeFactory::createTranspose(2));
        show(pipeId);
        // Status 3 lets Learn start; with status 0 a click on "M" does nothing, as the press and
        // release test checks.
        model->onSyncStatusChanged(TolvaneSync::Status(3));
        param = *PipeModel::supportedMappingParams(doc.getPipe(pipeId)).begin();
    }
    // PipeModel keeps the pointer beyond this test, while `dialogs` dies with the fixture, so it
    // has to be taken back here.
    ~MappingTest() override { PipeModel::setChooserDialogs(nullptr); }

    QModelIndex mapCell() const { return cell(param, 2); }
    QModelIndex mappingRow(int child) const
    {
        // The parent is looked up again on each call, since a rebuild of the rows makes an index
        // kept from before useless.
        return model->index(child, 2, model->findParamByIndex(param));
    }
    int mappingRows() const { return model->rowCount(model->findParamByIndex(param)); }

    // A press at one point and a release at another, through the delegate.
    void click(const QModelIndex& pressAt, QPoint pressPos, const QModelIndex& releaseAt,
               QPoint releasePos)
    {
        // The events go straight to the delegate, past the view's own mouse handling. The delegate
        // gets the cell's rectangle from the option, so that must be set for each event.
        QStyleOptionViewItem option;
        option.rect = view->visualRect(pressAt);
        QMouseEvent press(QEvent::MouseButtonPress, pressPos, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        delegate->editorEvent(&press, model.get(), option, pressAt);
        // The release may be on another cell, whose rectangle has to replace that of the press.
        option.rect = view->visualRect(releaseAt);
        QMouseEvent release(QEvent::MouseButtonRelease, releasePos, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        delegate->editorEvent(&release, model.get(), option, releaseAt);
    }
    QPoint button(const QModelIndex& at, int which) const
    {
        // On a parameter row button 0 is Learn and button 1 adds by hand; on a mapping row 0
        // unmaps and 1 edits.
        QRect rects[2];
        delegate->getButtonRects(view->visualRect(at), rects);
        return rects[which].center();
    }
    void clickButton(const QModelIndex& at, int which)
    {
        click(at, button(at, which), at, button(at, which));
    }

    static midilib::midi_event_t event(uint8_t port, uint8_t status, uint8_t d1, uint8_t d2)
    {
        midilib::midi_event_t e;
        // The port goes in the high four bits and the message kind in the low four. Port 2 with
        // status 0x99 gives 0x20 | 0x09 = 0x29, the byte the learnt mapping is later checked for.
        e.setHeader(uint8_t(port << 4 | status >> 4));
        e.setData(0, status);
        e.setData(1, d1);
        e.setData(2, d2);
        return e;
    }
    QString text(const QModelIndex& row, int column) const
    {
        return row.sibling(row.row(), column).data().toString();
    }

    FakeDialogs dialogs;
    uint8_t pipeId = 0;
    ParamIndex param = 0;
};

// Records the starts and ends of mapping operations from its construction on, so it must be made
// before the click under test.
struct Ops
{
    explicit Ops(PipeModel* model)
        : started(model, &PipeModel::mappingStarted), finished(model, &PipeModel::mappingFinished)
    {}
    // The operation is the third argument of mappingStarted. The value stays after the operation
    // has ended, so a test that expects no new start compares started.count() instead; -2 means
    // nothing has started yet.
    int lastOp() const { return started.isEmpty() ? -2 : started.last().at(2).value<MappingOp>(); }
    QSignalSpy started;
    QSignalSpy finished;
};

} // namespace

TEST_F(MappingTest, ButtonGeometryAndTooltipFollowThePosition)
{
    QRect rects[2];
    const QRect cellRect(10, 20, 80, 18);
    delegate->getButtonRects(cellRect, rects);
    EXPECT_EQ(rects[0].left(), 10);
    EXPECT_GT(rects[0].width(), 1);
    // QRect::right() is the last pixel inside the rectangle, so right() + 1 means the buttons
    // touch without gap or overlap.
    EXPECT_EQ(rects[1].left(), rects[0].right() + 1);
    EXPECT_EQ(rects[1].width(), rects[0].width());
    EXPECT_EQ(delegate->getMapButtonUnderPos(cellRect, nullptr, rects[0].center()), 0);
    EXPECT_EQ(delegate->getMapButtonUnderPos(cellRect, nullptr, rects[1].center()), 1);
    // The cell covers x 10 to 89, so this point is on its last pixel: inside the cell, yet right
    // of both buttons.
    EXPECT_EQ(delegate->getMapButtonUnderPos(cellRect, nullptr, QPoint(89, 25)), -1);
    EXPECT_EQ(delegate->getMapButtonUnderPos(QRect(), nullptr, QPoint(0, 0)), -1);

    // The tooltip names the button under the cursor.
    QCursor::setPos(view->viewport()->mapToGlobal(button(mapCell(), 0)));
    // The index alone does not say which button is meant; the answer depends on where the mouse
    // cursor is, hence the setPos() before each query.
    EXPECT_EQ(model->getMapColTooltipRole(mapCell()).toString(), "MIDI Learn.");
    QCursor::setPos(view->viewport()->mapToGlobal(button(mapCell(), 1)));
    EXPECT_EQ(model->getMapColTooltipRole(mapCell()).toString(), "Add mapping manually.");
    QCursor::setPos(view->viewport()->mapToGlobal(QPoint(view->viewport()->width() - 2, 2)));
    EXPECT_FALSE(model->getMapColTooltipRole(mapCell()).isValid());
}

TEST_F(MappingTest, PressReleaseMatrixOnParameterAndMappingRows)
{
    Ops ops(model.get());
    clickButton(mapCell(), 0);
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_LEARN);
    EXPECT_EQ(model->getBeingMappedIndex(), mapCell());
    EXPECT_EQ(mapCell().data(PipeModel::MappingOpRole).toInt(), MAPPING_OP_LEARN);
    // "M" again while an operation runs stops it.
    clickButton(mapCell(), 0);
    // One finish and still one start: the second click ended the running operation and did not
    // begin another.
    EXPECT_EQ(ops.finished.count(), 1);
    EXPECT_FALSE(model->getBeingMappedIndex().isValid());
    EXPECT_EQ(ops.started.count(), 1);

    clickButton(mapCell(), 1);
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_ADD);
    // Ends the operation, so that the next click does not meet one still running.
    model->stopMapping();

    // Learn needs a hub: without one "M" starts nothing.
    model->onSyncStatusChanged(TolvaneSync::Status(0));
    // The count is compared because lastOp() would go on reporting the earlier Add.
    const int started = ops.started.count();
    clickButton(mapCell(), 0);
    EXPECT_EQ(ops.started.count(), started);
    model->onSyncStatusChanged(TolvaneSync::Status(3));

    map(pipeId, param, 7);
    model->onPipeChanged(doc.getIndex(pipeId)); // the window's wiring
    ASSERT_EQ(mappingRows(), 1);
    // A child of a collapsed row has an empty visualRect(), which would leave no button to click.
    view->expandAll();
    clickButton(mappingRow(0), 1);
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_EDIT);
    model->stopMapping();

    // A release on another cell than the press starts nothing.
    const int before = ops.started.count();
    // The press is on Unmap and the release on Learn. Both are valid buttons, so a handler that
    // looked at one of the two events alone would start an operation here.
    click(mappingRow(0), button(mappingRow(0), 0), mapCell(), button(mapCell(), 0));
    EXPECT_EQ(ops.started.count(), before);
    EXPECT_FALSE(model->getMousePressedIndex().isValid());

    clickButton(mappingRow(0), 0);
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_UNMAP);
    model->onPipeChanged(doc.getIndex(pipeId));
    EXPECT_EQ(mappingRows(), 0);
    // The row could vanish from the view alone, so the document's table is checked as well.
    EXPECT_EQ(doc.getMappings().calcUsedCount(), 0u);
}

// A press and a release on one button act at once, also when the press
// lands on a row that is not the view's current one.
TEST_F(MappingTest, OneClickOnAButtonOfAnotherRowActs)
{
    // Unlike clickButton(), QTest::mouseClick() goes through the viewport, so the view's handling
    // of the current row and of edit triggers takes part.
    Ops ops(model.get());
    const QModelIndex other = model->index(mapCell().row() == 0 ? 1 : 0, 0);
    view->setCurrentIndex(other);
    // Without this the test could pass on the current row and prove nothing.
    ASSERT_NE(view->currentIndex().row(), mapCell().row());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button(mapCell(), 0));
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_LEARN);
    EXPECT_EQ(model->getBeingMappedIndex(), mapCell());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button(mapCell(), 0));
    EXPECT_FALSE(model->getBeingMappedIndex().isValid()) << "the second click stops it";
    // The clicks before may have made the mapped row current, so the selection is moved away again
    // for the second button.
    view->setCurrentIndex(other);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, button(mapCell(), 1));
    EXPECT_EQ(ops.lastOp(), MAPPING_OP_ADD);
}

TEST_F(MappingTest, ReleaseOutsideEveryCellClearsThePressedState)
{
    QStyleOptionViewItem option;
    option.rect = view->visualRect(mapCell());
    QMouseEvent press(QEvent::MouseButtonPress, button(mapCell(), 0), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    delegate->editorEvent(&press, model.get(), option, mapCell());
    EXPECT_EQ(model->getMousePressedIndex(), mapCell());
    // The check state is how the model reports a held button for painting.
    EXPECT_TRUE(mapCell().data(Qt::CheckStateRole).toBool());

    Ops ops(model.get());
    const QPoint outside(5, view->viewport()->height() - 2);
    // The point must lie below the last row; over a cell the release would take the ordinary path.
    ASSERT_FALSE(view->indexAt(outside).isValid());
    QMouseEvent release(QEvent::MouseButtonRelease, outside, Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    // Sent to the viewport, since with no cell under the mouse there is no index to hand to the
    // delegate.
    QApplication::sendEvent(view->viewport(), &release);
    EXPECT_FALSE(model->getMousePressedIndex().isValid());
    EXPECT_EQ(ops.started.count(), 0);
}

// Takes mappings through learning, adding and editing. The steps share one document and build on
// each other, so their order fixes the expected row counts: 1, 1, 2, 3.
TEST_F(MappingTest, FinishMappingTable)
{
    const QModelIndex row = model->findParamByIndex(param);
    struct Step
    {
        const char* name;
        std::function<void()> run;
        int rowsAfter;
    };
    MidiMappings::param_info_t listing{};
    listing.mapping = mappingOf(pipeId, param, 1, 3, 0, 2, 10, 100);
    listing.number = 20;
    const midilib::midi_event_t noteOn = event(2, 0x99, 60, 100);
    const midilib::midi_event_t cc = event(0, 0xB0, 7, 64);

    // Learn finishes with an event and no listing; adding and editing pass a listing and no event.
    const auto learn = [&](const midilib::midi_event_t& e) {
        model->startMapping(mapCell(), MAPPING_OP_LEARN);
        model->finishMapping(MAPPING_OP_LEARN, &e, nullptr);
    };
    // The repeated note must not add a second row, because the same mapping is already there.
    const Step steps[] = {
        {"learn note on", [&] { learn(noteOn); }, 1},
        {"learn the same note on again", [&] { learn(noteOn); }, 1},
        {"learn a controller", [&] { learn(cc); }, 2},
        {"add by hand",
         [&] {
             model->startMapping(mapCell(), MAPPING_OP_ADD);
             model->finishMapping(MAPPING_OP_ADD, nullptr, &listing);
         },
         3},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.run();
        settle();
        EXPECT_EQ(mappingRows(), step.rowsAfter);
        EXPECT_FALSE(model->getBeingMappedIndex().isValid());
    }
    // Rows sort by number: CC 7, the hand-made 20, note 60.
    const QModelIndex cc7 = model->index(0, 0, row);
    EXPECT_EQ(text(cc7, 1), QString("CC 7 [0 \u2194 127]"));
    const QModelIndex note = model->index(2, 0, row);
    const MidiMappings::param_info_t learnt =
        note.data(PipeModel::MappingInfoRole).value<MidiMappings::param_info_t>();
    // Port 2 and note on, from the header byte. Bytes 2 and 3 are the ends of the range, which
    // learning sets to the full 0 to 127.
    EXPECT_EQ(learnt.mapping.data[0], 0x29);
    EXPECT_EQ(learnt.mapping.data[2], 0);
    EXPECT_EQ(learnt.mapping.data[3], 127);
    EXPECT_EQ(learnt.mapping.data[4], 0x01);
    EXPECT_EQ(learnt.mapping.data[5], param);
    // The low four bits of status 0x99 are 9, shown as channel 10 because channels are counted
    // from 1.
    EXPECT_TRUE(text(note, 0).endsWith("Ch10 Scale")) << text(note, 0).toStdString();
    EXPECT_EQ(text(note, 1),
              "Note On " + NoteValue(60, 0, 127, NoteValue::Note).toString() + " [0 \u2194 127]");

    // Edits: unchanged (0), into a duplicate of another row (1), changed (2).
    const auto edit = [&](int child, const MidiMappings::param_info_t& to) {
        model->startMapping(model->index(child, 2, row), MAPPING_OP_EDIT);
        model->finishMapping(MAPPING_OP_EDIT, nullptr, &to);
        settle();
    };
    const MidiMappings::param_info_t first = model->index(0, 0, row)
                                                 .data(PipeModel::MappingInfoRole)
                                                 .value<MidiMappings::param_info_t>();
    // An edit that changes nothing must not leave an empty step on the undo stack.
    const int undoSteps = stack.index();
    edit(0, first);
    EXPECT_EQ(stack.index(), undoSteps);
    EXPECT_EQ(mappingRows(), 3);

    // The copy keeps the index of the first row, so the edit rewrites that entry and the row count
    // stays at 3.
    MidiMappings::param_info_t changed = first;
    changed.mapping.data[3] = 99;
    edit(0, changed);
    EXPECT_EQ(mappingRows(), 3);
    EXPECT_EQ(text(model->index(0, 0, row), 1), QString("CC 7 [0 \u2194 99]"));

    // Takes the content of the second row but the index of the first, which asks for the first
    // entry to become a copy of the second. Two equal mappings may not remain, so 3 rows become 2.
    MidiMappings::param_info_t duplicate = model->index(1, 0, row)
                                               .data(PipeModel::MappingInfoRole)
                                               .value<MidiMappings::param_info_t>();
    duplicate.index = model->index(0, 0, row)
                          .data(PipeModel::MappingInfoRole)
                          .value<MidiMappings::param_info_t>()
                          .index;
    QSignalSpy removed(model.get(), &QAbstractItemModel::rowsRemoved);
    edit(0, duplicate);
    EXPECT_GE(removed.count(), 1);
    EXPECT_EQ(mappingRows(), 2);
    EXPECT_EQ(doc.getMappings().calcUsedCount(), 2u);
}

TEST_F(MappingTest, ABeingMappedRowLostToARebuildEndsAsStop)
{
    Ops ops(model.get());
    model->startMapping(mapCell(), MAPPING_OP_LEARN);
    show(pipeId); // rebuilds every row
    // In the table test this same event creates a mapping, so the empty result here comes from the
    // lost row and not from the event.
    const midilib::midi_event_t cc = event(0, 0xB0, 7, 64);
    model->finishMapping(MAPPING_OP_LEARN, &cc, nullptr);
    // Listeners still get their one finish, counted over the rebuild and finishMapping() together.
    EXPECT_EQ(ops.finished.count(), 1);
    EXPECT_EQ(mappingRows(), 0);
    EXPECT_EQ(doc.getMappings().calcUsedCount(), 0u);
}

// With msb 7 and lsb 39 in the binding, the result shows which of the two was taken: 39 for
// resolution 1 and 7 otherwise. A cancelled dialog, or a document changed while it was open, gives
// -1.
TEST_F(MappingTest, ChooseCCThroughTheDialogSeam)
{
    struct Case
    {
        const char* name;
        int resolution; // -1: the binding has none
        int answer;
        bool changeDocument;
        int expected;
    };
    const Case cases[] = {
        {"resolution 1 takes lsb", 1, QDialog::Accepted, false, 39},
        {"resolution 0 takes msb", 0, QDialog::Accepted, false, 7},
        {"resolution 2 takes msb", 2, QDialog::Accepted, false, 7},
        {"no resolution takes msb", -1, QDialog::Accepted, false, 7},
        {"cancelled", 1, QDialog::Rejected, false, -1},
        {"preset changed meanwhile", 1, QDialog::Accepted, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a resolution set by the case before does not carry over
        // into the one that has none.
        dialogs.binding = QJsonObject{{"msb", 7}, {"lsb", 39}};
        if (c.resolution >= 0)
            dialogs.binding["tolvane_resolution"] = c.resolution;
        dialogs.answer = c.answer;
        // The new mapping in slot 99 is the change; the other cases must reset the hook, or it
        // would run for them too.
        dialogs.during = c.changeDocument ? std::function<void()>([&] { map(pipeId, param, 99); })
                                          : std::function<void()>();
        EXPECT_EQ(model->chooseCC(view.get()), c.expected);
    }
}

TEST_F(MappingTest, ChooseCCWithTheDocumentDeletedMeanwhile)
{
    QUndoStack otherStack;
    RecordingSync otherSync;
    // Allocated by hand because the hook below deletes it in the middle of chooseCC(). Its undo
    // stack and sync are locals declared earlier and outlive it.
    auto* other =
        new PipelineModel(nullptr, &otherStack, 256, 512, nullptr, nullptr, otherSync, nullptr);
    const uint8_t id =
        other->getAt(other->addNewPipe(MidiPipeFactory::createCC(false), QModelIndex(), true));
    model->setModelData(id, other, nullptr, other->getMappings().getMappableCount());
    dialogs.binding = QJsonObject{{"msb", 7}};
    dialogs.during = [&] {
        // The model has to let go of the document before it is deleted, or it would be left with a
        // dangling pointer.
        model->setModelData(0, nullptr, nullptr, 0);
        delete other;
    };
    // The model was pointed away and the document deleted while the dialog ran.
    EXPECT_EQ(model->chooseCC(view.get()), -1);
}

TEST_F(MappingTest, PickerCellOpensOnceForReturnEnterOrSpaceAlsoWhenHeld)
{
    const uint8_t id = add(MidiPipeFactory::createCC(false));
    show(id);
    QModelIndex picker;
    // Finds the first row whose third column offers a chooser, so the test does not depend on the
    // row's number.
    for (int r = 0; r < model->rowCount() && !picker.isValid(); ++r)
        if (model->index(r, 2).data(PipeModel::ChooserRole).toBool())
            picker = model->index(r, 2);
    ASSERT_TRUE(picker.isValid());
    view->setCurrentIndex(picker);
    // Rejecting leaves the pipe as it is, so the same cell can be used for the next key.
    dialogs.answer = QDialog::Rejected;
    for (const int key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
        SCOPED_TRACE(key);
        const int before = dialogs.runs;
        QKeyEvent first(QEvent::KeyPress, key, Qt::NoModifier, QString(), false);
        EXPECT_TRUE(QApplication::sendEvent(view.get(), &first));
        for (int repeat = 0; repeat < 3; ++repeat) {
            // The last argument marks the press as auto-repeat, as a held key sends it. One real
            // press and three repeats must open the picker once, not four times.
            QKeyEvent held(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
            QApplication::sendEvent(view.get(), &held);
        }
        EXPECT_EQ(dialogs.runs, before + 1);
    }
    // A pipe that is not a CC pipe opens no picker.
    show(pipeId);
    const int before = dialogs.runs;
    model->chooseParameter();
    EXPECT_EQ(dialogs.runs, before);
}

TEST_F(MappingTest, ChooseParameterRefusesAChangedPreset)
{
    const uint8_t id = add(MidiPipeFactory::createCC(false));
    show(id);
    dialogs.binding = QJsonObject{{"msb", 7}};
    // The change happens while the picker is open, and the picker is still accepted. The user must
    // then be told why the choice was not applied.
    dialogs.during = [&] { map(pipeId, param, 98); };
    model->chooseParameter();
    ASSERT_EQ(dialogs.warnings.size(), 1);
    EXPECT_EQ(dialogs.warnings[0], "Choose Parameter: The preset changed while choosing the "
                                   "parameter. Please reopen the picker.");
}

TEST_F(MappingTest, ChooseCCButtonOfAControllerNumberEditor)
{
    const uint8_t id = add(MidiPipeFactory::createLFO());
    show(id);
    QModelIndex number;
    for (int r = 0; r < model->rowCount() && !number.isValid(); ++r)
        if (model->index(r, 1).data(PipeModel::CCNumberRole).toBool())
            number = model->index(r, 1);
    ASSERT_TRUE(number.isValid());
    view->setCurrentIndex(number);
    view->edit(number);
    // A class template cannot carry Q_OBJECT, so dynamic_cast is used to recognise the editor.
    auto* spin = dynamic_cast<CCPickerSpinBoxBase<QSpinBox>*>(view->indexWidget(number));
    ASSERT_NE(spin, nullptr);
    QToolButton* choose = spin->findChild<QToolButton*>("chooseCC");
    ASSERT_NE(choose, nullptr);
    EXPECT_EQ(choose->toolTip(), "Choose CC");
    const int steps = stack.index();
    const int before = spin->value();

    dialogs.answer = QDialog::Rejected;
    choose->click();
    // A cancelled choice must leave the number alone, and the open flag must be cleared so that
    // the button works again.
    EXPECT_EQ(spin->value(), before);
    EXPECT_FALSE(spin->property("ccPickerOpen").toBool());

    dialogs.answer = QDialog::Accepted;
    // The binding has no resolution, so the msb is taken: 21 and not 53.
    dialogs.binding = QJsonObject{{"msb", 21}, {"lsb", 53}};
    choose->click();
    EXPECT_EQ(spin->value(), 21);
    // Previewed, not yet committed.
    EXPECT_EQ(midilib::pipeLFOGetCC(doc.getPipe(id)), 21);
    EXPECT_EQ(stack.index(), steps);
    // The editor must survive the dialog; it is the same widget, still open on the same cell.
    EXPECT_EQ(view->indexWidget(number), spin);
}

// A Qt message handler is a plain function pointer and cannot capture, so the messages go to a
// static list.
static QStringList g_editWarnings;
static void collectEditWarnings(QtMsgType, const QMessageLogContext&, const QString& message)
{
    // Keeps the messages that mention "edit"; others are dropped while the handler is installed
    // and cannot fail the test.
    if (message.contains(QLatin1String("edit")))
        g_editWarnings << message;
}

// A press on a parameter's name or value asks the view for an editor only
// where the cell is editable: Qt warns of every other request.
TEST_F(MappingTest, APressOnANameAsksForNoEditor)
{
    // The list is static and would keep messages from an earlier run of the test.
    g_editWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectEditWarnings);
    const QModelIndex name = cell(param, 0);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(name).center());
    EXPECT_EQ(view->indexWidget(name), nullptr);
    const QModelIndex value = cell(param, 1);
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier,
                      view->visualRect(value).center());
    // Restored before the result is checked. Nothing between the two installs leaves the test
    // early, so the handler does not stay behind for other tests.
    qInstallMessageHandler(previous);
    EXPECT_TRUE(g_editWarnings.isEmpty()) << g_editWarnings.join('\n').toStdString();
}
