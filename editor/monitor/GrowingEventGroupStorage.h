/*
 * Backs the event store with a vector that grows with each allocateGroup(). The pointers and
 * references it hands out point into that vector, so callers must not keep them across
 * allocateGroup(), dropOldest() or clear().
 */
#pragma once

// Every group in one vector, oldest first, without a limit.

#include "monitor/EventGroupStore.h"

#include <algorithm>
#include <cstddef>

class GrowingEventGroupStorage : public EventGroupStore::IStorage
{
public:
    void clear() override { m_groups.clear(); }
    uint64_t size() const override { return m_groups.size(); }
    EventGroup* groupAt(uint64_t index) override
    {
        return index < m_groups.size() ? &m_groups[index] : nullptr;
    }
    EventGroup* lastGroup() override { return m_groups.empty() ? nullptr : &m_groups.back(); }
    EventGroup& allocateGroup() override { return m_groups.emplace_back(); }
    void dropOldest(uint64_t count) override
    {
        // A count beyond the size empties the vector; otherwise the remaining groups move down, so
        // index 0 is again the oldest.
        m_groups.erase(m_groups.begin(),
                       m_groups.begin()
                           + std::ptrdiff_t(std::min<uint64_t>(count, m_groups.size())));
    }

private:
    std::vector<EventGroup> m_groups;
};
