// Keep-alive, monitor passes, MIDI control block, MIDI learn, button press.
#include "hub_session.h"

#include <QTimer>

using namespace sessiontest;

namespace {

// Drives the keep-alive, the monitor passes, MIDI learn and the button by calling them directly on
// a connected session, and checks the messages sent, the signals raised and the state of the two
// timers. A normal pass polls the preset (property 27), then the changed pipes (33), then the
// probe stream (49), and what it finds sets the interval to the next pass. Reading the log takes
// its entries out, so each comparison covers what was sent since the last one.
class Monitor : public SessionTest
{
public:
    void SetUp() override
    {
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
        skipLog();
    }
};

} // namespace

TEST_F(Monitor, PingKeepsTheTimerGoingOrEndsTheSession)
{
    sync->ping();
    EXPECT_EQ(log(), std::vector<std::string>({"connect"}));
    EXPECT_TRUE(sync->isPingActive());

    Signals sig(*sync);
    // Command 1 is the connect message that a ping sends. A count of -1 drops it every time, so
    // the retries run out too.
    hub.addFault({FakeHub::Fault::Drop, 1, -1});
    const uint64_t start = clock.peek();
    sync->ping();
    EXPECT_LT(clock.peek() - start, 1000u); // 3 x (100 + 100) ms
    // The status changes before the error is raised, so a handler for the error already sees a
    // closed session.
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0"}));
    EXPECT_FALSE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Monitor, NormalPassPollsPresetChangesAndOneChunk)
{
    Signals sig(*sync);
    EXPECT_EQ(sync->monitor(), 0u);
    EXPECT_EQ(log(), std::vector<std::string>({"get 27", "bytes 33", "bytes 49"}));
    EXPECT_EQ(sync->monitorInterval(), 150);

    hub.setValue(27, 5);
    // The result is a set of bits: 1 for a changed preset, and 3 below when pipes changed as well.
    EXPECT_EQ(sync->monitor(), 1u);
    EXPECT_EQ(sig.events, std::vector<std::string>({"preset 5"}));
    EXPECT_EQ(sync->getCurrentPreset(), 5);

    hub.setValue(27, 2);
    // One bit per pipe id: 0x06 has bits 1 and 2 set, so pipes 1 and 2 are read again.
    hub.setChangedPipes({0x06});
    sig.events.clear();
    EXPECT_EQ(sync->monitor(), 3u);
    // Holds two passes, since the log was not read after the one that found preset 5. The changed
    // pipes are fetched before the probe stream is read.
    EXPECT_EQ(log(), std::vector<std::string>({"get 27", "bytes 33", "bytes 49", "get 27",
                                               "bytes 33", "getPipe 1", "getPipe 2", "bytes 49"}));
    EXPECT_EQ(sig.events, std::vector<std::string>({"preset 2", "pipe 1", "pipe 2"}));
}

TEST_F(Monitor, ChunkOf49BytesEndsTheReadingAnd50AsksForMore)
{
    sync->setProbeStreamHandler([](TolvaneSync&) {}); // the bytes stay as collected
    hub.pushProbeChunk(Bytes(49, 1));
    sync->monitor();
    EXPECT_EQ(log().back(), "bytes 49");
    EXPECT_EQ(sync->monitorInterval(), 150);
    EXPECT_FALSE(sync->isMonitorBusy());

    hub.pushProbeChunk(Bytes(50, 2));
    sync->monitor();
    auto l = log();
    // A chunk of 50 bytes may have more behind it, so a second read follows in the same pass. It
    // finds nothing, and the interval stays at 150.
    EXPECT_EQ(std::count(l.begin(), l.end(), "bytes 49"), 2);
    EXPECT_EQ(sync->monitorInterval(), 150);
    // 49 + 50 bytes: the handler never moved the read position, so nothing was dropped.
    EXPECT_EQ(sync->probeStreamBuffer().size(), 99u);
}

TEST_F(Monitor, TwoFullChunksMakeTheNextPassBusy)
{
    // Six full chunks: the first pass takes two, the busy pass the other four, and the third finds
    // none.
    for (int i = 0; i < 6; ++i)
        hub.pushProbeChunk(Bytes(60, uint8_t(i)));
    int decoded = 0;
    sync->setProbeStreamHandler([&](TolvaneSync& s) {
        ++decoded;
        s.setProbeStreamReadPos(s.probeStreamBuffer().size()); // all consumed
    });
    sync->monitor();
    EXPECT_TRUE(sync->isMonitorBusy());
    EXPECT_EQ(sync->monitorInterval(), 30);
    skipLog();
    sync->monitor(); // busy: no preset or pipe poll, up to four chunks
    EXPECT_EQ(log(), std::vector<std::string>(4, "bytes 49"));
    EXPECT_EQ(sync->monitorInterval(), 30);
    // The handler runs once per pass, not once per chunk.
    EXPECT_EQ(decoded, 2);
    // Consumed bytes were dropped before the new chunks were added.
    EXPECT_EQ(sync->probeStreamBuffer().size(), 240u);
    EXPECT_EQ(sync->probeStreamReadPos(), 240u);
    sync->monitor();
    EXPECT_FALSE(sync->isMonitorBusy());
    EXPECT_EQ(sync->monitorInterval(), 150);
}

TEST_F(Monitor, TickResyncReadsTheHubsCounter)
{
    hub.setValue(59, 1234);
    sync->scheduleProbeTickResync();
    sync->monitor();
    // The counter is read at the end of the pass, after the probe stream.
    EXPECT_EQ(log().back(), "get 59");
    EXPECT_EQ(sync->getCurrentDeviceTicks(), 1234u);
    EXPECT_FALSE(sync->isProbeTickResyncPending());
}

TEST_F(Monitor, FailedPollEndsTheSessionWithoutRestartingTheTimer)
{
    Signals sig(*sync);
    hub.addFault({FakeHub::Fault::Drop, 11, -1});
    // A failed pass returns 0, just like one without changes, so the status and the signals have
    // to tell them apart.
    EXPECT_EQ(sync->monitor(), 0u);
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0"}));
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Monitor, FailedPipeRereadLeavesBothTimersStopped)
{
    hub.setChangedPipes({0x02});
    // Command 5 reads a pipe. The poll itself succeeds and reports pipe 1 (bit 0x02); the session
    // ends on the read that follows.
    hub.addFault({FakeHub::Fault::Drop, 5, -1});
    EXPECT_EQ(sync->monitor(), 0u);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_FALSE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Monitor, PauseAndResume)
{
    sync->pauseMonitor();
    EXPECT_FALSE(sync->isMonitorActive());
    // 0 stands for the normal interval of 150; any other value here is used as given. On a closed
    // session the call starts nothing.
    sync->resumeMonitor(0);
    EXPECT_TRUE(sync->isMonitorActive());
    EXPECT_EQ(sync->monitorInterval(), 150);
    sync->resumeMonitor(40);
    EXPECT_EQ(sync->monitorInterval(), 40);
    sync->disconnect();
    sync->resumeMonitor(0);
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Monitor, BlockingMidiControlRunsOnePassAtOnce)
{
    hub.setValue(27, 6);
    EXPECT_TRUE(sync->blockMidiControl());
    // The block is sent first and the pass follows at once, so the preset set on the hub
    // beforehand is picked up without waiting for the timer.
    EXPECT_EQ(log(), std::vector<std::string>({"set 34=1", "get 27", "bytes 33", "bytes 49"}));
    EXPECT_EQ(hub.value(34), 1u);
    EXPECT_FALSE(sync->blockMidiControl());
    skipLog();
    sync->pauseMonitor();
    sync->unblockMidiControl();
    EXPECT_EQ(log(), std::vector<std::string>({"set 34=0"}));
    // Unblocking also restarts the paused monitor.
    EXPECT_TRUE(sync->isMonitorActive());
    sync->disconnect();
    EXPECT_FALSE(sync->blockMidiControl());
    sync->unblockMidiControl();
    EXPECT_TRUE(log().empty());
}

TEST_F(Monitor, MidiLearnReturnsTheNextEvent)
{
    // The event has to arrive from inside the learn's own event loop. Set any earlier, it would be
    // wiped by the opening "set 32=0".
    QTimer::singleShot(0, [this] { hub.setValue(32, 0x403C9009); });
    midilib::midi_event_t e;
    ASSERT_TRUE(sync->sniffMidiEvent(e));
    // The value is unpacked from its lowest byte up: 0x403C9009 gives header 09, then 90, 3C and
    // 40.
    EXPECT_EQ(e.header(), 0x09);
    EXPECT_EQ(e.data(0), 0x90);
    EXPECT_EQ(e.data(1), 0x3C);
    EXPECT_EQ(e.data(2), 0x40);
    const auto l = log();
    // Between two polls of property 32 a monitor pass runs, which is how a preset change can end
    // the learning in the next test.
    EXPECT_EQ(std::vector<std::string>(l.begin(), l.begin() + 3),
              std::vector<std::string>({"set 32=0", "get 32", "get 27"}));
    EXPECT_EQ(l.back(), "get 32");
    EXPECT_TRUE(sync->isMonitorActive());
    EXPECT_EQ(sync->monitorInterval(), 150);
}

TEST_F(Monitor, MidiLearnStopsOnPresetChangeOrCancel)
{
    Signals sig(*sync);
    QTimer::singleShot(0, [this] { hub.setValue(27, 4); });
    midilib::midi_event_t e;
    EXPECT_FALSE(sync->sniffMidiEvent(e));
    EXPECT_EQ(sig.events, std::vector<std::string>({"preset 4"}));

    sig.events.clear();
    QTimer::singleShot(0, sync.get(), &TolvaneSync::cancel);
    EXPECT_FALSE(sync->sniffMidiEvent(e));
    // Cancelling returns false like the other endings, but raises no signal and keeps the session.
    EXPECT_TRUE(sig.events.empty());
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);

    // A hub that stops answering ends the learning with the session.
    hub.addFault({FakeHub::Fault::Drop, 3, -1});
    // Every read goes unanswered from here on, including those of the learn's own polling.
    EXPECT_FALSE(sync->sniffMidiEvent(e));
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(sig.count("error"), 1);
    EXPECT_FALSE(sync->isMonitorActive());
}

TEST_F(Monitor, ButtonPress)
{
    EXPECT_TRUE(sync->triggerButton());
    EXPECT_EQ(log(), std::vector<std::string>({"set 26=0"}));
    EXPECT_EQ(hub.buttonPresses(), 1);
    sync->disconnect();
    EXPECT_FALSE(sync->triggerButton());
}

TEST_F(Monitor, ProbeSlotPointsAtAPipe)
{
    hub.setValue(59, 77);
    EXPECT_TRUE(sync->setProbedPipeId(1, 9));
    // The four slots are sent together, one byte each, and the hub's tick counter is read right
    // after.
    EXPECT_EQ(log(), std::vector<std::string>({"setBytes 50[4]", "get 59"}));
    EXPECT_EQ(hub.storedBytes().at(50), Bytes({0, 9, 0, 0}));
    EXPECT_EQ(sync->getProbedPipeId(1), 9);
    EXPECT_EQ(sync->getCurrentDeviceTicks(), 77u);
    // Slots run from 0 to 3, and a wrong one is refused before anything is sent.
    EXPECT_FALSE(sync->setProbedPipeId(4, 1));
    EXPECT_TRUE(log().empty());
}
