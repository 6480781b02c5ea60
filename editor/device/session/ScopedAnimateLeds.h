#pragma once
// Runs an LED animation on the hub (value 18) for the life of the scope.

#include "device/protocol/hub_com_value.h"

class TolvaneSync;

class ScopedAnimateLeds
{
public:
    ScopedAnimateLeds(TolvaneSync& sync, HubComAnimation animation);
    ~ScopedAnimateLeds();
    ScopedAnimateLeds(const ScopedAnimateLeds&) = delete;
    ScopedAnimateLeds& operator=(const ScopedAnimateLeds&) = delete;

private:
    TolvaneSync& m_sync;
};
