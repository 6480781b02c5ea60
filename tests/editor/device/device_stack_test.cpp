// The product's whole port stack (SerialAPI, transports, codec, discovery)
// against the fake hub over the in-memory serial backend.
#include "device/protocol/hub_com.h"
#include "device/protocol/tolvane_finder.h"
#include "device/session/Synchronization.h"
#include "device/transport/comm_transport.h"
#include "device/transport/serial_api.h"

#include "tests/support/device/fake_hub.h"
#include "tests/support/device/memory_serial_backend.h"

#include <QObject>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

struct Values : HubCom::IListener
{
    std::vector<std::pair<uint16_t, uint32_t>> values;
    void onError(uint8_t, uint8_t) override {}
    void onAck(uint8_t) override {}
    void onGetValue(uint8_t, uint16_t id, uint32_t v) override { values.emplace_back(id, v); }
    void onGetPipe(uint8_t, uint8_t, const pipe_t&) override {}
    void onGetPipeline(uint8_t, uint8_t, uint8_t) override {}
    void onGetBytes(uint8_t, uint16_t, const uint8_t*, uint8_t) override {}
    void onGetBytesEx(uint8_t, uint16_t, uint16_t, const uint8_t*, uint8_t) override {}
    void onGetParamTableEntry(uint8_t, uint8_t, uint16_t) override {}
    void onGetParam(uint8_t, uint16_t, ParamMapping) override {}
    void onReadMicroTuning(uint8_t, int8_t, int8_t, uint64_t, uint64_t) override {}
};

class DeviceStack : public ::testing::Test
{
protected:
    DeviceStack() : hub("TV-0000001")
    {
        auto b = std::make_unique<MemorySerialBackend>();
        port = b->addPort("/dev/ttyACM0", "TV-0000001");
        b->addPort("/dev/ttyACM1", "TV-0000002"); // a hub that never answers
        MemorySerialBackend::Device* dev = port.get();
        port->onHostWrite = [this](const uint8_t* d, size_t n) { hub.feedHostBytes(d, n); };
        hub.setReplySink(
            [dev](const fakewire::Bytes& framed, unsigned) { dev->pushToHost(framed); });
        api = std::make_unique<SerialAPI>(std::move(b));
    }

    FakeHub hub;
    std::shared_ptr<MemorySerialBackend::Device> port;
    std::unique_ptr<SerialAPI> api;
};

} // namespace

TEST_F(DeviceStack, DiscoveryFindsTheHubThroughSerialApi)
{
    hub.setName("Bench");
    TolvaneFinder finder(*api);
    finder.scan(false);
    const auto hubs = finder.getTolvanes();
    ASSERT_EQ(hubs.size(), 1u);
    EXPECT_EQ(hubs[0].name, "Bench v1.17.0 TV-0000001");
    EXPECT_EQ(hubs[0].serial, SerialNum::fromString("TV-0000001"));
    EXPECT_EQ(hubs[0].mode, 2u);
}

TEST_F(DeviceStack, ReaderThreadCarriesReplies)
{
    _Handle* h = reinterpret_cast<_Handle*>(uintptr_t(1));
    ASSERT_TRUE(api->open(h));
    CommTransport transport(CommHandle(api.get(), h), CommHandle(api.get(), h));
    HubCom codec;
    Values listener;
    codec.setTransport(&transport);
    codec.setListener(&listener);
    uint8_t buf[1024];

    const uint8_t connect = codec.establishConnection();
    uint16_t n = transport.waitAndRecv(buf, sizeof buf, 5000);
    ASSERT_EQ(codec.processReceived(buf, n), connect);
    for (uint16_t id : {0, 1, 3, 13, 45}) {
        const uint8_t seq = codec.getValue(id);
        n = transport.waitAndRecv(buf, sizeof buf, 5000);
        ASSERT_EQ(codec.processReceived(buf, n), seq) << id;
    }
    ASSERT_EQ(listener.values.size(), 5u);
    EXPECT_EQ(listener.values[4], std::make_pair(uint16_t(45), uint32_t(6)));

    // A resync floods the hub with empty frames; the conversation goes on.
    api->resync(h);
    const uint8_t seq = codec.getValue(13);
    n = transport.waitAndRecv(buf, sizeof buf, 5000);
    EXPECT_EQ(codec.processReceived(buf, n), seq);
    transport.stopReaderThread();
    api->close(h);
}

// A hub that stops answering and reading while connected: the failed
// attempt's resync cannot drain, so the request fails at the drain bound
// rather than retrying against a stuck port (or waiting on it for ever).
TEST_F(DeviceStack, RetryAgainstAPortThatNeverDrainsFailsWithinTheBound)
{
    using namespace std::chrono;
    TolvaneSync sync; // the product link: reader thread, system clock
    std::vector<int> errors;
    QObject context;
    QObject::connect(&sync, &TolvaneSync::errorOccured, &context,
                     [&](int code, bool, int) { errors.push_back(code); });
    const CommHandle hubPort(api.get(), reinterpret_cast<_Handle*>(uintptr_t(1)));
    version_info_t hw, fw;
    HubComMode mode;
    ASSERT_EQ(sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hubPort, hubPort),
              TolvaneSync::CONNECT_OK);

    hub.addFault({FakeHub::Fault::Drop, -1, -1});
    port->setOutputStuck(true);
    // Lets an unbounded drain go at last, so that a failing run still ends.
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, seconds(10), [&] { return finished; });
        port->setOutputStuck(false);
    });

    const auto start = steady_clock::now();
    const bool answered = sync.requestValue(HCV_MODE);
    const auto took = duration_cast<milliseconds>(steady_clock::now() - start);
    {
        std::lock_guard<std::mutex> lock(m);
        finished = true;
    }
    cv.notify_all();
    watchdog.join();

    EXPECT_FALSE(answered);
    // One standard wait, then at most the drain bound; far below the three
    // attempts the retries would take.
    EXPECT_LT(took, milliseconds(TolvaneSync::STANDARD_WAIT_MS + SerialAPI::RESYNC_DRAIN_TIMEOUT_MS
                                 + 2000));
    EXPECT_EQ(sync.getStatus(), TolvaneSync::STATUS_NOT_CONNECTED);
    EXPECT_EQ(errors, std::vector<int>({-1}));
}
