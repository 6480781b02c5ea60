// What the routing, filter, pitch, velocity and value pipes do to events,
// the base behaviour they share, and the notes-off their parameter changes
// send on a running pipe.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_types.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/live_pipe.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/test_store.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

// The first two arguments are the cable and the code index number of a USB MIDI packet. Data bytes
// left out are 0, so a one-byte event such as 0xF8 compares equal only if the pipe leaves its
// unused bytes at 0 as well.
midi_event_t ev(unsigned char port, unsigned char cin, unsigned char b1, unsigned char b2 = 0,
                unsigned char b3 = 0)
{
    return midi_make_event(port, cin, b1, b2, b3);
}
// The channel is OR-ed into the status byte unmasked, so it must stay within 0-15; 16 would turn
// 0x90 into another status. The code index 9 has to match the status nibble. Events start on cable
// 0.
midi_event_t noteOn(unsigned char note, unsigned char velocity = 100, unsigned char channel = 0)
{
    return ev(0, 9, static_cast<unsigned char>(0x90 | channel), note, velocity);
}
// Release velocity is 0, the same form the pipes give the note-offs they send themselves, so this
// helper also serves for expected output.
midi_event_t noteOff(unsigned char note, unsigned char channel = 0)
{
    return ev(0, 8, static_cast<unsigned char>(0x80 | channel), note, 0);
}
midi_event_t cc(unsigned char controller, unsigned char value, unsigned char channel = 0)
{
    return ev(0, 0x0B, static_cast<unsigned char>(0xB0 | channel), controller, value);
}
// The tables fill this by position, so the order of the fields matters: the events fed in come
// before the events expected out.
struct EventCase
{
    const char* name;
    pipe_t pipe;
    std::vector<midi_event_t> in;
    std::vector<midi_event_t> out;
};

// Each case gets its own LivePipe, so notes held by one case can't reach the next. Output is
// gathered over the whole input and compared at the end: this checks the order of events, but not
// which input produced which output.
void runCases(const std::vector<EventCase>& cases)
{
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        std::vector<unsigned int> expected;
        // The transport records packed integers, so the expected events are packed the same way
        // before comparing.
        for (midi_event_t e : c.out)
            expected.push_back(e.toUint());
        // Drops anything recorded before the first input event, so that the comparison covers
        // processing alone.
        live.out.events.clear();
        for (midi_event_t e : c.in) {
            processing_context_t ctx = live.ctx();
            findPipeImplementation(live.pipe)->processEvent(ctx, e);
        }
        EXPECT_EQ(live.out.events, expected);
    }
}

// The root is not one of the intervals but a voice switched on by its own flag: {4, 7} with root
// gives three voices, an empty list without root gives none and swallows the note.
pipe_t harmonizer(std::initializer_list<signed char> intervals, bool root, signed char inversion)
{
    std::vector<signed char> iv(intervals);
    pipe_t p = MidiPipeFactory::createHarmonizer(iv.data(), iv.size());
    pipeHarmonizerSetPlayRootNote(p, root);
    pipeHarmonizerSetInversion(p, inversion);
    return p;
}

// Bit n of the mask stands for channel n, so 0x0005 selects channels 0 and 2.
pipe_t channelRange(unsigned short mask, bool dropping)
{
    pipe_t p = MidiPipeFactory::createFilterChannelsRange(mask);
    pipeFilterRangeChanSetDropping(p, dropping);
    return p;
}

// Works on a copy and writes the flag bit directly, leaving the other flags as they are. No
// notes-off are sent this way; tests that want those side effects go through LivePipe::set with
// PARAM_BYPASS.
pipe_t bypassed(pipe_t p)
{
    p.data[PIPE_BYTE_FLAGS] |= PIPE_BYPASS_FLAG;
    return p;
}

} // namespace

// Three notes sound on channels 3, 4 and 0. The controller message clears channel 3 alone, while
// the internal all-notes-off empties the whole state.
TEST(BasePipe, NoteStateHelpers)
{
    MidiNoteState state;
    state.reset();
    BasePipe::updateMidiNoteState(state, noteOn(60, 1, 3));
    BasePipe::updateMidiNoteState(state, noteOn(61, 1, 4));
    BasePipe::updateMidiNoteState(state, noteOn(62, 1, 0));
    BasePipe::updateMidiNoteState(state, cc(123, 0, 3)); // All Notes Off on channel 3
    EXPECT_FALSE(BasePipe::isNoteOn(state, 60, 3));
    EXPECT_TRUE(BasePipe::isNoteOn(state, 61, 4));
    BasePipe::updateMidiNoteState(state, midi_make_internal_all_notes_off());
    EXPECT_EQ(state.getNoteCount(), 0u);

    RecordingTransport out;
    // The argument is a channel mask: 0 sends nothing, and 0x8001 has bits 0 and 15 set, so it
    // gives two messages, lowest channel first.
    BasePipe::sendInternalNotesOff(0, out);
    BasePipe::sendInternalNotesOff(0x8001, out);
    EXPECT_EQ(out.events,
              packets({midi_make_internal_notes_off(0), midi_make_internal_notes_off(15)}));
    out.events.clear();
    state.setNoteVelocity(64, 2, 1);
    state.setNoteVelocity(60, 5, 1);
    // The arguments are channel, then cable. Channel 16 is out of range and sends nothing; -1
    // means all channels.
    BasePipe::sendIndividualNotesOff(16, 3, out, state);
    EXPECT_TRUE(out.events.empty());
    BasePipe::sendIndividualNotesOff(-1, 3, out, state);
    // Note-offs come out in note order, not channel order: 60 on channel 5 precedes 64 on channel
    // 2, though 64 was stored first.
    EXPECT_EQ(out.events, packets({ev(3, 8, 0x85, 60), ev(3, 8, 0x82, 64)}));
}

TEST(BasePipe, MappedBypassReportsOnlyARealChange)
{
    TestStore s(8);
    s.pipes[1] = MidiPipeFactory::createVelocityAmp(256);
    MidiPipelineBuilder builder(&s.store);
    pipe_t copy = s.pipes[1];
    // Most of the context is null, so a mapped bypass change has to work with just the store and
    // the pipe. The index 1 must agree with the slot filled above and with the index passed to
    // processMappedChange.
    processing_context_t ctx = {&s.store, nullptr, nullptr, nullptr, nullptr, &copy, 1};
    IPipe* impl = findPipeImplementation(copy);
    ParamMapping bypassMapping = ParamMapping::fromU64(0);
    // Values from 64 up switch bypass on and lower ones switch it off. The return value tells
    // whether the state changed: 64 turns it on, 100 asks for what is already set and reports
    // false, 63 turns it off.
    EXPECT_TRUE(impl->processMappedChange(ctx, builder, 1, bypassMapping, 64));
    EXPECT_TRUE(copy.isBypassed());
    EXPECT_FALSE(impl->processMappedChange(ctx, builder, 1, bypassMapping, 100));
    EXPECT_TRUE(impl->processMappedChange(ctx, builder, 1, bypassMapping, 63));
    EXPECT_FALSE(copy.isBypassed());
}

TEST(PipeProcessing, RoutingFilterAndRemapExamples)
{
    // A set bit names a message class to drop, so this filter removes SysEx and lets the rest
    // through.
    pipe_t sysexFilter = MidiPipeFactory::createFilterType(1u << MIDI_CLASS_SYSEX);
    // Bit 1 is set, so channel 1 is dropped.
    pipe_t channelFilter = MidiPipeFactory::createFilterChannels(0x0002);
    pipe_t ccRange = MidiPipeFactory::createFilterRangeCC();
    // Bit 7 marks a byte as the start of a range that ends at the next byte; a byte without it
    // stands alone. These three bytes therefore cover controllers 10-20 and 64.
    const unsigned char ranges[9] = {0x80 | 10, 20, 64}; // the setter copies all nine range bytes
    pipeFilterRangeSetRanges(ccRange, ranges);
    pipeFilterRangeSetRangesCount(ccRange, 3);
    // With dropping off the list says what may pass: controller 21 is removed, while note 21
    // passes because the filter looks at controllers alone.
    pipeFilterRangeSetDropping(ccRange, false);
    // A remap runs linearly between its ends, even when they are reversed: 36-48 onto 48-36 sends
    // 36 to 48, 42 to 42 and 48 to 36. Values outside the source range are dropped, even when
    // source and target are the same. A single source note takes the first target value, 50.
    // Channel 2 in 0-3 becomes 8 + 2 = 10. The real-time byte 0xF8 may arrive between SysEx
    // packets and must survive the SysEx filter. Internal notes-off pass the channel filter even
    // for the blocked channel, so notes further on can still end.
    runCases({
        {"input passes its source only",
         MidiPipeFactory::createInput(4),
         {ev(3, 9, 0x90, 1, 1), ev(4, 9, 0x90, 1, 1)},
         {ev(4, 9, 0x90, 1, 1)}},
        {"bypassed input passes nothing",
         bypassed(MidiPipeFactory::createInput(4)),
         {ev(4, 9, 0x90, 1, 1)},
         {}},
        {"output rewrites the cable",
         MidiPipeFactory::createOutput(5),
         {ev(2, 9, 0x90, 1, 1)},
         {ev(5, 9, 0x90, 1, 1)}},
        {"output turns a channel's notes-off into note-offs",
         MidiPipeFactory::createOutput(5),
         {noteOn(60, 1, 2), noteOn(61, 1, 3), midi_make_internal_notes_off(2)},
         {ev(5, 9, 0x92, 60, 1), ev(5, 9, 0x93, 61, 1), ev(5, 8, 0x82, 60)}},
        {"note remap by ranges",
         MidiPipeFactory::createNoteRemap(36, 48, 48, 36),
         {noteOn(36), noteOn(42), noteOn(48), noteOn(49)},
         {noteOn(48), noteOn(42), noteOn(36)}},
        {"note remap of one note",
         MidiPipeFactory::createNoteRemap(40, 40, 50, 60),
         {noteOn(40), noteOn(41)},
         {noteOn(50)}},
        {"note remap onto itself drops what lies outside",
         MidiPipeFactory::createNoteRemap(40, 50, 40, 50),
         {noteOn(39), noteOn(40), noteOn(45), noteOn(50), noteOn(51)},
         {noteOn(40), noteOn(45), noteOn(50)}},
        {"note remap onto itself with the ends swapped",
         MidiPipeFactory::createNoteRemap(50, 40, 50, 40),
         {noteOn(39), noteOn(45), noteOn(51)},
         {noteOn(45)}},
        {"note remap of one note onto itself",
         MidiPipeFactory::createNoteRemap(60, 60, 60, 60),
         {noteOn(59), noteOn(60), noteOn(61)},
         {noteOn(60)}},
        {"filter keeps a SysEx whole",
         sysexFilter,
         {ev(0, 4, 0xF0, 1, 2), ev(0, 15, 0xF8), ev(0, 4, 3, 4, 5), ev(0, 15, 0xF8),
          ev(0, 6, 6, 0xF7), noteOn(1)},
         {ev(0, 15, 0xF8), ev(0, 15, 0xF8), noteOn(1)}},
        {"channel filter passes a channel's notes-off",
         channelFilter,
         {noteOn(1, 1, 1), noteOn(1, 1, 2), midi_make_internal_notes_off(1)},
         {noteOn(1, 1, 2), midi_make_internal_notes_off(1)}},
        {"channel remap",
         MidiPipeFactory::createChannelRemap(0, 3, 8, 11),
         {noteOn(1, 1, 2), noteOn(1, 1, 4)},
         {noteOn(1, 1, 10)}},
        {"cc remap", MidiPipeFactory::createCCRemap(1, 1, 7, 7), {cc(1, 5), cc(2, 5)}, {cc(7, 5)}},
        {"cc range filter",
         ccRange,
         {cc(10, 0), cc(15, 0), cc(20, 0), cc(64, 0), cc(21, 0), noteOn(21)},
         {cc(10, 0), cc(15, 0), cc(20, 0), cc(64, 0), noteOn(21)}},
    });
}

TEST(PipeProcessing, PitchVelocityAndValueExamples)
{
    pipe_t limiter = MidiPipeFactory::createLimiter();
    // The bounds are crossed on purpose: the pipe treats them as 20-100, so 5 rises to 20 and 120
    // falls to 100.
    pipeLimiterSetMin(limiter, 100);
    pipeLimiterSetMax(limiter, 20);
    pipeRescaleLimiterSetKind(limiter, RESCALE_CONTROL_CHANGE);
    pipeRescaleLimiterSetAny(limiter, true);
    pipe_t invert = MidiPipeFactory::createRescale();
    // The order is input low, input high, output low, output high. Reversed output ends invert the
    // value: velocity 100 becomes 127 - 100 = 27.
    const unsigned char inverted[4] = {0, 127, 127, 0};
    pipeRescaleSetRanges(invert, inverted);
    pipeRescaleLimiterSetAny(invert, true);
    pipe_t narrow = invert;
    // Input 20-40 maps to 5-90. Velocity 10 lies below the range and is clamped to 20 first, which
    // gives 5; the event is not dropped.
    const unsigned char ranges[4] = {20, 40, 5, 90};
    pipeRescaleSetRanges(narrow, ranges);
    pipe_t transform = MidiPipeFactory::createTransform();
    pipeTransformSetWhat(transform, TRANSFORM_NOTE_ON);
    pipeTransformSetInto(transform, TRANSFORM_CONTROL_CHANGE);
    // The new message takes its first value from the note number and its second from the velocity,
    // so note 60 at velocity 100 on channel 2 becomes controller 60 with value 100 on channel 2.
    pipeTransformSetValueSource1(transform, TRANSFORM_SOURCE_DATA1);
    pipeTransformSetValueSource2(transform, TRANSFORM_SOURCE_DATA2);
    pipeTransformSetChannelSource(transform, TRANSFORM_SOURCE_INCOMING_CHANNEL);
    pipeTransformSetWorkWithAnyChannel(transform, true);
    // Full ranges for both data bytes, so that no note-on is left out by its note or velocity.
    const unsigned char all[2] = {0, 127};
    pipeTransformSetWorkWithData1Range(transform, all);
    pipeTransformSetWorkWithData2Range(transform, all);
    pipeTransformSetMode(transform, TRANSFORM_REPLACE);
    // Inherits the sources and ranges set above. A program change carries one data byte, so the
    // second source goes unused and that byte stays 0.
    pipe_t insertAfter = transform;
    pipeTransformSetMode(insertAfter, TRANSFORM_INSERT_AFTER);
    pipeTransformSetInto(insertAfter, TRANSFORM_PROGRAM_CHANGE);
    // Transposing 120 by 12 gives 132, which is dropped, not clamped. The velocity factor counts
    // in 1/256: 512 doubles, capped at 127, and a factor of 1 takes 100 down to 0. Each positive
    // inversion step lifts the lowest voice an octave, each negative one lowers the highest: for
    // 60, 64, 67, step -1 turns 67 into 55. With three voices, -30 is ten octaves down, so 127
    // becomes 7; -64 puts each voice below 0, and nothing is sent.
    runCases({
        {"transpose +12",
         MidiPipeFactory::createTranspose(12),
         {noteOn(120), noteOn(100), cc(1, 2)},
         {noteOn(112), cc(1, 2)}},
        {"velocity amp x2",
         MidiPipeFactory::createVelocityAmp(512),
         {noteOn(1, 100), noteOn(1, 50)},
         {noteOn(1, 127), noteOn(1, 100)}},
        {"velocity amp 1/256",
         MidiPipeFactory::createVelocityAmp(1),
         {noteOn(1, 100)},
         {noteOn(1, 0)}},
        {"harmonizer inversion 0",
         harmonizer({4, 7}, true, 0),
         {noteOn(60)},
         {noteOn(60), noteOn(64), noteOn(67)}},
        {"harmonizer inversion 1",
         harmonizer({4, 7}, true, 1),
         {noteOn(60)},
         {noteOn(64), noteOn(67), noteOn(72)}},
        {"harmonizer inversion -1",
         harmonizer({4, 7}, true, -1),
         {noteOn(60)},
         {noteOn(55), noteOn(60), noteOn(64)}},
        // Voices at negative multiples of the list keep their octave.
        {"harmonizer inversion -3",
         harmonizer({4, 7}, true, -3),
         {noteOn(60)},
         {noteOn(48), noteOn(52), noteOn(55)}},
        {"harmonizer inversion -30",
         harmonizer({4, 7}, true, -30),
         {noteOn(127)},
         {noteOn(7), noteOn(11), noteOn(14)}},
        {"harmonizer inversion -64 stays in its list",
         harmonizer({4, 7}, true, -64),
         {noteOn(127)},
         {}},
        {"harmonizer without intervals",
         harmonizer({}, false, 0),
         {noteOn(60), cc(1, 1)},
         {cc(1, 1)}},
        {"limiter with min above max",
         limiter,
         {cc(1, 5), cc(1, 50), cc(1, 120)},
         {cc(1, 20), cc(1, 50), cc(1, 100)}},
        {"rescale inverts", invert, {noteOn(1, 100)}, {noteOn(1, 27)}},
        {"rescale clamps into its input range", narrow, {noteOn(1, 10)}, {noteOn(1, 5)}},
        {"transform note-on into cc", transform, {noteOn(60, 100, 2)}, {cc(60, 100, 2)}},
        {"transform inserts after",
         insertAfter,
         {noteOn(60, 100, 2)},
         {noteOn(60, 100, 2), ev(0, 12, 0xC2, 60)}},
    });
}

// A depth of 64 leaves velocity alone and 128 doubles it: 50 becomes 100 at note 60, where the
// centre band decides. At depth 0 the result stops at 1, since a note-on with velocity 0 would be
// read as a note-off.
TEST(PipeProcessing, EqualizerCurve)
{
    struct Case
    {
        const char* name;
        unsigned char depths[3];
        midi_event_t in, out;
    } cases[] = {
        {"flat", {64, 64, 64}, noteOn(60, 77), noteOn(60, 77)},
        {"silent keeps velocity 1", {0, 0, 0}, noteOn(60, 77), noteOn(60, 1)},
        {"doubles at the centre band", {64, 128, 64}, noteOn(60, 50), noteOn(60, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t p = MidiPipeFactory::createEqualizer();
        for (signed char band = 0; band < 3; ++band)
            pipeEqualizerSetBandDepth(p, band, c.depths[band]);
        LivePipe live(p);
        EXPECT_EQ(live.run({c.in}), packets({c.out}));
    }
    // Built without memory, the pipe passes the note unchanged although its centre band is set to
    // 0.
    LivePipe noMemory(MidiPipeFactory::createEqualizer(), false);
    pipeEqualizerSetBandDepth(noMemory.pipe, 1, 0);
    EXPECT_EQ(noMemory.run({noteOn(60, 77)}), packets({noteOn(60, 77)}));
}

TEST(PipeProcessing, ParameterChangesStopWhatSounds)
{
    // Transpose: a new semitone value stops the sounding channels.
    LivePipe transpose(MidiPipeFactory::createTranspose(2));
    // Both notes are held when the semitones change, so channels 1 and 4 each get one internal
    // notes-off, in channel order. Sending them also empties the note state, which keeps the next
    // change silent.
    transpose.run({noteOn(60, 1, 1), noteOn(61, 1, 4)});
    transpose.out.events.clear();
    transpose.set(transpose_param::SEMITONES, 5);
    EXPECT_EQ(transpose.out.events,
              packets({midi_make_internal_notes_off(1), midi_make_internal_notes_off(4)}));
    transpose.out.events.clear();
    transpose.set(transpose_param::SEMITONES, 7); // nothing sounds any more
    EXPECT_TRUE(transpose.out.events.empty());

    // Channel Remap 0-3 to 8-11 switched to bypass: the channels it sent to.
    LivePipe remap(MidiPipeFactory::createChannelRemap(0, 3, 8, 11));
    // Channel 1 goes out on 9, so the notes-off must name 9. Channel 6 lies outside 0-3, was never
    // passed on and needs none.
    remap.run({noteOn(60, 1, 1), noteOn(61, 1, 6)});
    remap.out.events.clear();
    remap.set(PARAM_BYPASS, 1);
    EXPECT_EQ(remap.out.events, packets({midi_make_internal_notes_off(9)}));

    // Output: a new destination ends what was sent to the old one.
    LivePipe output(MidiPipeFactory::createOutput(3));
    output.run({noteOn(60, 1, 0), noteOn(62, 1, 2)});
    output.out.events.clear();
    output.set(output_param::DESTINATION, 3); // unchanged: nothing
    EXPECT_TRUE(output.out.events.empty());
    // The note-offs carry the old cable 3, where the notes are sounding; on cable 6 they would end
    // nothing.
    output.set(output_param::DESTINATION, 6);
    EXPECT_EQ(output.out.events, packets({ev(3, 8, 0x80, 60), ev(3, 8, 0x82, 62)}));

    // Channel Filter: a channel's bit set sends its notes-off.
    LivePipe channelFilter(MidiPipeFactory::createFilterChannels(0));
    // No note was played here: the notes-off follows from setting the bit, whatever the state
    // holds.
    channelFilter.set(channel_filter_param::FIRST_CHANNEL + 2, 1);
    EXPECT_EQ(channelFilter.out.events, packets({midi_make_internal_notes_off(2)}));
}

TEST(PipeProcessing, NoteRangeFilterEndsNotesItNowDrops)
{
    pipe_t p = MidiPipeFactory::createFilterRangeNote();
    const unsigned char ranges[9] = {0x80 | 60, 64}; // the setter copies all nine range bytes
    pipeFilterRangeSetRanges(p, ranges);
    pipeFilterRangeSetRangesCount(p, 2);
    pipeFilterRangeSetDropping(p, false);
    LivePipe live(p);
    live.run({noteOn(50), noteOn(62), noteOn(70)});
    EXPECT_EQ(live.out.events, packets({noteOn(62)})); // only notes inside pass
    // Passing everything first: dropping flag set and an open list.
    pipeFilterRangeSetDropping(live.pipe, true);
    // These setters write to the pipe directly, so no note-offs are sent and 62 stays held. A
    // count of 0 leaves the range bytes in place, ready for when the count goes back to 2.
    pipeFilterRangeSetRangesCount(live.pipe, 0);
    live.run({noteOn(50), noteOn(70)});
    live.out.events.clear();
    live.set(range_filter_param::RANGE_COUNT, 0);
    EXPECT_TRUE(live.out.events.empty());
    live.set(range_filter_param::RANGE_COUNT, 2); // now drops 60-64 again: 62 sounds there
    // By now 50, 62 and 70 are held. Just the notes the new setting would drop are ended; the
    // others stay in the state for the next change.
    EXPECT_EQ(live.out.events, packets({noteOff(62)}));
    live.out.events.clear();
    live.set(range_filter_param::DROPPING, 0); // drops everything outside: 50 and 70
    EXPECT_EQ(live.out.events, packets({noteOff(50), noteOff(70)}));
}

TEST(PipeProcessing, MappedChangeConversions)
{
    // The last two numbers of a row are the mapped value and the parameter value it must produce.
    // Signed results are compared as unsigned, hence the cast of -64. Switches follow the same
    // threshold as bypass: 64 gives 1.
    expectMappedChanges({
        {"input source", MidiPipeFactory::createInput(0), input_param::SOURCE, 127, 15},
        {"transpose", MidiPipeFactory::createTranspose(0), transpose_param::SEMITONES, 0,
         static_cast<unsigned>(-64)},
        {"velocity amp", MidiPipeFactory::createVelocityAmp(256), velocity_amp_param::FACTOR, 32,
         512},
        {"harmonizer inversion", MidiPipeFactory::createHarmonizer(nullptr, 0),
         harmonizer_param::INVERSION, 127, 16},
        {"harmonizer steps", MidiPipeFactory::createHarmonizer(nullptr, 0),
         harmonizer_param::STEPS_PER_OCTAVE, 127, 16},
        {"transform what", MidiPipeFactory::createTransform(), transform_param::WHAT, 127, 16},
        {"transform source", MidiPipeFactory::createTransform(), transform_param::VALUE_SOURCE_1,
         127, 5},
        {"equalizer kind", MidiPipeFactory::createEqualizer(), equalizer_param::KIND, 110, 5},
        {"channel filter bit", MidiPipeFactory::createFilterChannels(0),
         channel_filter_param::FIRST_CHANNEL + 3, 64, 1},
    });
}

TEST(PipeProcessing, SideEffectsEmitExactlyTheirEvents)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        unsigned param;
        unsigned int value;
        std::vector<midi_event_t> expected;
        // Tells apart changes that clear the note state from those that merely signal. The channel
        // range filter announces the channels in its mask, 0 and 2, although the held notes are on
        // 1 and 3, so both notes remain. A remap of 0-127 onto itself alters nothing, so bypassing
        // it needs no notes-off.
        unsigned notesLeft; // in the note state afterwards
    } cases[] = {
        // Harmonizer bypass signals the sounding channels and keeps the state.
        {"harmonizer bypass",
         harmonizer({4}, true, 0),
         PARAM_BYPASS,
         1,
         {midi_make_internal_notes_off(1), midi_make_internal_notes_off(3)},
         2},
        {"harmonizer inversion",
         harmonizer({4}, true, 0),
         harmonizer_param::INVERSION,
         1,
         {midi_make_internal_notes_off(1), midi_make_internal_notes_off(3)},
         0},
        {"input source",
         MidiPipeFactory::createInput(0),
         input_param::SOURCE,
         2,
         {midi_make_internal_all_notes_off()},
         0},
        {"channel range filter starts dropping",
         channelRange(0x0005, false),
         channel_range_filter_param::DROPPING,
         1,
         {midi_make_internal_notes_off(0), midi_make_internal_notes_off(2)},
         2},
        {"note remap bypass while neutral",
         MidiPipeFactory::createNoteRemap(0, 127, 0, 127),
         PARAM_BYPASS,
         1,
         {},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        // A reference into the pipe's own memory, not a copy: notes written here are seen by the
        // pipe, and the count read at the end shows what the change left behind.
        MidiNoteState& state = live.memory.as<MidiNoteState>();
        // Notes are put straight into the state as note, channel, velocity, so each pipe starts
        // with the same two held notes whatever it would have done to incoming events.
        state.setNoteVelocity(60, 1, 1);
        state.setNoteVelocity(62, 3, 1);
        live.set(c.param, c.value);
        std::vector<unsigned int> expected;
        for (midi_event_t e : c.expected)
            expected.push_back(e.toUint());
        EXPECT_EQ(live.out.events, expected);
        EXPECT_EQ(state.getNoteCount(), c.notesLeft);
    }
}
