/*
 * Exercises the store that turns a stream of monitor events into groups, each with a source event
 * and the children that followed it. Adding a batch applies the grouping rule event by event;
 * starting a group this way commits the one before it, so only the newest stays open until it is
 * committed explicitly. Readers page through committed groups by sequence number, which starts at
 * 1 and restarts after a clear. The tests run first on growing storage, then on a ring that drops
 * its oldest groups and reuses their slots.
 */
#include "monitor/EventGroupStore.h"
#include "monitor/RingEventGroupStorage.h"

#include "probe_events.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace probe;
using Events = std::vector<ProbeDecoder::event_t>;

namespace {

constexpr uint64_t NoGroup = AddEventsResult::NoGroup;

EventGroupStoreConfig growing() { return EventGroupStoreConfig(); }
EventGroupStoreConfig ring(uint64_t capacity)
{
    EventGroupStoreConfig config;
    config.storage = EventGroupStoreConfig::Ring;
    config.ringCapacity = capacity;
    return config;
}

// Stores groups numbered 1..n, all committed.
void addCommittedGroups(EventGroupStore& store, int n)
{
    // Each round starts a group with one child, which also commits the group of the round before.
    for (int i = 0; i < n; ++i)
        store.addEvents({in(noteOn(0, 60, 100), uint32_t(i)), out(noteOn(0, 60, 100), uint32_t(i))},
                        nullptr);
    // No later group follows the last one, so it has to be committed explicitly.
    store.commitOpenGroup();
}

std::vector<uint64_t> seqs(const std::vector<EventGroup>& groups)
{
    std::vector<uint64_t> out;
    for (const EventGroup& g : groups)
        out.push_back(g.seq);
    return out;
}

} // namespace

// The third argument of event() is the direction: 1 incoming, 2 outgoing, 0 none. Incoming events
// start a group whatever their type, and outgoing ones join the newest group unless they report
// the monitor falling behind or catching up. Timed events join only if their ticks equal those of
// the newest group's source.
TEST(EventGroupStoreTest, GroupingRule)
{
    EventGroup newest;
    newest.source = timed(100);
    struct Row
    {
        const char* name;
        ProbeDecoder::event_t event;
        bool withGroup;
        bool starts;
    } rows[] = {
        {"incoming event", in(1), true, true},
        {"incoming of any type", event(0, ProbeDecoder::ParamChange, 1, 5, 9), true, true},
        {"outgoing event", out(1), true, false},
        {"outgoing mapping", event(0, ProbeDecoder::Mapping, 2), true, false},
        {"outgoing param change", event(0, ProbeDecoder::ParamChange, 2), true, false},
        {"mapped event drop", event(0, ProbeDecoder::MappedEventDrop, 2), true, false},
        {"monitor behind, no direction", event(0, ProbeDecoder::MonitorBehind, 0), true, true},
        {"monitor behind outgoing", event(0, ProbeDecoder::MonitorBehind, 2), true, true},
        {"monitor caught up outgoing", event(0, ProbeDecoder::MonitorCaughtUp, 2), true, true},
        {"timed, same ticks", timed(100), true, false},
        {"timed, other ticks", timed(101), true, true},
        {"timed, no group yet", timed(100), false, true},
        {"untyped outgoing", event(0, ProbeDecoder::Untyped, 2), true, false},
    };
    // The newest group is passed in as an argument, so the store stays empty and the rows do not
    // affect one another.
    EventGroupStore store(growing());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(store.startsNewGroup(row.event, row.withGroup ? &newest : nullptr), row.starts);
    }
}

// groupsWithFirstChild holds the indexes of groups that had no child before the batch and have one
// after it. In the last row the groups end with 1, 0 and 2 children, so it lists 0 and 2. A group
// that already had a child is left out, as in the "later child" row.
TEST(EventGroupStoreTest, AddEventsResults)
{
    struct Row
    {
        const char* name;
        Events before; // added and committed first
        Events batch;
        uint64_t size;
        uint64_t firstNewGroupIndex;
        uint64_t newGroupCount;
        std::vector<uint64_t> groupsWithFirstChild;
        std::vector<size_t> childCounts;
    } rows[] = {
        {"outgoing into an empty store is dropped", {}, {out(1)}, 0, NoGroup, 0, {}, {}},
        {"incoming, outgoing, outgoing", {}, {in(1), out(2), out(3)}, 1, 0, 1, {0}, {2}},
        {"after a stored group", {in(1)}, {in(2), out(3), out(4)}, 2, 1, 1, {1}, {0, 2}},
        {"first child of the stored group", {in(1)}, {out(2)}, 1, NoGroup, 0, {0}, {1}},
        {"later child of the stored group", {in(1), out(2)}, {out(3)}, 1, NoGroup, 0, {}, {2}},
        {"timed, equal ticks", {}, {timed(7, 1), timed(7, 2)}, 1, 0, 1, {0}, {1}},
        {"timed, different ticks", {}, {timed(7, 1), timed(8, 2)}, 2, 0, 2, {}, {0, 0}},
        {"type 4 outgoing",
         {in(1)},
         {event(0, ProbeDecoder::MonitorBehind, 2)},
         2,
         1,
         1,
         {},
         {0, 0}},
        {"type 6 outgoing",
         {in(1)},
         {event(0, ProbeDecoder::MonitorCaughtUp, 2, 12, 3)},
         2,
         1,
         1,
         {},
         {0, 0}},
        {"groups in turn get first children",
         {},
         {in(1), out(2), in(3), in(4), out(5), out(6)},
         3,
         0,
         3,
         {0, 2},
         {1, 0, 2}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EventGroupStore store(growing());
        store.addEvents(row.before, nullptr);
        store.commitOpenGroup();
        // The count depends on the newest group at the time of the call, so it must be taken
        // before the batch is added.
        const uint64_t counted = store.countGroupsAddedBy(row.batch);
        const AddEventsResult result = store.addEvents(row.batch, nullptr);
        EXPECT_EQ(counted, result.newGroupCount);
        EXPECT_EQ(store.size(), row.size);
        EXPECT_EQ(result.firstNewGroupIndex, row.firstNewGroupIndex);
        EXPECT_EQ(result.newGroupCount, row.newGroupCount);
        EXPECT_EQ(result.groupsWithFirstChild, row.groupsWithFirstChild);
        // An empty childCounts checks nothing here, which suits the row whose store stays empty.
        for (size_t i = 0; i < row.childCounts.size(); ++i)
            EXPECT_EQ(store.groupAt(i)->children.size(), row.childCounts[i]) << "group " << i;
    }
}

TEST(EventGroupStoreTest, CountGroupsAddedByMatchesAddEventsAndChangesNothing)
{
    EventGroupStore store(growing());
    store.addEvents({timed(5, 1)}, nullptr);
    // Timed 5 joins the stored group and timed 6 starts one, which takes the outgoing event and
    // the second timed 6. The last timed 6 is compared only with the incoming group before it, not
    // with the older group of equal ticks, so it starts another.
    const Events batch = {timed(5, 2), timed(6, 3), out(4), timed(6, 5), in(6), timed(6, 7)};
    const uint64_t counted = store.countGroupsAddedBy(batch);
    EXPECT_EQ(store.size(), 1u);
    EXPECT_EQ(store.groupAt(0)->children.size(), 0u);
    EXPECT_EQ(counted, 3u); // timed 6, incoming, timed 6 again after the incoming group
    EXPECT_EQ(store.addEvents(batch, nullptr).newGroupCount, counted);
}

TEST(EventGroupStoreTest, CommitLeavesOnlyTheNewestGroupOpen)
{
    EventGroupStore store(growing());
    EXPECT_FALSE(store.hasOpenGroup());
    EventGroupMetadata metadata;
    metadata.firstOrderId = 10;
    metadata.lastOrderId = 14;
    metadata.pipeId = 7;
    metadata.valid = 1;
    // The batch makes three groups and the metadata is copied to all of them. Starting the second
    // commits the first, and starting the third commits the second, which leaves two committed and
    // one open.
    store.addEvents({in(1), out(2), in(3), out(4), in(5)}, &metadata);
    EXPECT_TRUE(store.hasOpenGroup());
    EXPECT_EQ(store.committedSize(), store.size() - 1);
    // Indexes count from 0 and sequence numbers from 1, so index 1 holds sequence 2. Index 2 is
    // the open group: groupAt() finds it, but committedGroupAt() returns null.
    EXPECT_EQ(store.committedGroupAt(1)->seq, 2u);
    EXPECT_EQ(store.committedGroupAt(2), nullptr);
    for (uint64_t i = 0; i < store.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(store.groupAt(i)->metadata.firstOrderId, 10u);
        EXPECT_EQ(store.groupAt(i)->metadata.lastOrderId, 14u);
        EXPECT_EQ(store.groupAt(i)->metadata.pipeId, 7u);
    }

    store.commitOpenGroup();
    EXPECT_FALSE(store.hasOpenGroup());
    EXPECT_EQ(store.committedSize(), 3u);

    // A child joining the committed newest group does not reopen it.
    store.addEvents({out(6)}, nullptr);
    EXPECT_FALSE(store.hasOpenGroup());
    EXPECT_EQ(store.lastGroup()->children.size(), 1u);
    // The child came with null metadata, which leaves the metadata its group already has
    // untouched.
    EXPECT_EQ(store.lastGroup()->metadata.valid, 1u);

    store.addEvent(in(7), nullptr);
    EXPECT_EQ(store.lastGroup()->metadata.valid, 0u) << "a group without metadata is zeroed";

    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.committedSize(), 0u);
    store.addEvent(in(8), nullptr);
    EXPECT_EQ(store.lastGroup()->seq, 1u);
}

TEST(EventGroupStoreTest, AppendGroupLeavesEarlierOpenGroupsOpen)
{
    EventGroupStore store(growing());
    store.appendGroup(in(1), nullptr);
    store.appendGroup(in(2), nullptr);
    // Unlike addEvents(), appendGroup() does not commit the group before it, so both groups are
    // still open.
    EXPECT_EQ(store.committedSize(), 0u);
    store.appendChildToLastGroup(out(3));
    EXPECT_EQ(store.groupAt(1)->children.size(), 1u);

    EventGroupStore empty(growing());
    // With no group to attach to, the child is dropped and no group is created for it.
    empty.appendChildToLastGroup(out(3));
    EXPECT_EQ(empty.size(), 0u);
}

TEST(EventGroupStoreTest, CommittedGroupsSincePages)
{
    EventGroupStore store(growing());
    addCommittedGroups(store, 5);
    // A `max` of 0 means no limit. resumeAfterSeq is the sequence of the last group in the page,
    // or `since` itself if the page is empty, so a reader can pass it to the next call: (2, 2)
    // returns 3 and 4 and resumes after 4.
    struct Row
    {
        const char* name;
        unsigned long long since;
        unsigned long max;
        std::vector<uint64_t> seqs;
        uint64_t resumeAfterSeq;
        bool truncated = false;
    } rows[] = {
        {"(0, 0): everything", 0, 0, {1, 2, 3, 4, 5}, 5},
        {"(2, 2): one page", 2, 2, {3, 4}, 4},
        {"(4, 2): last page", 4, 2, {5}, 5},
        {"(5, 0): caught up", 5, 0, {}, 5},
        {"(7, 10): ahead of the store", 7, 10, {}, 7},
        {"largest since: since + 1 wraps in 64 bits", ~0ull, 0, {}, ~0ull, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const CommittedGroups page = store.committedGroupsSince(row.since, row.max);
        EXPECT_EQ(seqs(page.groups), row.seqs);
        EXPECT_EQ(page.resumeAfterSeq, row.resumeAfterSeq);
        // The oldest and latest sequences describe the whole store and not the page, so they are
        // the same for all rows.
        EXPECT_EQ(page.oldestSeq, 1u);
        EXPECT_EQ(page.latestSeq, 5u);
        EXPECT_EQ(page.truncated, row.truncated);
    }

    // Pages are copies with their children.
    const CommittedGroups all = store.committedGroupsSince(0, 0);
    ASSERT_EQ(all.groups.size(), 5u);
    EXPECT_EQ(all.groups[2].children.size(), 1u);
    // Clearing the store must not reach into a page already handed out.
    store.clear();
    EXPECT_EQ(all.groups[2].children.size(), 1u);
}

TEST(EventGroupStoreTest, CommittedGroupsSinceSeesOnlyCommittedGroups)
{
    EventGroupStore store(growing());
    store.addEvents({in(1), out(2)}, nullptr); // only an open group
    const CommittedGroups open = store.committedGroupsSince(3, 0);
    // Zero stands for no committed group, since real sequences start at 1. The reader's position
    // of 3 is kept, and nothing counts as lost.
    EXPECT_EQ(open.oldestSeq, 0u);
    EXPECT_EQ(open.latestSeq, 0u);
    EXPECT_EQ(open.resumeAfterSeq, 3u);
    EXPECT_FALSE(open.truncated);
    EXPECT_TRUE(open.groups.empty());

    store.addEvents({in(3)}, nullptr); // the first is committed now
    const CommittedGroups one = store.committedGroupsSince(0, 0);
    EXPECT_EQ(seqs(one.groups), std::vector<uint64_t>{1});
    EXPECT_EQ(one.latestSeq, 1u);
}

TEST(EventGroupStoreTest, RingKeepsTheNewestGroups)
{
    EventGroupStore store(ring(3));
    // Groups 1 and 2 are overwritten. Index 0 is the oldest group still held, not a fixed slot.
    addCommittedGroups(store, 5);
    EXPECT_EQ(store.size(), 3u);
    EXPECT_EQ(store.groupAt(0)->seq, 3u);
    EXPECT_EQ(store.lastGroup()->seq, 5u);
    EXPECT_EQ(store.groupAt(3), nullptr);

    // A reader that has seen up to 1 needs 2 next, which is gone, so the page is marked truncated
    // and starts at 3. One that has seen 2 needs 3, the oldest held, and misses nothing.
    const CommittedGroups behind = store.committedGroupsSince(1, 0);
    EXPECT_TRUE(behind.truncated);
    EXPECT_EQ(behind.oldestSeq, 3u);
    EXPECT_EQ(seqs(behind.groups), (std::vector<uint64_t>{3, 4, 5}));
    const CommittedGroups justInTime = store.committedGroupsSince(2, 0);
    EXPECT_FALSE(justInTime.truncated);
    const CommittedGroups paged = store.committedGroupsSince(3, 1);
    EXPECT_EQ(seqs(paged.groups), std::vector<uint64_t>{4});

    // A reused slot starts without the children of the group it held.
    store.addEvents({in(9)}, nullptr);
    EXPECT_EQ(store.lastGroup()->seq, 6u);
    EXPECT_TRUE(store.lastGroup()->children.empty());
    // Group 6 took the place of group 3 and is still open, so only 4 and 5 are committed.
    EXPECT_EQ(store.committedSize(), 2u);

    store.clear();
    EXPECT_EQ(store.size(), 0u);
    EXPECT_EQ(store.lastGroup(), nullptr);
    store.addEvent(in(1), nullptr);
    EXPECT_EQ(store.lastGroup()->seq, 1u);
    EXPECT_EQ(store.groupAt(0)->seq, 1u);
}

TEST(EventGroupStoreTest, RingOfCapacityZeroHoldsOneGroup)
{
    RingEventGroupStorage storage(0);
    EXPECT_EQ(storage.lastGroup(), nullptr);
    storage.allocateGroup();
    // A requested capacity of 0 is raised to 1, so the newest group has somewhere to live.
    EXPECT_EQ(storage.capacity(), 1u);

    EventGroupStore store(ring(0));
    store.addEvents({in(1), out(2), in(3), out(4)}, nullptr);
    EXPECT_EQ(store.size(), 1u);
    // The second incoming event reuses the only slot. Sequence numbers keep counting across
    // evicted groups, which is how the page below shows that group 1 was lost.
    EXPECT_EQ(store.lastGroup()->seq, 2u);
    EXPECT_EQ(store.lastGroup()->source.data0, 3u);
    EXPECT_EQ(store.lastGroup()->children.size(), 1u);
    store.commitOpenGroup();
    const CommittedGroups page = store.committedGroupsSince(0, 0);
    EXPECT_TRUE(page.truncated);
    EXPECT_EQ(seqs(page.groups), std::vector<uint64_t>{2});
}

TEST(EventGroupStoreTest, RingSlotsKeepTheirChildBuffers)
{
    RingEventGroupStorage storage(2);
    for (int i = 0; i < 2; ++i)
        storage.allocateGroup().children.assign(8, out(1));
    // The address is taken before the next allocation, which reuses the slot of the oldest group,
    // the one at index 0.
    const ProbeDecoder::event_t* buffer = storage.groupAt(0)->children.data();
    EventGroup& reused = storage.allocateGroup();
    EXPECT_TRUE(reused.children.empty());
    EXPECT_GE(reused.children.capacity(), 8u);
    // The same address shows that the slot's vector was emptied and not replaced, so refilling it
    // with up to eight children needs no new allocation.
    EXPECT_EQ(reused.children.data(), buffer);
}
