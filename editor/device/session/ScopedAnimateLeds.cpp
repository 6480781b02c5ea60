/*
 * Writes the animation on construction and HCA_NONE on destruction, without checking whether
 * either write succeeded.
 */
#include "device/session/ScopedAnimateLeds.h"

#include "device/session/Synchronization.h"

ScopedAnimateLeds::ScopedAnimateLeds(TolvaneSync& sync, HubComAnimation animation) : m_sync(sync)
{
    m_sync.setValue(HCV_LED_ANIMATION, animation);
}

ScopedAnimateLeds::~ScopedAnimateLeds() { m_sync.setValue(HCV_LED_ANIMATION, HCA_NONE); }
