#pragma once
#include "device/transport/device_clock.h"

#include <atomic>

// A clock that tests drive: sleeping advances it at once, and every reading
// advances it by `step` so that polling loops reach their time-outs quickly.
class FakeClock : public IDeviceClock
{
public:
    explicit FakeClock(unsigned step = 1) : m_step(step) {}
    uint64_t nowMs() override { return m_now.fetch_add(m_step) + m_step; }
    void sleepMs(unsigned milliseconds) override
    {
        m_now += milliseconds;
        m_slept += milliseconds;
    }
    void advance(uint64_t ms) { m_now += ms; }
    uint64_t peek() const { return m_now; }
    uint64_t slept() const { return m_slept; }

private:
    std::atomic<uint64_t> m_now{1000};
    std::atomic<uint64_t> m_slept{0};
    unsigned m_step;
};
