// Reduced cases of presets that left notes sounding, sent data bytes of 0x80
// or more, or stopped verifying: each row is one pipeline (a head, the pipes
// under test, Output 1), a short script of events, parameter changes and
// time, and ends with nothing sounding at the port, every data byte below
// 0x80 and the store verifying after every change.

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/sounding_notes.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using midilib::midi_make_event;
using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Scripts are lists of these steps, which run() plays in order on a pipeline it builds for one
// row, and `kind` decides how a, b and c are read. An Event carries its packet packed in `a`, a
// Set names a pipe by its place in the row, and a Check uses none of them and leaves them 0. The
// small builders below make the steps and the pipe records, and the table in ReducedCases puts
// them together. Output is taken in batches and followed by one SoundingNotes, so a strike and its
// release may fall into different batches.
struct Step
{
    enum Kind { Event, Set, Check } kind;
    unsigned a = 0, b = 0, c = 0; // event packet | pipe, index, value
};

// `channel` must be 0-15, since it is or-ed into the status byte: 16 would silently land on
// channel 0. Velocity 0 is allowed and gives the other form of a release, which the Transform rows
// use as on(0, 60, 0).
Step on(unsigned channel, unsigned note, unsigned velocity = 100)
{
    return {Step::Event,
            midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel),
                            static_cast<unsigned char>(note), static_cast<unsigned char>(velocity))
                .toUint()};
}
// `velocity` is the release velocity; it matters to pipes that test data 2. A channel of 16 would
// turn the status 0x80 into 0x90, so the range 0-15 has to be kept here as well.
Step off(unsigned channel, unsigned note, unsigned velocity = 0)
{
    return {Step::Event,
            midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel),
                            static_cast<unsigned char>(note), static_cast<unsigned char>(velocity))
                .toUint()};
}
// cc(channel, 123, 0) is the standard All Notes Off message, the request many rows send in place
// of a key's own release.
Step cc(unsigned channel, unsigned number, unsigned value)
{
    return {Step::Event,
            midi_make_event(0, 11, static_cast<unsigned char>(0xB0 | channel),
                            static_cast<unsigned char>(number), static_cast<unsigned char>(value))
                .toUint()};
}
// Clock and Stop are one-byte system messages without a channel. run() sends no clock of its own
// while the script plays, so a row that needs a step of a clocked pipe has to list each clock.
Step midiClock() { return {Step::Event, midi_make_event(0, 15, 0xF8).toUint()}; }
Step stop() { return {Step::Event, midi_make_event(0, 15, 0xFC).toUint()}; }
// Pipe `k` of the row (0 = its head) gets parameter `index` = `value`.
Step set(unsigned k, unsigned index, unsigned value) { return {Step::Set, k, index, value}; }
// Nothing sounds at this point of the script, before any more time runs.
Step silent() { return {Step::Check}; }

// An aggregate filled by position, so the order of the members is part of the table's format.
// `check` and `joined` come last with defaults and can be left off; a row that needs `joined` but
// no check writes {} in between.
struct Case
{
    const char* name;
    // Must hold at least the head, because run() calls front() on it. The closing Output 1 is not
    // listed: run() adds it and gives it no number, so a script cannot address it.
    std::vector<pipe_t> pipes; // the head first (an Input of port 0 or a source)
    std::vector<Step> script;
    // Extra check on the engine after the script (may be empty).
    std::function<void(TimedEngine&, const std::vector<unsigned char>&)> check = {};
    // When not empty, `pipes` end at an Output to virtual port 8 and these
    // follow an Input of port 8 to Output 1; `set` counts that Output, the
    // Input and these after `pipes`.
    std::vector<pipe_t> joined = {};
};

// Builds the row's pipeline, loads it, plays the script, lets time run out and then looks at what
// left the port. The order is fixed: records are patched before load(), and the row's own check
// comes last. A failed load returns from this function only, so the remaining rows still run.
void run(const Case& c)
{
    SCOPED_TRACE(c.name);
    TimedEngine engine;
    std::vector<unsigned char> slots;
    const pipe_t& head = c.pipes.front();
    // An Input is added by its port number, while a source begins a pipeline itself and is
    // inserted as a new pipe. Both ways give the store position of the head, from which the rest
    // is chained.
    unsigned char first = head.getType() == midilib::PIPE_INPUT
                              ? engine.builder.addInput(midilib::pipeInputGetSource(head))
                              : engine.builder.insertNewPipe(0, head);
    // slots[k] is the store position of the row's pipe k. Positions are handed out by the builder,
    // so each one is recorded in the order of the row; a missed push_back would shift the pipe
    // numbers of the Set steps after it.
    slots.push_back(first);
    auto at = engine.builder.at(first);
    for (size_t i = 1; i < c.pipes.size(); ++i) {
        at = at.addPipe(c.pipes[i]);
        slots.push_back(at.position());
    }
    // Kept parallel to `slots`: records[i] is what the row wants at slots[i]. The joined branch
    // must therefore push to both lists for each pipe it adds, or the byte copy further down would
    // write a record into the wrong pipe.
    std::vector<pipe_t> records = c.pipes;
    if (c.joined.empty()) {
        at.addOutput(1);
    } else {
        // The Output to port 8 and the Input of port 8 take the next two numbers. With an Input
        // and a Channel Remap in `pipes` (0 and 1), the Output is 2, the Input 3 and the first
        // joined pipe 4, which is why those rows lift the pedal with set(4, ...) and move the
        // Output with set(2, ...).
        slots.push_back(at.addOutput(8).position());
        records.push_back(MidiPipeFactory::createOutput(8));
        // Starts the second pipeline; from here on `at` no longer points into the first one, so
        // the joined pipes and Output 1 follow this Input.
        at = engine.builder.at(engine.builder.addInput(8));
        slots.push_back(at.position());
        records.push_back(MidiPipeFactory::createInput(8));
        for (const pipe_t& p : c.joined) {
            at = at.addPipe(p);
            slots.push_back(at.position());
            records.push_back(p);
        }
        at.addOutput(1);
    }
    // Pipes come with their exact records (the builder normalises roles).
    for (size_t i = 1; i < records.size(); ++i)
        for (unsigned b = 0; b < 10; ++b)
            if (!records[i].hasNextPipelinePointer() && records[i].getType() != midilib::PIPE_INPUT
                && records[i].getType() != midilib::PIPE_OUTPUT)
                engine.store.pipes[slots[i]].data[b] = records[i].data[b];
    // Loading waits until the loop above has written the exact bytes, so that the engine starts
    // from them. That loop leaves alone the head, Inputs, Outputs and records with a next-pipeline
    // pointer, which keep what the builder wrote, links included.
    ASSERT_EQ(engine.load(), 0);

    // One tracker for the whole run: it has to remember a note struck in an earlier batch until
    // its release arrives in a later one.
    SoundingNotes sounding;
    for (const Step& s : c.script) {
        switch (s.kind) {
        case Step::Event: engine.send(midilib::midi_event_t::fromUint(s.a)); break;
        case Step::Set:
            // The script's pipe number is translated to a store position here; at() throws on a
            // number the row does not have. The store is verified after each change, not just at
            // the end, so the message names the setting that broke it.
            engine.set(slots.at(s.a), s.b, s.c);
            EXPECT_EQ(engine.pipeline.verify(), 0) << "after setting " << s.b << " = " << s.c;
            break;
        // Looks at once, before the clocks and time of the final loop can end a note late. In the
        // chord row the length is 24 clocks but one clock and a Stop are sent, so a chord note
        // waiting for its length would still be sounding here and be caught.
        case Step::Check:
            sounding.follow(engine.take());
            EXPECT_TRUE(sounding.notes.empty()) << "sounding:" << sounding.describe();
            break;
        }
    }
    // Time enough for every delay and note length, with clocks; in its
    // second half nothing starts to play any more.
    for (unsigned i = 0; i < 400; ++i) {
        engine.run(250, 250);
        engine.clock();
        // After 200 of the 400 rounds the output so far is taken, echoes and running lengths
        // included. What take() gives after the loop then comes from the last 200 rounds alone.
        if (i == 199)
            sounding.follow(engine.take());
    }
    const std::vector<unsigned int> late = engine.take();
    // Counted apart from the sounding notes because a pipe that kept a released key may go on
    // striking and ending notes in turn. Such a run can happen to be silent at the moment of the
    // last look.
    const size_t lateNoteOns =
        static_cast<size_t>(std::count_if(late.begin(), late.end(), [](unsigned int e) {
            // In the packed event the lowest nibble is the code index and the top byte is data 2:
            // a strike at velocity 100 has 9 and 0x64 there. A top byte of 0 is a release in
            // note-on form and is not counted.
            return (e & 0x0F) == 9 && (e >> 24) != 0;
        }));
    EXPECT_EQ(lateNoteOns, 0u) << "notes still play after every key is up";
    // The late batch may still hold releases of notes struck in the first half, so it has to be
    // followed before the two checks below.
    sounding.follow(late);
    EXPECT_TRUE(sounding.notes.empty()) << "still sounding:" << sounding.describe();
    EXPECT_TRUE(sounding.faults.empty()) << (sounding.faults.empty() ? "" : sounding.faults[0]);
    // Runs after the whole script and the final loop, so it sees the total output and the store as
    // the last Set left it. An empty function tests false and is skipped.
    if (c.check)
        c.check(engine, slots);
}

// Port 0, to match the port that on(), off() and cc() put into their events.
pipe_t input() { return MidiPipeFactory::createInput(0); }
// A record with its bytes 0-3 as a file or the hub may bring them.
pipe_t withBytes(pipe_t p, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3)
{
    // The bytes go straight into the record without the field setters, and run() later copies them
    // into the store as they are. In the rows velocityKind() is applied to the result, so the raw
    // bytes cannot overwrite the kind it sets.
    p.data[0] = b0;
    p.data[1] = b1;
    p.data[2] = b2;
    p.data[3] = b3;
    return p;
}
// One channel (0) to allocate, surplus notes to channel 5.
pipe_t dispatcherWithSurplus()
{
    pipe_t p = MidiPipeFactory::createDispatcher();
    // The mask has bit 0 set alone, so one channel is there to allocate. With keys 60 and 62 both
    // down, the first takes channel 0 and the second finds none free and goes to channel 5, which
    // gives the rows a sounding surplus note.
    midilib::pipeDispatcherSetChannels(p, 0x0001);
    midilib::pipeDispatcherSetAlgorithm(p, midilib::DISPATCHER_ROUND_ROBIN);
    midilib::pipeDispatcherSetSurplusChannel(p, 5);
    return p;
}
// A Note Range Filter passing (or dropping) the listed range bytes.
pipe_t noteRangeFilter(bool dropping, unsigned char count, unsigned char b0, unsigned char b1)
{
    pipe_t p = MidiPipeFactory::createFilterRangeNote();
    midilib::pipeFilterRangeSetDropping(p, dropping);
    // Range bytes after the first two are 0, and `count` says how many are in use. The rows start
    // with 0x80 | 48 and 72 and a count of 2, which lets note 60 through, then change the second
    // byte to 50 or the count to 0 while 60 sounds.
    unsigned char ranges[9] = {b0, b1};
    midilib::pipeFilterRangeSetRanges(p, ranges);
    midilib::pipeFilterRangeSetRangesCount(p, count);
    return p;
}
// A Transform replacing `what` by `into` (data 1 from argument 1 = 70,
// data 2 the event's) when data 2 lies in low..high.
pipe_t transform(unsigned what, unsigned into, unsigned char low, unsigned char high)
{
    pipe_t p = MidiPipeFactory::createTransform();
    midilib::pipeTransformSetWhat(p, static_cast<unsigned char>(what));
    midilib::pipeTransformSetInto(p, static_cast<unsigned char>(into));
    midilib::pipeTransformSetMode(p, midilib::TRANSFORM_REPLACE);
    midilib::pipeTransformSetArg1(p, 70);
    // The range decides whether an event is transformed at all. With 0..60, a strike at velocity
    // 100 stays a note, but its release at velocity 0 lies inside the range; tested on its own it
    // would become a controller and the note would never end.
    const unsigned char range[2] = {low, high};
    midilib::pipeTransformSetWorkWithData2Range(p, range);
    return p;
}
// Keeps each note-on and strikes note 70 beside it on channel 0.
pipe_t transformBesideOnChannel0()
{
    // Starts from the replacing Transform and overrides its mode, so the original strike stays.
    // on(4, 60) then sounds 60 on channel 4 and 70 on channel 0, and a notes-off request for
    // channel 4 does not name the channel of the added note.
    pipe_t p = transform(midilib::TRANSFORM_NOTE_ON, midilib::TRANSFORM_NOTE_ON, 0, 127);
    midilib::pipeTransformSetMode(p, midilib::TRANSFORM_INSERT_AFTER);
    midilib::pipeTransformSetChannelSource(p, midilib::TRANSFORM_SOURCE_CHANNEL_ARG);
    midilib::pipeTransformSetChannelArg(p, 0);
    return p;
}
// Note-ons (or `what`) into note 70 with velocity 100.
pipe_t transformIntoStrikes(unsigned what = midilib::TRANSFORM_NOTE_ON)
{
    pipe_t p = transform(what, midilib::TRANSFORM_NOTE_ON, 0, 127);
    // Taking the velocity from argument 2 gives these rows their force. If it came from the event,
    // a velocity-0 release turned into a note-on would keep velocity 0 and sound nothing, and a
    // wrongly transformed release would go unnoticed.
    midilib::pipeTransformSetValueSource2(p, midilib::TRANSFORM_SOURCE_ARG2);
    midilib::pipeTransformSetArg2(p, 100);
    return p;
}
// Chords on every clock, held for quantized lengths of 24 clocks.
pipe_t arpeggiatorChords()
{
    pipe_t p = MidiPipeFactory::createArpeggiator();
    midilib::pipeArpeggiatorSetType(p, midilib::ARP_CHORDS);
    // Uses the Note Repeater's setters on an Arpeggiator record. Division 1 makes a single clock
    // enough to sound the chord, while the length of 24 lasts well beyond the one clock the row
    // sends.
    midilib::pipeNoteRepeaterSetTimeDivision(p, 1);
    midilib::pipeNoteRepeaterSetSnapped(p, true);
    midilib::pipeNoteRepeaterSetLength(p, 24);
    return p;
}
// An Arpeggiator of `type` stepping on every clock.
pipe_t arpeggiatorEveryClock(unsigned type)
{
    pipe_t p = MidiPipeFactory::createArpeggiator();
    midilib::pipeArpeggiatorSetType(p, static_cast<unsigned char>(type));
    // With division 1 each midiClock() in a script is one step of the run, so a row can place the
    // run on a chosen key and release that key just before its turn.
    midilib::pipeNoteRepeaterSetTimeDivision(p, 1);
    return p;
}
// A Scale Remap on C: every semitone to itself, C# to `sharp`.
pipe_t scaleRemap(unsigned char sharp)
{
    // `sharp` = 1 leaves all notes as they are. `sharp` = 0 folds C# onto C, so keys 60 and 61
    // both produce note 60; the two retrigger rows switch between these maps while both keys are
    // held.
    const unsigned char map[12] = {0, sharp, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    return MidiPipeFactory::createScaleRemap(0, map);
}
// How many events of `status` for `note` came out (a velocity-0 note-on counts as a note-off).
size_t count(TimedEngine& e, unsigned char status, unsigned char note)
{
    // Counts over the whole run, including events that run() has already taken. Ports and channels
    // are not compared, and a `status` other than 0x90 or 0x80 counts nothing, so a channel must
    // not be or-ed in.
    size_t n = 0;
    for (const TimedEngine::Stamped& s : e.output()) {
        const midilib::midi_event_t ev = midilib::midi_event_t::fromUint(s.event);
        const bool on = ev.cin() == 9 && ev.data(2) != 0;
        const bool off = ev.cin() == 8 || (ev.cin() == 9 && ev.data(2) == 0);
        if (ev.data(1) == note && ((status == 0x90 && on) || (status == 0x80 && off)))
            ++n;
    }
    return n;
}
// Plays each note on its release, for a free length of 1000 ms.
pipe_t noteLengthOnRelease()
{
    pipe_t p = MidiPipeFactory::createNoteLength();
    // Unsynced, so the length is in milliseconds and needs no clock. The note starts at the
    // release and lasts 1000 ms, so it is still playing when the row sends CC 123 right after
    // off().
    midilib::pipeNoteLengthSetSynced(p, false);
    midilib::pipeNoteLengthSetLength(p, 1000);
    midilib::pipeNoteLengthSetTrigger(p, midilib::NOTE_LENGTH_TRIGGER_NOTE_OFF);
    return p;
}
// Ends each note 100 ms after its note-on (free time).
pipe_t noteLengthFree()
{
    pipe_t p = MidiPipeFactory::createNoteLength();
    // The overflow test moves its millisecond clock on by 500, well past these 100 ms, so that the
    // lengths of all its held notes run out together.
    midilib::pipeNoteLengthSetSynced(p, false);
    midilib::pipeNoteLengthSetLength(p, 100);
    return p;
}
pipe_t velocityKind(pipe_t p)
{
    // Makes note velocity the value that the Limiter or Rescale works on, so the out-of-range
    // bytes of the row reach data 2 of the notes.
    midilib::pipeRescaleLimiterSetKind(p, midilib::RESCALE_NOTE_VELOCITY);
    midilib::pipeRescaleLimiterSetAny(p, true);
    return p;
}

} // namespace

TEST(NoStuckNotes, ReducedCases)
{
    using namespace midilib;
    // Most rows strike a key, make a change that could lose track of it, and only then release it.
    // Setting PARAM_BYPASS to 0 is what the names call switching a pipe on. In the Channel Filter
    // rows a set bit drops its channel: 0x0001 drops channel 0 and lets channel 1 through.
    const std::vector<Case> cases = {
        {"CC RPN source: value controller indices leave the sort order and link alone",
         {MidiPipeFactory::createCCNRPN(false, false)},
         {set(0, cc_param::VALUE_MSB_CC, 200), set(0, cc_param::VALUE_LSB_CC, 5),
          set(0, cc_param::VALUE_MSB_CC_ENABLED, 0), set(0, cc_param::VALUE_LSB_CC_ENABLED, 0)},
         [](TimedEngine& e, const std::vector<unsigned char>& slots) {
             // The row asks for controller 200, above the highest controller number 127, and then
             // switches both value controllers off. Reading the parameter back must give 0, and
             // the record's second byte must not have taken the 200.
             const pipe_t& p = e.store.pipes[slots[0]];
             EXPECT_EQ(e.builder.getPipeParam(slots[0],
                                              static_cast<ParamIndex>(cc_param::VALUE_MSB_CC),
                                              nullptr, nullptr),
                       0u);
             EXPECT_NE(p.data[1], 200); // the sort order is kept
         }},
        {"CC NRPN source: a value controller index of 1 does not link the source to itself",
         {MidiPipeFactory::createCCNRPN(true, false)},
         {set(0, cc_param::VALUE_LSB_CC, 1)}},
        {"Limiter: a minimum of 200 from a file still sends a velocity of at most 127",
         {input(), velocityKind(withBytes(MidiPipeFactory::createLimiter(), 200, 255, 0, 0))},
         {on(0, 60, 100), off(0, 60)}},
        {"Rescale: an output range up to 255 from a file still sends data bytes below 128",
         {input(), velocityKind(withBytes(MidiPipeFactory::createRescale(), 0, 127, 130, 255))},
         {on(0, 60, 1), on(0, 62, 127), off(0, 60), off(0, 62)}},
        {"Channel Filter: switched on, it ends the notes of the channels it drops",
         {input(), MidiPipeFactory::createFilterChannels(0x0001)},
         {set(1, PARAM_BYPASS, 1), on(0, 60), set(1, PARAM_BYPASS, 0), off(0, 60)}},
        {"Channel Filter: the internal all-notes-off of a bypassed Input passes it",
         {input(), MidiPipeFactory::createFilterChannels(0x0001)},
         {on(1, 60), set(0, PARAM_BYPASS, 1), off(1, 60)}},
        {"Channel Remap: a new output channel ends the notes on the old one",
         {input(), MidiPipeFactory::createChannelRemap(0, 0, 5, 5)},
         {on(0, 60), set(1, channel_remap_param::OUTPUT_LOW, 6),
          set(1, channel_remap_param::OUTPUT_HIGH, 6), off(0, 60)}},
        {"Channel Remap: input equal to output still drops the other channels once switched on",
         {input(), MidiPipeFactory::createChannelRemap(0, 3, 0, 3)},
         {set(1, PARAM_BYPASS, 1), on(15, 48), on(2, 50), set(1, PARAM_BYPASS, 0), off(15, 48),
          off(2, 50)},
         [](TimedEngine& e, const std::vector<unsigned char>&) {
             // Key 50 on channel 2 stays within the passed channels 0-3, so its one note-off is
             // the player's own. If switching the pipe on had ended it too, the count would be 2.
             EXPECT_EQ(count(e, 0x80, 50), 1u); // the channel it passes is left to its key
         }},
        {"Sustain: after CC 123 a new strike of the key is no re-strike",
         {input(), MidiPipeFactory::createSustain()},
         {set(1, sustain_param::ON, 1), on(0, 60), cc(0, 123, 0), on(0, 60), off(0, 60),
          set(1, sustain_param::ON, 0)}},
        {"Sustain: after the internal all-notes-off a new strike of the key is no re-strike",
         {input(), MidiPipeFactory::createSustain()},
         {set(1, sustain_param::ON, 1), on(0, 60), set(0, PARAM_BYPASS, 1), set(0, PARAM_BYPASS, 0),
          on(0, 60), off(0, 60), set(1, sustain_param::ON, 0)}},
        {"Dispatcher: a bypass ends the notes it sent to the surplus channel",
         {input(), dispatcherWithSurplus()},
         {on(0, 60), on(0, 62), set(1, PARAM_BYPASS, 1), off(0, 60), off(0, 62)}},
        {"Dispatcher: a new surplus channel ends the notes on the old one",
         {input(), dispatcherWithSurplus()},
         {on(0, 60), on(0, 62), set(1, dispatcher_param::SURPLUS_CHANNEL, 6), off(0, 60),
          off(0, 62)}},
        {"Sustain: two input channels merged onto one key, then the Input bypassed",
         {input(), MidiPipeFactory::createChannelRemap(4, 5, 5, 5),
          MidiPipeFactory::createSustain()},
         {set(2, sustain_param::ON, 1), on(4, 49), on(5, 49), set(0, PARAM_BYPASS, 1), off(4, 49),
          off(5, 49), set(2, sustain_param::ON, 0)}},
        {"Sustain: merged keys let go apart, then the Input bypassed",
         {input(), MidiPipeFactory::createChannelRemap(4, 5, 5, 5),
          MidiPipeFactory::createSustain()},
         {set(2, sustain_param::ON, 1), on(4, 49), on(5, 49), off(4, 49), set(0, PARAM_BYPASS, 1),
          off(5, 49), set(2, sustain_param::ON, 0)}},
        {"Sustain: merged keys, the Input bypassed with the pedal up",
         {input(), MidiPipeFactory::createChannelRemap(4, 5, 5, 5),
          MidiPipeFactory::createSustain()},
         {on(4, 49), set(2, sustain_param::ON, 1), on(5, 49), off(5, 49), set(0, PARAM_BYPASS, 1),
          set(2, sustain_param::ON, 0), off(4, 49)}},
        {"Sustain behind a virtual port: two input channels merged onto one key, then the "
         "Input bypassed",
         {input(), MidiPipeFactory::createChannelRemap(0, 15, 5, 5)},
         {set(4, sustain_param::ON, 1), on(1, 49), on(2, 49), set(0, PARAM_BYPASS, 1), off(1, 49),
          off(2, 49), set(4, sustain_param::ON, 0)},
         {},
         {MidiPipeFactory::createSustain()}},
        {"Sustain behind a virtual port: merged keys let go apart, then the Input bypassed",
         {input(), MidiPipeFactory::createChannelRemap(0, 15, 5, 5)},
         {set(4, sustain_param::ON, 1), on(1, 49), on(2, 49), off(1, 49), set(0, PARAM_BYPASS, 1),
          off(2, 49), set(4, sustain_param::ON, 0)},
         {},
         {MidiPipeFactory::createSustain()}},
        {"Sustain behind a virtual port: merged keys, the Input bypassed with the pedal up",
         {input(), MidiPipeFactory::createChannelRemap(0, 15, 5, 5)},
         {on(1, 49), set(4, sustain_param::ON, 1), on(2, 49), off(2, 49), set(0, PARAM_BYPASS, 1),
          set(4, sustain_param::ON, 0), off(1, 49)},
         {},
         {MidiPipeFactory::createSustain()}},
        {"Sustain behind a virtual port: merged keys, then the Output to it moved to port 0",
         {input(), MidiPipeFactory::createChannelRemap(0, 15, 5, 5)},
         {set(4, sustain_param::ON, 1), on(1, 49), on(2, 49), set(2, output_param::DESTINATION, 0),
          off(1, 49), off(2, 49), set(4, sustain_param::ON, 0)},
         {},
         {MidiPipeFactory::createSustain()}},
        {"Sustain behind a virtual port: merged keys, then the Output to it bypassed",
         {input(), MidiPipeFactory::createChannelRemap(0, 15, 5, 5)},
         {set(4, sustain_param::ON, 1), on(1, 49), on(2, 49), set(2, PARAM_BYPASS, 1), off(1, 49),
          off(2, 49), set(4, sustain_param::ON, 0)},
         {},
         {MidiPipeFactory::createSustain()}},
        {"Dispatcher: a key struck while bypassed ends on its own channel, not the surplus one",
         {input(), MidiPipeFactory::createDispatcher()},
         {set(1, dispatcher_param::SURPLUS_CHANNEL, 15), set(1, PARAM_BYPASS, 1), on(4, 58),
          set(1, PARAM_BYPASS, 0), off(4, 58)}},
        {"Dispatcher: CC 123 ends the notes on the surplus channel too",
         {input(), dispatcherWithSurplus()},
         {on(0, 60), on(0, 62), cc(0, 123, 0)}},
        {"Note Range Filter: a new range byte drops a sounding note and ends it",
         {input(), noteRangeFilter(false, 2, 0x80 | 48, 72)},
         {on(0, 60), set(1, range_filter_param::FIRST_RANGE_BYTE + 1, 50), off(0, 60)}},
        {"Note Range Filter: a count of 0 passes nothing and ends what sounds",
         {input(), noteRangeFilter(false, 2, 0x80 | 48, 72)},
         {on(0, 60), set(1, range_filter_param::RANGE_COUNT, 0), off(0, 60)}},
        {"Filter: dropping note-ons and note-offs from now on ends the notes that passed",
         {input(), MidiPipeFactory::createFilterType(0)},
         {on(0, 60), set(1, filter_param::FIRST_BIT + MIDI_CLASS_NOTE_ON, 1),
          set(1, filter_param::FIRST_BIT + MIDI_CLASS_NOTE_OFF, 1), off(0, 60)}},
        {"Filter: switched on while it drops notes, it ends the notes that passed",
         {input(),
          MidiPipeFactory::createFilterType(1u << MIDI_CLASS_NOTE_ON | 1u << MIDI_CLASS_NOTE_OFF)},
         {set(1, PARAM_BYPASS, 1), on(0, 60), set(1, PARAM_BYPASS, 0), off(0, 60)}},
        {"Transform: a note-off is not tested on its own release velocity",
         {input(), transform(TRANSFORM_NOTE_ON_AND_OFF, TRANSFORM_CONTROL_CHANGE, 0, 60)},
         {on(0, 60, 100), off(0, 60, 0)}},
        {"Transform: a velocity-0 note-on ends its note, it is no note-on to transform",
         {input(), transform(TRANSFORM_NOTE_ON, TRANSFORM_CONTROL_CHANGE, 0, 0)},
         {on(0, 60, 100), on(0, 60, 0)}},
        {"Transform: CC 123 on the key's channel ends the note struck on another channel",
         {input(), transformBesideOnChannel0()},
         {on(4, 60), cc(4, 123, 0), off(4, 60)}},
        {"Transform: a bypass change upstream ends the note struck on another channel",
         {input(), MidiPipeFactory::createNoteToDegree(), transformBesideOnChannel0()},
         {set(1, PARAM_BYPASS, 1), on(4, 60), set(1, PARAM_BYPASS, 0), off(4, 60)}},
        {"Transform: a notes-off request ends no note another channel's key still holds",
         {input(), transformBesideOnChannel0()},
         {on(4, 60), on(5, 61), cc(4, 123, 0), off(5, 61)},
         [](TimedEngine& e, const std::vector<unsigned char>&) {
             // Keys 60 on channel 4 and 61 on channel 5 both hold note 70 on channel 0. An end at
             // the CC 123 and another at the release of key 61 would make 2.
             EXPECT_EQ(count(e, 0x80, 70), 1u);
         }},
        {"Transform: the velocity-0 release of a key struck while the Input was bypassed "
         "strikes nothing",
         {input(), transformIntoStrikes()},
         {set(0, PARAM_BYPASS, 1), on(4, 60), set(0, PARAM_BYPASS, 0), on(4, 60, 0)}},
        {"Transform: notes into note-ons, the note-off of a key struck while the Input was "
         "bypassed strikes nothing",
         {input(), transformIntoStrikes(TRANSFORM_NOTE_ON_AND_OFF)},
         {set(0, PARAM_BYPASS, 1), on(4, 60), set(0, PARAM_BYPASS, 0), off(4, 60)}},
        {"Transform: the note a note-on became ends with the key",
         {input(), transform(TRANSFORM_NOTE_ON, TRANSFORM_NOTE_ON, 0, 127)},
         {on(0, 60, 100), off(0, 60)}},
        {"Note Repeater: the internal notes-off of a Transpose change ends the held note",
         {input(), MidiPipeFactory::createTranspose(0), MidiPipeFactory::createNoteRepeater()},
         {on(0, 60), midiClock(), midiClock(), set(1, transpose_param::SEMITONES, 2), off(0, 60)}},
        {"Arpeggiator: the internal notes-off of a Transpose change ends the held note",
         {input(), MidiPipeFactory::createTranspose(0), MidiPipeFactory::createArpeggiator()},
         {on(0, 60), on(0, 64), midiClock(), midiClock(), set(1, transpose_param::SEMITONES, 3),
          off(0, 60), off(0, 64)}},
        {"Arpeggiator: CC 123 clears the held keys",
         {input(), MidiPipeFactory::createArpeggiator()},
         {on(0, 60), midiClock(), cc(0, 123, 0)}},
        {"Arpeggiator: a key struck while bypassed is not taken up, its note-off passes",
         {input(), MidiPipeFactory::createArpeggiator()},
         {set(1, PARAM_BYPASS, 1), on(0, 60), set(1, PARAM_BYPASS, 0), off(0, 60)}},
        {"Arpeggiator chords: a chord note ends with its key while no clock runs",
         {input(), arpeggiatorChords()},
         {on(0, 60), on(0, 64), midiClock(), stop(), off(0, 60), off(0, 64), silent()}},
        {"Arpeggiator low up: the position's key released before its turn plays nothing",
         {input(), arpeggiatorEveryClock(ARP_LOW_UP)},
         {on(0, 60), on(0, 64), on(0, 67), midiClock(), off(0, 64), midiClock(), off(0, 60),
          off(0, 67)}},
        {"Arpeggiator high up: the position's key released before its turn plays nothing",
         {input(), arpeggiatorEveryClock(ARP_HIGH_UP)},
         {on(0, 60), on(0, 64), on(0, 67), midiClock(), midiClock(), off(0, 64), midiClock(),
          off(0, 60), off(0, 67)}},
        {"Arpeggiator: a new type does not play the released key the old run stood on",
         {input(), arpeggiatorEveryClock(ARP_UP)},
         {on(0, 60), on(0, 64), on(0, 67), midiClock(), midiClock(), off(0, 64),
          set(1, arpeggiator_param::TYPE, ARP_HIGH_UP), midiClock(), off(0, 60), off(0, 67)}},
        {"Scale Remap: a retrigger strikes no output that already sounds",
         {input(), scaleRemap(1)},
         {on(0, 60), on(0, 61), set(1, note_lookup_param::FIRST_MAP_ENTRY + 1, 0), off(0, 61),
          off(0, 60)},
         [](TimedEngine& e, const std::vector<unsigned char>&) {
             // The new map sends the held key 61 to note 60, which key 60 already sounds. Striking
             // it again would make 2 note-ons.
             EXPECT_EQ(count(e, 0x90, 60), 1u);
         }},
        {"Scale Remap: a retrigger ends no output another held key still produces",
         {input(), scaleRemap(0)},
         {on(0, 60), on(0, 61), set(1, note_lookup_param::FIRST_MAP_ENTRY + 1, 1), off(0, 61),
          off(0, 60)},
         [](TimedEngine& e, const std::vector<unsigned char>&) {
             // The keys share note 60 until the new map moves key 61 to its own note. Key 60 still
             // holds the old one, so it ends once, at off(0, 60); an end at the change as well
             // would make 2.
             EXPECT_EQ(count(e, 0x80, 60), 1u);
         }},
        {"Transpose: a CC 123 a later pipe drops still ends the notes it forgets",
         {input(), MidiPipeFactory::createTranspose(2),
          MidiPipeFactory::createCCRemap(0, 102, 0, 102)},
         {on(0, 60), cc(0, 123, 0), set(1, transpose_param::SEMITONES, 5), off(0, 60)}},
        {"Note Length: a CC 123 a later pipe drops still ends the note it plays",
         {input(), noteLengthOnRelease(), MidiPipeFactory::createCCRemap(0, 102, 0, 102)},
         {on(0, 60), off(0, 60), cc(0, 123, 0)}},
    };
    // Each row gets a new engine inside run(), so rows share no state and their order does not
    // matter.
    for (const Case& c : cases)
        run(c);
}

// Results lost to a full ring are counted over the whole call, also those of
// a parameter change or a tick step: a caller that sees 0 knows nothing was lost.
TEST(NoStuckNotes, OverflowCountCoversTheWholeCall)
{
    using namespace midilib;
    struct Row
    {
        const char* name;
        pipe_t pipe;
        // Gets the engine and the store position of the pipe under test, and must cause its five
        // results within one engine call, since the count is read straight afterwards.
        std::function<void(TestEngine&, unsigned char)> lose; // loses two results
    } rows[] = {
        {"parameter change", MidiPipeFactory::createTranspose(0),
         [](TestEngine& e, unsigned char pipe) {
             e.setParam(pipe, transpose_param::SEMITONES, 3); // five internal notes-off
         }},
        {"tick step", noteLengthFree(),
         [](TestEngine& e, unsigned char) {
             // The clock is 16 bits wide and the sum is cast back, so it wraps at 65536 instead of
             // growing. It has to move before ticks(), which is what lets the pipe notice that the
             // notes are due.
             e.resources.nowMs = static_cast<unsigned short>(e.resources.nowMs + 500);
             e.ticks(3); // five notes time out
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TestEngine engine(32, 4); // room for three results
        MidiPipelineBuilder builder;
        MidiPipelineBuilder::initializeNew(builder, &engine.store.store);
        // `middle` is kept as its own variable because adding the Output does not move it: its
        // position is still that of the pipe under test when lose() needs it.
        const auto middle = builder.at(builder.addInput(0)).addPipe(row.pipe);
        middle.addOutput(1);
        ASSERT_EQ(engine.load(), 0);
        // The same key on five channels makes five separate notes. Each is sent in its own call
        // with one result, which fits the ring, so nothing is lost yet.
        for (unsigned char channel = 0; channel < 5; ++channel)
            engine.process(
                midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel), 60, 100));
        // Makes sure that the losses counted below come from lose() alone and not from the
        // strikes.
        ASSERT_EQ(engine.pipeline.getOverflowCount(), 0);
        row.lose(engine, middle.position());
        // Five results meet room for three, and 5 - 3 = 2 are lost. A count started afresh for
        // each result or step inside the call would come out lower.
        EXPECT_EQ(engine.pipeline.getOverflowCount(), 2);
    }
}
