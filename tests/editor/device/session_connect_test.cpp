// Connect sequence, version thresholds, waits, failures and disconnect.
#include "hub_session.h"

#include <atomic>

using namespace sessiontest;

namespace {

// Builds the expected log of the value reads in application mode. The result is compared as a
// whole list, so the order of the ids counts as much as their presence. Each flag adds the reads
// that depend on the firmware version, at the place where the session sends them.
std::vector<std::string> applicationTableLog(bool with45, bool with46, bool with48, bool with55)
{
    std::vector<std::string> l;
    for (int id : {9, 10, 11, 12, 8, 21, 22, 23, 24, 27, 28, 29, 30, 31, 35, 37, 42})
        l.push_back("get " + std::to_string(id));
    if (with45)
        l.push_back("get 45");
    // Values 46 and 47 share one flag because they are read as a pair.
    if (with46) {
        l.push_back("get 46");
        l.push_back("get 47");
    }
    if (with48)
        l.push_back("get 48");
    if (with55)
        l.push_back("get 55");
    return l;
}

void append(std::vector<std::string>& a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
}

class Connect : public SessionTest
{
};

} // namespace

TEST_F(Connect, CurrentFirmwareSendsTheWholeSequenceAndEndsConnected)
{
    // Attached before connect, so the recorder also sees the status change that connect itself
    // causes.
    Signals sig(*sync);
    version_info_t hw, fw;
    // Starts with the opposite of the expected answer, so the check for HCM_APPLICATION below
    // proves that connect wrote the mode.
    HubComMode mode = HCM_FIRMWARE_UPDATE;
    ASSERT_EQ(sync->connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port()),
              TolvaneSync::CONNECT_OK);

    std::vector<std::string> expected = {"connect", "get 3", "get 13", "get 0", "get 1", "bytes 2"};
    append(expected, applicationTableLog(true, true, true, true));
    expected.push_back("bytes 51");
    // There are 32 default port names, two directions of 16 ports, and the offset is the index of
    // the name, 0 to 31.
    for (int o = 0; o < 32; ++o)
        expected.push_back("bytesEx 53@" + std::to_string(o));
    expected.push_back("set 58=1");
    expected.push_back("bytes 25");
    // Each of the eight slots gets one scale read and one text read. The text of slot s is
    // addressed at s << 13, so slot 1 starts at offset 8192 and slot 7 at 57344.
    for (int s = 0; s < 8; ++s) {
        expected.push_back("readMt " + std::to_string(s) + ",0");
        expected.push_back("bytesEx 36@" + std::to_string(s << 13));
    }
    // These closing writes are the version-dependent part of the sequence. ConnectThresholds shows
    // that firmware 1.16.8 sends "set 50=0" here instead of the two byte writes.
    append(expected, {"setBytes 50[4]", "setBytes 60[48]", "set 38=0", "set 44=255"});
    EXPECT_EQ(log(), expected);

    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    EXPECT_EQ(mode, HCM_APPLICATION);
    EXPECT_EQ(fw.minor, 17);
    EXPECT_EQ(hw.major, 1);
    // 63 is 0x3F: capability bits 0 to 5 are all set for firmware 1.17.
    EXPECT_EQ(sync->getCapabilities(), 63u);
    EXPECT_TRUE(sync->isPingActive());
    EXPECT_TRUE(sync->isMonitorActive());
    EXPECT_EQ(sync->getInput(), hub.port());
    EXPECT_STREQ(sync->getSerialNum().c_str(), "TV-0000001");
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 1"}));
    EXPECT_FALSE(sync->isConnected()); // connected, not in sync
    EXPECT_TRUE(sync->isFwConnected());
}

// One firmware version, 1.minor.patch, with the capability bits and the optional requests that a
// connect to it must show.
struct ThresholdCase
{
    uint8_t minor, patch;
    uint32_t capabilities;
    bool names, value48, value58;
    const char* probeReset; // requests after status 1 that reset the probe slots
};

class ConnectThresholds : public ::testing::TestWithParam<ThresholdCase>
{
};

TEST_P(ConnectThresholds, VersionDecidesReadsAndCapabilities)
{
    const ThresholdCase c = GetParam();
    // The parameterized fixture has no session of its own, so each row builds a fresh hub and
    // session with the firmware version under test.
    HubSession t(profile(1, c.minor, c.patch));
    ASSERT_EQ(t.connect(), TolvaneSync::CONNECT_OK);
    const auto l = t.log();
    EXPECT_EQ(t.sync->getCapabilities(), c.capabilities);
    EXPECT_EQ(HubSession::contains(l, "bytes 51"), c.names);
    // Offset 31 is the last of the 32 names, so finding it shows that the name reads ran to their
    // end.
    EXPECT_EQ(HubSession::contains(l, "bytesEx 53@31"), c.names);
    EXPECT_EQ(HubSession::contains(l, "get 48"), c.value48);
    EXPECT_TRUE(HubSession::contains(l, "get 46"));
    EXPECT_EQ(HubSession::contains(l, "set 58=1"), c.value58);
    // Made a std::string so that == below compares the text; on two const char pointers it would
    // compare addresses.
    const std::string reset = c.probeReset;
    EXPECT_EQ(HubSession::contains(l, "set 50=0"), reset == "value");
    EXPECT_EQ(HubSession::contains(l, "setBytes 50[4]"), reset == "bytes");
    EXPECT_EQ(HubSession::contains(l, "setBytes 60[48]"), reset == "bytes");
    // Connect step 13 resets the probe session while the status is still 0;
    // the output event counts still follow capability bit 5 afterwards.
    EXPECT_EQ(t.sync->probeOutputCounts(), c.value58);
}

// Neighbouring rows sit on both sides of a threshold. From 1.16.3 to 1.16.4 the bits go from 15 to
// 31 (bit 4 added), and from 1.16.7 to 1.16.8 from 31 to 63 (bit 5 added, along with the write of
// value 58). From 1.16.8 to 1.16.9 the bits stay the same and just the form of the probe reset
// changes. A new threshold needs a row for the last version before it and one for the first
// version after it.
INSTANTIATE_TEST_SUITE_P(Profiles, ConnectThresholds,
                         ::testing::Values(ThresholdCase{11, 11, 0, false, false, false, "none"},
                                           ThresholdCase{11, 12, 0, false, true, false, "value"},
                                           ThresholdCase{12, 0, 0, false, true, false, "value"},
                                           ThresholdCase{12, 1, 1, true, true, false, "value"},
                                           ThresholdCase{13, 9, 1, true, true, false, "value"},
                                           ThresholdCase{14, 0, 7, true, true, false, "value"},
                                           ThresholdCase{16, 0, 15, true, true, false, "value"},
                                           ThresholdCase{16, 3, 15, true, true, false, "value"},
                                           ThresholdCase{16, 4, 31, true, true, false, "value"},
                                           ThresholdCase{16, 7, 31, true, true, false, "value"},
                                           ThresholdCase{16, 8, 63, true, true, true, "value"},
                                           ThresholdCase{16, 9, 63, true, true, true, "bytes"}));

TEST_F(Connect, RefusedOutputCountsFailTheConnection)
{
    hub.setProfile(profile(1, 16, 8));
    // Command 4 is the value write, and the count of -1 keeps the fault active. At 1.16.8 the
    // first such write is "set 58=1", so repeating it cannot help and the connection ends there.
    hub.addFault({FakeHub::Fault::Error, 4, -1});
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
}

TEST_F(Connect, BootloaderModeReadsItsTableAndEndsInStatus4)
{
    FakeHub::Profile p = profile(1, 17, 0);
    p.mode = 1;
    p.bootloader = fakewire::version(1, 2, 0);
    hub.setProfile(p);
    Signals sig(*sync);
    version_info_t hw, fw;
    // Again the opposite of the expected answer, so the mode check below cannot pass by accident.
    HubComMode mode = HCM_APPLICATION;
    ASSERT_EQ(
        sync->connect(hw, fw, mode, TolvaneSync::PURPOSE_FIRMWARE_UPDATE, hub.port(), hub.port()),
        TolvaneSync::CONNECT_OK);
    EXPECT_EQ(mode, HCM_FIRMWARE_UPDATE);
    // Value 1 is the bootloader's version here (1.2.0): no names are read.
    EXPECT_EQ(log(), std::vector<std::string>({"connect", "get 3", "get 13", "get 0", "get 1",
                                               "bytes 2", "get 16", "get 14", "get 15", "get 41"}));
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
    // This size was asked for with "get 41"; a 1.0.0 bootloader gets a fixed 16 instead, as a
    // later test shows.
    EXPECT_EQ(sync->values().firmwareChunkSize, 64);
    EXPECT_EQ(sync->getBootloaderVersion().minor, 2);
    EXPECT_TRUE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 4"}));
}

// A bootloader version, 1.minor.patch, and the two groups of optional reads that depend on it.
struct BootloaderCase
{
    uint8_t minor, patch;
    bool chunkSize, names;
};

class BootloaderProfiles : public ::testing::TestWithParam<BootloaderCase>
{
};

// A bootloader newer than 1.12.0 reads the device name and default port names as well.
TEST_P(BootloaderProfiles, ConnectInStatus4)
{
    const BootloaderCase c = GetParam();
    // The application firmware stays at 1.17.0 in all rows, so a difference between them can come
    // from the bootloader version alone.
    FakeHub::Profile p = profile(1, 17, 0);
    p.mode = 1;
    p.bootloader = fakewire::version(1, c.minor, c.patch);
    HubSession t(p);
    ASSERT_EQ(t.connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    const auto l = t.log();
    EXPECT_EQ(t.sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
    EXPECT_EQ(HubSession::contains(l, "get 41"), c.chunkSize);
    EXPECT_EQ(HubSession::contains(l, "bytes 51"), c.names);
    EXPECT_EQ(HubSession::contains(l, "bytesEx 53@31"), c.names);
    EXPECT_EQ(t.sync->hasCapability(TolvaneSync::CAP_NAMES), c.names);
}

// 1.0.0 is the row without a chunk size read, and 1.12.0 and 1.12.1 enclose the point where the
// names begin.
INSTANTIATE_TEST_SUITE_P(Versions, BootloaderProfiles,
                         ::testing::Values(BootloaderCase{0, 0, false, false},
                                           BootloaderCase{2, 0, true, false},
                                           BootloaderCase{12, 0, true, false},
                                           BootloaderCase{12, 1, true, true},
                                           BootloaderCase{16, 9, true, true}));

TEST_F(Connect, BootloaderOneZeroZeroTakesChunkSize16WithoutAsking)
{
    FakeHub::Profile p = profile(1, 17, 0);
    p.mode = 1;
    p.bootloader = fakewire::version(1, 0, 0);
    hub.setProfile(p);
    ASSERT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    EXPECT_FALSE(contains(log(), "get 41"));
    EXPECT_EQ(sync->values().firmwareChunkSize, 16);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_BOOTLOADER);
}

TEST_F(Connect, ApiLevelMismatchFailsUnlessUpdatingFirmware)
{
    // The fourth argument is the API level the hub reports. The hub stays the same for both
    // connects below, so the purpose alone decides between refusal and success.
    hub.setProfile(profile(1, 17, 0, 5));
    Signals sig(*sync);
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_API_MISMATCH);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    // A refused connection must give the port back, or the second connect below would start with a
    // port still open.
    EXPECT_FALSE(api.isOpen(hub.handle()));
    // The mismatch is told by the return value alone; no error signal goes with it.
    EXPECT_EQ(sig.count("error"), 0);

    EXPECT_EQ(connect(TolvaneSync::PURPOSE_FIRMWARE_UPDATE), TolvaneSync::CONNECT_OK);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_CONNECTED);
    EXPECT_EQ(sync->getConnectPurpose(), TolvaneSync::PURPOSE_FIRMWARE_UPDATE);
}

TEST_F(Connect, UnsupportedHardwareStillReportsVersions)
{
    FakeHub::Profile p = profile(1, 17, 0);
    p.hardware = fakewire::version(2, 0, 0);
    hub.setProfile(p);
    version_info_t hw, fw;
    HubComMode mode = HCM_FIRMWARE_UPDATE;
    EXPECT_EQ(sync->connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port()),
              TolvaneSync::CONNECT_UNSUPPORTED_HARDWARE);
    // The out parameters are filled before the hardware check refuses the hub, so a caller can
    // still show which versions it met.
    EXPECT_EQ(hw.major, 2);
    EXPECT_EQ(fw.minor, 17);
    EXPECT_EQ(mode, HCM_APPLICATION);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(sync->values().model, 0u); // cache emptied
    EXPECT_FALSE(api.isOpen(hub.handle()));
}

TEST_F(Connect, UnknownModelFails)
{
    FakeHub::Profile p = profile(1, 17, 0);
    p.model = 3;
    hub.setProfile(p);
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    // The model is refused right after "get 1": the next request of the full sequence, "bytes 2",
    // is never sent.
    EXPECT_EQ(log().back(), "get 1");
}

TEST_F(Connect, NullOrUnopenablePortsFailWithoutSending)
{
    version_info_t hw, fw;
    HubComMode mode;
    // One handle is usable and the other empty. The failed call must not leave an open behind on
    // the usable one, hence the open count of 0.
    EXPECT_EQ(sync->connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), CommHandle()),
              TolvaneSync::CONNECT_FAILED);
    EXPECT_EQ(api.openCount(hub.handle()), 0);
    api.setFailOpen(hub.handle(), true);
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    EXPECT_TRUE(log().empty());
}

TEST_F(Connect, SilentHubFailsAfterAboutSixSecondsWithOneError)
{
    // With -1 for both command and count the hub drops every reply for as long as the fault stays.
    hub.addFault({FakeHub::Fault::Drop, -1, -1});
    Signals sig(*sync);
    const uint64_t start = clock.peek();
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    const uint64_t waited = clock.peek() - start;
    // The lower bound proves that the time-outs of all attempts ran out; the upper one leaves 500
    // ms for everything else.
    EXPECT_GE(waited, 6000u);
    EXPECT_LT(waited, 6500u);
    // The first two events match those of a wait that gave up, as in
    // RefusalNamingCommandZeroEndsTheWait; connect adds the last "status 0" when it fails.
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0", "status 0"}));
    // Three attempts, each followed by a resync and a connect request.
    EXPECT_EQ(log(), std::vector<std::string>(6, "connect"));
    EXPECT_EQ(api.resyncCount(hub.handle()), 3);
    EXPECT_FALSE(api.isOpen(hub.handle()));
}

TEST_F(Connect, HubRefusingARequestThreeTimesEndsAtOnceWithItsCommand)
{
    // The first 3 is the command of a value read, the second the number of refusals, just enough
    // for the three attempts. The "get 3" in the log is something else: there 3 is the id of the
    // value.
    hub.addFault({FakeHub::Fault::Error, 3, 3});
    Signals sig(*sync);
    const uint64_t start = clock.peek();
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    EXPECT_LT(clock.peek() - start, 1000u); // no time-out was waited for
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error 3,0,0", "status 0"}));
    // Seven entries: the opening connect, then three times the refused read followed by the
    // connect request of the resync.
    EXPECT_EQ(log(), std::vector<std::string>(
                         {"connect", "get 3", "connect", "get 3", "connect", "get 3", "connect"}));
}

TEST_F(Connect, RefusalNamingCommandZeroEndsTheWait)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    Signals sig(*sync);
    // A request with code 0: the hub refuses it with an error reply whose command byte is 0.
    HubCom& codec = sync->hubcom();
    // The wait calls this once per attempt, and each call takes a new sequence number, so a reply
    // to an earlier attempt cannot match the current one. A result of 0 means that nothing was
    // sent.
    const auto sendCodeZero = [&codec] {
        const uint8_t seq = codec.nextSeqId();
        const uint8_t m[2] = {0x00, seq};
        // The cast keeps both branches uint8_t; with a plain 0 the lambda would return int.
        return codec.send(m, sizeof m) ? seq : uint8_t(0);
    };
    const uint64_t start = clock.peek();
    EXPECT_EQ(sync->waitForWithRetries(__LINE__, sendCodeZero), 0);
    EXPECT_LT(clock.peek() - start, 1000u)
        << "each attempt ended at the refusal, not at its time-out";
    // The refusal names command 0, and the error signal reports -1, the same as after a time-out.
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0"}));
}

TEST_F(Connect, LastErrorHoldsSequenceAndCommand)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    hub.addFault({FakeHub::Fault::Error, 4, 1});
    // Sent through the codec directly, so there is one attempt and no retry that could overwrite
    // the last error.
    const uint8_t seq = sync->hubcom().setValue(HCV_MODIFIED, 1);
    EXPECT_EQ(sync->internalWaitFor(__LINE__, seq, 1000, false), 0);
    // The shift binds tighter than the or: the sequence number fills the low byte and command 4
    // the high byte. A sequence number of 7 would give 0x0407.
    EXPECT_EQ(sync->getLastError(), uint16_t(seq | 4 << 8));
}

TEST_F(Connect, WaitInStatus0SendsNothing)
{
    Signals sig(*sync);
    int sends = 0;
    // The lambda returns a valid sequence number, so a wait that did call it would go on as if a
    // request were under way. In status 0 the wait must return before its first call.
    EXPECT_EQ(sync->waitForWithRetries(__LINE__,
                                       [&] {
                                           ++sends;
                                           return uint8_t(1);
                                       }),
              0);
    EXPECT_EQ(sends, 0);
    EXPECT_TRUE(sig.events.empty());
}

TEST_F(Connect, SamePortsRunTheWholeSequenceAgain)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    skipLog();
    Signals sig(*sync);
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    const auto l = log();
    EXPECT_EQ(l.front(), "connect");
    EXPECT_EQ(l.back(), "set 44=255");
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 1"})); // no disconnect first
}

TEST_F(Connect, OpenEditSessionAndInvalidPipelineAreCleared)
{
    // Leaves the hub as an interrupted session would: an open edit session, a pipeline marked
    // invalid and an open microtuning slot.
    hub.setValue(12, 2);
    hub.setValue(8, 3);
    hub.setValue(35, 4); // a microtuning write left open
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    const auto l = log();
    const auto at = std::find(l.begin(), l.end(), "bytes 25");
    ASSERT_NE(at, l.end());
    // The four requests after "bytes 25" clean this up. "writeMt 0,0,0" writes a scale with a
    // count of 0 and names no slot, so it has to come while value 35 still selects the open one.
    // 4294967295 is 0xFFFFFFFF and deselects the slot.
    EXPECT_EQ(
        std::vector<std::string>(at + 1, at + 5),
        std::vector<std::string>({"set 12=0", "clear 0", "writeMt 0,0,0", "set 35=4294967295"}));
    EXPECT_EQ(sync->values().pipelineInvalid, 0u);
    // 255 is the cache's form of "no slot open".
    EXPECT_EQ(sync->values().microtuningWriteSlot, 255);
}

TEST_F(Connect, AnswersFailureWhenAnIgnoredStepEndedTheSession)
{
    // The steps after the microtunings ignore their results; a hub that
    // stops answering there must not give a connected answer.
    hub.addFault({FakeHub::Fault::Drop, 4, -1, 0, 1}); // value 58 passes, later value writes vanish
    Signals sig(*sync);
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    // The steps after the failure must stay quiet: one lost session gives one error signal,
    // however many steps follow.
    EXPECT_EQ(sig.count("error"), 1);
}

TEST_F(Connect, AnswersFailureWhenAMicrotuningReadEndedTheSession)
{
    // Command 25 is the microtuning scale read, so the connection gets as far as slot 0 and then
    // hears nothing more.
    hub.addFault({FakeHub::Fault::Drop, 25, -1});
    Signals sig(*sync);
    EXPECT_EQ(connect(), TolvaneSync::CONNECT_FAILED);
    EXPECT_EQ(sig.count("error"), 1);
    const auto l = log();
    // The same read is sent three times, once per attempt, before the session ends.
    EXPECT_EQ(std::count(l.begin(), l.end(), "readMt 0,0"), 3);
    EXPECT_FALSE(contains(l, "readMt 1,0")); // nothing more was sent
}

TEST_F(Connect, LateAndStaleRepliesDoNotAnswerTheNextRequest)
{
    // The model reply comes after the time-out: the retry gets its own answer.
    hub.addFault({FakeHub::Fault::Delay, 3, 1, 1500});
    hub.addFault({FakeHub::Fault::Stale, 13, 1});
    hub.addFault({FakeHub::Fault::Stale, 1, 1}); // the connect reply names an older request
    Signals sig(*sync);
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    EXPECT_EQ(sync->values().model, 1u);
    EXPECT_EQ(sync->values().mode, 2u);
    // Each of these faults hits once and is absorbed by the retries, so the user sees no error.
    EXPECT_EQ(sig.count("error"), 0);
}

TEST_F(Connect, CorruptRepliesAreRetriedThenEndTheSession)
{
    // Two damaged replies are one fewer than the three attempts, so the last attempt still
    // succeeds.
    hub.addFault({FakeHub::Fault::CorruptCheck, 3, 2});
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    Signals sig(*sync);
    // Now all replies are damaged without limit, and the ping below uses up its attempts and ends
    // the session.
    hub.addFault({FakeHub::Fault::CorruptCheck, -1, -1});
    sync->ping();
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0"}));
    EXPECT_FALSE(sync->isPingActive());
}

TEST_F(Connect, DisconnectClosesPortsAndEmptiesCaches)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    Signals sig(*sync);
    sync->disconnect();
    EXPECT_FALSE(api.isOpen(hub.handle()));
    EXPECT_FALSE(sync->getInput().isUsable());
    EXPECT_EQ(sync->getCapabilities(), 0u);
    EXPECT_EQ(sync->values().pipeCapacity, 0);
    EXPECT_TRUE(sync->getCustomButtonMessage().empty());
    EXPECT_FALSE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
    // Disconnecting a closed session is allowed; the two calls leave two status events.
    sync->disconnect();
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "status 0"}));
}

TEST(ValueCache, IgnoresOutOfRangeButtonModeAndWriteSlot)
{
    // No hub is connected here: the replies are handed straight to the cache through onGetValue.
    TolvaneSync s;
    s.onGetValue(1, HCV_BUTTON_MODE, 2);
    // 5 is outside the button modes, so the earlier 2 stays.
    s.onGetValue(1, HCV_BUTTON_MODE, 5);
    EXPECT_EQ(s.getButtonMode(), 2u);
    // Slots run from 0 to 7. The 9 is ignored and the initial 255 remains, while the 3 below is
    // stored.
    s.onGetValue(1, HCV_MICROTUNING_WRITE_SLOT, 9);
    EXPECT_EQ(s.values().microtuningWriteSlot, 255);
    s.onGetValue(1, HCV_MICROTUNING_WRITE_SLOT, 3);
    EXPECT_EQ(s.values().microtuningWriteSlot, 3);
    // Byte by byte from the low end: 0x10 is minor 16, 0x0C is patch 12 and 0x01 is major 1.
    s.onGetValue(1, HCV_FIRMWARE_VERSION, 0x00010C10); // 1.16.12: patch in bits 8-15
    EXPECT_EQ(s.getSoftwareVersion().minor, 16);
    EXPECT_EQ(s.getSoftwareVersion().patch, 12);
    EXPECT_EQ(s.getLastValue().id, HCV_FIRMWARE_VERSION);
}

// The product's transport: a reader thread over the fake port. Disconnect
// must join the reader before it closes the port the reader waits on.
namespace {

// Counts the closes that happen while a thread is inside waitForRead. The reader thread and the
// test thread both touch the counters, so they are atomic.
class WatchedCommAPI : public FakeCommAPI
{
public:
    std::atomic<int> waiting{0};
    std::atomic<int> closedWhileWaiting{0};
    bool waitForRead(_Handle* h, unsigned ms) override
    {
        // The base call may block for up to ms, and the counter stays raised for just that time.
        ++waiting;
        const bool r = FakeCommAPI::waitForRead(h, ms);
        --waiting;
        return r;
    }
    void close(_Handle* h) override
    {
        // Checked before the base close, so the counter still shows what the reader was doing when
        // the close was requested.
        if (waiting > 0)
            ++closedWhileWaiting;
        FakeCommAPI::close(h);
    }
};

} // namespace

TEST(ReaderThreadSession, ConnectsAndDisconnectsWithTheReaderStoppedFirst)
{
    WatchedCommAPI api;
    FakeHub hub("TV-0000001", profile(1, 17, 0));
    hub.attach(api);
    api.refresh();
    // Declared after the API and the hub and therefore destroyed before them, so the session ends
    // while both still exist.
    TolvaneSync sync;
    version_info_t hw, fw;
    HubComMode mode;
    ASSERT_EQ(sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port()),
              TolvaneSync::CONNECT_OK);
    // Starts at 1 so that the 0 expected below proves download wrote it.
    int error = 1;
    EXPECT_TRUE(sync.download(error, 255));
    EXPECT_EQ(error, 0);
    // Whether a wrong order shows depends on where the reader happens to be, so the disconnect is
    // repeated with a new connection each time.
    for (int i = 0; i < 5; ++i) {
        sync.disconnect();
        EXPECT_EQ(api.closedWhileWaiting.load(), 0);
        ASSERT_EQ(sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port()),
                  TolvaneSync::CONNECT_OK);
    }
}
