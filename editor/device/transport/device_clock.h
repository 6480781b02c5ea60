#pragma once
#include <cstdint>

// Time as the device link's waits see it. Tests install a clock they drive.
class IDeviceClock
{
public:
    virtual ~IDeviceClock() = default;
    virtual uint64_t nowMs() = 0;
    virtual void sleepMs(unsigned milliseconds) = 0;

    // The steady system clock.
    static IDeviceClock& system();
};
