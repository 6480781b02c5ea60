#include "device/transport/serial_api.h"

#include "tests/support/device/memory_serial_backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

_Handle* port1() { return reinterpret_cast<_Handle*>(uintptr_t(1)); }

// getError hands out a text that is read after the port's lock is released,
// while another thread may replace or clear the port's error.
class ErrorTextOutlivesThePortLock : public ::testing::Test
{
protected:
    ErrorTextOutlivesThePortLock()
    {
        auto b = std::make_unique<MemorySerialBackend>();
        hub = b->addPort("/dev/ttyACM0", "TV-0000001");
        api = std::make_unique<SerialAPI>(std::move(b));
    }

    // One round of the port's error: "Port busy", then cleared by a good
    // open, then "Flush failed" from the resync inside open.
    void cycleErrors()
    {
        hub->failOpen = true;
        api->open(port1());
        hub->failOpen = false;
        api->open(port1());
        api->close(port1());
        hub->takeFromHost(); // the resync flood
        hub->failFlush = true;
        api->open(port1());
        hub->failFlush = false;
    }

    std::shared_ptr<MemorySerialBackend::Device> hub;
    std::unique_ptr<SerialAPI> api;
};

} // namespace

TEST_F(ErrorTextOutlivesThePortLock, AnEarlierTextKeepsItsContent)
{
    hub->failOpen = true;
    ASSERT_FALSE(api->open(port1()));
    const char* busy = api->getError(port1());
    ASSERT_STREQ(busy, "Port busy");

    hub->failOpen = false;
    ASSERT_TRUE(api->open(port1()));
    EXPECT_STREQ(api->getError(port1()), "");
    EXPECT_STREQ(busy, "Port busy")
        << "clearing the error must not change a text already handed out";

    api->close(port1());
    hub->failFlush = true;
    ASSERT_FALSE(api->open(port1()));
    EXPECT_STREQ(api->getError(port1()), "Flush failed");
    EXPECT_STREQ(busy, "Port busy") << "a new error must not overwrite a text already handed out";
}

// The user-interface thread opens and closes while the device chooser's
// thread reads the error text (a data race here shows under ThreadSanitizer).
TEST_F(ErrorTextOutlivesThePortLock, ReadWhileAnotherThreadReplacesIt)
{
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    std::atomic<int> torn{0};
    std::thread chooser([&] {
        while (!done || reads == 0) {
            const char* text = api->getError(port1());
            const std::string copy = text ? text : "(null)";
            if (copy != "" && copy != "Port busy" && copy != "Flush failed")
                ++torn;
            ++reads;
        }
    });
    for (int i = 0; i < 300; ++i)
        cycleErrors();
    done = true;
    chooser.join();
    EXPECT_EQ(torn, 0);
    EXPECT_STREQ(api->getError(port1()), "Flush failed");
}
