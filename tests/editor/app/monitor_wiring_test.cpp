// The main window's MIDI monitor on the fake hub: probe slot 0 follows the
// selected pipe only while the monitor is shown, and the probed events reach
// the monitor's model.
#include "DocumentTestSupport.h"
#include "HubTestSupport.h"

#include "monitor/EventMonitor.h"
#include "pipe_library/midi_pipe_factory.h"
#include "views/PipelineView.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <QDockWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs a scripted editor against a fake hub and checks that probing depends on both the selection
// and the monitor's visibility. The constructor attaches the hub to the comm API, connectInSync()
// brings the session in sync, and select() changes the selection and drains the event queue before
// probed() is read. Visibility is switched on eventMonitorWidget. Played events travel from the
// hub through session().monitor() to the feed's store and model.
struct MonitoredEditor : ScriptedEditor
{
    MonitoredEditor() { hub.attach(api); }
    // api and hub are destroyed before the base part that holds the window, so the session has to
    // let go of them here, while they still exist.
    ~MonitoredEditor() { window->session().disconnect(); }
    void connectInSync()
    {
        ASSERT_EQ(connectStraightTo(window->session(), hub), TolvaneSync::CONNECT_OK);
        window->download();
        ASSERT_EQ(window->session().getStatus(), TolvaneSync::STATUS_IN_SYNC);
    }
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            QCoreApplication::processEvents();
    }
    void select(const QModelIndex& index)
    {
        window->getPipelineView()->selectSingle(index);
        settle();
    }
    pipe_id_t probed() const { return window->session().getProbedPipeId(0); }

    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
};

} // namespace

TEST(MonitorWiring, SlotZeroFollowsTheSelectionOnlyWhileTheMonitorIsShown)
{
    MonitoredEditor editor;
    editor.connectInSync();
    tolvane_editor& window = *editor.window;
    PipelineModel& doc = editor.doc();
    const QModelIndex input =
        doc.addNewPipe(midilib::MidiPipeFactory::createInput(0), QModelIndex(), true);
    const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(input.row()), 0)).row();
    doc.addNewPipe(midilib::MidiPipeFactory::createTranspose(2), doc.index(row, 1), true);
    doc.addNewPipe(midilib::MidiPipeFactory::createTranspose(5), doc.index(row, 2), true);
    MonitoredEditor::settle();
    // The indexes are taken after both insertions, because a plain QModelIndex is not kept valid
    // across changes to its model.
    const QModelIndex first = doc.index(row, 1), second = doc.index(row, 2);
    const pipe_id_t firstId = doc.getAt(first), secondId = doc.getAt(second);

    // Hidden: selecting never touches the probe slot.
    window.ui().eventMonitorWidget->hide();
    editor.select(first);
    EXPECT_EQ(editor.probed(), 0);

    // A child widget counts as visible only when its window is shown too. The first pipe is still
    // selected from the hidden phase, so showing alone must start the probe.
    window.show();
    window.ui().eventMonitorWidget->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    MonitoredEditor::settle();
    ASSERT_TRUE(window.ui().eventMonitor->isVisible());
    EXPECT_EQ(editor.probed(), firstId) << "shown: the selected pipe is probed";
    EXPECT_TRUE(window.ui().eventMonitor->hasTimestampBase());
    editor.select(second);
    EXPECT_EQ(editor.probed(), secondId);

    // The hub's engine reports the probed pipe; the events reach the model.
    editor.hub.playTicks(10);
    editor.hub.playEvent(midilib::midi_make_event(0, 9, 0x90, 60, 100).toUint());
    for (int pass = 0; pass < 5; ++pass)
        window.session().monitor();
    MonitoredEditor::settle();
    ASSERT_GE(window.probeEventFeed().eventModel().rowCount(), 1);
    EXPECT_EQ(window.probeEventFeed().probeStore(0).size(),
              uint64_t(window.probeEventFeed().eventModel().rowCount()));

    // Hiding stops the probe and empties the stores.
    window.ui().eventMonitorWidget->hide();
    QTest::qWait(20);
    // The second pipe is still selected here, so the 0 comes from hiding alone.
    EXPECT_EQ(editor.probed(), 0);
    EXPECT_EQ(window.probeEventFeed().eventModel().rowCount(), 0);
    EXPECT_EQ(window.probeEventFeed().probeStore(0).size(), 0u);
    EXPECT_FALSE(window.ui().eventMonitor->hasTimestampBase());
}
