/*
 * Sorts probe events into numbered groups, held in a ring or a growing storage chosen at
 * construction. Each event added through addEvents or addEvent goes to startsNewGroup, which
 * decides whether it opens a group, thereby committing those before it, or joins the newest
 * group's children. Committed groups are the oldest m_committedCount positions, and
 * committedGroupsSince copies them out. Positions shift when old groups are dropped or
 * overwritten, while a group's seq stays the same, so readers resume by seq.
 */
#include "monitor/EventGroupStore.h"

#include "monitor/GrowingEventGroupStorage.h"
#include "monitor/RingEventGroupStorage.h"

#include <algorithm>

void EventGroup::reset()
{
    seq = 0;
    metadata = EventGroupMetadata();
    source = ProbeDecoder::event_t();
    children.clear();
}

EventGroupStore::EventGroupStore(const EventGroupStoreConfig& config)
{
    if (config.storage == EventGroupStoreConfig::Ring)
        m_storage = std::make_unique<RingEventGroupStorage>(config.ringCapacity);
    else
        m_storage = std::make_unique<GrowingEventGroupStorage>();
}

EventGroupStore::~EventGroupStore() = default;

void EventGroupStore::clear()
{
    m_storage->clear();
    // Numbering starts over, so a seq remembered from before the clear may name a different group
    // afterwards; the raised clear count lets a caller notice.
    m_nextSeq = 1;
    m_committedCount = 0;
    ++m_clearCount;
}

void EventGroupStore::dropOldest(uint64_t count)
{
    // Clamped so that the subtraction below cannot wrap. Committed groups are the oldest and go
    // first: with 5 stored and 4 committed, dropping 2 leaves 2 committed.
    count = std::min(count, size());
    m_storage->dropOldest(count);
    m_committedCount -= std::min(count, m_committedCount);
}

void EventGroupStore::commitOpenGroup() { m_committedCount = size(); }

uint64_t EventGroupStore::size() const { return m_storage->size(); }

bool EventGroupStore::hasOpenGroup() const { return size() > m_committedCount; }

const EventGroup* EventGroupStore::lastGroup() const { return m_storage->lastGroup(); }

const EventGroup* EventGroupStore::groupAt(uint64_t index) const
{
    return m_storage->groupAt(index);
}

const EventGroup* EventGroupStore::committedGroupAt(uint64_t index) const
{
    return index < m_committedCount ? groupAt(index) : nullptr;
}

// Incoming events and the two monitor notices open a group regardless of what is stored. A timed
// event does so unless its ticks equal those of the newest group's source: timed events at 480,
// 480 and 600 in an empty store make two groups. Other events follow from the newest group.
bool EventGroupStore::startsNewGroup(const ProbeDecoder::event_t& event,
                                     const EventGroup* group) const
{
    if (event.direction == ProbeDecoder::Incoming)
        return true;
    if (event.type == ProbeDecoder::MonitorBehind || event.type == ProbeDecoder::MonitorCaughtUp)
        return true;
    return event.type == ProbeDecoder::Timed && (!group || group->source.ticks != event.ticks);
}

uint64_t EventGroupStore::countGroupsAddedBy(const std::vector<ProbeDecoder::event_t>& events) const
{
    // Only the newest group's source matters to the rule.
    EventGroup newest;
    const EventGroup* last = nullptr;
    if (const EventGroup* stored = lastGroup()) {
        newest.source = stored->source;
        last = &newest;
    }
    uint64_t count = 0;
    for (const ProbeDecoder::event_t& event : events) {
        if (startsNewGroup(event, last)) {
            ++count;
            newest.source = event;
            last = &newest;
        }
    }
    return count;
}

void EventGroupStore::addOne(const ProbeDecoder::event_t& event, const EventGroupMetadata* metadata,
                             AddEventsResult& result)
{
    EventGroup* last = m_storage->lastGroup();
    if (startsNewGroup(event, last)) {
        if (size() > m_committedCount)
            m_committedCount = size(); // every stored group is committed before a new one opens
        const uint64_t index = size();
        appendGroup(event, metadata);
        if (result.newGroupCount == 0)
            result.firstNewGroupIndex = index;
        ++result.newGroupCount;
        return;
    }
    if (!last)
        return; // nothing to follow from
    // A group is reported only when its child list stops being empty, so three followers of a new
    // group add one entry.
    const bool hadChildren = !last->children.empty();
    last->children.push_back(event);
    if (!hadChildren)
        result.groupsWithFirstChild.push_back(size() - 1);
}

AddEventsResult EventGroupStore::addEvents(const std::vector<ProbeDecoder::event_t>& events,
                                           const EventGroupMetadata* metadata)
{
    AddEventsResult result;
    for (const ProbeDecoder::event_t& event : events)
        addOne(event, metadata, result);
    return result;
}

AddEventsResult EventGroupStore::addEvent(const ProbeDecoder::event_t& event,
                                          const EventGroupMetadata* metadata)
{
    AddEventsResult result;
    addOne(event, metadata, result);
    return result;
}

// Adds a group without first committing the ones before it; addOne does that. The closing step
// keeps the newest group open: in a full ring of 4 with 4 committed, the size stays 4 and the
// committed count falls to 3.
EventGroup& EventGroupStore::appendGroup(const ProbeDecoder::event_t& event,
                                         const EventGroupMetadata* metadata)
{
    EventGroup& group = m_storage->allocateGroup();
    if (metadata)
        group.metadata = *metadata;
    group.seq = m_nextSeq++;
    group.source = event;
    // A full ring reuses its oldest slot, so the count may exceed the size.
    m_committedCount = std::min(size() - 1, m_committedCount);
    return group;
}

// Attaches the event without asking startsNewGroup, so the caller must already know that it
// belongs there. Does nothing while no group is stored.
void EventGroupStore::appendChildToLastGroup(const ProbeDecoder::event_t& event)
{
    if (EventGroup* last = m_storage->lastGroup())
        last->children.push_back(event);
}

CommittedGroups EventGroupStore::committedGroupsSince(unsigned long long since,
                                                      unsigned long max) const
{
    CommittedGroups result;
    // Stays at `since` when nothing is copied, so the caller can pass it back unchanged on the
    // next call.
    result.resumeAfterSeq = since;
    if (m_committedCount == 0)
        return result;
    const EventGroup* first = groupAt(0);
    const EventGroup* newest = groupAt(m_committedCount - 1);
    if (!first || !newest)
        return result;
    result.oldestSeq = first->seq;
    result.latestSeq = newest->seq;
    // True when the group right after `since` is no longer stored: with 6 as the oldest, since 3
    // has missed 4 and 5, while since 5 has missed nothing.
    result.truncated = since + 1 < result.oldestSeq;

    // Stored groups are numbered without gaps from the oldest one, so the
    // first group after `since` is found without a scan.
    uint64_t start = 0;
    // With 5 as the oldest seq and since 7, the start is position 3, which holds seq 8. A `since`
    // at or past the newest committed group starts beyond the loop's end and copies nothing.
    if (since >= first->seq)
        start = since - first->seq + 1;
    for (uint64_t i = start; i < m_committedCount; ++i) {
        const EventGroup* group = groupAt(i);
        if (!group || group->seq <= since)
            continue;
        result.groups.push_back(*group);
        // Follows the last group copied, so a page cut short by `max` continues without a gap:
        // from groups 5 to 9, since 4 and max 2 give 5 and 6 and resume after 6.
        result.resumeAfterSeq = group->seq;
        if (max != 0 && result.groups.size() >= max)
            break;
    }
    return result;
}
