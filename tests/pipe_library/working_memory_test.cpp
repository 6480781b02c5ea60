// Working memories: note buffer, note state, taps and the Dispatcher's
// channel allocation.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/settable_resources.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace midilib;

namespace {
// Allocates notes first, first + 1, ... on input channel 0; the results in order.
std::vector<int> allocateNotes(DispatcherMemory& m, uint16_t channels, int algorithm,
                               unsigned first, unsigned n, uint16_t chordTicks = 0)
{
    // Built anew for each call, so the random source starts over. Stolen notes are dropped, which
    // makes this helper fit for tests that look at the returned channels alone.
    SettableResources resources;
    MidiNote stolen;
    std::vector<int> results;
    for (unsigned i = 0; i < n; ++i)
        results.push_back(m.allocateNote(stolen, resources.getRandomSource(), channels, algorithm,
                                         chordTicks, -1, midiNoteKey(first + i, 0), 100));
    return results;
}
} // namespace

TEST(WorkingMemory, EveryLayoutFitsTheBlock)
{
    PipeWorkingMemory memory;
    // The block is viewed as one layout, dirtied, and reset as a whole; reading it again shows
    // that reset cleared this field.
    memory.as<RandomizerMemory>().write = 5;
    memory.reset();
    EXPECT_EQ(memory.as<RandomizerMemory>().write, 0);
    // These layouts fill the block exactly, so a field added to either one needs a matching change
    // of SIZE.
    EXPECT_EQ(sizeof(RandomizerMemory), PipeWorkingMemory::SIZE);
    EXPECT_EQ(sizeof(DispatcherMemory), PipeWorkingMemory::SIZE);
}

TEST(NoteBuffer, FullBufferEvictsTheOldestPair)
{
    uint16_t read = 0, write = 0;
    MidiNoteBuffer::entry_t entries[4] = {};
    MidiNote evicted;
    // Three pairs fit in four entries without loss; the fourth push already has to evict.
    for (unsigned i = 0; i < 3; ++i) {
        MidiNoteBuffer::push(read, write, entries, 4, midiNoteKey(60 + i, 1),
                             midiNoteKey(70 + i, 2), evicted);
        EXPECT_FALSE(midiNoteIsValid(evicted));
    }
    MidiNoteBuffer::push(read, write, entries, 4, midiNoteKey(63, 1), midiNoteKey(73, 2), evicted);
    // What comes back is the second note of the oldest pair, 70, and not the key 60 it was stored
    // under.
    EXPECT_EQ(evicted, midiNoteKey(70, 2));
    MidiNote out;
    std::vector<MidiNote> popped;
    while (MidiNoteBuffer::pop(read, write, entries, 4, out))
        popped.push_back(out);
    EXPECT_EQ(popped,
              (std::vector<MidiNote>{midiNoteKey(71, 2), midiNoteKey(72, 2), midiNoteKey(73, 2)}));
}

TEST(NoteBuffer, FindMovesMatchesToTheReadEnd)
{
    RandomizerMemory m;
    // This layout lives outside a PipeWorkingMemory, so the test clears it itself before the first
    // push.
    std::memset(&m, 0, sizeof m);
    MidiNote evicted;
    m.push(midiNoteKey(60, 0), midiNoteKey(1, 0), evicted);
    m.push(midiNoteKey(61, 0), midiNoteKey(2, 0), evicted);
    m.push(midiNoteKey(62, 3), midiNoteKey(3, 0), evicted);
    m.push(midiNoteKey(62, 3), midiNoteKey(4, 0), evicted);
    // The two matches were pushed last. After find they are popped first and in their own order, 3
    // before 4, while the others stay queued behind them.
    EXPECT_EQ(m.find(midiNoteKey(62, 3)), 2u);
    MidiNote out;
    ASSERT_TRUE(m.pop(out));
    EXPECT_EQ(out, midiNoteKey(3, 0));
    ASSERT_TRUE(m.pop(out));
    EXPECT_EQ(out, midiNoteKey(4, 0));
    // With both matches popped, the two entries left are those stored under channel 0.
    EXPECT_EQ(m.findByChannel(0), 2u);
    ASSERT_TRUE(m.pop(out));
    EXPECT_EQ(out, midiNoteKey(1, 0));
}

TEST(NoteState, ChannelsIterationAndClearing)
{
    MidiNoteState state;
    state.reset();
    state.setNoteVelocity(64, 1, 90);
    state.setNoteVelocity(60, 2, 90);
    state.setNoteVelocity(60, 0, 90);
    state.setNoteVelocity(188, 16, 5); // modulo 128 and 16: note 60, channel 0
    std::vector<std::pair<int, int>> seen;
    for (MidiNoteState::iterator it = state.begin(); it != state.end(); ++it)
        seen.emplace_back(it.getNote(), it.getChannel());
    // The order is by note, then by channel, whatever the order of setting. Note 60 on channel 0
    // was set twice and appears once.
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{60, 0}, {60, 2}, {64, 1}}));
    MidiNoteState::iterator last = state.rbegin();
    EXPECT_EQ(last.getNote(), 64);
    --last;
    // A counter is note * 16 + channel, here 962.
    EXPECT_EQ(last.toCounter(), 60u * 16 + 2);
    // One bit per channel in use: 0, 1 and 2.
    EXPECT_EQ(state.getChannelSummary(), 0x0007);
    EXPECT_EQ(state.getNoteCount(), 3u);
    // One of the three notes sits on channel 0; the 2 returned matches the notes that remain.
    EXPECT_EQ(state.clearChannels(0x0001), 2u);
    EXPECT_EQ(state.getNoteChannels(60), 0x0004);
    unsigned char note, channel;
    // 128 * 16 = 2048 is the first counter past the last note and channel.
    EXPECT_FALSE(MidiNoteState::counterToNoteAndChannel(note, channel, 2048));
}

TEST(BPMMemory, The33rdTapDropsTheOldest)
{
    BPMMemory m;
    std::memset(&m, 0, sizeof m);
    // The taps are times 0, 100, up to 3200. Dropping the one at 0 leaves 100 to 3200, a span of
    // 3100.
    for (unsigned i = 0; i < 33; ++i)
        m.registerTap(static_cast<uint16_t>(100 * i));
    EXPECT_EQ(m.getTapCount(), 32u);
    EXPECT_EQ(m.getTapDurationSum(), 3100);
}

TEST(DispatcherMemory, RoundRobinTakesTheLowestFreeChannelAtOrAboveThePosition)
{
    DispatcherMemory m;
    m.reset();
    SettableResources resources;
    MidiNote stolen;
    // The mask 0x000F offers channels 0 to 3, and the position ends one past the last channel
    // taken.
    EXPECT_EQ(allocateNotes(m, 0x000F, DISPATCHER_ROUND_ROBIN, 60, 4),
              (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(m.getPosition(), 4);
    EXPECT_EQ(m.releaseNote(midiNoteKey(61, 0), DISPATCHER_ROUND_ROBIN), 1);
    // Only channel 1 is free and the position is 4, so the search finds nothing at or above it and
    // starts again from the bottom.
    EXPECT_EQ(m.allocateNote(stolen, resources.getRandomSource(), 0x000F, DISPATCHER_ROUND_ROBIN, 0,
                             -1, midiNoteKey(70, 0), 100),
              1);
    // The result is a channel mask, so bit 1 stands for channel 1.
    EXPECT_EQ(m.findNote(midiNoteKey(70, 0)), 0x0002);
}

TEST(DispatcherMemory, PingPongTurnsAtBothEnds)
{
    DispatcherMemory m;
    m.reset();
    EXPECT_EQ(allocateNotes(m, 0x000F, DISPATCHER_PING_PONG, 60, 4),
              (std::vector<int>{0, 1, 2, 3}));
    // Channel 3 was the upper end, so the next step goes down to 2.
    EXPECT_EQ(m.getPosition(), 2);
    for (unsigned i = 0; i < 4; ++i)
        m.releaseNote(midiNoteKey(60 + i, 0), DISPATCHER_PING_PONG);
    // From 2 the search runs down to 0 and turns there. Channels 1 and 2 are taken by then, so the
    // fourth note lands on 3.
    EXPECT_EQ(allocateNotes(m, 0x000F, DISPATCHER_PING_PONG, 70, 4),
              (std::vector<int>{2, 1, 0, 3}));
}

TEST(DispatcherMemory, NoFreeChannelStealsTheOldestOrUsesTheSurplus)
{
    DispatcherMemory m;
    m.reset();
    SettableResources resources;
    MidiNote stolen;
    // Notes 60 and 62 take both channels of the mask 0x0003, with 60 the older.
    m.allocateNote(stolen, resources.getRandomSource(), 0x0003, DISPATCHER_ROUND_ROBIN, 0, -1,
                   midiNoteKey(60, 0), 1);
    m.allocateNote(stolen, resources.getRandomSource(), 0x0003, DISPATCHER_ROUND_ROBIN, 0, -1,
                   midiNoteKey(62, 0), 1);
    // With 9 as the surplus channel the note goes there and nothing is stolen.
    EXPECT_EQ(m.allocateNote(stolen, resources.getRandomSource(), 0x0003, DISPATCHER_ROUND_ROBIN, 0,
                             9, midiNoteKey(64, 0), 1),
              9);
    EXPECT_FALSE(midiNoteIsValid(stolen));
    // A surplus of -1 means none, so the oldest note gives up its channel 0. Note 64 is now held
    // twice, once on channel 9 and once on 0.
    EXPECT_EQ(m.allocateNote(stolen, resources.getRandomSource(), 0x0003, DISPATCHER_ROUND_ROBIN, 0,
                             -1, midiNoteKey(64, 0), 1),
              0);
    EXPECT_EQ(stolen, midiNoteKey(60, 0));
    // The surplus note is remembered, marked, and never taken over.
    EXPECT_EQ(m.getCount(), 3);
    EXPECT_EQ(m.at(1).outChannel, 9 | DispatcherMemory::SURPLUS);
    // Note 60 has left the list, so 62 comes first and the new entry last.
    EXPECT_EQ(m.at(2).note, 64);
    EXPECT_EQ(m.at(2).outChannel, 0);
}

TEST(DispatcherMemory, ChordAlgorithmCompletesWhenAllChannelsAreTaken)
{
    DispatcherMemory m;
    m.reset();
    // Three channels and three notes: the first two are held back and the third completes the
    // chord, so no channel number is returned by these calls.
    EXPECT_EQ(allocateNotes(m, 0x0007, DISPATCHER_CHORD_ASC, 60, 3, 10),
              (std::vector<int>{DispatcherMemory::NOTHING, DispatcherMemory::NOTHING,
                                DispatcherMemory::CHORD_COMPLETE}));
    EXPECT_EQ(m.getChordTicks(), 0);
    EXPECT_EQ(m.getChordAlgoState(), 2);
    MidiNoteVelocity sorted[16];
    EXPECT_EQ(m.sortNotes(sorted, false), 3u);
    EXPECT_EQ(sorted[0].note & 0x7F, 62);
    // The sorted copy packs the output channel into the bits from 12 up and the note into the low
    // seven.
    EXPECT_EQ(sorted[0].note >> 12, 0); // the highest note takes the lowest channel
    // The list itself keeps the order of arrival, so note 62 is still the third entry.
    EXPECT_EQ(m.at(2).outChannel, 0);
}

TEST(DispatcherMemory, RandomPicksTheNthFreeChannel)
{
    DispatcherMemory m;
    m.reset();
    SettableResources resources;
    resources.randomSource.values = {5};
    MidiNote stolen;
    // Free 0b1010'0110: 5 % 4 = 1, the second free channel.
    EXPECT_EQ(m.allocateNote(stolen, resources.getRandomSource(), 0x00A6, DISPATCHER_RANDOM, 0, -1,
                             midiNoteKey(60, 0), 100),
              2);
    // An empty mask has no lowest bit, so a marker is returned in place of a channel.
    EXPECT_EQ(DispatcherMemory::ffs(0), DispatcherMemory::NO_CHANNEL);
}
