// The MIDI monitor panel over events the fake hub's engine probes.
#include "monitor/EventCsvWriter.h"
#include "monitor/EventModel.h"
#include "monitor/EventMonitor.h"

#include "../../device/hub_session.h"
#include "../probe_events.h"

#include <cstdlib>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QScrollBar>
#include <QTableView>
#include <QTreeView>

using namespace sessiontest;

namespace {

// Finds an entry by its exact text, with the "&" of its shortcut and the dots. Submenus are not
// searched; without a match the result is null, which callers that go on to use it have to check.
QAction* menuAction(QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// A session on the fake hub whose live preset transposes by two, probe slot
// 0 on the transpose pipe, each batch handed to the model as the main
// window does.
class MonitorOnHub : public SessionTest
{
public:
    // The order counts: the session has to be connected before a preset goes to the hub, and the
    // preset has to be there before the probe is set on one of its pipes.
    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        LocalPreset local;
        const uint8_t input = local.builder.addInput(0);
        transpose = local.builder.insertNewPipe(input, MidiPipeFactory::createTranspose(2));
        // insertNewPipe gives 0 when it fails. The output follows the transpose pipe, whose id is
        // the one to be probed.
        ASSERT_NE(local.builder.insertNewPipe(transpose, MidiPipeFactory::createOutput(1)), 0);
        putOnHub(local, hub.live());
        hub.setValue(59, 0x10000);
        ASSERT_TRUE(sync->setProbedPipeId(0, transpose));
        QObject::connect(
            sync.get(), &TolvaneSync::probedEventsWithMetadata, &context,
            [this](const ProbeBatchMetadata& m, const std::vector<ProbeDecoder::event_t>& e) {
                // The batch's sequence numbers and pipe travel with its events into the model.
                EventGroupMetadata group;
                group.firstOrderId = m.firstSequence;
                group.lastOrderId = m.lastSequence;
                group.pipeId = m.pipeId;
                group.valid = 1;
                // Batches of other probe slots are dropped; the monitor under test shows slot 0.
                if (m.slot == 0)
                    model.addEvents(e, group);
            });
        // The monitor's time is a plain number that tests move by hand, so the tempo time-out
        // needs no waiting.
        monitor.setClock([this] { return nowMs; });
        monitor.setModel(&model, nullptr);
        // Times count from the moment the probe was chosen, not from the hub's start.
        monitor.setTimestampBaseTicks(sync->getProbeSelectionTicks(0));
        monitor.resize(520, 320);
    }
    // The dialogs are shared by all monitors, and tests put in functions that refer to their own
    // local variables. Those are gone after the test, so the defaults have to come back.
    void TearDown() override { EventMonitor::setDialogs(EventMonitor::defaultDialogs()); }

    // 48 clocks a second of device time (3125 ticks): 65 or 66 ticks apart.
    void playClocks(int count)
    {
        // The count runs on across calls, so the rounding does too. Each step is the difference of
        // two rounded-down totals: the first is 65 ticks, the tenth 651 - 585 = 66, and 48 of them
        // make exactly 3125. At 24 clocks a beat that is 120 beats a minute.
        for (int i = 0; i < count; ++i, ++clocks) {
            hub.playTicks(uint8_t((clocks + 1) * 3125 / 48 - clocks * 3125 / 48));
            hub.playEvent(probe::clockTick());
        }
        drain();
    }
    // The monitor reads a bounded chunk a pass: as many passes as it takes.
    void drain()
    {
        // A fixed number of passes, with no check that the hub has been read empty. A test that
        // plays far more events may need more.
        for (int pass = 0; pass < 50; ++pass)
            sync->monitor();
    }

    uint8_t transpose = 0;
    // Clocks played so far in this test; playClocks needs it to place the next one.
    int clocks = 0;
    qint64 nowMs = 1000000;
    // Declared before the monitor that shows it, so the monitor goes first.
    EventModel model;
    EventMonitor monitor;
};

} // namespace

// Calls tempoTick() directly, since the label is brought up to date by the tick and not by the
// events. The time stands still between the steps unless the test adds to nowMs.
TEST_F(MonitorOnHub, TempoFromTheHubsClocksFallsBackAfterTheyStop)
{
    playClocks(40);
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("120.0"));
    // One millisecond short of the limit the reading holds; at 2500 ms without a clock it falls to
    // 0.0.
    nowMs += 2499;
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("120.0"));
    nowMs += 1;
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("0.0"));

    // A single clock is no tempo; Clear empties the tree and the read-out.
    playClocks(1);
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("0.0"));
    // Ten more clocks give a tempo again, so the time-out does not stop later readings.
    playClocks(10);
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("120.0"));
    // The button gets a press without a release, so clearing has to happen on the press.
    QTest::mousePress(monitor.clearButton(), Qt::LeftButton);
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("0.0"));
    // A further tick must not bring the tempo back from clocks that came before the clear.
    monitor.tempoTick();
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("0.0"));
}

TEST_F(MonitorOnHub, ScreenshotShowsTheProbedEventsAndTheNotices)
{
    // The hub transposes these by two, so the row for note 60 shows C4 coming in and D4 going out.
    for (uint8_t note : {60, 62, 64, 65}) {
        hub.playTicks(120);
        hub.playEvent(midilib::midi_make_event(0, 9, 0x90, note, 100).toUint());
    }
    playClocks(24);
    // A group with three further events: its row, then two event rows.
    model.addEvents({probe::in(probe::noteOn(0, 67, 90), 0x10000 + 8000),
                     probe::out(probe::noteOn(0, 69, 90), 0x10000 + 8000),
                     probe::out(probe::noteOn(0, 72, 90), 0x10000 + 8010),
                     probe::out(probe::noteOn(0, 76, 90), 0x10000 + 8020)});
    // The two numbers are the input and output events not shown; the message checked below is
    // built from them.
    model.addEvents({probe::event(0x10000 + 9000, ProbeDecoder::MonitorCaughtUp,
                                  ProbeDecoder::Incoming, 12, 3)});
    monitor.resize(640, 320);
    monitor.show();
    // The pixel checks need a window that has really been laid out and painted.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    monitor.tempoTick();
    QCoreApplication::processEvents();

    QTableView* view = monitor.eventView();
    const QAbstractItemModel* rows = view->model();
    ASSERT_GT(model.rowCount(), 20);
    // The list has one row per group plus the chord's two event rows. The chord's first outgoing
    // note sits in the group row and adds none.
    EXPECT_EQ(rows->rowCount(), model.rowCount() + 2);
    EXPECT_EQ(monitor.bpmLabel()->text(), QStringLiteral("120.0"));
    EXPECT_EQ(rows->index(0, 2).data().toString(), QStringLiteral("Ch. 1 Note On C4 100"));
    EXPECT_EQ(rows->index(0, 3).data().toString(), QStringLiteral("Ch. 1 Note On D4 100"));
    // The chord's event rows follow its group row.
    const int chord = rows->rowCount() - 4;
    EXPECT_EQ(rows->index(chord, 3).data().toString(), QStringLiteral("Ch. 1 Note On A4 90"));
    // Event rows leave the Type cell without data; the type stands in their group's row.
    for (int row : {chord + 1, chord + 2}) {
        EXPECT_EQ(rows->index(row, 0).data(EventMonitorFlatModel::LevelRole).toInt(), 1);
        EXPECT_FALSE(rows->index(row, 1).data().isValid());
    }
    EXPECT_EQ(rows->index(chord + 2, 3).data().toString(), QStringLiteral("Ch. 1 Note On E5 90"));
    const QModelIndex caughtUp = rows->index(rows->rowCount() - 1, 1);
    EXPECT_EQ(EventMonitorItemDelegate::noticeText(caughtUp),
              QStringLiteral("Monitor caught up, 12 input and 3 output events not shown."));
    // Rows that are no notice give an empty message, which is how they are told apart.
    EXPECT_TRUE(EventMonitorItemDelegate::noticeText(rows->index(chord + 1, 1)).isEmpty());

    view->scrollToBottom();
    QCoreApplication::processEvents();
    const QImage shot = monitor.grab().toImage();
    const QString path = QStringLiteral(TV_SCREENSHOT_DIR "/event_monitor.png");
    ASSERT_TRUE(shot.save(path));
    // The picture is in device pixels, the widget's size in logical ones, so the ratio has to go
    // in.
    EXPECT_EQ(shot.size(), monitor.size() * monitor.devicePixelRatioF());
    // The list starts below the button row and fills the rest.
    EXPECT_GT(view->geometry().top(), monitor.clearButton()->geometry().bottom() - 1);
    // QRect's bottom() is the last row inside the rectangle, hence the height less one.
    EXPECT_EQ(view->geometry().bottom(), monitor.height() - 1);
    // The caught-up message runs across Type, Incoming and Outgoing: text
    // pixels appear right of the Type column in that row (viewport coords).
    const QRect row = view->visualRect(rows->index(caughtUp.row(), 2));
    const QImage viewport = view->viewport()->grab().toImage();
    // Sampled near the right edge of the same row, where the message is expected to have ended, so
    // that the row's own background is compared.
    const QColor background = viewport.pixelColor(view->viewport()->width() - 2, row.center().y());
    // Counts the pixels of the Incoming cell that differ from the background. The message starts
    // in the Type column, so ink here means that it runs on across the border.
    int inked = 0;
    for (int x = row.left(); x < row.right(); ++x)
        for (int y = row.top(); y <= row.bottom(); ++y)
            inked += viewport.pixelColor(x, y) != background;
    EXPECT_GT(inked, 20) << "the message is painted over the Incoming cell";

    // Incoming and Outgoing share the room right of Type: a note shows whole
    // in both.
    const int incoming = view->columnWidth(2);
    // One pixel of difference is allowed, as an odd width cannot be halved.
    EXPECT_LE(std::abs(incoming - view->columnWidth(3)), 1);
    const QString note = rows->index(chord, 2).data().toString();
    EXPECT_EQ(note, QStringLiteral("Ch. 1 Note On G4 90"));
    // The 8 pixels leave some room beside the text, so a column that just fits the letters is not
    // enough.
    EXPECT_GT(incoming, view->fontMetrics().horizontalAdvance(note) + 8);
}

// Until the settings or the user give the Incoming column a width, it keeps
// half of what Type leaves, as the window and the scroll bar change it.
TEST_F(MonitorOnHub, IncomingFollowsOutgoingUntilItsWidthIsGiven)
{
    QTableView* view = monitor.eventView();
    // Lets pending layout work finish before measuring, as a resize or new rows may change the
    // widths through later events.
    const auto shared = [&] {
        QCoreApplication::processEvents();
        return std::abs(view->columnWidth(2) - view->columnWidth(3)) <= 1;
    };
    monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    EXPECT_TRUE(shared());
    // 59 rows are more than the window can show, which brings up the scroll bar and narrows the
    // room to be shared.
    for (uint32_t t = 1; t < 60; ++t)
        model.addEvents({probe::in(probe::noteOn(0, 60, 1), t)});
    ASSERT_TRUE(view->verticalScrollBar()->isVisible());
    EXPECT_TRUE(shared()) << "with the scroll bar";
    monitor.resize(760, 320);
    EXPECT_TRUE(shared()) << "wider";
    // Column 0 gives up room here; both halves have to grow alike.
    view->setColumnWidth(0, 60);
    EXPECT_TRUE(shared()) << "a narrower Timestamp column";

    // Settings without the key keep the sharing; with it, the width holds.
    QTemporaryDir dir;
    QSettings empty(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
    // Loading settings that say nothing about the width must not count as giving one, which the
    // resize after it shows.
    monitor.loadPositionSettings(empty);
    monitor.resize(700, 320);
    EXPECT_TRUE(shared());
    QSettings stored(dir.filePath(QStringLiteral("stored.ini")), QSettings::IniFormat);
    stored.setValue(QStringLiteral("event_monitor/incoming_width"), 120);
    monitor.loadPositionSettings(stored);
    // The resize comes after the width is loaded: a column still sharing the room would not stay
    // at 120.
    monitor.resize(800, 320);
    QCoreApplication::processEvents();
    EXPECT_EQ(view->columnWidth(2), 120);

    // A width the user drags holds too.
    EventMonitor other;
    EventModel otherModel;
    other.setModel(&otherModel, nullptr);
    other.resize(520, 320);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    // Stands in for the user's drag by resizing the header section itself.
    other.eventView()->horizontalHeader()->resizeSection(2, 150);
    other.resize(760, 320);
    QCoreApplication::processEvents();
    EXPECT_EQ(other.eventView()->columnWidth(2), 150);
}

// The list shows what a tree with every group expanded showed, pixel for
// pixel: the same rows, heights, columns and notice messages.
TEST_F(MonitorOnHub, TheListLooksAsTheExpandedTreeDid)
{
    // Two notes and three clocks make groups 0 to 4, one row each. The chord is then group 5 with
    // list rows 5 to 7, and the notice is list row 8.
    for (uint8_t note : {60, 64}) {
        hub.playTicks(120);
        hub.playEvent(midilib::midi_make_event(0, 9, 0x90, note, 100).toUint());
    }
    playClocks(3);
    model.addEvents({probe::in(probe::noteOn(1, 67, 90), 0x10000 + 8000),
                     probe::out(probe::noteOn(1, 69, 90), 0x10000 + 8000),
                     probe::out(probe::noteOn(1, 72, 90), 0x10000 + 8010),
                     probe::out(probe::noteOn(1, 76, 90), 0x10000 + 8020)});
    model.addEvents(
        {probe::event(0x10000 + 9000, ProbeDecoder::MonitorBehind, ProbeDecoder::Incoming)});
    monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    QTableView* list = monitor.eventView();

    // Shows the same proxy as the list, so any difference comes from the views and not from the
    // data. It is local and goes before the monitor that owns the proxy.
    QTreeView tree;
    tree.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // No indentation and no branch marks, so that event rows start at the left edge as they do in
    // the list.
    tree.setIndentation(0);
    tree.setRootIsDecorated(false);
    tree.setUniformRowHeights(true);
    // A click below must select a row and not fold its group.
    tree.setItemsExpandable(false);
    tree.setModel(&monitor.proxy());
    // The same delegate class as the list needs for its notices. A view does not take over its
    // delegate, so the tree is made its parent to delete it.
    tree.setItemDelegate(new EventMonitorItemDelegate(&tree));
    tree.expandAll();
    tree.resize(list->size());
    // The last column is left out, as a tree's header stretches it over the room that remains.
    for (int column = 0; column < 3; ++column)
        tree.setColumnWidth(column, list->columnWidth(column));
    tree.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tree));
    // The same row selected in both, by a click on its Incoming cell.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(6, 2)).center());
    QTest::mouseClick(
        tree.viewport(), Qt::LeftButton, {},
        tree.visualRect(tree.model()->index(0, 2, tree.model()->index(5, 0))).center());
    QCoreApplication::processEvents();
    ASSERT_EQ(list->selectionModel()->selectedRows().size(), 1);
    EXPECT_EQ(list->selectionModel()->selectedRows()[0].row(), 6);

    ASSERT_EQ(list->model()->rowCount(), 2 + 3 + 3 + 1);
    // Equal rectangles show that row heights and column positions add up alike down to this row,
    // which makes a pixel difference below easier to place.
    EXPECT_EQ(list->visualRect(list->model()->index(7, 2)),
              tree.visualRect(tree.model()->index(1, 2, tree.model()->index(5, 0))))
        << "the chord's second event row";
    EXPECT_EQ(list->viewport()->size(), tree.viewport()->size());
    // Each grabbed with its window active and the focus in the view.
    const auto focused = [](QWidget& window, QAbstractItemView& view) {
        QApplication::setActiveWindow(&window);
        view.setFocus();
        QCoreApplication::processEvents();
        return view.viewport()->grab().toImage();
    };
    const QImage shown = focused(monitor, *list);
    const QImage expected = focused(tree, tree);
    // Has to hold before the loop, which reads both pictures at the same coordinates.
    ASSERT_EQ(shown.size(), expected.size());
    int differing = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x)
            differing += shown.pixel(x, y) != expected.pixel(x, y);
    // An expectation rather than an assertion, so that the two pictures are still saved when they
    // differ.
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(list->horizontalHeader()->grab().toImage(), tree.header()->grab().toImage())
        << "the column titles";
    shown.save(QStringLiteral(TV_SCREENSHOT_DIR "/event_monitor_list.png"));
    expected.save(QStringLiteral(TV_SCREENSHOT_DIR "/event_monitor_tree.png"));

    // With a larger font the rows grow as the tree's do.
    const int height = list->visualRect(list->model()->index(7, 2)).height();
    QFont larger = list->font();
    larger.setPointSize(larger.pointSize() + 8);
    list->setFont(larger);
    tree.setFont(larger);
    // The list's new layout has to be done before its Incoming width is copied to the tree.
    QCoreApplication::processEvents();
    // Incoming follows the list's viewport, which the taller rows' scroll bar narrows.
    tree.setColumnWidth(2, list->columnWidth(2));
    EXPECT_GT(list->visualRect(list->model()->index(7, 2)).height(), height);
    EXPECT_EQ(list->visualRect(list->model()->index(7, 2)),
              tree.visualRect(tree.model()->index(1, 2, tree.model()->index(5, 0))));
}

// New rows bring the list to the bottom when it was there (within 3
// pixels) and leave it where the user scrolled to otherwise.
TEST_F(MonitorOnHub, FollowsNewRowsOnlyFromTheBottom)
{
    monitor.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&monitor));
    // Adds 40 groups of two rows each. The calls start at ticks 1, 100 and 200, so no group
    // repeats the tick of another. The events are processed at the end, so the scroll bar is read
    // after the view has caught up.
    const auto addGroups = [&](uint32_t from) {
        for (uint32_t t = from; t < from + 40; ++t)
            model.addEvents({probe::in(probe::noteOn(0, 60, 1), t),
                             probe::out(probe::noteOn(0, 60, 1), t),
                             probe::out(probe::noteOn(0, 61, 1), t)});
        QCoreApplication::processEvents();
    };
    QScrollBar* bar = monitor.eventView()->verticalScrollBar();
    addGroups(1);
    // Makes sure there is enough to scroll for both positions used below.
    ASSERT_GT(bar->maximum(), 100);
    // Three pixels off is the furthest that still counts as being at the bottom.
    bar->setValue(bar->maximum() - 3);
    addGroups(100);
    EXPECT_EQ(bar->value(), bar->maximum());

    // Forty pixels up is well past that limit, so the list has to stay where it is.
    const int up = bar->maximum() - 40;
    bar->setValue(up);
    addGroups(200);
    EXPECT_EQ(bar->value(), up);
    // The old maximum was up + 40. It has to have grown, or an unchanged position would prove
    // nothing.
    EXPECT_GT(bar->maximum(), up + 40);
}

// Runs the whole way from the menu entry to the file, with a function in place of the file dialog,
// and compares the file with what writeEventCsv makes of the same proxy.
TEST_F(MonitorOnHub, CsvExportThroughTheMenuMatchesTheWriter)
{
    for (uint8_t note : {60, 67}) {
        hub.playTicks(100);
        hub.playEvent(midilib::midi_make_event(0, 9, 0x90, note, 90).toUint());
    }
    playClocks(3);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("events.csv"));
    QString filter, caption;
    EventMonitor::Dialogs dialogs = EventMonitor::defaultDialogs();
    dialogs.saveFileName = [&](QWidget*, const QString& c, const QString&, const QString& f) {
        // Kept to check afterwards what the user would have been shown.
        caption = c;
        filter = f;
        return path;
    };
    EventMonitor::setDialogs(dialogs);
    // Clocks hidden: the file holds what the view shows.
    monitor.proxy().setOutgoingMask(1u << midilib::MIDI_CLASS_CLOCK);
    // The clocks have to be hidden on both sides before the export is started, since it writes the
    // rows the proxy shows at that time.
    monitor.proxy().setIncomingMask(1u << midilib::MIDI_CLASS_CLOCK);

    // The caller owns the menu that createSettingsMenu returns.
    std::unique_ptr<QMenu> menu(monitor.createSettingsMenu());
    QAction* exportAction = menuAction(*menu, QStringLiteral("Export as &CSV..."));
    ASSERT_NE(exportAction, nullptr);
    // The file is written by the time trigger() returns, so it can be read straight away.
    exportAction->trigger();
    EXPECT_EQ(caption, QStringLiteral("Export as CSV..."));
    EXPECT_EQ(filter, QStringLiteral("CSV files (*.csv)"));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString written = QString::fromUtf8(file.readAll());
    QString expected;
    QTextStream out(&expected);
    writeEventCsv(monitor.proxy(), out);
    out.flush();
    EXPECT_EQ(written, expected);
    // One line of titles and one for each note; a transposed note shares the line of the note it
    // came from.
    EXPECT_EQ(written.count(QLatin1Char('\n')), 1 + 2) << written.toStdString();
    // The hex form of a clock, which would betray one that got through.
    EXPECT_FALSE(written.contains(QStringLiteral("f8")));
}

TEST_F(MonitorOnHub, ExportThatCannotOpenReportsAndACancelWritesNothing)
{
    QTemporaryDir dir;
    // What the file dialog will answer. It starts out empty, as after a cancel, and is captured by
    // reference, so setting it later changes the answer.
    QString answer;
    QStringList errors;
    EventMonitor::Dialogs dialogs = EventMonitor::defaultDialogs();
    dialogs.saveFileName = [&](QWidget*, const QString&, const QString&, const QString&) {
        return answer;
    };
    // Collects the message in place of a box that would wait for a click.
    dialogs.critical = [&](QWidget*, const QString& title, const QString& text) {
        errors << title + ": " + text;
    };
    EventMonitor::setDialogs(dialogs);
    monitor.exportCsv(); // cancelled
    EXPECT_TRUE(errors.isEmpty());
    // The folder does not exist, so the file cannot be created in it.
    answer = dir.filePath(QStringLiteral("missing/events.csv"));
    monitor.exportCsv();
    ASSERT_EQ(errors.size(), 1);
    // The path is shown with the platform's own separators, so the expected text converts it as
    // well.
    EXPECT_EQ(errors[0], QStringLiteral("Error: File %1 couldn't be opened for writing!")
                             .arg(QDir::toNativeSeparators(answer)));
}

TEST_F(MonitorOnHub, FilterDialogShowsAndSetsTheChosenSidesMasks)
{
    // Bit 0 is note on, bit 12 the clock, and bit 9 of the channel mask channel 10. These are the
    // boxes that have to be ticked when the dialog opens.
    monitor.proxy().setIncomingMask((1u << 0) | (1u << 12));
    monitor.proxy().setIncomingChMask(uint16_t(1u << 9));
    QList<bool> seen;
    // What the user does in the dialog. The function below refers to it, so each part of the test
    // can put in another.
    std::function<void(QDialog&)> act;
    bool accept = true;
    EventMonitor::Dialogs dialogs = EventMonitor::defaultDialogs();
    dialogs.runFilterDialog = [&](QWidget* widget) {
        auto* dialog = static_cast<QDialog*>(widget);
        // Read before act() touches anything, so this is the state in which the dialog opened.
        seen = {dialog->findChild<QCheckBox*>("cbNoteOn")->isChecked(),
                dialog->findChild<QCheckBox*>("cbClock")->isChecked(),
                dialog->findChild<QCheckBox*>("cbCh10")->isChecked(),
                dialog->findChild<QCheckBox*>("cbNoteOff")->isChecked()};
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Filter"));
        EXPECT_EQ(dialog->size(), QSize(658, 317));
        act(*dialog);
        // Stands for the OK or Cancel button: false has to leave the masks alone.
        return accept;
    };
    EventMonitor::setDialogs(dialogs);

    // Cancelled after Select All: nothing changes.
    act = [](QDialog& d) {
        d.findChild<QPushButton*>("btnSelectAllMsg")->click();
        d.findChild<QPushButton*>("btnSelectAllCh")->click();
    };
    accept = false;
    // True asks for the incoming side.
    monitor.promptFilters(true);
    EXPECT_EQ(seen, (QList<bool>{true, true, true, false}));
    // Select All ticked the rest, but the masks are taken over on acceptance and not while boxes
    // change.
    EXPECT_EQ(monitor.proxy().getIncomingMask(), (1u << 0) | (1u << 12));

    // Accepted: the ticked boxes become the masks.
    act = [](QDialog& d) {
        // Clears channel 10 first, so that channel 16 is the one left.
        d.findChild<QPushButton*>("btnSelectNoCh")->click();
        d.findChild<QCheckBox*>("cbCh16")->setChecked(true);
        d.findChild<QCheckBox*>("cbNoteOn")->setChecked(false);
        d.findChild<QCheckBox*>("cbReset")->setChecked(true);
    };
    accept = true;
    monitor.promptFilters(true);
    // The dialog opened with note on and clock again. Note on was taken out and reset, bit 17, put
    // in.
    EXPECT_EQ(monitor.proxy().getIncomingMask(), (1u << 12) | (1u << 17));
    EXPECT_EQ(monitor.proxy().getIncomingChMask(), uint16_t(1u << 15));
    // The incoming dialog must not touch the other side.
    EXPECT_EQ(monitor.proxy().getOutgoingMask(), 0u);

    // The menu marks a side that filters anything, by channel alone too.
    monitor.proxy().setIncomingMask(0);
    std::unique_ptr<QMenu> menu(monitor.createSettingsMenu());
    EXPECT_TRUE(menuAction(*menu, QStringLiteral("&Incoming Filters..."))->isChecked());
    EXPECT_FALSE(menuAction(*menu, QStringLiteral("&Outgoing Filters..."))->isChecked());
    QAction* raw = menuAction(*menu, QStringLiteral("&Raw Display"));
    EXPECT_FALSE(raw->isChecked());
    // Raw display is the opposite of decoding: switching it on turns decoding off.
    raw->trigger();
    EXPECT_FALSE(monitor.proxy().getDecodeEvents());
}

TEST_F(MonitorOnHub, SettingsRoundTripAndDefaultsWhenAbsent)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("monitor.ini"));
    // The widths and masks all differ, so two keys mixed up between writing and reading would
    // show.
    monitor.eventView()->setColumnWidth(0, 91);
    monitor.eventView()->setColumnWidth(1, 57);
    monitor.eventView()->setColumnWidth(2, 143);
    monitor.proxy().setDecodeEvents(false);
    // Uses bits 16 and 17, so a mask cut to 16 bits on the way would fail.
    monitor.proxy().setIncomingMask(0x30001);
    // Includes the top bit of the 16, which must not come back as a sign.
    monitor.proxy().setIncomingChMask(0x8001);
    monitor.proxy().setOutgoingMask(0x1000);
    monitor.proxy().setOutgoingChMask(0x0200);
    {
        // The inner block ends the life of this object, which writes its values to the file before
        // it is opened again.
        QSettings settings(file, QSettings::IniFormat);
        monitor.writePositionSettings(settings);
    }
    QSettings settings(file, QSettings::IniFormat);
    // Checks the key by name, so that a renamed key fails here even if writing and reading agree
    // with each other.
    EXPECT_EQ(settings.value("event_monitor/outgoing_ch_mask").toInt(), 0x0200);

    // A new monitor with its own model, so what it shows afterwards can come from the settings
    // alone.
    EventMonitor fresh;
    EventModel freshModel;
    fresh.setModel(&freshModel, nullptr);
    fresh.loadPositionSettings(settings);
    EXPECT_EQ(fresh.eventView()->columnWidth(0), 91);
    EXPECT_EQ(fresh.eventView()->columnWidth(1), 57);
    EXPECT_EQ(fresh.eventView()->columnWidth(2), 143);
    EXPECT_FALSE(fresh.proxy().getDecodeEvents());
    EXPECT_EQ(fresh.proxy().getIncomingMask(), 0x30001u);
    EXPECT_EQ(fresh.proxy().getIncomingChMask(), 0x8001);
    EXPECT_EQ(fresh.proxy().getOutgoingMask(), 0x1000u);
    EXPECT_EQ(fresh.proxy().getOutgoingChMask(), 0x0200);

    // No keys at all: widths stay, decoding on, no masks.
    QSettings empty(dir.filePath(QStringLiteral("empty.ini")), QSettings::IniFormat);
    const int width = fresh.eventView()->columnWidth(1);
    // Without keys the masks and the display go back to their defaults rather than keeping what
    // was loaded before, while the column widths stay as they are.
    fresh.loadPositionSettings(empty);
    EXPECT_EQ(fresh.eventView()->columnWidth(1), width);
    EXPECT_TRUE(fresh.proxy().getDecodeEvents());
    EXPECT_EQ(fresh.proxy().getIncomingMask() | fresh.proxy().getOutgoingMask(), 0u);
    EXPECT_EQ(fresh.proxy().getIncomingChMask() | fresh.proxy().getOutgoingChMask(), 0);
}

// Showing is reported at once, hiding a little later through the event loop. Code that listens
// must not expect the signal by the time hide() returns.
TEST_F(MonitorOnHub, HidingReportsThroughTheImmediateTempoTick)
{
    QList<bool> reports;
    QObject::connect(&monitor, &EventMonitor::visibilityChanged,
                     [&](bool visible) { reports << visible; });
    monitor.show();
    EXPECT_EQ(reports, QList<bool>{true});
    monitor.hide();
    EXPECT_EQ(reports, QList<bool>{true}) << "reported by the tick, not by the hide itself";
    // Runs the event loop long enough for the pending tick to report.
    QTest::qWait(20);
    EXPECT_EQ(reports, (QList<bool>{true, false}));
}
