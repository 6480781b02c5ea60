#pragma once

// A fixed number of group slots, the oldest group overwritten when all are in
// use. Slots and their child buffers are kept, so a full ring adds groups
// without allocating.

#include "monitor/EventGroupStore.h"

class RingEventGroupStorage : public EventGroupStore::IStorage
{
public:
    explicit RingEventGroupStorage(uint64_t capacity) : m_slots(capacity) {}

    void clear() override;
    uint64_t size() const override { return m_count; }
    EventGroup* groupAt(uint64_t index) override;
    EventGroup* lastGroup() override;
    EventGroup& allocateGroup() override;
    void dropOldest(uint64_t count) override;

    uint64_t capacity() const { return m_slots.size(); }

private:
    std::vector<EventGroup> m_slots;
    uint64_t m_head = 0; // slot of the oldest group
    uint64_t m_count = 0;
};
