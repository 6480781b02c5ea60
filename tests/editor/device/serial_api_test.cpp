/*
 * Exercises the serial transport against a backend held in memory, where each port's device object
 * takes bytes for the host, hands back what the host wrote and can be told to fail. The fixture
 * gives the backend to the API and keeps a pointer to it, so tests can plug and unplug ports. Such
 * a change takes effect only at the next refresh. Opening writes a run of zeros to the port, which
 * a test must take away before it compares sent bytes. The threaded test shares one API among a
 * reader, a scanner and the main thread, and the last test lists this machine's real ports.
 */
#include "device/transport/serial_api.h"
#include "device/transport/serial_frame.h"
#include "pipe_library/serial_num.h"

#include "tests/support/device/memory_serial_backend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

using Bytes = std::vector<uint8_t>;
using Device = MemorySerialBackend::Device;

namespace {

// Adds two length bytes in front and two check bytes behind, so a frame is four bytes longer than
// its payload. The send test spells out such bytes by hand, as a check that does not rest on this
// helper.
Bytes frame(const Bytes& payload)
{
    Bytes out;
    appendSerialFrame(out, payload.data(), payload.size());
    return out;
}

// Keeps one entry per report in both lists, even if empty, so the same index in `added` and
// `removed` belongs to the same report.
struct Recorder : ICommAPI::IListener
{
    std::vector<std::vector<CommHandle>> added, removed;
    void onDevicesChanged(const std::vector<CommHandle>& a,
                          const std::vector<CommHandle>& r) override
    {
        added.push_back(a);
        removed.push_back(r);
    }
};

// Handles are small numbers in the shape of pointers, counted from 1. They are only compared and
// passed on, never followed.
_Handle* h(uint64_t n) { return reinterpret_cast<_Handle*>(uintptr_t(n)); }

class SerialApiTest : public ::testing::Test
{
protected:
    SerialApiTest()
    {
        auto b = std::make_unique<MemorySerialBackend>();
        // The pointer is taken before ownership moves to the API. It is good only as long as `api`
        // lives.
        backend = b.get();
        hub = backend->addPort("/dev/ttyACM0", "TV-0000001");
        // The port is added before the API is built, and building it already lists the ports. That
        // is why tests can use handle 1 without a refresh.
        api = std::make_unique<SerialAPI>(std::move(b));
    }
    _Handle* openHub()
    {
        // An ASSERT can't be used in a function that returns a value, so a failed open is recorded
        // and the test goes on.
        EXPECT_TRUE(api->open(h(1)));
        hub->takeFromHost(); // the resync flood
        return h(1);
    }

    MemorySerialBackend* backend;
    // Shared with the backend, so a test can still look at the device after its port is removed or
    // the API is destroyed.
    std::shared_ptr<Device> hub;
    std::unique_ptr<SerialAPI> api;
};

} // namespace

TEST_F(SerialApiTest, ListsOnlyUsbHubsWithAValidSerial)
{
    backend->addPort("/dev/ttyS0", "TV-0000002", false); // not USB
    backend->addPort("/dev/ttyACM1", "");                // no serial
    backend->addPort("/dev/ttyACM2", "TV-000001");       // 9 characters
    backend->addPort("/dev/ttyACM3", "QD-0000001");      // another device type
    backend->addPort("", "TV-0000003");                  // no port name
    backend->addPort("/dev/ttyACM4", "TV-0000004");
    api->refresh();
    const auto devices = api->getDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0], CommHandle(api.get(), h(1)));
    EXPECT_STREQ(api->getName(h(1)), "TV-0000001");
    // The refused ports use up no handle: the seventh port in the list gets number 2.
    EXPECT_STREQ(api->getName(h(2)), "TV-0000004");
    EXPECT_EQ(api->getName(h(3)), nullptr);
    EXPECT_EQ(api->getDirection(h(1)), 3);
}

TEST_F(SerialApiTest, BootloaderPrefixMapsToTheSameHandle)
{
    Recorder rec;
    api->setListener(&rec);
    for (const char* serial : {"fw_TV-0000001", "FW_TV-0000001", "Fw_TV-0000001"}) {
        backend->removePort("/dev/ttyACM0");
        api->refresh();
        backend->addPort("/dev/ttyACM0", serial);
        api->refresh();
        ASSERT_EQ(api->getDevices().size(), 1u) << serial;
        EXPECT_TRUE(api->isAvailable(h(1))) << serial;
        EXPECT_STREQ(api->getName(h(1)), "TV-0000001");
    }
    // Three rounds, each with one report for the removal and one for the return.
    EXPECT_EQ(rec.added.size(), 6u);
    EXPECT_EQ(rec.added.back(), std::vector<CommHandle>{CommHandle(api.get(), h(1))});
}

TEST_F(SerialApiTest, UnplugKeepsTheHandleAndReplugReattachesIt)
{
    Recorder rec;
    api->setListener(&rec);
    openHub();
    backend->removePort("/dev/ttyACM0");
    api->refresh();
    ASSERT_EQ(rec.removed.size(), 1u);
    EXPECT_EQ(rec.removed[0], std::vector<CommHandle>{CommHandle(api.get(), h(1))});
    EXPECT_TRUE(rec.added[0].empty());
    EXPECT_FALSE(api->isAvailable(h(1)));
    EXPECT_FALSE(api->isOpen(h(1)));
    EXPECT_EQ(api->getDevices().size(), 1u) << "an absent hub is still listed";
    EXPECT_EQ(api->send(h(1), "x", 1), -1);

    api->refresh(); // nothing changed: no report
    EXPECT_EQ(rec.added.size(), 1u);

    // The new port comes with a new device object; the old one no longer takes part.
    hub = backend->addPort("/dev/ttyACM7", "TV-0000001");
    api->refresh();
    ASSERT_EQ(rec.added.size(), 2u);
    EXPECT_EQ(rec.added[1], std::vector<CommHandle>{CommHandle(api.get(), h(1))});
    EXPECT_TRUE(rec.removed[1].empty());
    EXPECT_TRUE(api->isAvailable(h(1)));

    // A new port name for a present hub: added again, without a removal.
    backend->removePort("/dev/ttyACM7");
    // Both changes fall between two refreshes, so the API never sees the hub missing, only under
    // another port name.
    backend->addPort("/dev/ttyACM8", "TV-0000001");
    api->refresh();
    ASSERT_EQ(rec.added.size(), 3u);
    EXPECT_TRUE(rec.removed[2].empty());

    backend->addPort("/dev/ttyACM9", "TV-0000009");
    api->refresh();
    EXPECT_EQ(rec.added.back(), std::vector<CommHandle>{CommHandle(api.get(), h(2))})
        << "handles count up";
}

TEST_F(SerialApiTest, FailedListingChangesNothing)
{
    Recorder rec;
    api->setListener(&rec);
    backend->failList = true;
    // The port is really gone, so a failed listing taken for an empty one would show up as a
    // removal.
    backend->removePort("/dev/ttyACM0");
    api->refresh();
    EXPECT_TRUE(rec.added.empty());
    EXPECT_TRUE(api->isAvailable(h(1)));
}

TEST_F(SerialApiTest, OpenConfiguresAndResynchronises)
{
    ASSERT_TRUE(api->open(h(1)));
    EXPECT_TRUE(api->isOpen(h(1)));
    EXPECT_EQ(hub->baud, 115200u);
    EXPECT_EQ(hub->flushes, 1);
    EXPECT_EQ(hub->drains, 1);
    // Taking the bytes also empties the device's record, so later checks see only what is written
    // afterwards.
    EXPECT_EQ(hub->takeFromHost(), Bytes(1024, 0));
    // Opening an open port succeeds without touching it, which the unchanged number of opens
    // confirms.
    EXPECT_TRUE(api->open(h(1))) << "already open";
    EXPECT_EQ(hub->opens, 1);
    EXPECT_FALSE(api->open(h(9)));
}

// Runs `call` and answers whether it returned within `limit`; `result` and
// `took` then hold its answer and duration. A call still running at the limit
// is let go with `release` so that it can end.
bool returnsWithin(std::chrono::milliseconds limit, const std::function<bool()>& call,
                   const std::function<void()>& release, bool& result,
                   std::chrono::milliseconds& took)
{
    const auto start = std::chrono::steady_clock::now();
    // The policy forces a thread of its own. A deferred call would not start until asked for, and
    // the wait below would never see it ready.
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(limit) != std::future_status::ready) {
        release();
        // The call must have ended before this returns: it works on the test's objects, and the
        // future's destructor would block on it anyway.
        done.wait();
        return false;
    }
    result = done.get();
    took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                 - start);
    return true;
}

// A hub that stays plugged in but stops reading: the resync's zeros never
// leave the port. Opening and re-synchronising fail as a port error, within
// the drain bound, instead of holding the port's lock for ever.
TEST_F(SerialApiTest, OutputThatNeverDrainsFailsOpenAndResyncWithinTheBound)
{
    using std::chrono::milliseconds;
    const milliseconds bound(SerialAPI::RESYNC_DRAIN_TIMEOUT_MS);
    // Two limits tell slow from stuck. A call is given up as hanging after twice this time, while
    // one that does return must have taken less than it; the two seconds leave room for a busy
    // machine.
    const milliseconds generous = bound + milliseconds(2000);
    const auto release = [this] { hub->setOutputStuck(false); };
    bool result = true;
    milliseconds took{};

    hub->setOutputStuck(true);
    ASSERT_TRUE(returnsWithin(
        generous * 2, [this] { return api->open(h(1)); }, release, result, took))
        << "open waited for the drain without a limit";
    EXPECT_FALSE(result);
    EXPECT_LT(took, generous);
    EXPECT_FALSE(api->isOpen(h(1)));
    EXPECT_STRNE(api->getError(h(1)), "") << "reported as a port error";

    // The port has to drain again first, because opening runs the same resync and would fail too.
    hub->setOutputStuck(false);
    ASSERT_TRUE(api->open(h(1)));
    hub->setOutputStuck(true);
    ASSERT_TRUE(returnsWithin(
        generous * 2, [this] { return api->resync(h(1)); }, release, result, took));
    EXPECT_FALSE(result);
    EXPECT_LT(took, generous);
    EXPECT_STRNE(api->getError(h(1)), "");
    hub->setOutputStuck(false);
    // No open comes in between, so a failed resync leaves the port open, unlike a failed resync
    // inside open.
    EXPECT_TRUE(api->resync(h(1))) << "a port that drains again resynchronises";
    EXPECT_STREQ(api->getError(h(1)), "");
}

TEST_F(SerialApiTest, FailedOpenKeepsTheMessageUntilClose)
{
    hub->failOpen = true;
    EXPECT_FALSE(api->open(h(1)));
    EXPECT_STREQ(api->getError(h(1)), "Port busy");
    EXPECT_FALSE(api->isOpen(h(1)));
    api->close(h(1));
    EXPECT_STREQ(api->getError(h(1)), "Port busy") << "close clears the text only of an open port";
    hub->failOpen = false;
    openHub();
    hub->failFlush = true;
    EXPECT_FALSE(api->resync(h(1)));
    hub->failFlush = false;
    // A good resync clears the text that the failed one left.
    EXPECT_TRUE(api->resync(h(1)));
    EXPECT_STREQ(api->getError(h(1)), "");

    hub->failFlush = true; // the resync inside open fails: the port is closed again
    // Without this close the next open would find the port already open and return true without a
    // resync.
    api->close(h(1));
    EXPECT_FALSE(api->open(h(1)));
    EXPECT_FALSE(api->isOpen(h(1)));
    EXPECT_FALSE(hub->isOpen);
    EXPECT_STREQ(api->getError(h(1)), "Flush failed");
}

TEST_F(SerialApiTest, SendFramesOnePacket)
{
    EXPECT_EQ(api->send(h(1), "abc", 3), -1) << "not open";
    openHub();
    EXPECT_EQ(api->send(h(1), "abc", 3), 3);
    // The length comes first, high byte first (00 03), then the payload, then two check bytes.
    EXPECT_EQ(hub->takeFromHost(), (Bytes{0x00, 0x03, 'a', 'b', 'c', 0x8C, 0x4C}));
    EXPECT_EQ(api->send(h(1), "", 0), 0);
    // An empty payload is still a full frame: length zero and check bytes FF FF.
    EXPECT_EQ(hub->takeFromHost(), (Bytes{0x00, 0x00, 0xFF, 0xFF}));

    Bytes big(1024, 7);
    // The longest payload allowed: 1023 bytes and 4 of framing make 1027. One byte more is refused
    // before anything reaches the port.
    EXPECT_EQ(api->send(h(1), big.data(), 1023), 1023);
    EXPECT_EQ(hub->takeFromHost().size(), 1027u);
    EXPECT_EQ(api->send(h(1), big.data(), 1024), -1);
    EXPECT_TRUE(hub->takeFromHost().empty());
    EXPECT_EQ(api->send(h(1), nullptr, 3), -1);
    hub->failWrite = true;
    EXPECT_EQ(api->send(h(1), "abc", 3), -1);
    EXPECT_EQ(api->send(h(7), "abc", 3), -1);
}

TEST_F(SerialApiTest, ReceivesPacketsWhateverTheReadBoundaries)
{
    uint8_t buf[64];
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), -1) << "not open";
    openHub();
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 0);

    Bytes both = frame({1, 2, 3});
    const Bytes second = frame({9, 8});
    both.insert(both.end(), second.begin(), second.end());
    // Both frames arrive together. The first call has to keep the bytes it does not return, or the
    // second packet would be lost.
    hub->pushToHost(both);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 3);
    EXPECT_EQ(Bytes(buf, buf + 3), (Bytes{1, 2, 3}));
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 2) << "the second packet without new bytes";
    EXPECT_EQ(Bytes(buf, buf + 2), (Bytes{9, 8}));

    const Bytes split = frame({4, 5, 6, 7});
    // The frame has 8 bytes. The first seven calls each add one and report nothing yet; the eighth
    // completes the packet.
    for (size_t i = 0; i + 1 < split.size(); ++i) {
        hub->pushToHost({split[i]});
        ASSERT_EQ(api->recv(h(1), buf, sizeof buf), 0) << i;
    }
    hub->pushToHost({split.back()});
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 4);

    Bytes bad = frame({1, 1});
    // Index 5 is the last check byte of this six-byte frame. The length stays intact, so the
    // receiver still knows where the next frame starts.
    bad[5] ^= 0x10;
    const Bytes good = frame({2, 2});
    bad.insert(bad.end(), good.begin(), good.end());
    hub->pushToHost(bad);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), -1);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 2) << "only the bad packet is lost";
    EXPECT_EQ(buf[0], 2);

    hub->pushToHost(frame({0}));
    // A buffer of size zero takes nothing out: the packet is still there for the next call.
    EXPECT_EQ(api->recv(h(1), buf, 0), 0);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 1);
}

TEST_F(SerialApiTest, ReadsAtMost256BytesPerCall)
{
    openHub();
    hub->largestRead = 0; // forget the resync's reads
    Bytes many;
    for (int i = 0; i < 100; ++i) {
        // Each frame is 14 bytes, 1400 in all. A read of 256 bytes holds 18 whole frames and 4
        // bytes of the next, so packets also have to be put together across reads.
        const Bytes f = frame(Bytes(10, uint8_t(i)));
        many.insert(many.end(), f.begin(), f.end());
    }
    hub->pushToHost(many);
    uint8_t buf[16];
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(api->recv(h(1), buf, sizeof buf), 10) << i;
        ASSERT_EQ(buf[0], uint8_t(i));
    }
    // Exactly 256 shows that the reads were filled up to the limit, not merely kept below it.
    EXPECT_EQ(hub->largestRead, 256u);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 0);
}

TEST_F(SerialApiTest, OversizePacketDiscardsEverythingBuffered)
{
    openHub();
    Bytes two = frame(Bytes(20, 1));
    const Bytes next = frame({5});
    two.insert(two.end(), next.begin(), next.end());
    hub->pushToHost(two);
    uint8_t buf[8];
    // The 20-byte packet does not fit the 8-byte buffer. Unlike a frame with bad check bytes, it
    // takes the intact packet behind it along, so the next call finds nothing.
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), -1);
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 0);
}

TEST_F(SerialApiTest, ResyncAndCloseEmptyTheReceiveBuffer)
{
    openHub();
    uint8_t buf[16];
    const Bytes f = frame({1, 2, 3});
    // The cut leaves 00 03 01, a frame still waiting for two payload bytes and its check bytes.
    // Left in the buffer, it would swallow the start of the next frame.
    hub->pushToHost(Bytes(f.begin(), f.begin() + 3));
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 0);
    ASSERT_TRUE(api->resync(h(1)));
    hub->takeFromHost();
    hub->pushToHost(frame({7}));
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 1) << "stale partial bytes would misframe this";
    EXPECT_EQ(buf[0], 7);

    // The same leftover again, this time to be dropped by closing and opening the port.
    hub->pushToHost(Bytes(f.begin(), f.begin() + 3));
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 0);
    api->close(h(1));
    EXPECT_EQ(hub->closes, 1);
    openHub();
    hub->pushToHost(frame({8}));
    EXPECT_EQ(api->recv(h(1), buf, sizeof buf), 1);
    EXPECT_EQ(buf[0], 8);
}

TEST_F(SerialApiTest, DestructionClosesOpenPorts)
{
    openHub();
    // Destroys the backend too, so `backend` must not be used from here on; `hub` is shared and
    // can still be read.
    api.reset();
    EXPECT_FALSE(hub->isOpen) << "a port left open would stay busy for the next program";
    EXPECT_EQ(hub->closes, 1);
}

TEST_F(SerialApiTest, WaitForReadNeedsAnOpenPort)
{
    EXPECT_FALSE(api->waitForRead(h(1), 0));
    EXPECT_FALSE(api->waitForRead(h(5), 0));
    openHub();
    EXPECT_TRUE(api->waitForRead(h(1), 1)) << "a time-out is a successful wait";
    hub->failWait = true;
    EXPECT_FALSE(api->waitForRead(h(1), 1));
}

// The reader thread waits on the port's event set while the user-interface
// thread opens, writes and closes the port and a scanning thread refreshes
// the port list. Each thread's view stays whole: the reader gets only intact
// packets, in the order sent (a close may drop some); the scanner always sees
// the hub; every open and write of the user-interface thread succeeds.
TEST_F(SerialApiTest, PortTablesSurviveThreeThreads)
{
    openHub();
    api->close(h(1));
    hub->takeFromHost();
    std::atomic<bool> stop{false};
    // Written by the reader alone and looked at only after it is joined, so it needs no lock.
    std::vector<Bytes> received;
    std::thread reader([&] {
        uint8_t buf[64];
        while (!stop) {
            // A time-out also returns true, so receiving 0 bytes is normal here. While the port is
            // closed the wait fails and the loop simply tries again.
            if (api->waitForRead(h(1), 2)) {
                // The port may be closed between the wait and this call, so -1 is an expected
                // answer and only real packets are kept.
                const int n = api->recv(h(1), buf, sizeof buf);
                if (n > 0)
                    received.emplace_back(buf, buf + n);
            }
        }
    });
    std::atomic<int> scansWithoutHub{0}, nullErrors{0};
    std::thread scanner([&] {
        for (int i = 0; i < 200 && !stop; ++i) {
            api->refresh();
            const auto devices = api->getDevices();
            if (std::find(devices.begin(), devices.end(), CommHandle(api.get(), h(1)))
                == devices.end())
                ++scansWithoutHub;
            // A known handle must give a text, if only an empty one, at each moment, also while
            // the port is being opened or closed.
            if (!api->getError(h(1)))
                ++nullErrors;
        }
    });
    int failedOpens = 0, failedSends = 0;
    for (int i = 0; i < 200; ++i) {
        failedOpens += !api->open(h(1));
        failedSends += api->send(h(1), "ab", 2) != 2;
        // The packet is pushed just before the close, so the reader may miss it. That is why only
        // order and wholeness are checked for what arrives, not its number.
        hub->pushToHost(frame({uint8_t(i)}));
        api->close(h(1));
    }
    // The scanner is joined before `stop` is set, so it runs all its 200 rounds; the reader has no
    // end of its own and needs the flag.
    scanner.join();
    stop = true;
    reader.join();

    EXPECT_EQ(failedOpens, 0);
    EXPECT_EQ(failedSends, 0);
    EXPECT_EQ(scansWithoutHub.load(), 0);
    EXPECT_EQ(nullErrors.load(), 0);
    // One below the first value, so that packet 0 passes. The values end at 199 and fit a byte, so
    // a strict rise holds for the whole run, and a packet delivered twice fails it.
    int last = -1;
    for (const Bytes& p : received) {
        ASSERT_EQ(p.size(), 1u) << "a misframed packet";
        EXPECT_GT(int(p[0]), last) << "packets out of order";
        last = p[0];
    }
    // The hub got every write whole: 200 frames of "ab" between the resyncs' zeros.
    const Bytes sent = hub->takeFromHost(), ab = frame({'a', 'b'});
    int frames = 0;
    for (auto at = sent.begin();
         (at = std::search(at, sent.end(), ab.begin(), ab.end())) != sent.end();
         at += long(ab.size()))
        ++frames;
    EXPECT_EQ(frames, 200);
}

// The product backend on this machine: listing works and finds no hub that
// is not one (there is normally none attached).
TEST(SerialApiProduct, LibSerialPortBackendLists)
{
    auto backend = createLibSerialPortBackend();
    std::vector<std::unique_ptr<ISerialPort>> ports;
    // Only the success of the listing counts; the number of ports depends on the machine.
    ASSERT_TRUE(backend->listPorts(ports));
    SerialAPI api;
    // With no hub attached the loop has nothing to check and the test passes on the listing alone.
    for (const CommHandle& c : api.getDevices()) {
        EXPECT_EQ(c.api, &api);
        ASSERT_NE(api.getName(c.handle), nullptr);
        EXPECT_EQ(midilib::SerialNum::fromString(api.getName(c.handle)).getDeviceType(), 1);
    }
}
