// Random batches, commits, clears and pages through an event group store,
// checked against a plain model of the grouping and paging rules that keeps
// every group in a deque and pages by scanning from the oldest.
#include "monitor/EventGroupStore.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <vector>

namespace {

// Turns the input bytes into a series of operations, applies each one to both the real store and
// the Reference model, and aborts at the first difference. Input supplies the bytes, and the first
// of them picks the storage kind and ring capacity. Sequence numbers and the committed count carry
// over from one operation to the next, so both sides must receive the same operations in the same
// order. Return values are compared inside each operation, sizes and open state after it.
struct Input
{
    const uint8_t* data;
    size_t size;
    // Gives 0 once the bytes run out, so an operation cut short still completes with zeros.
    uint8_t next() { return size ? (--size, *data++) : 0; }
    bool done() const { return size == 0; }
};

struct RefGroup
{
    uint64_t seq;
    ProbeDecoder::event_t source;
    std::vector<ProbeDecoder::event_t> children;
};

struct Reference
{
    uint64_t capacity = 0; // 0: no limit
    std::deque<RefGroup> groups;
    // Number of groups, counted from the front, that pages may return. It equals the group count
    // or one less, so only the last group can be open.
    uint64_t committed = 0;
    uint64_t nextSeq = 1;

    bool starts(const ProbeDecoder::event_t& e) const
    {
        if (e.direction == 1 || e.type == 4 || e.type == 6)
            return true;
        // Type 1 is compared with the source of the last group, not with its latest child. With
        // direction 0, ticks 3, 3, 4 give two groups, the second event becoming a child of the
        // first.
        return e.type == 1 && (groups.empty() || groups.back().source.ticks != e.ticks);
    }

    AddEventsResult add(const std::vector<ProbeDecoder::event_t>& events)
    {
        AddEventsResult result;
        for (const ProbeDecoder::event_t& e : events) {
            if (starts(e)) {
                committed = groups.size();
                // Taken before the ring drops its oldest group: with capacity 2 and two groups
                // held, the new one is reported as index 2 although it ends up at position 1.
                const uint64_t index = groups.size();
                groups.push_back({nextSeq++, e, {}});
                if (capacity && groups.size() > capacity)
                    groups.pop_front();
                // Dropping the oldest group shifts the rest down, so the count is clamped to leave
                // the new group open. In the same example it goes from 2 to 1.
                committed = std::min<uint64_t>(groups.size() - 1, committed);
                if (result.newGroupCount++ == 0)
                    result.firstNewGroupIndex = index;
            } else if (!groups.empty()) {
                // Events that arrive before any group exists are dropped. A group is listed only
                // when it gets its first child, by its position at that moment.
                if (groups.back().children.empty())
                    result.groupsWithFirstChild.push_back(groups.size() - 1);
                groups.back().children.push_back(e);
            }
        }
        return result;
    }

    CommittedGroups since(uint64_t since, uint64_t max) const
    {
        CommittedGroups result;
        // With nothing to return, the caller's own position comes back, so it can ask again from
        // there.
        result.resumeAfterSeq = since;
        if (committed == 0)
            return result;
        result.oldestSeq = groups.front().seq;
        result.latestSeq = groups[committed - 1].seq;
        // True when groups after the caller's position are already gone. If the oldest is 5, since
        // 3 has missed group 4, while since 4 has missed nothing.
        result.truncated = since + 1 < result.oldestSeq;
        for (uint64_t i = 0; i < committed; ++i) {
            if (groups[i].seq <= since)
                continue;
            EventGroup copy;
            copy.seq = groups[i].seq;
            copy.source = groups[i].source;
            copy.children = groups[i].children;
            result.groups.push_back(copy);
            result.resumeAfterSeq = copy.seq;
            // A max of 0 means no limit.
            if (max && result.groups.size() >= max)
                break;
        }
        return result;
    }
};

bool same(const ProbeDecoder::event_t& a, const ProbeDecoder::event_t& b)
{
    return a.ticks == b.ticks && a.type == b.type && a.direction == b.direction
           && a.data0 == b.data0 && a.data1 == b.data1;
}

bool sameGroup(const EventGroup& a, const EventGroup& b)
{
    if (a.seq != b.seq || !same(a.source, b.source) || a.children.size() != b.children.size())
        return false;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (!same(a.children[i], b.children[i]))
            return false;
    return true;
}

void check(bool ok)
{
    if (!ok)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input in{data, size};
    const uint8_t kind = in.next();
    EventGroupStoreConfig config;
    Reference ref;
    if (kind & 1) {
        config.storage = EventGroupStoreConfig::Ring;
        config.ringCapacity = kind >> 1 & 7;
        // A ring capacity of 0 is expected to act as 1. It cannot be copied as it is, because 0
        // means unlimited in the model.
        ref.capacity = std::max<uint64_t>(config.ringCapacity, 1);
    }
    EventGroupStore store(config);
    uint32_t order = 0;

    while (!in.done()) {
        const uint8_t op = in.next();
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: {
            std::vector<ProbeDecoder::event_t> batch(in.next() % 12);
            for (ProbeDecoder::event_t& e : batch) {
                const uint8_t b = in.next();
                // One byte encodes the event: the low three bits give the type, the next two the
                // direction and the top three the ticks. For example, 47 gives type 0xFFFF,
                // direction 1 and ticks 1.
                e.type = b % 8 == 7 ? 0xFFFF : b % 8;
                e.direction = b >> 3 & 3;
                e.ticks = b >> 5; // few distinct ticks, so Timed events meet equal ones
                e.data0 = ++order;
            }
            // Must run before addEvents, because the prediction depends on the state the batch
            // will meet.
            const uint64_t counted = store.countGroupsAddedBy(batch);
            const AddEventsResult got = store.addEvents(batch, nullptr);
            const AddEventsResult want = ref.add(batch);
            check(counted == want.newGroupCount);
            check(got.newGroupCount == want.newGroupCount);
            check(got.firstNewGroupIndex == want.firstNewGroupIndex);
            check(got.groupsWithFirstChild == want.groupsWithFirstChild);
            break;
        }
        case 4:
            store.commitOpenGroup();
            ref.committed = ref.groups.size();
            break;
        case 5:
            if (in.next() % 4 == 0) {
                store.clear();
                ref.groups.clear();
                ref.committed = 0;
                ref.nextSeq = 1;
            }
            break;
        default: {
            // Half the requests start near the newest sequence number. Soon after a clear the
            // subtraction can wrap to a value near 2^64, which lies beyond every group.
            const uint64_t since = in.next() % 2 ? in.next() : ref.nextSeq - in.next() % 8;
            const uint64_t max = in.next() % 5;
            const CommittedGroups got = store.committedGroupsSince(since, max);
            const CommittedGroups want = ref.since(since, max);
            check(got.oldestSeq == want.oldestSeq && got.latestSeq == want.latestSeq);
            check(got.resumeAfterSeq == want.resumeAfterSeq && got.truncated == want.truncated);
            check(got.groups.size() == want.groups.size());
            for (size_t i = 0; i < got.groups.size(); ++i)
                check(sameGroup(got.groups[i], want.groups[i]));
            break;
        }
        }
        check(store.size() == ref.groups.size());
        check(store.committedSize() == ref.committed);
        check(store.hasOpenGroup() == (ref.groups.size() > ref.committed));
    }
    return 0;
}
