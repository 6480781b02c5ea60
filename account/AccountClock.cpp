/*
 * Answers the time from a function pointer when one is installed and from std::chrono otherwise;
 * two separate atomics hold the pointers, so wall and monotonic time can be replaced
 * independently.
 */
#include "account/AccountClock.h"

#include <atomic>
#include <chrono>

namespace tvaccount {

namespace {
std::atomic<ClockFunction> wallClock{nullptr};
std::atomic<ClockFunction> monotonicClock{nullptr};
} // namespace

qint64 accountNowMilliseconds()
{
    // Loaded once into a local, so a pointer cleared by another thread cannot turn null between
    // the test and the call.
    if (const ClockFunction clock = wallClock.load(std::memory_order_relaxed))
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

qint64 monotonicMilliseconds()
{
    if (const ClockFunction clock = monotonicClock.load(std::memory_order_relaxed))
        return clock();
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

void setWallClockForTesting(ClockFunction clock) { wallClock.store(clock); }
void setMonotonicClockForTesting(ClockFunction clock) { monotonicClock.store(clock); }

} // namespace tvaccount
