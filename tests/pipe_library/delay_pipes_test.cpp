// Delay and Note Length: echoes and note ends on free time and on the clock,
// the same across the wrap of their 16-bit times, the notes their parameter
// changes end, and their mapped conversions.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

using Stamped = std::vector<TimedEngine::Stamped>;

midi_event_t noteOn(unsigned char note, unsigned char velocity = 100)
{
    return midi_make_event(0, 9, 0x90, note, velocity);
}
midi_event_t noteOff(unsigned char note) { return midi_make_event(0, 8, 0x80, note, 0); }
// What reaches port 1.
unsigned int on1(unsigned char note, unsigned char velocity = 100)
{
    return midi_make_event(1, 9, 0x90, note, velocity).toUint();
}
unsigned int off1(unsigned char note) { return midi_make_event(1, 8, 0x80, note, 0).toUint(); }

// Only the notes: the clocks pass through as well.
Stamped notesOf(const Stamped& events)
{
    Stamped out;
    for (const auto& e : events)
        if (midi_event_t::fromUint(e.event).cin() == 8
            || midi_event_t::fromUint(e.event).cin() == 9)
            out.push_back(e);
    return out;
}

pipe_t freeDelay(unsigned short delay, unsigned char repetitions, unsigned char feedback = 128,
                 signed char shift = 0)
{
    pipe_t p = MidiPipeFactory::createDelay();
    pipeDelaySetSynced(p, false);
    pipeDelaySetDelay(p, delay);
    pipeDelaySetRepetitions(p, repetitions);
    pipeDelaySetFeedback(p, feedback);
    pipeDelaySetPitchShift(p, shift);
    return p;
}

pipe_t infiniteDelay(unsigned short delay, unsigned char repetitions, unsigned char feedback = 128)
{
    pipe_t p = freeDelay(delay, repetitions, feedback);
    pipeDelaySetInfinite(p, true);
    return p;
}

// Plays `note` into `line` for `held` ticks, ten at a time.
void strike(TimedLine& line, unsigned char note, unsigned held)
{
    line.send(noteOn(note));
    line.run(held, 10);
    line.send(noteOff(note));
}

// Byte `byte` (1 note, 2 velocity) of each note-on among `events`.
std::vector<unsigned> ofNoteOns(const std::vector<unsigned int>& events, unsigned byte)
{
    std::vector<unsigned> out;
    for (unsigned int e : events)
        if (midi_event_t::fromUint(e).cin() == 9)
            out.push_back(midi_event_t::fromUint(e).data(byte));
    return out;
}

pipe_t noteLength(unsigned short length, bool synced, bool onRelease = false,
                  unsigned short decay = 1000)
{
    pipe_t p = MidiPipeFactory::createNoteLength();
    pipeNoteLengthSetSynced(p, synced);
    pipeNoteLengthSetLength(p, length);
    pipeNoteLengthSetGate(p, 128);
    pipeNoteLengthSetTrigger(p, onRelease ? 1 : 0);
    pipeNoteLengthSetDecay(p, decay);
    return p;
}

// A note held 125 ticks through a one-second delay, from resource time `start`.
Stamped freeEchoes(unsigned short start)
{
    TimedLine line(freeDelay(3125, 3));
    if (line.load() != 0)
        return {};
    line.resources.now = start;
    line.send(noteOn(60));
    line.run(125, 25);
    line.send(noteOff(60));
    line.run(4 * 3125, 125);
    return line.takeStamped();
}

// The same on the clock: delay 24 clocks, the key held 6, after `before` clocks.
Stamped syncedEchoes(unsigned before)
{
    pipe_t p = MidiPipeFactory::createDelay();
    pipeDelaySetDelay(p, 24);
    pipeDelaySetRepetitions(p, 3);
    pipeDelaySetFeedback(p, 128);
    TimedLine line(p);
    if (line.load() != 0)
        return {};
    line.clocks(before);
    line.take();
    Stamped out;
    const auto clocks = [&](unsigned n, unsigned& at) {
        for (unsigned i = 0; i < n; ++i, ++at) {
            line.clock();
            for (unsigned int e : line.take())
                out.push_back({at, e});
        }
    };
    unsigned at = 0;
    line.send(noteOn(60));
    clocks(6, at);
    line.send(noteOff(60));
    for (unsigned int e : line.take())
        out.push_back({at, e});
    clocks(100, at);
    return notesOf(out);
}

} // namespace

TEST(Delay, EchoesOneSecondApart)
{
    const Stamped expected = {{0, on1(60)},    {125, off1(60)},  {3125, on1(60)}, {3250, off1(60)},
                              {6250, on1(60)}, {6375, off1(60)}, {9375, on1(60)}, {9500, off1(60)}};
    struct Case
    {
        const char* name;
        unsigned short start;
    } cases[] = {{"far from the wrap", 1000}, {"across the wrap", 65535 - 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(freeEchoes(c.start), expected);
    }
}

TEST(Delay, SyncedEchoesFollowTheClockAcrossItsWrap)
{
    const Stamped expected = {{0, on1(60)},  {6, off1(60)},  {23, on1(60)}, {29, off1(60)},
                              {47, on1(60)}, {53, off1(60)}, {71, on1(60)}, {77, off1(60)}};
    EXPECT_EQ(syncedEchoes(0), expected);
    EXPECT_EQ(syncedEchoes(65536 - 40), expected); // the clock counter wraps during the train
}

// Each echo an octave up; the one above note 127 ends the train.
TEST(Delay, PitchShiftEndsTheTrainAbove127)
{
    TimedLine line(freeDelay(100, 5, 128, 12));
    ASSERT_EQ(line.load(), 0);
    strike(line, 100, 10);
    line.run(1000, 10);
    EXPECT_EQ(ofNoteOns(line.take(), 1), (std::vector<unsigned>{100, 112, 124}));
}

// A delay of 0 sends the whole train at once, the velocity scaled by the
// feedback each time; the later note-off is sent for the key.
TEST(Delay, ZeroDelaySendsTheTrainAtOnce)
{
    TimedLine line(freeDelay(0, 2, 64, 12));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    EXPECT_EQ(line.take(), (std::vector<unsigned int>{on1(60), off1(60), on1(72, 50), off1(72),
                                                      on1(84, 25), off1(84)}));
    line.send(noteOff(60));
    EXPECT_EQ(line.take(), std::vector<unsigned int>{off1(60)});
}

// Infinite repetitions loop a recorded note until a stop; a feedback below
// 128 fades the echoes until their velocity reaches 0.
TEST(Delay, InfiniteRepetitionsLoopUntilStopOrSilence)
{
    struct Case
    {
        const char* name;
        unsigned char feedback;
        std::vector<unsigned> velocities; // of the echoes in 1500 ticks
    } cases[] = {
        {"feedback 128", 128, std::vector<unsigned>(15, 100)},
        {"feedback 64", 64, {50, 25, 12, 6, 3, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line(infiniteDelay(100, 3, c.feedback));
        ASSERT_EQ(line.load(), 0);
        strike(line, 60, 10);
        line.take();
        line.run(1500, 10);
        EXPECT_EQ(ofNoteOns(line.take(), 2), c.velocities);
        line.send(midi_make_event(0, 15, 0xFC));
        line.run(500, 10);
        EXPECT_TRUE(ofNoteOns(line.take(), 1).empty());
    }
}

// Without overdub a key played live again mutes its recorded echoes until
// it is released; its note-off ends the live note.
TEST(Delay, LiveReplayMutesTheLoop)
{
    TimedLine line(infiniteDelay(100, 1));
    ASSERT_EQ(line.load(), 0);
    strike(line, 60, 10);
    line.run(240, 10);
    line.set(line.slot, delay_param::OVERDUB, 0);
    line.send(noteOn(60)); // at 250
    line.run(100, 10);
    line.send(noteOff(60)); // at 350
    line.run(200, 10);
    Stamped ons, offs;
    for (const auto& e : line.takeStamped())
        (midi_event_t::fromUint(e.event).cin() == 9 ? ons : offs).push_back(e);
    EXPECT_EQ(ons, (Stamped{{0, on1(60)},
                            {100, on1(60)},
                            {200, on1(60)},
                            {250, on1(60)},
                            {400, on1(60)},
                            {500, on1(60)}}));
    EXPECT_EQ(offs, (Stamped{{10, off1(60)},
                             {110, off1(60)},
                             {210, off1(60)},
                             {350, off1(60)},
                             {410, off1(60)},
                             {510, off1(60)}}));
}

// Delay 100 -> 200 doubles what has passed of a pending entry and its length.
TEST(Delay, NewDelayRetimesPendingEchoes)
{
    TimedLine line(freeDelay(100, 1));
    ASSERT_EQ(line.load(), 0);
    strike(line, 60, 20);
    line.run(30, 10);
    line.set(line.slot, delay_param::DELAY, 200);
    line.run(200, 10);
    EXPECT_EQ(line.takeStamped(),
              (Stamped{{0, on1(60)}, {20, off1(60)}, {150, on1(60)}, {190, off1(60)}}));
}

TEST(Delay, StopAndSyncChangeEndTheSoundingEchoes)
{
    for (bool byStop : {true, false}) {
        SCOPED_TRACE(byStop ? "stop message" : "synced switched");
        TimedLine line(freeDelay(100, 3));
        ASSERT_EQ(line.load(), 0);
        strike(line, 60, 50);
        line.run(60, 10); // the first echo sounds
        ASSERT_EQ(line.take(), (std::vector<unsigned int>{on1(60), off1(60), on1(60)}));
        if (byStop)
            line.send(midi_make_event(0, 15, 0xFC));
        else
            line.set(line.slot, delay_param::SYNCED, 1);
        std::vector<unsigned int> expected{off1(60)};
        if (byStop)
            expected.push_back(midi_make_event(1, 15, 0xFC).toUint());
        EXPECT_EQ(line.take(), expected);
        line.run(1000, 10);
        EXPECT_TRUE(line.take().empty()); // the train is gone
    }
}

// 500 ms at gate 128 ends a note 500 x 128 x 2 / 255 = 501 ms after its
// note-on, however long the key is held, also across the millisecond wrap.
TEST(NoteLength, EndsNotes501MsAfterTheirStart)
{
    struct Case
    {
        const char* name;
        unsigned short start;
        unsigned releaseAt; // 0: held throughout
    } cases[] = {
        {"held", 1000, 0},
        {"released early", 1000, 100},
        {"held across the wrap", 65535 - 200, 0},
        {"released across the wrap", 65535 - 50, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line(noteLength(500, false));
        ASSERT_EQ(line.load(), 0);
        line.resources.nowMs = c.start;
        line.send(noteOn(60));
        if (c.releaseAt != 0) {
            line.milliseconds(c.releaseAt);
            line.send(noteOff(60)); // never passed
            line.milliseconds(700 - c.releaseAt);
        } else {
            line.milliseconds(700);
            line.send(noteOff(60));
        }
        EXPECT_EQ(line.takeStamped(), (Stamped{{0, on1(60)}, {501, off1(60)}}));
    }
}

TEST(NoteLength, SyncedLengthCountsClocksAcrossTheirWrap)
{
    for (unsigned before : {0u, 65536u - 10u}) {
        SCOPED_TRACE(before);
        TimedLine line(noteLength(24, true)); // 24 x 128 x 2 / 255 = 24 clocks
        ASSERT_EQ(line.load(), 0);
        line.clocks(before);
        line.take();
        line.send(noteOn(60));
        unsigned endedAt = 0;
        for (unsigned i = 1; i <= 40 && endedAt == 0; ++i) {
            line.clock();
            for (unsigned int e : line.take())
                if (e == off1(60))
                    endedAt = i;
        }
        EXPECT_EQ(endedAt, 24u);
    }
}

// Played on release: the velocity falls with the time the key was held, over
// the decay; a decay of 0 leaves nothing to play.
TEST(NoteLength, ReleaseVelocityDecays)
{
    struct Case
    {
        const char* name;
        unsigned short decay;
        unsigned heldMs;
        unsigned char velocity; // 0: nothing plays
    } cases[] = {
        {"a quarter of the decay", 1000, 250, 75}, {"at once", 1000, 0, 100},
        {"held over the decay", 1000, 1200, 0},    {"decay 0", 0, 0, 0},
        {"decay 0, held a while", 0, 30, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line(noteLength(500, false, true, c.decay));
        ASSERT_EQ(line.load(), 0);
        line.resources.nowMs = 65535 - 100;
        line.send(noteOn(60));
        line.milliseconds(c.heldMs);
        EXPECT_TRUE(line.take().empty()); // the note-on waits for the release
        line.send(noteOff(60));
        if (c.velocity == 0) {
            EXPECT_TRUE(line.take().empty());
            line.send(noteOff(60)); // the key is no longer known: it passes
            EXPECT_EQ(line.take(), std::vector<unsigned int>{off1(60)});
        } else {
            EXPECT_EQ(line.take(), std::vector<unsigned int>{on1(60, c.velocity)});
            line.milliseconds(600);
            EXPECT_EQ(line.takeStamped(), (Stamped{{c.heldMs + 501, off1(60)}}));
        }
    }
}

TEST(NoteLength, TriggerChangeEndsWhatPlays)
{
    TimedLine line(noteLength(500, false));
    ASSERT_EQ(line.load(), 0);
    line.send(noteOn(60));
    line.send(noteOn(62));
    line.take();
    line.set(line.slot, note_length_param::TRIGGER, 1); // the Output ends what it sent
    EXPECT_EQ(line.take(), (std::vector<unsigned int>{off1(60), off1(62)}));
    line.milliseconds(600);
    EXPECT_TRUE(line.take().empty()); // nothing left to time out
}

TEST(DelayAndNoteLength, MappedChangeConversions)
{
    const pipe_t synced = MidiPipeFactory::createDelay();
    const pipe_t free = freeDelay(781, 4);
    const pipe_t syncedLength = MidiPipeFactory::createNoteLength();
    const pipe_t freeLength = noteLength(250, false);
    expectMappedChanges({
        {"delay in clocks", synced, delay_param::DELAY, 127, 1536},
        {"delay in ticks", free, delay_param::DELAY, 127, 12500},
        {"delay in ticks, lowest", free, delay_param::DELAY, 0, 4},
        {"note length in clocks", synced, delay_param::NOTE_LENGTH, 0, 2},
        {"repetitions", synced, delay_param::REPETITIONS, 64, 64},
        {"repetitions, highest", synced, delay_param::REPETITIONS, 127, 255},
        {"feedback", synced, delay_param::FEEDBACK, 64, 129},
        {"dry/wet", synced, delay_param::DRY_WET, 0, 0},
        {"infinite", synced, delay_param::INFINITE, 64, 1},
        {"fixed length", synced, delay_param::FIXED_LENGTH, 127, 1},
        {"overdub", synced, delay_param::OVERDUB, 63, 0},
        {"pitch shift", synced, delay_param::PITCH_SHIFT, 0, static_cast<unsigned>(-64)},
        {"length in clocks", syncedLength, note_length_param::LENGTH, 127, 1536},
        {"length in ms", freeLength, note_length_param::LENGTH, 127, 4000},
        {"length in ms, lowest", freeLength, note_length_param::LENGTH, 0, 1},
        {"gate", syncedLength, note_length_param::GATE, 127, 255},
        {"trigger", syncedLength, note_length_param::TRIGGER, 100, 1},
        {"synced", syncedLength, note_length_param::SYNCED, 0, 0},
        {"decay", syncedLength, note_length_param::DECAY, 64, 15237},
    });
}
