// The session on the product's own link: the reader thread, the system clock
// and the session's ping and monitor timers. Bounds are generous; nothing
// here depends on exact timings.
#include "hub_session.h"

#include <QTest>

using namespace sessiontest;

namespace {

constexpr int GENEROUS_MS = 10000;

class ProductLink : public ::testing::Test, public HubSession
{
public:
    ProductLink() : HubSession(profile(1, 17, 0), PRODUCT_LINK) {}
    // Runs the event loop (the session's timers) until `done` or the bound.
    template <typename Done> bool runUntil(Done done) { return QTest::qWaitFor(done, GENEROUS_MS); }
};

} // namespace

TEST_F(ProductLink, ConnectsAndDownloads)
{
    LocalPreset local;
    fill(local, 1);
    putOnHub(local, hub.live());
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    int error = 1;
    const QSharedPointer<HeapPipes> got = sync->download(error, LIVE_PRESET);
    ASSERT_TRUE(got) << error;
    expectSame(*got, local);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    EXPECT_TRUE(errors.empty());
}

// The hub stops answering while connected: the next timer's request fails
// after its retries, and the failure is reported once.
TEST_F(ProductLink, SilentHubFailsWithOneErrorSignal)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    Signals sig(*sync);
    hub.addFault({FakeHub::Fault::Drop, -1, -1});
    ASSERT_TRUE(runUntil([&] { return sync->getStatus() == TolvaneSync::STATUS_NOT_CONNECTED; }));
    QTest::qWait(2 * int(TolvaneSync::PING_INTERVAL_MS)); // no timer is left to report again
    EXPECT_EQ(errors, std::vector<int>({-1}));
    EXPECT_EQ(sig.events, std::vector<std::string>({"status 0", "error -1,0,0"}));
    EXPECT_FALSE(sync->isPingActive());
    EXPECT_FALSE(sync->isMonitorActive());
    EXPECT_FALSE(api.isOpen(hub.handle()));
}

TEST_F(ProductLink, UnplugIsNoticedByTheMonitor)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    const size_t before = hub.requests().size();
    ASSERT_TRUE(runUntil([&] { return hub.requests().size() > before; })) << "the monitor polls";
    hub.detach();
    ASSERT_TRUE(runUntil([&] { return sync->getStatus() == TolvaneSync::STATUS_NOT_CONNECTED; }));
    EXPECT_EQ(errors, std::vector<int>({-1}));
    EXPECT_FALSE(sync->getInput().isUsable());
}

// Over 255 requests after connect: the ids wrap from 255 to 1 on both ends
// and every reply is still taken.
TEST_F(ProductLink, SequenceIdsWrapEndToEnd)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    sync->pauseMonitor();
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(sync->requestValue(HCV_CURRENT_PRESET)) << "request " << i;
    int wraps = 0;
    const auto& all = hub.requests();
    for (size_t i = 1; i < all.size(); ++i)
        wraps += all[i - 1][1] == 255 && all[i][1] == 1;
    EXPECT_GE(wraps, 1);
    EXPECT_TRUE(std::none_of(all.begin(), all.end(), [](const Bytes& m) { return m[1] == 0; }));
    EXPECT_TRUE(hub.hostErrors().empty()) << "the host never saw a reply out of sequence";
    EXPECT_TRUE(errors.empty());
    int error = 1;
    EXPECT_TRUE(sync->download(error, LIVE_PRESET));
}

TEST_F(ProductLink, MonitorReportsAHubSidePresetChangeOnce)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    Signals sig(*sync);
    hub.setValue(27, 5);
    ASSERT_TRUE(runUntil([&] { return sig.count("preset") > 0; }));
    const size_t before = hub.requests().size();
    // Several more passes (150 ms apart) see the same preset.
    ASSERT_TRUE(runUntil([&] { return requestsOf(3, before) >= 3; }));
    EXPECT_EQ(sig.events, std::vector<std::string>({"preset 5"}));
    EXPECT_EQ(sync->getCurrentPreset(), 5);
    EXPECT_TRUE(errors.empty());
}

// Scale values come back from a backup file's text a little off their
// 1/32768-cent units (6 decimals, parsed as float): written to the hub they
// give back the units they were read as.
TEST_F(ProductLink, MicrotuningValuesBackFromTextKeepTheirUnits)
{
    ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    sync->pauseMonitor();
    std::vector<uint64_t> units;
    for (uint64_t i = 0; i < 5000; ++i)
        units.push_back(i * 104729u % (16u * 32768u)); // below 16 cents
    int changed = 0;
    for (size_t at = 0; at < units.size(); at += 127) {
        const std::vector<uint64_t> part(units.begin() + long(at),
                                         units.begin() + long(std::min(at + 127, units.size())));
        std::vector<float> scale;
        for (uint64_t u : part) {
            const float read = float(double(u) / 32768); // as the session reads it
            scale.push_back(QString::number(double(read), 'f', 6).toFloat());
        }
        ASSERT_TRUE(sync->writeMicrotuning(int8_t(at / 127 % 8), scale, "")) << at;
        const std::vector<uint64_t>& stored = hub.microtuning(int(at / 127 % 8)).values;
        for (size_t k = 0; k < part.size(); ++k)
            changed += stored.at(k) != part[k];
    }
    EXPECT_EQ(changed, 0);
    EXPECT_TRUE(errors.empty());
}
