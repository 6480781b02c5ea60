/*
 * Checks how hubs on a fake port API are found, named and reported, and how a session talks to one
 * hub. A test plugs fake hubs into FakeCommAPI, gives some of them faults and runs scan(). The
 * finder then asks the ports for an identity, keeps a list and tells its listener what changed
 * since the scan before, which Changes stores as plain names. In the fixture one fake clock serves
 * both the API and the finder. A hub must be attached before the scan that is to list it. The
 * tests outside the fixture cover the codec's listener, a dead port and a scan beside a live
 * session.
 */
#include "device/protocol/tolvane_finder.h"

#include "hub_session.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

using Fault = FakeHub::Fault;
using Tolvane = TolvaneFinder::Tolvane;

namespace {

struct Changes : TolvaneFinder::IListener
{
    // This count runs over the whole test, while the two name lists hold only what the latest call
    // brought. An empty list after a second scan therefore speaks of that scan alone.
    int calls = 0;
    std::vector<std::string> added, removed;
    void onTolvaneDevicesChanged(const std::vector<Tolvane>& a,
                                 const std::vector<Tolvane>& r) override
    {
        ++calls;
        added.clear();
        removed.clear();
        for (const Tolvane& t : a)
            added.push_back(t.name);
        for (const Tolvane& t : r)
            removed.push_back(t.name);
    }
};

// A device that never answers.
struct Silent : FakeCommAPI::IPeer
{
    void onHostBytes(FakeCommAPI&, _Handle*, const uint8_t*, size_t) override {}
};

class Discovery : public ::testing::Test
{
protected:
    // Members are built in the order they are declared, so the clock and the API exist before the
    // finder that uses them. The listener is set in the body, when changes is built too.
    Discovery() : api(clock), finder(api, clock) { finder.setListener(&changes); }

    // Attaches the hub at once but does not scan. The position in hubs is the order of the calls,
    // which tests use to reach a hub again, as in hubs[1].
    FakeHub& addHub(const std::string& serial,
                    const FakeHub::Profile& profile = FakeHub::Profile::current())
    {
        hubs.push_back(std::make_unique<FakeHub>(serial, profile));
        hubs.back()->attach(api);
        return *hubs.back();
    }
    std::vector<std::string> names()
    {
        std::vector<std::string> out;
        for (const Tolvane& t : finder.getTolvanes())
            out.push_back(t.name);
        return out;
    }

    FakeClock clock;
    FakeCommAPI api;
    TolvaneFinder finder;
    Changes changes;
    // Held by pointer so that the references addHub() returned stay valid when a later call makes
    // the vector grow.
    std::vector<std::unique_ptr<FakeHub>> hubs;
};

} // namespace

// A display name is the hub's own name, or a default for its model, then the firmware version and
// the serial number. The limit for an own name is 32 characters: 32 times 'm' is kept, while 33
// times 'n' leaves the mini hub with "Tolvane Mini".
TEST_F(Discovery, DisplayNamesOfSeveralHubs)
{
    addHub("TV-0000001");
    addHub("TV-0000002", FakeHub::Profile::mini());
    addHub("TV-0000003").setName("Stage Rack");
    addHub("TV-0000004", FakeHub::Profile::mini())
        .setName(std::string(33, 'n')); // too long: ignored
    addHub("TV-0000005").setName(std::string(32, 'm'));
    addHub("TV-0000006", FakeHub::Profile::firmwareVersion(1, 11, 4));
    finder.scan(true);
    EXPECT_EQ(names(), (std::vector<std::string>{
                           "Tolvane v1.17.0 TV-0000001",
                           "Tolvane Mini v1.17.0 TV-0000002",
                           "Stage Rack v1.17.0 TV-0000003",
                           "Tolvane Mini v1.17.0 TV-0000004",
                           std::string(32, 'm') + " v1.17.0 TV-0000005",
                           "Tolvane v1.11.4 TV-0000006",
                       }));
    // Six hubs found in one scan arrive in a single call, not in one call for each hub.
    EXPECT_EQ(changes.calls, 1);
    EXPECT_EQ(changes.added.size(), 6u);

    Tolvane t;
    ASSERT_TRUE(finder.find(t, SerialNum::fromString("TV-0000002")));
    // Model 2 belongs to the mini profile, and mode 2 is what a hub outside the bootloader
    // reports; the bootloader test below gets mode 1.
    EXPECT_EQ(t.model, 2u);
    EXPECT_EQ(t.mode, 2u);
    EXPECT_EQ(t.firmwareVersion, fakewire::version(1, 17, 0));
    EXPECT_EQ(t.hardwareVersion, fakewire::version(1, 0, 0));
    // A port that works both ways is stored as input and output alike.
    EXPECT_EQ(t.input, t.output);
    EXPECT_EQ(t.input, hubs[1]->port());
    EXPECT_TRUE(api.isOpen(t.input.handle)) << "ports of found hubs stay open";
    EXPECT_TRUE(finder.find(t, "Stage Rack v1.17.0 TV-0000003"));
    // The search by text compares the whole display name, so the hub's own name without version
    // and serial number finds nothing.
    EXPECT_FALSE(finder.find(t, "Stage Rack"));
}

TEST_F(Discovery, SecondScanReportsNothingButStillCalls)
{
    addHub("TV-0000001");
    finder.scan(true);
    finder.scan(true);
    EXPECT_EQ(changes.calls, 2);
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.removed.empty());
    EXPECT_EQ(finder.getTolvanes().size(), 1u);
}

// Reports are differences between two scans: the hub that stayed appears in neither list. The
// current list puts it before the newcomer.
TEST_F(Discovery, HubReplacedBetweenScans)
{
    FakeHub& first = addHub("TV-0000001");
    addHub("TV-0000009");
    finder.scan(true);
    first.detach();
    addHub("TV-0000002");
    finder.scan(true);
    EXPECT_EQ(changes.added, std::vector<std::string>{"Tolvane v1.17.0 TV-0000002"});
    EXPECT_EQ(changes.removed, std::vector<std::string>{"Tolvane v1.17.0 TV-0000001"});
    EXPECT_EQ(names(), (std::vector<std::string>{"Tolvane v1.17.0 TV-0000009",
                                                 "Tolvane v1.17.0 TV-0000002"}));

    // New firmware changes the name: removed and added.
    hubs[1]->setProfile(FakeHub::Profile::firmwareVersion(1, 18, 0));
    // No port has come or gone since the last scan, yet this one still asks the hub again, or the
    // new version would not show. The serial number is the same, so it is the changed display name
    // that makes the hub count as removed and added.
    finder.scan(false);
    EXPECT_EQ(changes.added, std::vector<std::string>{"Tolvane v1.18.0 TV-0000009"});
    EXPECT_EQ(changes.removed, std::vector<std::string>{"Tolvane v1.17.0 TV-0000009"});
}

TEST_F(Discovery, ExcludedPortsAreNeverOpened)
{
    FakeHub& a = addHub("TV-0000001");
    FakeHub& b = addHub("TV-0000002");
    addHub("TV-0000003");
    // scan() takes pointers to the handles, so they are kept in named variables that live through
    // the call.
    const CommHandle exA = a.port(), exB = b.port();
    finder.scan(true, &exA, &exB);
    EXPECT_EQ(names(), std::vector<std::string>{"Tolvane v1.17.0 TV-0000003"});
    EXPECT_EQ(api.openCount(a.handle()), 0);
    EXPECT_EQ(api.openCount(b.handle()), 0);
    EXPECT_TRUE(a.requests().empty());
}

// Three outcomes are told apart. No first answer within the window leaves the port open and
// unlisted; a failure during identification closes it; a failure after identification leaves it
// open but still unlisted. Only a missing name is tolerated, as the default can stand in for it.
TEST_F(Discovery, PortsThatDoNotAnswerOrIdentifyAreLeftOut)
{
    Silent silent;
    _Handle* quiet = api.plug("TV-0000007", &silent);
    FakeHub& late = addHub("TV-0000001");
    late.addFault({Fault::Delay, 1, 1, 50}); // misses the 8 ms window
    FakeHub& mute = addHub("TV-0000002");
    mute.addFault({Fault::Drop, 3}); // the firmware version never comes
    FakeHub& noSerial = addHub("TV-0000003");
    noSerial.addFault({Fault::Error, 11}); // the serial number is refused
    FakeHub& badModel = addHub("TV-0000004");
    // The last number is how many matching requests pass before the fault strikes: with 5, the
    // first five reads by command 3 are answered and the sixth is dropped.
    badModel.addFault(
        {Fault::Drop, 3, 1, 0, 5}); // identification passes, value 3 of the record read does not
    FakeHub& good = addHub("TV-0000005");
    // Command 11 fetches both the serial number and the name. Letting one request pass spares the
    // serial number and hits the name; the fault on noSerial has no such number and hits the
    // first.
    good.addFault({Fault::Drop, 11, 1, 0, 1}); // the name request gets no answer: default name
    finder.scan(true);
    EXPECT_EQ(names(), std::vector<std::string>{"Tolvane v1.17.0 TV-0000005"});
    EXPECT_TRUE(api.isOpen(quiet)) << "a port without an answer within 8 ms stays open";
    EXPECT_TRUE(api.isOpen(late.handle()));
    EXPECT_FALSE(api.isOpen(mute.handle())) << "a port that does not identify is closed";
    EXPECT_FALSE(api.isOpen(noSerial.handle()));
    EXPECT_TRUE(api.isOpen(badModel.handle()));

    // The late answer of the first scan does not confuse the next one; the
    // one-shot faults are used up.
    late.clearFaults();
    mute.clearFaults();
    finder.scan(false);
    // The fifth hub was listed by the first scan already, so it is missing from this difference
    // though it is still present.
    EXPECT_EQ(changes.added, (std::vector<std::string>{
                                 "Tolvane v1.17.0 TV-0000001", "Tolvane v1.17.0 TV-0000002",
                                 "Tolvane v1.17.0 TV-0000003", "Tolvane v1.17.0 TV-0000004"}));
}

// The name reply arrives 2500 ms late, when the scan may be waiting for something else. The hub
// gets the default name instead of "Desk", and the values read afterwards must still be right.
TEST_F(Discovery, StaleRepliesDoNotAnswerLaterRequests)
{
    FakeHub& hub = addHub("TV-0000001");
    hub.setName("Desk");
    hub.addFault({Fault::Delay, 11, 1, 2500, 1}); // the name reply comes after the wait gave up
    finder.scan(true);
    ASSERT_EQ(names(), std::vector<std::string>{"Tolvane v1.17.0 TV-0000001"});
    const Tolvane t = finder.getTolvanes()[0];
    EXPECT_EQ(t.firmwareVersion, fakewire::version(1, 17, 0))
        << "the late name reply was not taken for a value";
}

TEST_F(Discovery, HubInBootloaderMode)
{
    addHub("TV-0000001", FakeHub::Profile::bootloaderMode());
    finder.scan(true);
    // In this mode the version in the display name is 1.2.0 in place of the firmware's 1.17.0.
    ASSERT_EQ(names(), std::vector<std::string>{"Tolvane v1.2.0 TV-0000001"});
    EXPECT_EQ(finder.getTolvanes()[0].mode, 1u);
    EXPECT_STREQ(api.getName(finder.getTolvanes()[0].input.handle), "TV-0000001");
}

// Here a hub is reached through two ports, one for each direction, and the result must not swap
// them. Unlike a two-way port, both are closed after the search, so whoever uses the result has to
// open them.
TEST_F(Discovery, PairedOneWayPorts)
{
    FakeHub hub("TV-0000008");
    hub.attachPaired(api, "TV-0000008 in", "TV-0000008 out");
    Silent silent;
    api.plug("LoopBe Internal MIDI", &silent, ICommAPI::DIR_OUT);
    finder.scan(true);
    ASSERT_EQ(names(), std::vector<std::string>{"Tolvane v1.17.0 TV-0000008"});
    const Tolvane t = finder.getTolvanes()[0];
    EXPECT_EQ(t.input, hub.port());
    EXPECT_EQ(t.output, hub.outputPort());
    EXPECT_FALSE(api.isOpen(t.input.handle)) << "the paired search closes its ports";
    EXPECT_FALSE(api.isOpen(t.output.handle));
    EXPECT_EQ(api.openCount(api.handleOf("LoopBe Internal MIDI")), 0);
}

TEST_F(Discovery, FinderRestoresThePortListener)
{
    struct Other : ICommAPI::IListener
    {
        void onDevicesChanged(const std::vector<CommHandle>&,
                              const std::vector<CommHandle>&) override
        {}
    } other;
    // A separate API is used because the fixture's finder has already made itself the listener of
    // the shared one.
    FakeCommAPI local;
    // Set before the finder is built: the constructor takes the listener's place and the
    // destructor, at the end of the inner block, puts the earlier one back.
    local.setListener(&other);
    {
        TolvaneFinder f(local);
        EXPECT_EQ(local.getListener(), &f);
    }
    EXPECT_EQ(local.getListener(), &other);
}

TEST_F(Discovery, SessionRequestsOverAPortPair)
{
    FakeHub& hub = addHub("TV-0000001");
    hub.setName("Desk");
    // The constructor connects by itself, so no connect() call follows.
    TolvaneSession session(hub.port(), hub.port(), clock);
    ASSERT_TRUE(session.isConnected());
    EXPECT_EQ(api.resyncCount(hub.handle()), 1);
    uint32_t v = 0;
    EXPECT_TRUE(session.getValue(13, v));
    EXPECT_EQ(v, 2u);
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(session.getBytes(51, bytes));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{'D', 'e', 's', 'k'}));
    EXPECT_TRUE(session.setValue(22, 2));
    EXPECT_EQ(hub.value(22), 2u);
    const uint8_t msg[] = {0x90, 0x3C, 0x64};
    EXPECT_TRUE(session.setBytes(25, msg, 3));

    EXPECT_FALSE(session.setValue(22, 9))
        << "an error reply makes the request run into its time-out";
    // The part above the low eight bits is 4, the command code of a value write, so the error can
    // be traced to the kind of request that failed.
    EXPECT_EQ(session.getLastError() >> 8, 4);
    EXPECT_FALSE(session.getValue(4, v));

    EXPECT_TRUE(session.reboot(HCR_BOOTLOADER));
    session.disconnect();
    EXPECT_FALSE(api.isOpen(hub.handle()));
    api.refresh();
    EXPECT_EQ(hub.reboots(), 1);

    TolvaneSession none(clock);
    // Both handles are needed. In the second call the input is good and gets opened before the
    // output fails, so connect() has to close it again.
    EXPECT_FALSE(none.connect(CommHandle(), hub.port()));
    EXPECT_FALSE(none.connect(hub.port(), CommHandle()));
    EXPECT_FALSE(api.isOpen(hub.handle())) << "the input is closed again";
    // Command 1 now stays unanswered, so connecting fails even though both handles are good.
    hub.addFault({Fault::Drop, 1, -1});
    EXPECT_FALSE(none.connect(hub.port(), hub.port()));
}

TEST(HCListenerRecords, StartValuesAndInstall)
{
    // The codec outlives the listener: the inner block ends the listener's life first, and its
    // destructor must leave no dangling pointer in the codec.
    HubCom codec;
    {
        HCListener l(codec);
        EXPECT_EQ(codec.getListener(), &l);
        uint8_t bytes[8];
        std::memcpy(bytes, &l.getMapping().mapping, 8);
        EXPECT_EQ(bytes[3], 127) << "the empty mapping entry";
        l.onGetBytes(1, 51, reinterpret_cast<const uint8_t*>("ab"), 2);
        EXPECT_EQ(l.getBytes().bytes.size(), 2u);
    }
    EXPECT_EQ(codec.getListener(), nullptr);
}

// A hub unplugged during identification leaves its port open but dead: it
// reads as ready and every read fails. The reply waits pause between polls
// instead of spinning until their time-out.
TEST(DiscoveryWaits, DeadPortIsNotPolledInATightLoop)
{
    FakeClock clock(0); // only pauses move time on
    struct HungUp : FakeCommAPI
    {
        explicit HungUp(FakeClock& c) : FakeCommAPI(c), clock(c) {}
        // A local struct cannot use the function's own clock variable, so it keeps a reference to
        // it.
        FakeClock& clock;
        int reads = 0;
        // Claims data at once, so the wait itself never uses up time. Only a pause made by the
        // reading code can bring its time-out nearer.
        bool waitForRead(_Handle*, unsigned) override { return true; }
        int recv(_Handle*, void*, size_t) override
        {
            if (++reads == 100000)
                clock.advance(
                    1000000); // ends a spinning wait so that the test fails instead of hanging
            return -1;
        }
    } api(clock);
    Silent silent;
    _Handle* h = api.plug("TV-0000001", &silent);
    api.open(h);
    OutTransport out(CommHandle(&api, h));
    HubCom codec;
    codec.setTransport(&out);
    uint32_t value = 0;
    EXPECT_FALSE(readTolvaneValue(1, CommHandle(&api, h), codec, value, clock));
    // The bound lies far under the 100000 reads of the emergency exit, so a spinning wait is
    // caught although it ends.
    EXPECT_LT(api.reads, 1000);
}

// A scan beside a live session: probing the session's port would take the
// session's replies. The scan leaves those ports alone and lists the
// session's hub under the name identification gives it.
TEST(DiscoveryBesideASession, LeavesTheSessionsPortsAloneAndReportsItsHub)
{
    sessiontest::HubSession s;
    s.hub.setName("Desk");
    ASSERT_EQ(s.connect(), TolvaneSync::CONNECT_OK);
    FakeHub other("TV-0000002");
    other.attach(s.api);
    TolvaneFinder finder(s.api, s.clock);
    Changes changes;
    finder.setListener(&changes);
    // Has to come before the scan: it tells the finder which hub is in use, so the entry can be
    // filled from the session's data instead of from requests.
    finder.setConnectedHub(s.sync->connectedHub());

    const size_t before = s.hub.requests().size();
    finder.scan(true);
    EXPECT_EQ(s.hub.requests().size(), before) << "the scan sent nothing to the session's hub";
    std::vector<std::string> added = changes.added;
    // Sorted because the place of the session's hub among the added ones is not part of the check.
    std::sort(added.begin(), added.end());
    EXPECT_EQ(added,
              std::vector<std::string>({"Desk v1.17.0 TV-0000001", "Tolvane v1.17.0 TV-0000002"}));
    Tolvane connected;
    ASSERT_TRUE(finder.find(connected, SerialNum::fromString("TV-0000001")));
    EXPECT_EQ(connected.input, s.hub.port());
    EXPECT_EQ(connected.output, s.hub.port());
    EXPECT_EQ(connected.firmwareVersion, fakewire::version(1, 17, 0));
    EXPECT_EQ(connected.hardwareVersion, fakewire::version(1, 0, 0));
    EXPECT_EQ(connected.model, 1u);
    EXPECT_EQ(connected.mode, 2u);
    EXPECT_TRUE(s.sync->requestValue(HCV_MODE));
    // Exactly one more request: a reply lost to the scan would have forced a second.
    EXPECT_EQ(s.hub.requests().size(), before + 1) << "the session's next request needed no retry";
    EXPECT_TRUE(s.errors.empty());

    // Once the session has ended, the hub is probed again, under the same name.
    s.sync->disconnect();
    finder.clearConnectedHub();
    finder.scan(false);
    EXPECT_TRUE(changes.added.empty());
    EXPECT_TRUE(changes.removed.empty());
    // The empty lists alone could also mean that the hub was skipped; the higher count proves it
    // was asked.
    EXPECT_GT(s.hub.requests().size(), before + 1);
}
