// Dispatcher, Chance, Randomizer and Sustain: where each note goes, whether it
// sounds, how it varies and how long it is held, run by the engine, with the
// notes their parameter changes end and their mapped conversions.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

using Events = std::vector<unsigned int>;

// Input events enter on port 0, while the expected ones below are built for port 1, so a note that
// passes unchanged still differs in its port. Channels count from 0.
midi_event_t noteOn(unsigned char note, unsigned char velocity = 100, unsigned char channel = 0)
{
    return midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel), note, velocity);
}
midi_event_t noteOff(unsigned char note, unsigned char channel = 0)
{
    return midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel), note, 0);
}
// What reaches port 1.
unsigned int on1(unsigned char note, unsigned char channel = 0, unsigned char velocity = 100)
{
    return midi_make_event(1, 9, static_cast<unsigned char>(0x90 | channel), note, velocity)
        .toUint();
}
// The velocity defaults to 0, like the note-offs these tests send. A test passes another value
// when the pipe ends a note with a velocity of its own.
unsigned int off1(unsigned char note, unsigned char channel = 0, unsigned char velocity = 0)
{
    return midi_make_event(1, 8, static_cast<unsigned char>(0x80 | channel), note, velocity)
        .toUint();
}

// Bit n of channels enables channel n, so 0x000E means channels 1, 2 and 3. A surplus of -1 names
// no surplus channel, and a note that finds every channel busy then takes over the oldest one.
// chordTicks matters to the chord algorithms.
pipe_t dispatcher(unsigned short channels, int algorithm, signed char surplus = -1,
                  unsigned short chordTicks = 10)
{
    pipe_t p = MidiPipeFactory::createDispatcher();
    pipeDispatcherSetChannels(p, channels);
    pipeDispatcherSetAlgorithm(p, algorithm);
    pipeDispatcherSetSurplusChannel(p, surplus);
    pipeDispatcherSetChordTicks(p, chordTicks);
    return p;
}

pipe_t chance(unsigned char percent, bool perChord = false)
{
    pipe_t p = MidiPipeFactory::createChance();
    pipeChanceSetChance(p, percent);
    pipeChanceSetGranularity(p, perChord ? 1 : 0);
    // A test of timed rolls has to set its own period after calling this helper.
    pipeChanceSetPeriod(p, 0); // no timed rolls
    return p;
}

// A draw becomes an offset by subtracting negative: with 2 and 2, a draw of 4 gives +2 and a draw
// of 0 gives -2.
pipe_t randomizer(unsigned type, unsigned char positive, unsigned char negative)
{
    pipe_t p = MidiPipeFactory::createRandomizer();
    pipeRandomizerSetType(p, static_cast<unsigned char>(type));
    pipeRandomizerSetPositive(p, positive);
    pipeRandomizerSetNegative(p, negative);
    // Matters only to the controller type, which varies controller 7 and lets controller 8
    // through.
    pipeRandomizerSetCC(p, 7);
    return p;
}

pipe_t sustain(unsigned mode, bool on)
{
    pipe_t p = MidiPipeFactory::createSustain();
    pipeSustainSetMode(p, static_cast<unsigned char>(mode));
    pipeSustainSetOn(p, on);
    return p;
}

struct Step
{
    midi_event_t in;
    // Exactly what this one event must produce, in order. An empty list means the event is
    // swallowed or held back.
    Events out;
};

// Sends each step's event and compares what reached port 1 after it; the
// first call on a line loads it.
void expectSteps(TimedLine& line, const std::vector<Step>& steps, bool load = true)
{
    if (load) {
        // A failed load leaves this helper only, because ASSERT returns from the function it
        // stands in; the calling test goes on.
        ASSERT_EQ(line.load(), 0);
    }
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        line.send(steps[i].in);
        // Taking also empties the record, so each step is compared with its own output and not
        // with what earlier steps sent.
        EXPECT_EQ(line.take(), steps[i].out);
    }
}

// A pipe on a line of its own, fed `steps`, drawing `random` in turn.
struct StepCase
{
    const char* name;
    pipe_t pipe;
    std::vector<Step> steps;
    // Left out for pipes whose result does not depend on a draw.
    std::vector<unsigned> random = {};
};

void expectStepCases(const std::vector<StepCase>& cases)
{
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each case keeps held notes, allocations and unused draws from reaching
        // the next one.
        TimedLine line(c.pipe);
        line.resources.randomSource.values = c.random;
        expectSteps(line, c.steps);
    }
}

} // namespace

TEST(Dispatcher, SpreadsNotesOverItsChannels)
{
    // The note-offs of the first case come in another order than the notes, so each must find its
    // channel by note number. In the surplus case, pressure for 60 stays on channel 0 although 62
    // went to 5. The chord cases let no tick pass: with three channels enabled, the third note
    // releases the chord, and 64, 67, 60 leave as 60, 64, 67 or reversed. For all notes off, the
    // note-offs come ahead of controller 123 itself.
    expectStepCases({
        {"round robin over channels 1-3",
         dispatcher(0x000E, DISPATCHER_ROUND_ROBIN),
         {{noteOn(60), {on1(60, 1)}},
          {noteOn(62), {on1(62, 2)}},
          {noteOn(64), {on1(64, 3)}},
          {noteOff(62), {off1(62, 2)}},
          {noteOff(60), {off1(60, 1)}},
          {noteOff(64), {off1(64, 3)}}}},
        {"all busy: the oldest note is taken over",
         dispatcher(0x0003, DISPATCHER_ROUND_ROBIN),
         {{noteOn(60), {on1(60, 0)}},
          {noteOn(62), {on1(62, 1)}},
          {noteOn(64), {off1(60, 0), on1(64, 0)}},
          {noteOff(64), {off1(64, 0)}}}},
        {"all busy: the surplus channel",
         dispatcher(0x0001, DISPATCHER_ROUND_ROBIN, 5),
         {{noteOn(60), {on1(60, 0)}},
          {noteOn(62), {on1(62, 5)}},
          {midi_make_event(0, 0x0A, 0xA0, 60, 30),
           {midi_make_event(1, 0x0A, 0xA0, 60, 30).toUint()}},
          {noteOff(62), {off1(62, 5)}}}},
        {"chord in ascending order",
         dispatcher(0x0007, DISPATCHER_CHORD_ASC),
         {{noteOn(64), {}}, {noteOn(67), {}}, {noteOn(60), {on1(60, 0), on1(64, 1), on1(67, 2)}}}},
        {"chord in descending order",
         dispatcher(0x0007, DISPATCHER_CHORD_DESC),
         {{noteOn(64), {}}, {noteOn(67), {}}, {noteOn(60), {on1(67, 0), on1(64, 1), on1(60, 2)}}}},
        {"all notes off ends every allocation",
         dispatcher(0x0003, DISPATCHER_PING_PONG),
         {{noteOn(60), {on1(60, 0)}},
          {noteOn(62), {on1(62, 1)}},
          {midi_make_event(0, 0x0B, 0xB0, 123, 0),
           {off1(60, 0), off1(62, 1), midi_make_event(1, 0x0B, 0xB0, 123, 0).toUint()}}}},
    });
}

// The chord window runs out: what was collected is sent.
TEST(Dispatcher, ChordWindowEndSendsTheChord)
{
    // Three channels but only two notes, so the chord stays incomplete and only the end of the
    // 10-tick window can send it.
    TimedLine line(dispatcher(0x0007, DISPATCHER_CHORD_ASC, -1, 10));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(64));
    line.send(noteOn(60));
    line.run(9, 3);
    EXPECT_TRUE(line.take().empty());
    // The tenth tick closes the window. The notes leave sorted, 60 before 64, although 64 was
    // struck first.
    line.run(1);
    EXPECT_EQ(line.take(), (Events{on1(60, 0), on1(64, 1)}));
}

TEST(Dispatcher, ChannelChangeAndBypassEndTheAllocations)
{
    for (bool bypass : {false, true}) {
        SCOPED_TRACE(bypass ? "bypass" : "channel bit");
        TimedLine line(dispatcher(0x0003, DISPATCHER_ROUND_ROBIN));
        ASSERT_EQ(line.load(), 0);
        line.send(noteOn(60));
        line.send(noteOn(62));
        // Discards the two note-ons, so that the next take shows only what the parameter change
        // sends.
        line.take();
        if (bypass)
            line.set(line.slot, PARAM_BYPASS, 1);
        else
            line.set(line.slot, dispatcher_param::FIRST_CHANNEL + 5, 1);
        // Channel 5 carries neither note, yet changing its bit ends both allocations, just as
        // bypass does.
        EXPECT_EQ(line.take(), (Events{off1(60, 0), off1(62, 1)}));
        line.send(noteOff(60)); // forgotten: passes as it came
        EXPECT_EQ(line.take(), Events{off1(60, 0)});
    }
}

TEST(Chance, DropsNotesAndTheirNoteOffs)
{
    // A note passes when its roll is below the chance: at 50, a roll of 49 passes and 50 drops. At
    // 100 even 99 passes, and at 0 even 0 drops. The note-off of a dropped note is swallowed too,
    // or the receiver would get an end without a start. In the chord case the second value, 0,
    // would let 64 pass if it were rolled separately.
    expectStepCases({
        {"chance 100 passes every note",
         chance(100),
         {{noteOn(60), {on1(60)}}, {noteOff(60), {off1(60)}}},
         {99, 99}},
        {"chance 0 drops the note and its note-off",
         chance(0),
         {{noteOn(60), {}}, {noteOff(60), {}}, {noteOn(62), {}}},
         {0, 0}},
        {"per note: a roll of 49 of 100 passes at 50 %",
         chance(50),
         {{noteOn(60), {on1(60)}}, {noteOn(62), {}}, {noteOff(62), {}}, {noteOff(60), {off1(60)}}},
         {49, 50}},
        {"per chord: the first note's roll holds for the chord",
         chance(50, true),
         {{noteOn(60), {}}, {noteOn(64), {}}, {noteOff(64), {}}},
         {99, 0}},
    });
}

// Notes within 48 ticks share the chord's roll; a later one rolls again.
TEST(Chance, ChordWindowIs48Ticks)
{
    TimedLine line(chance(50, true));
    ASSERT_EQ(line.load(), 0);
    // 99 drops the first chord at 50 %, and 0 passes whichever note rolls next.
    line.resources.randomSource.values = {99, 0};
    line.send(noteOn(60));
    line.run(47);
    line.send(noteOn(64));
    EXPECT_TRUE(line.take().empty());
    // Now 48 ticks after 60 but only one after 64. That 67 rolls anew shows the window runs from
    // the chord's first note and is not extended by later ones.
    line.run(1);
    line.send(noteOn(67));
    EXPECT_EQ(line.take(), Events{on1(67)});
}

// Synced timed rolls: every `period` clocks a roll against the time chance
// decides whether the notes until the next roll are dropped.
TEST(Chance, TimedRollsOnTheClock)
{
    // With a chance of 100 no note is dropped by its own roll, so a missing note must come from
    // the timed one.
    pipe_t p = chance(100);
    pipeChanceSetSyncOn(p, true);
    pipeChanceSetPeriod(p, 2);
    pipeChanceSetTimeChance(p, 50);
    TimedLine line(p);
    ASSERT_EQ(line.load(), 0);
    line.resources.randomSource.values = {10, 90};
    line.send(midi_make_event(0, 15, 0xFA)); // start: roll 10, sounding for 2 clocks
    line.send(noteOn(60));
    line.clocks(2); // the second clock rolls 90: dropping
    line.send(noteOn(62));
    line.send(noteOff(62));
    // Sent while notes are being dropped, but 60 sounded, so its note-off must still get through
    // or the note would hang.
    line.send(noteOff(60));
    // Keeps note-offs (8) and note-ons (9) only, so that the start and clock messages do not enter
    // the comparison.
    Events notes;
    for (unsigned int e : line.take())
        if (midi_event_t::fromUint(e).cin() == 8 || midi_event_t::fromUint(e).cin() == 9)
            notes.push_back(e);
    EXPECT_EQ(notes, (Events{on1(60), off1(60)}));
}

// A new period empties the register: the note-off of a dropped note passes.
TEST(Chance, PeriodChangeForgetsDroppedNotes)
{
    // No draws are set, since a chance of 0 drops the note whatever the roll.
    TimedLine line(chance(0));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    line.set(line.slot, chance_param::PERIOD, 5);
    line.send(noteOff(60));
    EXPECT_EQ(line.take(), Events{off1(60)});
}

TEST(Randomizer, VariesNotesAndUndoesIt)
{
    const unsigned int pressure62 = midi_make_event(1, 0x0A, 0xA0, 62, 20).toUint();
    // Traced: semitones 2/2 with draw 4 give +2, so 60 becomes 62, and pressure and note-off
    // follow it; the second note-off passes as 60, the pair being forgotten. Octaves 1/1 with draw
    // 0 give -1, so 60 - 12 = 48. Velocity 100 + 40 stops at 127, and controller value 100 - 127
    // stops at 0. For cents, offset 9 makes the centred bend 8192 + 9 (bytes 9, 64), and the
    // incoming 1000 becomes 1009, which is 7 * 128 + 0x71.
    expectStepCases({
        {"semitones 0/0: unchanged, remembered",
         randomizer(RANDOMIZER_PITCH_SEMITONES, 0, 0),
         {{noteOn(60), {on1(60)}}, {noteOff(60), {off1(60)}}},
         {7}},
        {"semitones: the note-off follows the moved note",
         randomizer(RANDOMIZER_PITCH_SEMITONES, 2, 2),
         {{noteOn(60), {on1(62)}},
          {midi_make_event(0, 0x0A, 0xA0, 60, 20), {pressure62}},
          {noteOff(60), {off1(62)}},
          {noteOff(60), {off1(60)}}},
         {4}},
        {"octaves by the steps per octave",
         randomizer(RANDOMIZER_PITCH_OCTAVES, 1, 1),
         {{noteOn(60), {on1(48)}}, {noteOff(60), {off1(48)}}},
         {0}},
        {"velocity, limited to 127",
         randomizer(RANDOMIZER_VELOCITY, 40, 0),
         {{noteOn(60), {on1(60, 0, 127)}}},
         {40}},
        {"controller value of the chosen controller only",
         randomizer(RANDOMIZER_CC_VALUE, 0, 127),
         {{midi_make_event(0, 0x0B, 0xB0, 7, 100), {midi_make_event(1, 0x0B, 0xB0, 7, 0).toUint()}},
          {midi_make_event(0, 0x0B, 0xB0, 8, 100),
           {midi_make_event(1, 0x0B, 0xB0, 8, 100).toUint()}}},
         {0}},
        {"cents: a bend before the note, added to incoming bends",
         randomizer(RANDOMIZER_PITCH_CENTS, 1, 0),
         {{noteOn(60), {midi_make_event(1, 0x0E, 0xE0, 9, 64).toUint(), on1(60)}},
          {midi_make_event(0, 0x0E, 0xE0, 0x68, 7), // 1000
           {midi_make_event(1, 0x0E, 0xE0, 0x71, 7).toUint()}}},
         {95 + 40}}, // offset 40 - 31 = 9
    });
}

TEST(Randomizer, TypeChangeAndBypassUndoTheCurrentType)
{
    {
        SCOPED_TRACE("semitones to octaves: the moved notes end");
        TimedLine line(randomizer(RANDOMIZER_PITCH_SEMITONES, 2, 0));
        ASSERT_EQ(line.load(), 0);
        // With negative at 0 the draws are the offsets themselves: 60 + 2 = 62 and 64 + 1 = 65.
        line.resources.randomSource.values = {2, 1};
        line.send(noteOn(60));
        line.send(noteOn(64));
        ASSERT_EQ(line.take(), (Events{on1(62), on1(65)}));
        line.set(line.slot, randomizer_param::TYPE, RANDOMIZER_PITCH_OCTAVES);
        // The note-offs must name the pitches that were sent, not the keys 60 and 64, so they have
        // to be built from the memory of the old type.
        EXPECT_EQ(line.take(), (Events{off1(62), off1(65)}));
    }
    {
        SCOPED_TRACE("cents, bypassed: the incoming bend comes back");
        TimedLine line(randomizer(RANDOMIZER_PITCH_CENTS, 1, 0));
        ASSERT_EQ(line.load(), 0);
        line.resources.randomSource.values = {40};
        // Channel 3 shows that the bend is undone on the channel where the note was played.
        line.send(noteOn(60, 100, 3));
        line.take();
        line.set(line.slot, PARAM_BYPASS, 1);
        // Bytes 0 and 64 are the centre, 8192: no bend came in on this channel, so there is none
        // other to restore.
        EXPECT_EQ(line.take(), Events{midi_make_event(1, 0x0E, 0xE3, 0, 64).toUint()});
    }
}

// The 69th remembered pair evicts the oldest, which ends with velocity 0x77.
TEST(Randomizer, FullMemoryEndsTheOldestNote)
{
    // With 0/0 the only possible offset is 0, so pitches stay readable, while the notes still take
    // up memory.
    TimedLine line(randomizer(RANDOMIZER_PITCH_SEMITONES, 0, 0));
    ASSERT_EQ(line.load(), 0);
    // Notes 0 to 67 fill all 68 places, with note 0 the oldest.
    for (unsigned char n = 0; n < 68; ++n)
        line.send(noteOn(n));
    line.take();
    line.send(noteOn(100));
    // The evicted note ends before the new one sounds. The unusual velocity tells this note-off
    // from one that was played.
    EXPECT_EQ(line.take(), (Events{off1(0, 0, 0x77), on1(100)}));
}

TEST(Sustain, HoldsNotesByMode)
{
    // In the second case the held 60 is ended before it sounds again, so note-ons and note-offs
    // stay paired. In chord mode 64 joins 60 because that key is still down; 67 comes after both
    // keys are up, so it starts a new chord and ends the two held notes in the order they were
    // played.
    expectStepCases({
        {"pedal: the note-off waits",
         sustain(SUSTAIN_ALL, true),
         {{noteOn(60), {on1(60)}}, {noteOff(60), {}}}},
        {"striking a held note again ends it first",
         sustain(SUSTAIN_ALL, true),
         {{noteOn(60), {on1(60)}}, {noteOff(60), {}}, {noteOn(60), {off1(60), on1(60)}}}},
        {"chord: a new chord ends the held one",
         sustain(SUSTAIN_CHORD, true),
         {{noteOn(60), {on1(60)}},
          {noteOn(64), {on1(64)}},
          {noteOff(60), {}},
          {noteOff(64), {}},
          {noteOn(67), {off1(60), off1(64), on1(67)}}}},
        {"sustain off: notes end on their note-off",
         sustain(SUSTAIN_ALL, false),
         {{noteOn(60), {on1(60)}}, {noteOff(60), {off1(60)}}}},
    });
}

TEST(Sustain, SwitchingOffOrBypassReleasesHeldNotes)
{
    {
        SCOPED_TRACE("pedal off");
        TimedLine line(sustain(SUSTAIN_ALL, true));
        // Leaves one note of each kind: 60 is released but held by the pipe, 62 is still under the
        // finger.
        expectSteps(line, {{noteOn(60), {on1(60)}}, {noteOff(60), {}}, {noteOn(62), {on1(62)}}});
        line.set(line.slot, sustain_param::ON, 2); // only 0 and 1 switch
        EXPECT_TRUE(line.take().empty());
        line.set(line.slot, sustain_param::ON, 0);
        EXPECT_EQ(line.take(), Events{off1(60)}); // 62 is still down
        line.send(noteOff(62));
        EXPECT_EQ(line.take(), Events{off1(62)});
    }
    {
        SCOPED_TRACE("bypass");
        TimedLine line(sustain(SUSTAIN_CHORD, true));
        expectSteps(line, {{noteOn(60), {on1(60)}}, {noteOff(60), {}}});
        line.set(line.slot, PARAM_BYPASS, 1);
        EXPECT_EQ(line.take(), Events{off1(60)});
    }
}

// Sostenuto holds only the keys that were down when it went on.
TEST(Sustain, SostenutoHoldsTheKeysDownAtSwitchOn)
{
    // Starts switched off, so that 60 can be down before the switch-on picks its keys.
    TimedLine line(sustain(SUSTAIN_SOSTENUTO, false));
    expectSteps(line, {{noteOn(60), {on1(60)}}});
    line.set(line.slot, sustain_param::ON, 1);
    // The line is already loaded and has 60 down, so it must not be loaded again. 64 is struck
    // after the switch-on and ends on its own note-off.
    expectSteps(line, {{noteOff(60), {}}, {noteOn(64), {on1(64)}}, {noteOff(64), {off1(64)}}},
                false);
    line.set(line.slot, sustain_param::ON, 0);
    EXPECT_EQ(line.take(), Events{off1(60)});
}

TEST(NoteChoicePipes, MappedChangeConversions)
{
    // Relies on a new pipe having sync on; only the free one below has it changed. The factory is
    // used directly because the chance helper would set the period to 0.
    const pipe_t syncedChance = MidiPipeFactory::createChance();
    pipe_t freeChance = MidiPipeFactory::createChance();
    pipeChanceSetSyncOn(freeChance, false);
    // Each row gives a parameter, a mapped value from 0 to 127 and the parameter value it must
    // become. 127 has to reach the top of the range and 0 its lowest value, which is 4 for the
    // chord window and 1 for the synced period. Percentages do not round down: 64 gives 51, though
    // 64 * 100 / 127 is 50.4, and 1 gives 1. The free period is not linear: 64 gives 15872, about
    // 62500 * (64 / 127) squared, where a straight line would give about 31500.
    expectMappedChanges({
        {"dispatcher channel", dispatcher(0x0001, 0), dispatcher_param::FIRST_CHANNEL + 4, 64, 1},
        {"dispatcher algorithm", dispatcher(0x0001, 0), dispatcher_param::ALGORITHM, 127, 5},
        {"dispatcher surplus, highest", dispatcher(0x0001, 0), dispatcher_param::SURPLUS_CHANNEL,
         127, 15},
        {"dispatcher surplus", dispatcher(0x0001, 0), dispatcher_param::SURPLUS_CHANNEL, 60, 7},
        {"dispatcher chord window, highest", dispatcher(0x0001, 0), dispatcher_param::CHORD_TICKS,
         127, 3125},
        {"dispatcher chord window, lowest", dispatcher(0x0001, 0), dispatcher_param::CHORD_TICKS, 0,
         4},
        {"chance granularity", syncedChance, chance_param::GRANULARITY, 64, 1},
        {"chance", syncedChance, chance_param::CHANCE, 64, 51},
        {"timed chance", syncedChance, chance_param::TIME_CHANCE, 1, 1},
        {"synced period in clocks", syncedChance, chance_param::PERIOD, 127, 6144},
        {"synced period, lowest", syncedChance, chance_param::PERIOD, 0, 1},
        {"free period in ticks", freeChance, chance_param::PERIOD, 127, 62500},
        {"free period, middle", freeChance, chance_param::PERIOD, 64, 15872},
        {"chance by velocity", syncedChance, chance_param::VELOCITY_CHANCE, 100, 1},
        {"randomizer type", MidiPipeFactory::createRandomizer(), randomizer_param::TYPE, 127, 4},
        {"randomizer positive", MidiPipeFactory::createRandomizer(), randomizer_param::POSITIVE,
         100, 100},
        {"randomizer steps", MidiPipeFactory::createRandomizer(),
         randomizer_param::STEPS_PER_OCTAVE, 127, 16},
        {"sustain on", sustain(0, false), sustain_param::ON, 64, 1},
        {"sustain mode, highest", sustain(0, false), sustain_param::MODE, 127, 3},
        {"sustain mode", sustain(0, false), sustain_param::MODE, 40, 1},
    });
}
