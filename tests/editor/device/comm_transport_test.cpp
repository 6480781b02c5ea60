#include "device/transport/comm_transport.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_wire.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using Bytes = std::vector<uint8_t>;

namespace {

struct Recorder : FakeCommAPI::IPeer
{
    std::vector<Bytes> frames;
    void onHostBytes(FakeCommAPI&, _Handle*, const uint8_t* d, size_t n) override
    {
        frames.emplace_back(d, d + n);
    }
};

class CommTransportTest : public ::testing::Test
{
protected:
    CommTransportTest()
    {
        h = api.plug("TV-0000001", &peer);
        api.open(h);
        port = CommHandle(&api, h);
    }

    // Waits (bounded) until the reader has taken every byte offered so far.
    void pushPackets(const std::vector<Bytes>& packets)
    {
        Bytes all;
        for (const Bytes& p : packets) {
            const Bytes f = fakewire::frame(p);
            all.insert(all.end(), f.begin(), f.end());
        }
        api.pushToHost(h, all);
    }

    FakeCommAPI api;
    Recorder peer;
    _Handle* h;
    CommHandle port;
};

} // namespace

TEST_F(CommTransportTest, SendsThroughTheOutputOnly)
{
    CommTransport t{CommHandle(), CommHandle()};
    const uint8_t msg[] = {1, 7};
    EXPECT_FALSE(t.send(msg, 2));
    EXPECT_TRUE(peer.frames.empty());
    t.setOutput(port);
    EXPECT_TRUE(t.send(msg, 2));
    EXPECT_TRUE(t.send16(msg, 2));
    ASSERT_EQ(peer.frames.size(), 2u);
    EXPECT_EQ(peer.frames[0], fakewire::frame({1, 7}));
    Bytes big(1024, 1);
    EXPECT_FALSE(t.send16(big.data(), 1024)) << "the port refuses it";
    api.close(h);
    EXPECT_FALSE(t.send(msg, 2));
}

TEST_F(CommTransportTest, WaitAndRecvReturnsQueuedOrTimesOut)
{
    CommTransport t(port, port);
    uint8_t buf[64];
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 20), 0) << "empty ring: 0 after the time-out";
    pushPackets({{0x83, 1, 2, 3}});
    ASSERT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x83, 1, 2, 3}));

    // The port reports an empty packet as "nothing yet": it never reaches the ring.
    pushPackets({{}, {9}});
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), 1);
    EXPECT_EQ(buf[0], 9);
}

TEST_F(CommTransportTest, RecordsPastTheFirstCapacityComeBackInOrder)
{
    CommTransport t(port, port);
    std::vector<Bytes> packets;
    size_t total = 0;
    for (int i = 0; i < 60; ++i) {
        Bytes p(150 + i, uint8_t(i));
        p[0] = uint8_t(i);
        total += p.size() + 2;
        packets.push_back(p);
    }
    ASSERT_GT(total, CommTransport::INITIAL_CAPACITY * 2);
    pushPackets(packets);
    // Let the reader queue everything before anyone takes a packet.
    for (int spin = 0; spin < 2000 && t.queuedBytes() < total; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(t.queuedBytes(), total);
    EXPECT_GE(t.ringCapacity(), total);

    uint8_t buf[1024];
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(t.recv(buf, sizeof buf), packets[size_t(i)].size()) << i;
        ASSERT_EQ(Bytes(buf, buf + packets[size_t(i)].size()), packets[size_t(i)]) << i;
    }
    EXPECT_EQ(t.recv(buf, sizeof buf), 0);
    EXPECT_EQ(t.queuedBytes(), 0u);
}

TEST_F(CommTransportTest, RecordsWrapAroundTheRing)
{
    CommTransport t(port, port);
    uint8_t buf[1024];
    // Take each packet as it comes so that records start all over the ring.
    for (int i = 0; i < 200; ++i) {
        Bytes p(size_t(37 + i % 11), uint8_t(i));
        pushPackets({p});
        ASSERT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), p.size()) << i;
        ASSERT_EQ(Bytes(buf, buf + p.size()), p) << i;
    }
    EXPECT_EQ(t.ringCapacity(), CommTransport::INITIAL_CAPACITY);
}

TEST_F(CommTransportTest, OversizeRecordIsDroppedAndTheNextSurvives)
{
    CommTransport t(port, port);
    pushPackets({Bytes(40, 1), Bytes(3, 2)});
    for (int spin = 0; spin < 2000 && t.queuedBytes() < 47; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    uint8_t buf[8];
    EXPECT_EQ(t.recv(buf, sizeof buf), 0);
    EXPECT_EQ(t.recv(buf, sizeof buf), 3);
    EXPECT_EQ(buf[0], 2);
}

TEST_F(CommTransportTest, StoppingWakesAWaiterAtOnce)
{
    CommTransport t(port, port);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        t.stopReaderThread();
    });
    uint8_t buf[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 60000), 0);
    stopper.join();
    // Generous bound: without the wake-up the call would sleep for a minute.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST_F(CommTransportTest, SetInputRestartsOrStopsTheReader)
{
    CommTransport t(port, port);
    pushPackets({{5}});
    for (int spin = 0; spin < 2000 && t.queuedBytes() < 3; ++spin)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    t.setInput(CommHandle());
    uint8_t buf[8];
    EXPECT_EQ(t.recv(buf, sizeof buf), 0) << "the ring is emptied";
    pushPackets({{6}});
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 30), 0) << "no reader runs";
    t.setInput(port);
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), 1);
    EXPECT_EQ(buf[0], 6);
    t.clearRecvBuffer();
    t.stopReaderThread();
    t.startReaderThread();
    pushPackets({{7}});
    EXPECT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), 1);
    EXPECT_EQ(buf[0], 7);
}

// A port that cannot be waited on answers at once; the reader must back off
// instead of spinning.
TEST_F(CommTransportTest, ReaderBacksOffWhenThePortCannotBeWaitedOn)
{
    struct CountingApi : FakeCommAPI
    {
        std::atomic<int> waits{0};
        bool waitForRead(_Handle*, unsigned) override
        {
            ++waits;
            return false;
        }
    } counting;
    _Handle* dead = counting.plug("TV-0000002", nullptr);
    {
        CommTransport t(CommHandle(&counting, dead), CommHandle());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A spinning reader makes hundreds of thousands of calls in 100 ms.
    EXPECT_LT(counting.waits.load(), 50);
    EXPECT_GE(counting.waits.load(), 1);
}

// A port that has gone away while open (a hung-up serial device) reports
// itself readable at once and then fails every read; the reader must not
// spin on it either.
TEST_F(CommTransportTest, ReaderBacksOffWhenEveryReadFails)
{
    struct HungUpApi : FakeCommAPI
    {
        std::atomic<int> reads{0};
        bool waitForRead(_Handle*, unsigned) override { return true; }
        int recv(_Handle*, void*, size_t) override
        {
            ++reads;
            return -1;
        }
    } hungUp;
    _Handle* gone = hungUp.plug("TV-0000002", nullptr);
    {
        CommTransport t(CommHandle(&hungUp, gone), CommHandle());
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_LT(hungUp.reads.load(), 50);
    EXPECT_GE(hungUp.reads.load(), 1);
}

// The first half of a packet is there, the rest comes later: the fake port
// (like the serial one) does not report itself ready in between, so the
// reader waits instead of polling.
TEST(FakePortWait, HalfAPacketIsNoReasonToWake)
{
    struct CountingApi : FakeCommAPI
    {
        std::atomic<int> reads{0};
        int recv(_Handle* h, void* b, size_t c) override
        {
            ++reads;
            return FakeCommAPI::recv(h, b, c);
        }
    } api;
    _Handle* h = api.plug("TV-0000001", nullptr);
    api.open(h);
    CommTransport t(CommHandle(&api, h), CommHandle());
    const Bytes f = fakewire::frame({4, 5, 6, 7});
    api.pushToHost(h, Bytes(f.begin(), f.begin() + 3));
    api.pushToHost(h, Bytes(f.begin() + 3, f.end()), 50);
    uint8_t buf[8];
    ASSERT_EQ(t.waitAndRecv(buf, sizeof buf, 5000), 4);
    EXPECT_EQ(buf[3], 7);
    EXPECT_LT(api.reads.load(), 20);
}

TEST(OutInTransport, StraightToThePort)
{
    FakeCommAPI api;
    Recorder peer;
    _Handle* h = api.plug("TV-0000001", &peer);
    const uint8_t msg[] = {3, 1, 0, 13};
    OutTransport out(CommHandle(&api, h));
    EXPECT_FALSE(out.send(msg, 4)) << "closed";
    api.open(h);
    EXPECT_TRUE(out.send(msg, 4));
    EXPECT_TRUE(out.send16(msg, 4));
    EXPECT_FALSE(OutTransport(CommHandle()).send(msg, 4));

    InTransport in(CommHandle(&api, h));
    uint8_t buf[8];
    EXPECT_EQ(in.recv(buf, sizeof buf), 0);
    api.pushToHost(h, fakewire::frame({1, 2}));
    EXPECT_EQ(in.recv(buf, sizeof buf), 2);
    Bytes bad = fakewire::frame({1, 2});
    bad.back() ^= 1;
    api.pushToHost(h, bad);
    EXPECT_EQ(in.recv(buf, sizeof buf), 0) << "a receive error reads as 0";
    EXPECT_EQ(InTransport(CommHandle()).recv(buf, sizeof buf), 0);
}
