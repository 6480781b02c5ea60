/*
 * Provides the process-wide clock: milliseconds from steady_clock, meaningful as differences and
 * not as dates, and a sleep that blocks only the calling thread.
 */
#include "device/transport/device_clock.h"

#include <chrono>
#include <thread>

namespace {

class SystemClock : public IDeviceClock
{
public:
    uint64_t nowMs() override
    {
        using namespace std::chrono;
        return uint64_t(
            duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    }
    void sleepMs(unsigned milliseconds) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }
};

} // namespace

IDeviceClock& IDeviceClock::system()
{
    static SystemClock clock;
    return clock;
}
