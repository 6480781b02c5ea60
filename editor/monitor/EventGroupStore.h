#pragma once

// The decoded probe events of one probe stream in numbered groups: a group is
// the event that started it (an incoming MIDI event, a timed event, a
// parameter change or a monitor notice) and the events that followed from it.
// The newest group stays open until it is committed; readers page through the
// committed groups by group number. Not synchronised.

#include "device/ProbeDecoder.h"

#include <cstdint>
#include <memory>
#include <vector>

struct EventGroupStoreConfig
{
    enum Storage : uint32_t { Growing = 0, Ring = 1 };

    uint32_t storage = Growing; // 1 selects the ring; any other value the growing storage
    uint64_t ringCapacity = 0;  // group slots of the ring
};

struct EventGroupMetadata
{
    uint64_t firstOrderId = 0; // first event of the probe batch the group started in
    uint64_t lastOrderId = 0;  // last event of that batch
    uint8_t pipeId = 0;
    uint32_t valid = 0; // 1 when filled from a probe batch
};

struct EventGroup
{
    uint64_t seq = 0;
    EventGroupMetadata metadata;
    ProbeDecoder::event_t source;
    std::vector<ProbeDecoder::event_t> children;

    // Zeroes the record and empties the children, keeping their buffer.
    void reset();
};

struct AddEventsResult
{
    static constexpr uint64_t NoGroup = ~uint64_t(0);

    uint64_t firstNewGroupIndex = NoGroup; // size() before the first new group
    uint64_t newGroupCount = 0;
    std::vector<uint64_t> groupsWithFirstChild; // positions, in the order they got it
};

struct CommittedGroups
{
    uint64_t oldestSeq = 0;
    uint64_t latestSeq = 0;
    uint64_t resumeAfterSeq = 0;
    bool truncated = false; // groups after `since` were already overwritten
    std::vector<EventGroup> groups;
};

class EventGroupStore
{
public:
    // Where the groups live. Position 0 is the oldest group stored.
    class IStorage
    {
    public:
        virtual ~IStorage() = default;
        virtual void clear() = 0;
        virtual uint64_t size() const = 0;
        virtual EventGroup* groupAt(uint64_t index) = 0;
        virtual EventGroup* lastGroup() = 0;
        // Room for one more group at the newest position, reset.
        virtual EventGroup& allocateGroup() = 0;
        // Forgets the `count` oldest groups (all when count >= size()).
        virtual void dropOldest(uint64_t count) = 0;

        const EventGroup* groupAt(uint64_t index) const
        {
            return const_cast<IStorage*>(this)->groupAt(index);
        }
        const EventGroup* lastGroup() const { return const_cast<IStorage*>(this)->lastGroup(); }
    };

    explicit EventGroupStore(const EventGroupStoreConfig& config);
    ~EventGroupStore();
    EventGroupStore(const EventGroupStore&) = delete;
    EventGroupStore& operator=(const EventGroupStore&) = delete;

    void clear();
    void commitOpenGroup();
    // Forgets the `count` oldest groups; the newer ones keep their numbers.
    void dropOldest(uint64_t count);

    uint64_t size() const;
    bool hasOpenGroup() const;
    const EventGroup* lastGroup() const;
    const EventGroup* groupAt(uint64_t index) const;
    const EventGroup* committedGroupAt(uint64_t index) const;
    uint64_t committedSize() const { return m_committedCount; }
    // How often the store was cleared: what was on its way to it before a
    // clear belongs to the history the clear dropped.
    uint64_t clearCount() const { return m_clearCount; }

    // Whether `event` starts a group after `group`, the newest one (null: none).
    bool startsNewGroup(const ProbeDecoder::event_t& event, const EventGroup* group) const;
    // How many groups addEvents(events) would create.
    uint64_t countGroupsAddedBy(const std::vector<ProbeDecoder::event_t>& events) const;

    // Every group stored before a new group becomes committed; the newest
    // stays open. An event that joins no group (none stored yet) is dropped.
    AddEventsResult addEvents(const std::vector<ProbeDecoder::event_t>& events,
                              const EventGroupMetadata* metadata);
    AddEventsResult addEvent(const ProbeDecoder::event_t& event,
                             const EventGroupMetadata* metadata);
    EventGroup& appendGroup(const ProbeDecoder::event_t& event, const EventGroupMetadata* metadata);
    void appendChildToLastGroup(const ProbeDecoder::event_t& event);

    // Copies of at most `max` committed groups numbered above `since` (0: no limit).
    CommittedGroups committedGroupsSince(unsigned long long since, unsigned long max) const;

private:
    void addOne(const ProbeDecoder::event_t& event, const EventGroupMetadata* metadata,
                AddEventsResult& result);

    std::unique_ptr<IStorage> m_storage;
    uint64_t m_nextSeq = 1;
    uint64_t m_committedCount = 0;
    uint64_t m_clearCount = 0;
};
