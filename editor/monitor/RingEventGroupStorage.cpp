/*
 * Maps logical indexes, 0 being the oldest group, onto slots that start at m_head and wrap at the
 * vector's end.
 */
#include "monitor/RingEventGroupStorage.h"

void RingEventGroupStorage::clear()
{
    for (EventGroup& slot : m_slots)
        slot.reset();
    m_head = m_count = 0;
}

EventGroup* RingEventGroupStorage::groupAt(uint64_t index)
{
    // With 4 slots and head 3, index 2 is slot 1. The range test also keeps an empty vector from
    // dividing by zero.
    return index < m_count ? &m_slots[(m_head + index) % m_slots.size()] : nullptr;
}

EventGroup* RingEventGroupStorage::lastGroup()
{
    return m_count == 0 ? nullptr : groupAt(m_count - 1);
}

EventGroup& RingEventGroupStorage::allocateGroup()
{
    // A capacity of zero still gets one slot, so there is a group to return.
    if (m_slots.empty())
        m_slots.resize(1);
    EventGroup* slot;
    // When full, the oldest slot becomes the newest and the head moves on; the count stays.
    if (m_count == m_slots.size()) {
        slot = &m_slots[m_head];
        m_head = (m_head + 1) % m_slots.size();
    } else {
        slot = &m_slots[(m_head + m_count) % m_slots.size()];
        ++m_count;
    }
    slot->reset();
    return *slot;
}

void RingEventGroupStorage::dropOldest(uint64_t count)
{
    // The slots keep their child buffers for the groups that reuse them.
    count = count < m_count ? count : m_count;
    // Also covers a ring without slots, where the modulo below would divide by zero.
    if (count == 0)
        return;
    m_head = (m_head + count) % m_slots.size();
    m_count -= count;
}
