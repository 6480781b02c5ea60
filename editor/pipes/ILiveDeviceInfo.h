#pragma once

// Live facts of the connected hub; the editor's LiveSessionInfo implements it.

#include "device/Microtuning.h"
#include "pipes/ParamIndex.h"

#include <cstdint>

class ILiveDeviceInfo
{
public:
    // Microtuning slots of the hub; 8 while no hub with firmware is connected.
    virtual uint8_t getMaxMicrotunings() const = 0;
    // The slot's microtuning (its name first, then its scale) as the device
    // session caches it, or null when the hub has no such slot.
    virtual const Microtuning* getMicrotuning(uint8_t slot) const = 0;
    // Reads one parameter of a pipe of the live state from the hub: 0 without
    // a hub or above index 68, 0xFFFFFFFF when the hub does not answer in
    // time, 0xCCCCCCCC for an answer to another request.
    virtual uint32_t fetchPipeParam(uint8_t pipeId, ParamIndex paramIndex) = 0;

protected:
    ~ILiveDeviceInfo() = default;
};
