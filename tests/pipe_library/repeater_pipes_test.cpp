// Note Repeater and Arpeggiator: steps on the incoming clock, swing, note
// lengths, every arpeggio order, octave runs, and the notes their parameter
// changes stop.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace midilib;

namespace {

// Events enter on port 0, while the expected output in these tests is built for port 1.
midi_event_t noteOn(unsigned char note, unsigned char velocity = 100, unsigned char channel = 0)
{
    return midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel), note, velocity);
}
midi_event_t noteOff(unsigned char note, unsigned char channel = 0)
{
    return midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel), note, 0);
}

// Note names of what played: "C" 60, "D" 62, "E" 64, "G" 67, a "'" per octave up.
std::string names(const std::vector<unsigned int>& events)
{
    // Only note-ons with a velocity above 0 are named, so note-offs can stay in the list that is
    // passed in. A note other than C, D, E or G shows as "?" and makes the comparison fail
    // visibly.
    std::string out;
    for (unsigned int packet : events) {
        const midi_event_t e = midi_event_t::fromUint(packet);
        if (e.cin() != 9 || e.data(2) == 0)
            continue;
        const int note = e.data(1);
        const char* name = "?";
        // Adding 120 keeps the left side from going negative for notes below 60, where % would
        // give a negative result: 52 gives 112 % 12 = 4, an E. Such notes get no mark for their
        // lower octave.
        switch ((note - 60 + 120) % 12) {
        case 0: name = "C"; break;
        case 2: name = "D"; break;
        case 4: name = "E"; break;
        case 7: name = "G"; break;
        default: break;
        }
        if (!out.empty())
            out += ' ';
        out += name;
        for (int o = (note - 60) / 12; o > 0; --o)
            out += '\'';
    }
    return out;
}

// Builds an Arpeggiator whose steps coincide with clocks, so that a test asking for n clocks gets
// n steps and can compare the order alone.
pipe_t arpeggiator(unsigned type, int range = 0, unsigned repetitions = 1)
{
    pipe_t p = MidiPipeFactory::createArpeggiator();
    pipeNoteRepeaterSetTimeDivision(p, 1); // a step on every clock
    pipeArpeggiatorSetType(p, static_cast<unsigned char>(type));
    pipeArpeggiatorSetOctaveRange(p, static_cast<signed char>(range));
    pipeArpeggiatorSetRepetitions(p, static_cast<unsigned char>(repetitions));
    return p;
}

// Holds `notes`, runs `steps` clocks and names what played; `random` is what
// the pipe draws in turn.
std::string arpeggio(const pipe_t& p, std::initializer_list<unsigned char> notes, unsigned steps,
                     std::vector<unsigned> random = {})
{
    // Failures come back as text in place of the note names, so the caller's comparison fails and
    // prints the reason. The random values must be set before the first clock, since steps draw
    // from them. The output is emptied before the clocks run, which also proves that the held
    // notes are swallowed and not passed on.
    TimedLine line(p);
    if (line.load() != 0)
        return "does not verify";
    line.resources.randomSource.values = std::move(random);
    for (unsigned char n : notes)
        line.send(noteOn(n));
    if (!line.take().empty())
        return "note-ons passed";
    line.clocks(steps);
    return names(line.take());
}

// Counts by the packet's code 9 alone and, unlike names(), does not look at the velocity.
unsigned noteOns(const std::vector<unsigned int>& events)
{
    unsigned n = 0;
    for (unsigned int e : events)
        n += midi_event_t::fromUint(e).cin() == 9;
    return n;
}

} // namespace

TEST(Arpeggiator, EveryOrderPlaysItsSequence)
{
    // Three and four held notes are both used because some orders differ only in how they treat
    // the notes between the ends.
    const std::initializer_list<unsigned char> ceg = {60, 64, 67}, cdeg = {60, 62, 64, 67};
    // Most rows run past one full cycle, so that the turn or the wrap is checked too. With n
    // notes, up and down repeats after 2n - 2 steps because the ends play once: 4 for C E G, 6 for
    // C D E G. The inclusive orders play each end twice and repeat after 2n steps. Low up and down
    // alternates the lowest note with a run over the others: for C D E G that run is D E G E,
    // giving 8 steps. With a range of 1, the entirely up then down order treats both octaves as
    // one run of 6 notes and repeats after 10.
    struct Case
    {
        const char* name;
        pipe_t pipe;
        std::initializer_list<unsigned char> held;
        unsigned steps;
        const char* played;
    } cases[] = {
        {"0 up", arpeggiator(ARP_UP), ceg, 6, "C E G C E G"},
        {"1 down", arpeggiator(ARP_DOWN), ceg, 6, "G E C G E C"},
        {"2 up and down", arpeggiator(ARP_UP_AND_DOWN), ceg, 8, "C E G E C E G E"},
        {"2 up and down, four notes", arpeggiator(ARP_UP_AND_DOWN), cdeg, 12,
         "C D E G E D C D E G E D"},
        {"3 down and up", arpeggiator(ARP_DOWN_AND_UP), ceg, 8, "G E C E G E C E"},
        {"4 up and down inclusive", arpeggiator(ARP_UP_AND_DOWN_INCL), ceg, 12,
         "C E G G E C C E G G E C"},
        {"4 inclusive, four notes", arpeggiator(ARP_UP_AND_DOWN_INCL), cdeg, 8, "C D E G G E D C"},
        {"5 down and up inclusive", arpeggiator(ARP_DOWN_AND_UP_INCL), ceg, 12,
         "G E C C E G G E C C E G"},
        {"6 low up", arpeggiator(ARP_LOW_UP), ceg, 8, "C E C G C E C G"},
        {"6 low up, four notes", arpeggiator(ARP_LOW_UP), cdeg, 6, "C D C E C G"},
        {"7 low up and down", arpeggiator(ARP_LOW_UP_AND_DOWN), cdeg, 12,
         "C D C E C G C E C D C E"},
        {"7 low up and down, three notes", arpeggiator(ARP_LOW_UP_AND_DOWN), ceg, 4, "C E C G"},
        {"8 high up", arpeggiator(ARP_HIGH_UP), ceg, 8, "C G E G C G E G"},
        {"9 high up and down", arpeggiator(ARP_HIGH_UP_AND_DOWN), cdeg, 8, "C G D G E G D G"},
        {"9 high up and down, three notes", arpeggiator(ARP_HIGH_UP_AND_DOWN), ceg, 4, "C G E G"},
        {"12 entirely up then down", arpeggiator(ARP_ENTIRELY_UP_THEN_DOWN, 1), ceg, 16,
         "C E G C' E' G' E' C' G E C E G C' E' G'"},
        {"13 entirely down then up", arpeggiator(ARP_ENTIRELY_DOWN_THEN_UP, 1), ceg, 16,
         "G E C G' E' C' E' G' C E G E C G' E' C'"},
        {"up over an octave range of 1", arpeggiator(ARP_UP, 1), ceg, 9, "C E G C' E' G' C E G"},
        {"down over an octave range of 2", arpeggiator(ARP_DOWN, 2), ceg, 9,
         "G E C G' E' C' G'' E'' C''"},
        {"repetitions 2", arpeggiator(ARP_UP, 0, 2), ceg, 6, "C C E E G G"},
        {"a single note", arpeggiator(ARP_UP_AND_DOWN), {64}, 3, "E E E"},
        {"2 over two notes turns at each end once",
         arpeggiator(ARP_UP_AND_DOWN),
         {60, 64},
         5,
         "C E C E C"},
        {"3 over two notes", arpeggiator(ARP_DOWN_AND_UP), {60, 64}, 5, "E C E C E"},
        {"4 over two notes plays each end twice",
         arpeggiator(ARP_UP_AND_DOWN_INCL),
         {60, 64},
         8,
         "C E E C C E E C"},
    };
    // Each row goes through arpeggio(), which builds its own line, so no run position carries over
    // from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(arpeggio(c.pipe, c.held, c.steps), c.played);
    }
}

// Above note 127 nothing plays, yet the run moves on to the next note.
TEST(Arpeggiator, ShiftedNoteAbove127IsSkipped)
{
    // The run is 110, 120, 122 and 132. The fourth of the six clocks falls on 132 and stays
    // silent, so only five notes are expected; a run that stuck or skipped ahead would change the
    // last two.
    TimedLine line(arpeggiator(ARP_UP, 1));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(110));
    line.send(noteOn(120));
    line.clocks(6);
    std::vector<unsigned> played;
    for (unsigned int e : line.take())
        if (midi_event_t::fromUint(e).cin() == 9)
            played.push_back(midi_event_t::fromUint(e).data(1));
    EXPECT_EQ(played, (std::vector<unsigned>{110, 120, 122, 110, 120}));
}

TEST(Arpeggiator, ChordsAndRandomPlayHeldNotes)
{
    // A chord step sounds all the held notes together, so two steps give four names, the second
    // pair an octave higher.
    EXPECT_EQ(arpeggio(arpeggiator(ARP_CHORDS, 1), {60, 64}, 2), "C E C' E'");
    // Draw pairs (entry, octave): (1, 1) E', (0, 0) C, (3 % 2, 0) E.
    EXPECT_EQ(arpeggio(arpeggiator(ARP_RANDOM, 1), {60, 64}, 3, {1, 1, 0, 0, 3, 0}), "E' C E");
}

TEST(Arpeggiator, ReleasingTheCurrentNoteEndsItAtOnce)
{
    // The division of 6 leaves the first note sounding after a single clock. No clock runs after
    // that, so a note-off in the output can come only from the release and not from a step or an
    // elapsed note length.
    pipe_t p = arpeggiator(ARP_UP);
    pipeNoteRepeaterSetTimeDivision(p, 6);
    TimedLine line(p);
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    line.send(noteOn(64));
    line.clock();
    ASSERT_EQ(names(line.take()), "C");
    line.send(noteOff(64)); // not what plays: nothing
    EXPECT_TRUE(line.take().empty());
    line.send(noteOff(60));
    // The note-off carries the note that sounds, on the output port, and nothing else is sent with
    // it.
    EXPECT_EQ(line.take(), std::vector<unsigned int>{midi_make_event(1, 8, 0x80, 60, 0).toUint()});
}

TEST(NoteRepeater, StepsOnTheClockAndQuantizedEnds)
{
    pipe_t p = MidiPipeFactory::createNoteRepeater();
    pipeNoteRepeaterSetTimeDivision(p, 24);
    TimedLine line(p); // quantized note length 12 by default
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60, 90));
    EXPECT_TRUE(line.take().empty()); // the note-on itself is not passed
    std::vector<std::string> at;
    // The output is taken after each clock so that every event can be labelled with the clock that
    // caused it. Steps fall on multiples of 24 and each note ends 12 clocks later. The loop stops
    // at clock 49, before the end of the third note would be due at 60.
    for (unsigned clock = 0; clock < 50; ++clock) {
        line.clock();
        for (unsigned int packet : line.take()) {
            const midi_event_t e = midi_event_t::fromUint(packet);
            if (e.cin() == 8 || e.cin() == 9)
                at.push_back(std::to_string(clock) + (e.cin() == 9 ? " on" : " off"));
        }
    }
    EXPECT_EQ(at, (std::vector<std::string>{"0 on", "12 off", "24 on", "36 off", "48 on"}));
}

// With swing 160 the odd step waits half the ticks measured since the even one.
TEST(NoteRepeater, SwingDelaysTheOddStep)
{
    pipe_t p = MidiPipeFactory::createNoteRepeater();
    pipeNoteRepeaterSetTimeDivision(p, 4);
    pipeNoteRepeaterSetSwing(p, 160);
    TimedLine line(p);
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60, 90));
    std::vector<unsigned> onTicks;
    // Time has to run between the clocks, because the delayed step is placed by ticks. A division
    // of 4 puts steps on clocks 0, 4 and 8, which are ticks 0, 200 and 400. The step at 200 is
    // held back by half of those 200 ticks and plays at 300, while the one at 400 is not shifted.
    for (unsigned clock = 0; clock < 9; ++clock) {
        line.clock();
        line.run(50, 10);
    }
    for (const auto& e : line.takeStamped())
        if (midi_event_t::fromUint(e.event).cin() == 9)
            onTicks.push_back(e.tick);
    // Clocks 50 ticks apart: even steps at 0 and 400, the odd one 200 + 100.
    EXPECT_EQ(onTicks, (std::vector<unsigned>{0, 300, 400}));
}

// A time division of 0 has no multiples but the start of the 1536-clock cycle.
TEST(NoteRepeater, TimeDivisionZeroStepsOncePerCycle)
{
    pipe_t p = MidiPipeFactory::createNoteRepeater();
    pipeNoteRepeaterSetTimeDivision(p, 0);
    TimedLine line(p);
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    // Two whole cycles hold two starts, at clocks 0 and 1536, so exactly two notes play.
    line.clocks(1536 * 2);
    EXPECT_EQ(noteOns(line.take()), 2u);
    // A song position counts units of six MIDI clocks, so 5 moves the position to clock 30. The
    // 1506 clocks that follow cover positions 30 to 1535 and must stay silent.
    line.send(midi_make_event(0, 3, 0xF2, 5, 0)); // song position 5: 30 modulo nothing
    line.clocks(1536 - 30);
    EXPECT_EQ(noteOns(line.take()), 0u);
    line.clock(); // back at 0
    EXPECT_EQ(noteOns(line.take()), 1u);
}

TEST(Arpeggiator, ParameterChangesStopWhatPlays)
{
    // One line is kept through the whole test, and the two notes stay held throughout, so each
    // stage starts from the state the previous one left. Each change is followed by a take()
    // before the next clock, which shows that the note ends at once and not at the next step.
    TimedLine line(arpeggiator(ARP_UP, 2));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    line.send(noteOn(64));
    line.clocks(3); // C E C': offset 1
    ASSERT_EQ(names(line.take()), "C E C'");

    // A range of 0 pulls the offset back: the sounding C' ends.
    line.set(line.slot, arpeggiator_param::OCTAVE_RANGE, 8);
    // The value 8 stands for a range of 0. The note-off must name 72, the shifted note that was
    // sent, and not the held 60.
    EXPECT_EQ(line.take(), std::vector<unsigned int>{midi_make_event(1, 8, 0x80, 72, 0).toUint()});
    // The run keeps its place when the range shrinks: C was the last entry played, so E follows,
    // now without an octave shift.
    line.clock();
    EXPECT_EQ(names(line.take()), "E");

    // A new type first ends everything the Output sent.
    line.set(line.slot, arpeggiator_param::TYPE, ARP_DOWN);
    EXPECT_EQ(line.take(), std::vector<unsigned int>{midi_make_event(1, 8, 0x80, 64, 0).toUint()});

    // Bypass stops the note and forgets the run: the next step starts afresh.
    line.clock();
    // The type change keeps the held notes, so the downward order can go on without new note-ons.
    ASSERT_EQ(names(line.take()), "C");
    line.set(line.slot, PARAM_BYPASS, 1);
    EXPECT_EQ(line.take(), std::vector<unsigned int>{midi_make_event(1, 8, 0x80, 60, 0).toUint()});
    line.set(line.slot, PARAM_BYPASS, 0);
    line.clock();
    // The held notes survive the bypass as well, and a downward run begins with the highest of
    // them, 64.
    EXPECT_EQ(names(line.take()), "E");
}

TEST(NoteRepeater, MappedChangeConversions)
{
    // With snapping off, the note length is converted to ticks instead of through the table of
    // clock lengths, so the same input of 127 gives 12500 here and 1536 for the default pipe.
    pipe_t free = MidiPipeFactory::createArpeggiator();
    pipeNoteRepeaterSetSnapped(free, false);
    // Each row gives a pipe, one of its parameters, the incoming controller value and the
    // parameter value it must become. The ends 0 and 127 check that the scale reaches the limits
    // of the parameter: 127 gives type 13 and 16 repetitions. Octave range is signed, so its
    // lowest value is cast to match the unsigned column.
    expectMappedChanges({
        {"time division, lowest", MidiPipeFactory::createNoteRepeater(),
         note_repeater_param::TIME_DIVISION, 0, 2},
        {"time division, middle", MidiPipeFactory::createNoteRepeater(),
         note_repeater_param::TIME_DIVISION, 64, 36},
        {"time division, highest", MidiPipeFactory::createNoteRepeater(),
         note_repeater_param::TIME_DIVISION, 127, 1536},
        {"quantized length by the table", MidiPipeFactory::createNoteRepeater(),
         note_repeater_param::NOTE_LENGTH, 127, 1536},
        {"free length in ticks", free, note_repeater_param::NOTE_LENGTH, 127, 12500},
        {"free length, lowest", free, note_repeater_param::NOTE_LENGTH, 1, 4},
        {"quantize off", MidiPipeFactory::createNoteRepeater(), note_repeater_param::QUANTIZED, 10,
         0},
        {"swing", MidiPipeFactory::createNoteRepeater(), note_repeater_param::SWING, 127, 255},
        {"accent", MidiPipeFactory::createNoteRepeater(), note_repeater_param::ACCENT, 127, 255},
        {"type", MidiPipeFactory::createArpeggiator(), arpeggiator_param::TYPE, 127, 13},
        {"octave range -7", MidiPipeFactory::createArpeggiator(), arpeggiator_param::OCTAVE_RANGE,
         0, static_cast<unsigned>(-7)},
        {"octave range 7", MidiPipeFactory::createArpeggiator(), arpeggiator_param::OCTAVE_RANGE,
         127, 7},
        {"repetitions", MidiPipeFactory::createArpeggiator(), arpeggiator_param::REPETITIONS, 127,
         16},
        {"retrigger octave", MidiPipeFactory::createArpeggiator(), arpeggiator_param::FLAG_BIT_1, 0,
         0},
        {"steps per octave", MidiPipeFactory::createArpeggiator(),
         arpeggiator_param::STEPS_PER_OCTAVE, 40, 6},
    });
}

// Flag bit 0 always reads 1: a low value clears it and reports a change, a
// high one changes nothing.
TEST(Arpeggiator, MappedFlagBitZeroComparesWithItsReading)
{
    // The change is judged against what the parameter reads, not against the stored bit. A value
    // of 100 asks for 1, which equals the reading, so nothing is reported.
    MappedPipe mapped(MidiPipeFactory::createArpeggiator());
    EXPECT_FALSE(mapped.change(arpeggiator_param::FLAG_BIT_0, 100));
    EXPECT_TRUE(mapped.change(arpeggiator_param::FLAG_BIT_0, 10));
    // The stored flags are read directly, because the parameter's own reading would not show that
    // the bit was cleared.
    EXPECT_EQ(pipeArpeggiatorGetFlags(mapped.copy) & 1, 0);
    EXPECT_TRUE(mapped.change(arpeggiator_param::FLAG_BIT_0, 10)); // still reads 1
}
