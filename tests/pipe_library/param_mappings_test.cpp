/*
 * Checks how MidiMappings keeps its lists of controller and note mappings. Each number has a list
 * head, entries are chained by index, and index 0 means no entry, so it ends a list and also
 * signals a refused call. TestStore holds the entries, heads and cached values as plain arrays
 * that the mapping object works on; tests map through the object, then read those arrays, or write
 * to them first to build damaged lists. RecordingListener notes what is reported and in which
 * order.
 */
#include "tests/support/midilib/recording_listener.h"
#include "tests/support/midilib/test_store.h"

#include <gtest/gtest.h>

using namespace midilib;

namespace {
// Maps with everything but the interesting arguments fixed: port 0, scale mode, CC trigger, no
// drop. Returns the entry's index, or 0 when the mapping was refused.
unsigned short mapCC(MidiMappings& m, unsigned char pipe, unsigned char number,
                     unsigned char param = 1, unsigned char channel = 0)
{
    unsigned short prev = 0;
    // The order of the numbers is easy to mix up: pipe, number, port, channel, then the parameter.
    return m.map(prev, pipe, number, 0, channel, static_cast<ParamIndex>(param), PARAM_MODE_SCALE,
                 PARAM_TRIGGER_CC, false);
}
} // namespace

// Mapping the same thing again returns the existing index and stays silent, so a caller cannot
// tell from the result whether an entry was added.
TEST(MidiMappings, SameMappingIsNeverAddedTwice)
{
    TestStore s;
    RecordingListener l;
    s.mappings.setParamListener(&l);
    const unsigned short first = mapCC(s.mappings, 5, 7);
    ASSERT_NE(first, 0);
    const size_t heard = l.calls.size();
    EXPECT_EQ(mapCC(s.mappings, 5, 7), first);
    EXPECT_EQ(l.calls.size(), heard);
    EXPECT_EQ(s.mappings.calcUsedCount(), 1);
}

TEST(MidiMappings, ListsLinkAndUnlink)
{
    TestStore s;
    RecordingListener l;
    s.mappings.setParamListener(&l);
    const unsigned short a = mapCC(s.mappings, 5, 7, 1);
    // A value that map() would not produce here, so the check below proves that the out-parameter
    // was really written.
    unsigned short prev = 99;
    const unsigned short b = s.mappings.map(prev, 6, 7, 0, 0, static_cast<ParamIndex>(2),
                                            PARAM_MODE_TOGGLE, PARAM_TRIGGER_CC, true);
    EXPECT_EQ(prev, a);
    // New entries go to the end: the head stays a, and b hangs behind it.
    EXPECT_EQ(s.heads[7], a);
    EXPECT_EQ(s.entries[a].getNext(), b);
    EXPECT_EQ(s.mappings.findPrevMapping(7, b), a);
    // Entry a heads the list, so it has no predecessor, which is reported as 0.
    EXPECT_EQ(s.mappings.findPrevMapping(7, a), 0);
    // 255 marks an empty cache slot; it lies outside the 7-bit range of controller values.
    EXPECT_EQ(s.mappings.getCachedValue(b), 255);
    EXPECT_FALSE(s.mappings.hasCachedValue(b));

    l.calls.clear();
    // Removing the head is the case where the list head itself has to move, here from a to b.
    s.mappings.unmapParam(7, a);
    EXPECT_EQ(s.heads[7], b);
    EXPECT_EQ(s.entries[a].toU64(), PARAM_MAPPING_UNMAPPED);
    // The table line gives the list number, the old head and the new head. It comes before the
    // entry's own change, and begin and end bracket the group.
    EXPECT_EQ(l.calls, (std::vector<std::string>{
                           "begin", "table 7 " + std::to_string(a) + " " + std::to_string(b),
                           "mapping " + std::to_string(a), "end"}));

    // An entry named under the wrong number is left alone.
    l.calls.clear();
    // b sits in list 7, so the search through list 8 does not find it and nothing may change or be
    // reported.
    s.mappings.unmapParam(8, b);
    EXPECT_TRUE(l.calls.empty());
    EXPECT_EQ(s.heads[7], b);
}

TEST(MidiMappings, FullTable)
{
    // Four entries hold only three mappings, because index 0 is reserved to mean none.
    TestStore s(16, 4);
    EXPECT_NE(mapCC(s.mappings, 1, 1), 0);
    EXPECT_NE(mapCC(s.mappings, 1, 2), 0);
    EXPECT_NE(mapCC(s.mappings, 1, 3), 0);
    EXPECT_TRUE(s.mappings.isFull());
    EXPECT_EQ(s.mappings.calcUnusedCount(), 0);
    EXPECT_EQ(mapCC(s.mappings, 1, 4), 0);
}

// Each call breaks one argument and keeps the others valid: channel 16, port 16, parameter 69,
// pipe 0, number 128. Pipe 0 cannot be mapped because it marks an entry as free.
TEST(MidiMappings, RejectsBadArguments)
{
    TestStore s;
    unsigned short prev;
    EXPECT_EQ(s.mappings.map(prev, 1, 1, 0, 16, static_cast<ParamIndex>(1), PARAM_MODE_SCALE,
                             PARAM_TRIGGER_CC, false),
              0);
    EXPECT_EQ(s.mappings.map(prev, 1, 1, 16, 0, static_cast<ParamIndex>(1), PARAM_MODE_SCALE,
                             PARAM_TRIGGER_CC, false),
              0);
    EXPECT_EQ(s.mappings.map(prev, 1, 1, 0, 0, static_cast<ParamIndex>(69), PARAM_MODE_SCALE,
                             PARAM_TRIGGER_CC, false),
              0);
    EXPECT_EQ(mapCC(s.mappings, 0, 1), 0);
    EXPECT_EQ(mapCC(s.mappings, 1, 128), 0);
    ParamMapping m;
    // The store has 32 entries, so 31 is the last valid index and 32 is the first one refused.
    EXPECT_FALSE(s.mappings.getParam(32, m));
    EXPECT_FALSE(s.mappings.setParam(32, m));
    EXPECT_FALSE(s.mappings.setParamTableEntry(128, 1));
    EXPECT_FALSE(s.mappings.setParamTableEntry(1, 32));
    // With no tables attached, queries answer as for an empty table and mapping is refused.
    MidiMappings none;
    EXPECT_TRUE(none.isEmpty());
    EXPECT_EQ(none.calcUsedCount(), 0);
    EXPECT_EQ(mapCC(none, 1, 1), 0);
}

// Number 9 is listed before 3 although it was mapped later, so the order follows the numbers and
// not the time of mapping. The pipe 5 entry shares list 9 and must be filtered out.
TEST(MidiMappings, PipeParamsRunFromTheHighestNumber)
{
    TestStore s;
    const unsigned short on3 = mapCC(s.mappings, 4, 3);
    const unsigned short on9 = mapCC(s.mappings, 4, 9);
    mapCC(s.mappings, 5, 9, 2);
    const auto list = s.mappings.getPipeParams(4);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].index, on9);
    EXPECT_EQ(list[0].number, 9);
    EXPECT_EQ(list[1].index, on3);
    EXPECT_TRUE(s.mappings.isPipeWithMappings(5));
    EXPECT_FALSE(s.mappings.isPipeWithMappings(6));
}

TEST(MidiMappings, ParamsByPipeAreEachPipesOwnListing)
{
    TestStore s;
    mapCC(s.mappings, 4, 3);
    mapCC(s.mappings, 4, 9);
    mapCC(s.mappings, 5, 9, 2);
    mapCC(s.mappings, 4, 1, 3);
    const auto byPipe = s.mappings.getParamsByPipe();
    // One listing for each value a pipe byte can take, so a pipe number can index it directly even
    // when that pipe has no mappings.
    ASSERT_EQ(byPipe.size(), 256u);
    for (unsigned pipe = 0; pipe < 256; ++pipe) {
        const auto own = s.mappings.getPipeParams(static_cast<unsigned char>(pipe));
        ASSERT_EQ(byPipe[pipe].size(), own.size()) << pipe;
        for (size_t k = 0; k < own.size(); ++k) {
            EXPECT_EQ(byPipe[pipe][k].index, own[k].index) << pipe;
            EXPECT_EQ(byPipe[pipe][k].number, own[k].number) << pipe;
        }
    }
}

// A cyclic list read from a file or a hub: every walk ends.
TEST(MidiMappings, CyclicListsDoNotHang)
{
    TestStore s;
    const unsigned short a = mapCC(s.mappings, 4, 3, 1);
    const unsigned short b = mapCC(s.mappings, 4, 3, 2);
    s.entries[b].setNext(a); // a -> b -> a
    EXPECT_LE(s.mappings.calcUsedCount(), s.mappings.getMappableCount());
    EXPECT_TRUE(s.mappings.isPipeWithMappings(4));
    EXPECT_FALSE(s.mappings.isPipeWithMappings(9));
    EXPECT_LE(s.mappings.getPipeParams(4).size(), 31u);
    // Entry 30 is not in the cycle, so the search has to give up after going round instead of
    // waiting for a link of 0.
    EXPECT_EQ(s.mappings.findPrevMapping(3, 30), 0);
    unsigned short prev;
    // Channel and parameter differ from both entries, so this is no duplicate and map() has to
    // look for the end of a list that has none.
    EXPECT_NE(s.mappings.map(prev, 4, 3, 0, 1, static_cast<ParamIndex>(3), PARAM_MODE_SCALE,
                             PARAM_TRIGGER_CC, false),
              0);
    s.mappings.unmapParam(3, 29); // not in the list
    s.entries[a].setNext(40);     // link past the capacity
    EXPECT_TRUE(s.mappings.isPipeWithMappings(4));
}

// A cycle names each of its entries once: a two-entry cycle is two
// mappings, on tables of every size, and a walk from it meets each once.
TEST(MidiMappings, CyclicListIsCountedAndWalkedOnce)
{
    // Size 3 leaves just two usable entries, so the cycle fills the table; 300 needs indexes wider
    // than a byte.
    for (unsigned short size : {3, 32, 300}) {
        SCOPED_TRACE(size);
        TestStore s(64, size);
        const unsigned short a = mapCC(s.mappings, 4, 3, 1);
        const unsigned short b = mapCC(s.mappings, 4, 3, 2);
        s.entries[b].setNext(a); // a -> b -> a
        EXPECT_EQ(s.mappings.calcUsedCount(), 2);
        EXPECT_EQ(s.mappings.getPipeParams(4).size(), 2u);
        // In a cycle even the head has a predecessor, so this gives b where a sound list would
        // give 0.
        EXPECT_EQ(s.mappings.findPrevMapping(3, a), b);

        // A tail that runs into a cycle: the tail once, then the cycle once.
        if (size > 3) {
            const unsigned short c = mapCC(s.mappings, 5, 9, 1);
            const unsigned short d = mapCC(s.mappings, 5, 9, 2);
            const unsigned short e = mapCC(s.mappings, 5, 9, 3);
            s.entries[e].setNext(d); // c -> d -> e -> d
            EXPECT_EQ(s.mappings.getPipeParams(5).size(), 3u);
            (void)c;
        }
    }
}

// Links are 15 bits wide: a table of more than 32768 entries could not be
// walked, so it is refused and nothing is attached.
TEST(MidiMappings, TableLargerThanItsLinksCanAddressIsRefused)
{
    std::vector<ParamMapping> entries(32769);
    std::vector<unsigned short> heads(MIDI_MAPPING_LISTS);
    MidiMappings m;
    m.setMappingsData(nullptr, entries.data(), 32769, heads.data(), nullptr);
    EXPECT_EQ(m.getCount(), 0);
    unsigned short prev;
    EXPECT_EQ(m.map(prev, 4, 3, 0, 0, static_cast<ParamIndex>(1), PARAM_MODE_SCALE,
                    PARAM_TRIGGER_CC, false),
              0);
    // The largest size accepted: 32768 entries have indexes up to 32767, the highest value 15 bits
    // can hold.
    m.setMappingsData(nullptr, entries.data(), 32768, heads.data(), nullptr);
    EXPECT_EQ(m.getCount(), 32768);
}

// A table read from outside with a free entry (pipe 0) still linked into a
// list. Mapping takes the lowest free entry; it must leave that list first,
// or the list would end at the new mapping and lose the entries behind it.
TEST(FreeEntryStillInAList, MapTakesItOutOfThatList)
{
    TestStore s;
    unsigned short prev;
    ParamMapping m = {};
    m.data[3] = 127;
    // data[1] is the pipe and data[5] the parameter. Entry 1 keeps pipe 0, which is what makes it
    // free.
    m.data[1] = 4;
    s.entries[2] = m;
    s.entries[3] = m;
    s.entries[3].data[5] = 2;
    s.entries[2].setNext(1);
    s.entries[1].setNext(3); // entry 1 is free
    // List 5 now runs 2, 1, 3, with the free entry in the middle.
    s.heads[5] = 2;
    RecordingListener l;
    s.mappings.setParamListener(&l);

    const unsigned short c = s.mappings.map(prev, 9, 7, 0, 0, static_cast<ParamIndex>(1),
                                            PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
    ASSERT_EQ(c, 1);
    EXPECT_EQ(s.heads[7], 1);
    // Entry 2 now skips to 3, so both pipe 4 mappings stay reachable once entry 1 has moved to
    // list 7.
    EXPECT_EQ(s.entries[2].getNext(), 3);
    EXPECT_EQ(s.entries[1].getNext(), 0);
    EXPECT_EQ(s.mappings.getPipeParams(4).size(), 2u);
    EXPECT_EQ(s.mappings.findPrevMapping(5, 3), 2);
    // The old list is repaired first, then list 7 gets its head, and the reused entry comes last.
    EXPECT_EQ(l.calls,
              (std::vector<std::string>{"begin", "mapping 2", "table 7 0 1", "mapping 1", "end"}));
    ASSERT_EQ(l.mappingChanges.size(), 2u);
    EXPECT_EQ(l.mappingChanges[0].index, 2);
    EXPECT_EQ(l.mappingChanges[0].oldMapping.getNext(), 1);
    EXPECT_EQ(l.mappingChanges[0].newMapping, s.entries[2]);
    EXPECT_EQ(l.mappingChanges[1].index, 1);
    // The old value still carries the link to 3, so the listener sees one step from the entry as
    // it was read to the finished mapping, with no state in between.
    EXPECT_EQ(l.mappingChanges[1].oldMapping.getNext(), 3);
    EXPECT_EQ(l.mappingChanges[1].newMapping, s.entries[1]);

    // A free entry heading a list, linked to itself.
    TestStore t;
    // Here the entry taken out is both the head and its own successor. List 9 must become empty
    // before the entry is added again, or it would still point to itself.
    t.heads[9] = 1;
    t.entries[1].setNext(1);
    ASSERT_EQ(mapCC(t.mappings, 4, 9), 1);
    EXPECT_EQ(t.heads[9], 1);
    EXPECT_EQ(t.entries[1].getNext(), 0);
    EXPECT_EQ(t.mappings.calcUsedCount(), 1);
}

TEST(MidiMappings, ClearCopyAndCache)
{
    TestStore s;
    RecordingListener l;
    s.mappings.setParamListener(&l);
    mapCC(s.mappings, 4, 3);
    s.cache[1] = 17;
    EXPECT_TRUE(s.mappings.hasCachedValue(1));

    TestStore copy;
    // Copies entries, heads and cached values into the arrays of the target store, which stay
    // separate from the source.
    copy.mappings.copyFrom(s.mappings);
    EXPECT_EQ(copy.entries[1], s.entries[1]);
    EXPECT_EQ(copy.heads[3], s.heads[3]);
    EXPECT_EQ(copy.cache[1], 17);

    l.calls.clear();
    s.mappings.clear();
    // Clearing is reported as one event rather than one per entry, so a listener has to drop
    // everything it knows about the mappings.
    EXPECT_EQ(l.calls, (std::vector<std::string>{"begin", "clear params", "end"}));
    EXPECT_TRUE(s.mappings.isEmpty());
    EXPECT_EQ(s.cache[1], 255);
    EXPECT_EQ(s.entries[1].toU64(), 0u);
}

TEST(MidiMappings, EntryLayout)
{
    TestStore s;
    unsigned short prev;
    const unsigned short i = s.mappings.map(prev, 9, 64, 5, 3, static_cast<ParamIndex>(12),
                                            PARAM_MODE_LIMIT, PARAM_TRIGGER_NOTE_ON_OFF, true);
    const ParamMapping m = s.entries[i];
    // From the lowest byte up: 53 is port 5 and channel 3, 09 is the pipe, and 0C in the sixth
    // byte is parameter 12. The number 64 has no byte of its own, since it is known only from the
    // list that holds the entry.
    EXPECT_EQ(m.toU64(), 0x0000'0C'C2'7F'00'09'53ull);
    EXPECT_EQ(m.getPort(), 5);
    EXPECT_EQ(m.getChannel(), 3);
    EXPECT_EQ(m.getMode(), PARAM_MODE_LIMIT);
    EXPECT_EQ(m.getTriggerSource(), PARAM_TRIGGER_NOTE_ON_OFF);
    EXPECT_TRUE(m.isDrop());
}
