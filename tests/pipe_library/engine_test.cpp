// The event engine: routing through pipelines, virtual-port feedback, output
// port states, mappings and probes.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/recording_probe_listener.h"
#include "tests/support/midilib/test_engine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace midilib;

namespace {

// Builds a note-on packet for the given port. As toUint() shows it, the port and the code 9 share
// the lowest byte, then come status, note and velocity: noteOn(1, 62) is 643E9019. Expected values
// in the tests can be read back the same way.
midi_event_t noteOn(unsigned char port, unsigned char note, unsigned char velocity = 100,
                    unsigned char channel = 0)
{
    return midi_make_event(port, 9, static_cast<unsigned char>(0x90 | channel), note, velocity);
}

// Same packing as noteOn with code 0x0B and status 0xB0, so cc(0, 7, 100) reads 6407B00B in a
// probe's text.
midi_event_t cc(unsigned char port, unsigned char controller, unsigned char value,
                unsigned char channel = 0)
{
    return midi_make_event(port, 0x0B, static_cast<unsigned char>(0xB0 | channel), controller,
                           value);
}

// Turns events into the raw words that engine.out.events holds, so a whole run can be compared in
// one step, order included. An event too many fails the comparison just as a missing one does.
std::vector<unsigned int> packets(std::initializer_list<midi_event_t> events)
{
    std::vector<unsigned int> out;
    for (midi_event_t e : events)
        out.push_back(e.toUint());
    return out;
}

// Port 0: Input, a Transpose by 0 (pipe 2) for mappings to change, Output to
// port 1; the Input's index.
unsigned char addTransposeLine(TestEngine& engine)
{
    // Slot 0 holds no pipe, so the first pipeline of a fresh engine starts at slot 1 and its
    // Transpose lands in slot 2. Tests that write 2 as a literal rely on this line being the first
    // one added.
    return engine.addPipeline(0,
                              {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(0),
                               MidiPipeFactory::createOutput(1)});
}

// A mapping of pipe `pipe`'s parameter `param` to note or CC `number` on port 0, channel 0.
void mapParam(TestEngine& engine, unsigned char pipe, unsigned char number, unsigned param,
              ParamMode mode, ParamTriggerSource source, unsigned char low, unsigned char high,
              bool drop = false)
{
    unsigned short prev = 0;
    // The entry is created without its range; the range bytes are patched in afterwards through
    // getParam and setParam. The two zeros are the port and the channel.
    const unsigned short entry = engine.store.mappings.map(
        prev, pipe, number, 0, 0, static_cast<ParamIndex>(param), mode, source, drop);
    ParamMapping m;
    // A fatal assertion in a helper returns from the helper alone, so after a failure here the
    // calling test goes on with a mapping that lacks its range.
    ASSERT_TRUE(engine.store.mappings.getParam(entry, m));
    // Bytes 2 and 3 hold the range as given, without sorting: low may be above high, which the
    // inverted limit case depends on.
    m.data[2] = low;
    m.data[3] = high;
    engine.store.mappings.setParam(entry, m);
}

} // namespace

// A store that fails verification turns process, ticks and setParam into no-ops. The pipeline
// itself is well formed, so the refusal comes from slot 0 alone.
TEST(Engine, UnverifiedStoreWritesNothingAndLeavesTheQueue)
{
    TestEngine engine;
    engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    engine.store.pipes[0] = MidiPipeFactory::createInput(0); // slot 0 in use: verify refuses
    ASSERT_NE(engine.load(), 0);
    // Queued by hand before the calls. If one of them drained the queue or added to it, the count
    // checked below would no longer be 1.
    engine.queue.writeResult(noteOn(0, 1));
    engine.process(noteOn(0, 60));
    engine.ticks(10);
    engine.setParam(2, output_param::DESTINATION, 3);
    EXPECT_TRUE(engine.out.events.empty());
    EXPECT_EQ(engine.queue.getAvailableEventCount(), 1u);
    // Slot 2 is the Output. It still has destination 1, so the refused setParam did not write 3
    // into the store either.
    EXPECT_EQ(pipeOutputGetDestination(engine.store.pipes[2]), 1);
}

TEST(Engine, BypassedOrBrokenInputAndOutputPassNothing)
{
    // The flags go into the store before load, so a bypassed or broken pipe is accepted by
    // verification and has its effect while events run.
    struct Case
    {
        const char* name;
        unsigned char inputFlags, outputFlags;
        bool written;
    } cases[] = {
        {"active", 0, 0, true},
        {"input bypassed", PIPE_BYPASS_FLAG, 0, false},
        {"input broken", PIPE_BROKEN_FLAG, 0, false},
        {"output bypassed", 0, PIPE_BYPASS_FLAG, false},
        {"output broken", 0, PIPE_BROKEN_FLAG, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        engine.addPipeline(0,
                           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(12),
                            MidiPipeFactory::createOutput(1)});
        // With the pipeline in slots 1 to 3, slot 1 is the Input and slot 3 the Output. The flags
        // are ORed in so that bits already set by the factory survive.
        engine.store.pipes[1].data[PIPE_BYTE_FLAGS] |= c.inputFlags;
        engine.store.pipes[3].data[PIPE_BYTE_FLAGS] |= c.outputFlags;
        ASSERT_EQ(engine.load(), 0);
        RecordingProbeListener probe;
        // Watches the Transpose in slot 2. One event there is recorded as two calls, the probe's
        // slot and then the event, hence the 2 expected below; behind a dead Input the Transpose
        // is not reached and the count is 0.
        engine.pipeline.setPipeProbe(0, 2, &probe);
        engine.process(noteOn(0, 60));
        EXPECT_EQ(engine.out.events,
                  c.written ? packets({noteOn(1, 72)}) : std::vector<unsigned int>{});
        // The pipes before a dead Output still run.
        EXPECT_EQ(probe.calls.size(), c.inputFlags ? 0u : 2u);
        // An event that stops at a dead pipe must not stay behind as work for the next call.
        EXPECT_TRUE(engine.queue.isEmpty());
    }
}

// The port's first Input, whatever its flags, does not stop the walk to the
// port's other Inputs.
TEST(Engine, EachActiveInputOfThePortRuns)
{
    // The two pipelines transpose by 1 and by 2 and write to different ports, so a result tells
    // which Input produced it: note 60 gives 61 on port 1 from the first and 62 on port 2 from the
    // second.
    struct Case
    {
        const char* name;
        unsigned char firstFlags, secondFlags;
        std::vector<unsigned int> expected;
    } cases[] = {
        {"both active", 0, 0, packets({noteOn(1, 61), noteOn(2, 62)})},
        {"first bypassed", PIPE_BYPASS_FLAG, 0, packets({noteOn(2, 62)})},
        {"first broken", PIPE_BROKEN_FLAG, 0, packets({noteOn(2, 62)})},
        {"second bypassed", 0, PIPE_BYPASS_FLAG, packets({noteOn(1, 61)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        const unsigned char first = engine.addPipeline(0, {MidiPipeFactory::createInput(0),
                                                           MidiPipeFactory::createTranspose(1),
                                                           MidiPipeFactory::createOutput(1)});
        const unsigned char second = engine.addPipeline(0, {MidiPipeFactory::createInput(0),
                                                            MidiPipeFactory::createTranspose(2),
                                                            MidiPipeFactory::createOutput(2)});
        engine.store.pipes[first].data[PIPE_BYTE_FLAGS] |= c.firstFlags;
        engine.store.pipes[second].data[PIPE_BYTE_FLAGS] |= c.secondFlags;
        ASSERT_EQ(engine.load(), 0);
        engine.process(noteOn(0, 60));
        // The order counts as well: with both Inputs active, the pipeline added first writes
        // first.
        EXPECT_EQ(engine.out.events, c.expected);
        EXPECT_TRUE(engine.queue.isEmpty());
    }
}

TEST(Engine, EventFromAnotherCableOrWithoutInputGoesNowhere)
{
    TestEngine engine;
    engine.addPipeline(3, {MidiPipeFactory::createInput(3), MidiPipeFactory::createOutput(5)});
    ASSERT_EQ(engine.load(), 0);
    // Port 4 has no Input, while the store does hold a pipeline for port 3.
    engine.process(noteOn(4, 60));
    EXPECT_TRUE(engine.out.events.empty());
    // The counterpart: the same note on port 3 comes out at port 5, so the silence before came
    // from the routing and not from a store that does nothing.
    engine.process(noteOn(3, 60));
    EXPECT_EQ(engine.out.events, packets({noteOn(5, 60)}));

    // An all-zero packet is an invalidated entry, even where port 0 has an
    // Input: it goes nowhere.
    TestEngine zero;
    const unsigned char input =
        zero.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(zero.load(), 0);
    RecordingProbeListener probe;
    // One probe on the Input, with 0 leaving the other three probe slots unused. Empty output
    // alone could also mean an event dropped further on; the silent probe shows that the Input did
    // not run.
    const unsigned char probed[4] = {input, 0, 0, 0};
    zero.pipeline.setPipeProbes(probed, &probe);
    zero.process(midi_event_t());
    EXPECT_TRUE(zero.out.events.empty());
    EXPECT_TRUE(probe.calls.empty());
}

// Output to a virtual port is run through that port's pipeline at once, before the walk goes on to
// the next Input of the original port.
TEST(Engine, VirtualPortIsFedBackBeforeALaterPhysicalWrite)
{
    TestEngine engine;
    // Port 0: a Harmonizer makes two notes; the first goes to virtual port 9
    // through a Transform-free path, both to port 9; port 9's pipeline
    // transposes and writes to port 2. A second pipeline of port 0 writes to
    // port 1 after them.
    pipe_t harmonizer = MidiPipeFactory::createHarmonizer(nullptr, 0);
    pipeHarmonizerSetPlayRootNote(harmonizer, true);
    // Zero entries add no voice, so with the root note this Harmonizer gives two results for note
    // 60: 60 and 67.
    signed char iv[8] = {7, 0, 0, 0, 0, 0, 0, 0};
    pipeHarmonizerSetParams(harmonizer, iv);
    engine.addPipeline(
        0, {MidiPipeFactory::createInput(0), harmonizer, MidiPipeFactory::createOutput(9)});
    engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    engine.addPipeline(9, {MidiPipeFactory::createInput(9), MidiPipeFactory::createTranspose(1),
                           MidiPipeFactory::createOutput(2)});
    ASSERT_EQ(engine.load(), 0);
    engine.process(noteOn(0, 60));
    // Both notes pass port 9's Transpose, 60 to 61 and 67 to 68, and reach port 2 before the
    // second pipeline of port 0 writes the untouched 60 to port 1. If feedback were put off until
    // the walk ended, the 60 would come first.
    EXPECT_EQ(engine.out.events, packets({noteOn(2, 61), noteOn(2, 68), noteOn(1, 60)}));
    EXPECT_TRUE(engine.queue.isEmpty());
}

// An Output redirected to its own port after verification feeds the port
// into itself: the feedback stops at its depth bound, counted as overflow,
// and each level's other Input still writes what it got.
TEST(Engine, PortFedIntoItselfStopsAtTheFeedbackDepth)
{
    TestEngine engine;
    // Loaded with destination 2, which verification accepts. The loop is made later by a parameter
    // change, so the bound has to hold at run time and cannot rest on the check at load.
    const unsigned char loop =
        engine.addPipeline(9, {MidiPipeFactory::createInput(9), MidiPipeFactory::createTranspose(1),
                               MidiPipeFactory::createOutput(2)});
    engine.addPipeline(9, {MidiPipeFactory::createInput(9), MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    // loop is the Input's slot, loop + 1 the Transpose and loop + 2 the Output.
    engine.setParam(loop + 2, output_param::DESTINATION, 9);
    engine.out.events.clear();
    engine.process(noteOn(9, 60));
    // The looping pipeline comes first at each level, so the next level runs to its end before
    // this one's second Input writes. The deepest, highest note therefore comes out first. With a
    // bound of 2 the list would be 62, 61, 60: one note more than the bound, since the starting
    // event is level 0.
    std::vector<unsigned int> expected;
    for (unsigned char note = 60 + MidiPipeline::MAX_FEEDBACK_DEPTH; note >= 60; --note)
        expected.push_back(noteOn(1, note).toUint());
    EXPECT_EQ(engine.out.events, expected);
    // The events form a single line going down, so exactly one of them meets the bound and is
    // counted.
    EXPECT_EQ(engine.pipeline.getOverflowCount(), 1);
    EXPECT_TRUE(engine.queue.isEmpty());
}

// The Output records the NRPN and RPN numbers it sends in one word per port and channel. Port 2,
// channel 0 is word 2 * 16 + 0 = 32.
TEST(Engine, OutputPortStateFollowsNrpnAndRpnNumbers)
{
    TestEngine engine;
    engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(2)});
    ASSERT_EQ(engine.load(), 0);
    engine.process(cc(0, 99, 5));
    engine.process(cc(0, 98, 6));
    // Each number byte is stored plus one. CC 98 with 6 gives 7 in the low bits, and CC 99 with 5
    // gives 6 from bit 7 up.
    EXPECT_EQ(engine.ports.words[32], 7u | 6u << 7);
    engine.process(cc(0, 101, 3));
    // CC 101 with 3 is stored as 4 from bit 22 up, and bit 30 is set along with it. The NRPN
    // fields keep their contents, since the two kinds of number have separate places.
    EXPECT_EQ(engine.ports.words[32], 7u | 6u << 7 | 4u << 22 | 1u << 30);
    engine.process(cc(0, 101, 127));
    engine.process(cc(0, 100, 127));
    // The value 127 on both RPN controllers is the null number: the RPN field returns to zero,
    // while bit 30 and the NRPN number stay.
    EXPECT_EQ(engine.ports.words[32], 7u | 6u << 7 | 1u << 30);
    // Word 33 belongs to channel 1 of the same port, which received nothing.
    EXPECT_EQ(engine.ports.words[33], 0u);
}

// Sends events through a mapping of the Transpose's semitones and reads the parameter from the
// store after each one, so the steps of a case build on one another.
TEST(Engine, MappingModesApplyTheirValues)
{
    struct Case
    {
        const char* name;
        ParamMode mode;
        ParamTriggerSource source;
        // The range is in mapped values from 0 to 127, not in semitones. A mapped value v sets v -
        // 64 semitones: 0 gives -64, 64 gives 0 and 127 gives 63.
        unsigned char low, high;
        std::vector<midi_event_t> events;
        // Toggle starts with the high end: 127, 0, 127 give 63, -64, 63. Scale spreads 0..127 over
        // 64..74, so 64 gives 64 + 64 * 10 / 127 = 69, or 5 semitones. In the inverted limit, 10
        // lies below the span 20..100 and gives 100, or 36, while 60 stays 60, or -4. The window
        // includes its end 100, giving 36; 10 and 110 leave the parameter as it was.
        std::vector<int> semitones; // after each event
    } cases[] = {
        {"note-on toggle",
         PARAM_MODE_TOGGLE,
         PARAM_TRIGGER_NOTE_ON,
         0,
         127,
         {noteOn(0, 40), noteOn(0, 40), noteOn(0, 40)},
         {63, -64, 63}},
        {"scale",
         PARAM_MODE_SCALE,
         PARAM_TRIGGER_CC,
         64,
         74,
         {cc(0, 40, 127), cc(0, 40, 0), cc(0, 40, 64)},
         {10, 0, 5}},
        {"limit inverted",
         PARAM_MODE_LIMIT,
         PARAM_TRIGGER_CC,
         100,
         20,
         {cc(0, 40, 10), cc(0, 40, 60)},
         {36, -4}},
        {"window ignores outside",
         PARAM_MODE_INSIDE_RANGE,
         PARAM_TRIGGER_CC,
         20,
         100,
         {cc(0, 40, 10), cc(0, 40, 100), cc(0, 40, 110)},
         {0, 36, 36}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        addTransposeLine(engine);
        ASSERT_EQ(engine.load(), 0);
        // Mapped after load, so the table is consulted while events run and a new mapping needs no
        // second verification. Pipe 2 is the Transpose of addTransposeLine.
        mapParam(engine, 2, 40, transpose_param::SEMITONES, c.mode, c.source, c.low, c.high);
        for (size_t i = 0; i < c.events.size(); ++i) {
            engine.process(c.events[i]);
            EXPECT_EQ(pipeTransposeGetSemitones(engine.store.pipes[2]), c.semitones[i])
                << "event " << i;
        }
    }
}

// A dropping mapping is applied first and then uses up its event: the parameter changes, but the
// controller does not travel down the chain.
TEST(Engine, DroppingMappingKeepsItsEventAndProbesReportTheDiscard)
{
    TestEngine engine;
    const unsigned char input = addTransposeLine(engine);
    ASSERT_EQ(engine.load(), 0);
    // Scaled over 0..127, the controller value 100 stays 100, and that non-zero value switches the
    // bypass on.
    mapParam(engine, 2, 7, PARAM_BYPASS, PARAM_MODE_SCALE, PARAM_TRIGGER_CC, 0, 127, true);
    RecordingProbeListener probe;
    // The probe sits on the Input, not on the mapped pipe 2, because the discarded event is
    // reported at the Input it would have entered.
    engine.pipeline.setPipeProbe(2, input, &probe);
    engine.process(cc(0, 7, 100));
    EXPECT_TRUE(engine.out.events.empty());
    EXPECT_TRUE(engine.store.pipes[2].isBypassed());
    // The text names pipe 1 and the packet: 64 is the value 100, 07 the controller, B0 the status
    // and 0B the code with port 0.
    EXPECT_EQ(probe.calls, (std::vector<std::string>{"slot 2", "discarded 1 6407B00B"}));
    engine.process(cc(0, 8, 100)); // another controller passes
    EXPECT_EQ(engine.out.events, packets({cc(1, 8, 100)}));
}

TEST(Engine, MappingToAPipeBeyondTheStoreIsSkipped)
{
    // The store has 8 slots, so the pipe number 200 used below cannot be in it.
    TestEngine engine(8);
    engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    // The entry is filled in byte by byte because the test needs a target that is not in the
    // store.
    ParamMapping m = ParamMapping::fromU64(0);
    m.data[1] = 200;                     // pipe
    m.data[2] = 0, m.data[3] = 127;      // range
    m.data[4] = PARAM_TRIGGER_CC | 0x80; // drop
    engine.store.mappings.setParam(1, m);
    // Makes entry 1 the head of the list for controller 7. Without this link the entry would exist
    // but no event would find it.
    engine.store.mappings.setParamTableEntry(7, 1);
    engine.process(cc(0, 7, 100));
    EXPECT_TRUE(engine.out.events.empty()); // dropped, nothing applied, no crash
    // Controller 6 has no mapping and passes, so the chain itself works and the silence before
    // came from the drop. The drop holds even though the mapping's target was skipped.
    engine.process(cc(0, 6, 1));
    EXPECT_EQ(engine.out.events, packets({cc(1, 6, 1)}));
}

// A table without its store, lists or entries applies nothing; attached
// again it applies its mappings.
TEST(Engine, MappingTableAppliesOnlyWhenAttachedWhole)
{
    // Each case takes away one of the three parts of the table and leaves the other two in place.
    struct Case
    {
        const char* name;
        bool pipes, heads, entries;
    } cases[] = {
        {"no store", false, true, true},
        {"no lists", true, false, true},
        {"no entries", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        addTransposeLine(engine);
        ASSERT_EQ(engine.load(), 0);
        // A dropping bypass mapping shows in two places whether it was applied: the event is
        // missing from the output and the Transpose is bypassed.
        mapParam(engine, 2, 7, PARAM_BYPASS, PARAM_MODE_SCALE, PARAM_TRIGGER_CC, 0, 127, true);
        TestStore& s = engine.store;
        // The table is detached after load, so its parts have to be looked at when the event
        // arrives.
        s.mappings.setMappingsData(c.pipes ? &s.store : nullptr,
                                   c.entries ? s.entries.data() : nullptr,
                                   static_cast<unsigned short>(s.entries.size()),
                                   c.heads ? s.heads.data() : nullptr, s.cache.data());
        engine.process(cc(0, 7, 100));
        // With a part missing the controller passes like an unmapped one: the drop is not carried
        // out, nor is the bypass.
        EXPECT_EQ(engine.out.events, packets({cc(1, 7, 100)}));
        EXPECT_FALSE(engine.store.pipes[2].isBypassed());
        // The arrays belong to the test store and kept their contents while detached, so the
        // mapping made earlier works again without being entered anew.
        s.mappings.setMappingsData(&s.store, s.entries.data(),
                                   static_cast<unsigned short>(s.entries.size()), s.heads.data(),
                                   s.cache.data());
        engine.process(cc(0, 7, 100));
        // The output was not cleared, so the list still holds the event of the first pass; a
        // second copy would mean that the mapping had not dropped the repeat.
        EXPECT_EQ(engine.out.events, packets({cc(1, 7, 100)})); // dropped this time
        EXPECT_TRUE(engine.store.pipes[2].isBypassed());
    }
}

// Follows four stimuli through a chain with three probed pipes: a note, a parameter change, a
// second note and a mapped controller. The complete record is compared, so an extra call or
// another order fails too.
TEST(Engine, ProbesHearAllKindsOfStepInOrder)
{
    TestEngine engine;
    const unsigned char input =
        engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(2),
                               MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    RecordingProbeListener probe;
    // The position is the probe slot and the value the pipe: slot 0 watches the Transpose, slot 1
    // nothing, slot 2 the Output and slot 3 the Input. The record therefore starts with slot 3,
    // following the chain and not the slot numbers.
    const unsigned char probed[4] = {2, 0, 3, input};
    engine.pipeline.setPipeProbes(probed, &probe);
    EXPECT_EQ(engine.pipeline.getProbedPipeId(3), input);
    // There are four probe slots, 0 to 3; a number past them reads as 0, no pipe.
    EXPECT_EQ(engine.pipeline.getProbedPipeId(4), 0);
    engine.process(noteOn(0, 60));
    // A parameter change of the Transpose with a sounding note: its notes-off.
    engine.setParam(2, transpose_param::SEMITONES, 5);
    // The range 0..127 passes the controller value through, so 70 sets 70 - 64 = 6 semitones in
    // place of 5.
    mapParam(engine, 2, 9, transpose_param::SEMITONES, PARAM_MODE_SCALE, PARAM_TRIGGER_CC, 0, 127);
    engine.process(noteOn(0, 61));
    engine.process(cc(0, 9, 70));
    // Changing the Transpose sends 00008000 down the chain, and the Output turns it into a
    // note-off for what it has sounding: 3E (60 + 2) after the parameter change, 42 (61 + 5) after
    // the mapping. The mapping does this before its own controller enters the Input, and as it
    // does not drop, the controller then passes too. The dash after the bar means that there is no
    // second span of results.
    EXPECT_EQ(probe.calls, (std::vector<std::string>{
                               "slot 3", "event 1 in 643C9009 out 643C9009 | -",
                               "slot 0", "event 2 in 643C9009 out 643E9009 | -",
                               "slot 2", "event 3 in 643E9009 out 643E9019 | -",
                               "slot 0", "param 2 1=5 out 00008000 | -",
                               "slot 2", "event 3 in 00008000 out 003E8018 | -",
                               "slot 3", "event 1 in 643D9009 out 643D9009 | -",
                               "slot 0", "event 2 in 643D9009 out 64429009 | -",
                               "slot 2", "event 3 in 64429009 out 64429019 | -",
                               "slot 0", "mapping 2 in 4609B00B out 00008000 | -",
                               "slot 2", "event 3 in 00008000 out 00428018 | -",
                               "slot 3", "event 1 in 4609B00B out 4609B00B | -",
                               "slot 0", "event 2 in 4609B00B out 4609B00B | -",
                               "slot 2", "event 3 in 4609B00B out 4609B01B | -",
                           }));
}

// Results lie in the ring queue itself, so a probe gets them as one span or, when they cross the
// ring's end, as two.
TEST(Engine, ProbeSeesTwoSpansWhenResultsWrap)
{
    // 32 pipe slots and a ring of 8 places, small enough to be brought near its end by a few
    // events.
    TestEngine engine(32, 8);
    pipe_t harmonizer = MidiPipeFactory::createHarmonizer(nullptr, 0);
    signed char iv[8] = {1, 2, 3, 0, 0, 0, 0, 0};
    pipeHarmonizerSetParams(harmonizer, iv);
    const unsigned char input = engine.addPipeline(
        0, {MidiPipeFactory::createInput(0), harmonizer, MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    RecordingProbeListener probe;
    engine.pipeline.setPipeProbe(0, input + 1, &probe);
    // Moves the ring's start so that three results wrap past its end.
    for (int i = 0; i < 6; ++i) {
        // A write and a read move the start by one and leave the ring empty. Six rounds put it at
        // place 6, so four results take places 6, 7, 0 and 1.
        engine.queue.writeResult(noteOn(0, 1));
        midi_event_t e;
        engine.queue.readWork(e);
    }
    engine.pipeline.process(engine.out, engine.queue, noteOn(0, 60));
    // One call for the probe's slot and one for the event: a split result is still reported as a
    // single event.
    ASSERT_EQ(probe.calls.size(), 2u);
    // Root note and three intervals: four results, split by the ring's end.
    EXPECT_EQ(probe.calls[1].find(" | -"), std::string::npos) << probe.calls[1];
    // Places 6 and 7 hold notes 60 and 61, the first span. The other two, 62 and 63, are in the
    // second, which is why the empty-span mark must be missing.
    EXPECT_NE(probe.calls[1].find("643C9009 643D9009"), std::string::npos) << probe.calls[1];
    // The split does not show in the output: the four notes arrive complete and in order.
    EXPECT_EQ(engine.out.events,
              packets({noteOn(1, 60), noteOn(1, 61), noteOn(1, 62), noteOn(1, 63)}));
}

TEST(Engine, FullQueueDropsAndCountsResults)
{
    TestEngine engine(32, 4); // room for 3
    pipe_t harmonizer = MidiPipeFactory::createHarmonizer(nullptr, 0);
    // Six non-zero intervals and the root note make seven results from one event.
    signed char iv[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    pipeHarmonizerSetParams(harmonizer, iv);
    engine.addPipeline(
        0, {MidiPipeFactory::createInput(0), harmonizer, MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    engine.process(noteOn(0, 60)); // seven voices, room for three
    // The results written first are kept and the later ones are lost, so the notes are 60, 61 and
    // 62.
    EXPECT_EQ(engine.out.events, packets({noteOn(1, 60), noteOn(1, 61), noteOn(1, 62)}));
    // Seven results less three places leaves four, counted one by one and not once for the event.
    EXPECT_EQ(engine.pipeline.getOverflowCount(), 4);
    EXPECT_TRUE(engine.queue.isEmpty());
}

// The Output remembers the notes it has sounding and, before a new destination takes effect, ends
// those on the old port.
TEST(Engine, OutputNewDestinationEndsExactlyWhatItSent)
{
    TestEngine engine;
    const unsigned char input =
        engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(3)});
    ASSERT_EQ(engine.load(), 0);
    engine.process(noteOn(0, 60));
    engine.process(noteOn(0, 64, 90, 2));
    // Ends note 60 on channel 0, so at the change only note 64 on channel 2 is sounding. A second
    // note-off for 60 would be one too many.
    engine.process(midi_make_event(0, 8, 0x80, 60, 0));
    engine.out.events.clear();
    engine.setParam(input + 1, output_param::DESTINATION, 4);
    // The note-off goes to port 3, where the note was started, and keeps its channel: status 0x82.
    EXPECT_EQ(engine.out.events, packets({midi_make_event(3, 8, 0x82, 64, 0)}));
    engine.out.events.clear();
    engine.process(noteOn(0, 50));
    engine.setParam(input, PARAM_BYPASS, 1); // the Input's all-notes-off reaches the Output
    // Note 50 was started after the change, so both it and its end go to port 4.
    EXPECT_EQ(engine.out.events, packets({noteOn(4, 50), midi_make_event(4, 8, 0x80, 50, 0)}));
}

TEST(Engine, TicksReachOnlyActiveChainPipes)
{
    TestEngine engine;
    engine.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    engine.ticks(5); // no time-based pipe: nothing, and the queue stays empty
    EXPECT_TRUE(engine.out.events.empty());
    EXPECT_TRUE(engine.queue.isEmpty());
}

// Looks an Input up by port number or by an event's port, and returns the pipe or its slot.
TEST(Engine, FindInputPipe)
{
    TestEngine engine;
    const unsigned char input =
        engine.addPipeline(4, {MidiPipeFactory::createInput(4), MidiPipeFactory::createOutput(1)});
    ASSERT_EQ(engine.load(), 0);
    // The pointer is into the store itself and not to a copy.
    EXPECT_EQ(engine.pipeline.findInputPipe(4), &engine.store.pipes[input]);
    EXPECT_EQ(engine.pipeline.findInputPipe(5), nullptr);
    // Ports run from 0 to 15; 16 gives null and is not looked up.
    EXPECT_EQ(engine.pipeline.findInputPipe(16), nullptr);
    EXPECT_EQ(engine.pipeline.findInputPipeId(noteOn(4, 1)), input);
    EXPECT_EQ(engine.pipeline.findInputPipe(noteOn(3, 1)), nullptr);
}

TEST(Engine, OddStoresThatVerifyRunBounded)
{
    struct Case
    {
        const char* name;
        // Bends the store before load, so verification sees the odd shape and accepts it. The run
        // then has to cope with it.
        void (*shape)(TestEngine&);
        std::vector<unsigned int> expected;
    } cases[] = {
        {"two pipelines sharing a tail",
         [](TestEngine& e) {
             const unsigned char a = e.addPipeline(0, {MidiPipeFactory::createInput(0),
                                                       MidiPipeFactory::createTranspose(1),
                                                       MidiPipeFactory::createOutput(1)});
             const unsigned char b = e.addPipeline(0, {MidiPipeFactory::createInput(0)});
             // Links the second Input to the first pipeline's Transpose in slot a + 1. Both Inputs
             // of port 0 then lead through the same Transpose and Output, and note 60 comes out as
             // 61 twice.
             e.store.pipes[b].data[PIPE_BYTE_NEXT] = static_cast<unsigned char>(a + 1);
         },
         {midi_make_event(1, 9, 0x90, 61, 100).toUint(),
          midi_make_event(1, 9, 0x90, 61, 100).toUint()}},
        {"a link into an empty slot",
         [](TestEngine& e) {
             const unsigned char a = e.addPipeline(0, {MidiPipeFactory::createInput(0)});
             // Slot 20 was not filled, so the chain ends there without an Output and writes
             // nothing.
             e.store.pipes[a].data[PIPE_BYTE_NEXT] = 20;
         },
         {}},
        {"an Input inside a pipeline",
         [](TestEngine& e) {
             // The inner Input passes the event on as a link of the chain and does not start a
             // second walk: one note comes out, not two.
             e.addPipeline(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createInput(0),
                               MidiPipeFactory::createOutput(2)});
         },
         {midi_make_event(2, 9, 0x90, 60, 100).toUint()}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        c.shape(engine);
        ASSERT_EQ(engine.load(), 0);
        engine.process(noteOn(0, 60));
        // Copied before the ticks and parameter changes, which may write events of their own; the
        // expectation covers the note alone.
        const std::vector<unsigned int> processed = engine.out.events;
        engine.ticks(3);
        // Goes over slots 1 to 7, more than these shapes fill one after another, so empty slots
        // get a parameter change as well.
        for (unsigned char pipe = 1; pipe < 8; ++pipe)
            engine.setParam(pipe, 1, 2); // parameter changes on every slot end too
        EXPECT_EQ(processed, c.expected);
        EXPECT_TRUE(engine.queue.isEmpty());
    }
}

// Events that leave the usual one-in, one-out run: a step with two results
// in the middle of a chain, a step that drops, and a chain changed into a
// loop after verification.
TEST(Engine, RunsThatLeaveTheOneResultStep)
{
    struct Case
    {
        const char* name;
        // The chain's Input is pipe 1; the rest follow in slots 2, 3, ...
        std::initializer_list<pipe_t> chain;
        // Null where the chain runs as loaded. Otherwise it changes the store behind the engine's
        // back, after verification has passed.
        void (*afterLoad)(TestEngine&);
        std::vector<midi_event_t> events;
        // In the first case channel 2 becomes 5 and note 60 becomes 61; CC 123 makes the remap
        // send its note-off ahead of the controller, both on channel 5. In the second, channel 1
        // becomes 9, while the note arriving on channel 9 is dropped and gets no note-off later.
        // In the third, slot 3 leads back to slot 2, so the Output in slot 4 is not reached and
        // the run must end without it.
        std::vector<unsigned int> expected;
    } cases[] = {
        {"all-notes-off at a remap ends what it sent, then passes on",
         {MidiPipeFactory::createInput(0), MidiPipeFactory::createChannelRemap(0, 15, 0, 15),
          MidiPipeFactory::createChannelRemap(2, 2, 5, 5), MidiPipeFactory::createTranspose(1),
          MidiPipeFactory::createOutput(1)},
         nullptr,
         {noteOn(0, 60, 100, 2), cc(0, 123, 0, 2)},
         packets({midi_make_event(1, 9, 0x95, 61, 100), midi_make_event(1, 8, 0x85, 61, 0),
                  midi_make_event(1, 0x0B, 0xB5, 123, 0)})},
        {"a channel the remap drops keeps nothing sounding",
         {MidiPipeFactory::createInput(0), MidiPipeFactory::createChannelRemap(0, 3, 8, 11),
          MidiPipeFactory::createTranspose(1), MidiPipeFactory::createOutput(1)},
         nullptr,
         {noteOn(0, 60, 100, 1), noteOn(0, 60, 100, 9), cc(0, 123, 0, 1)},
         packets({midi_make_event(1, 9, 0x99, 61, 100), midi_make_event(1, 8, 0x89, 61, 0),
                  midi_make_event(1, 0x0B, 0xB9, 123, 0)})},
        {"a modifier linked back to itself after the check",
         {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
          MidiPipeFactory::createTranspose(1), MidiPipeFactory::createOutput(1)},
         [](TestEngine& e) { e.store.pipes[3].data[PIPE_BYTE_NEXT] = 2; },
         {noteOn(0, 60)},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestEngine engine;
        engine.addPipeline(0, c.chain);
        ASSERT_EQ(engine.load(), 0);
        if (c.afterLoad)
            c.afterLoad(engine);
        for (midi_event_t e : c.events)
            engine.process(e);
        // Compared after the last event, so the list also fixes the order between events.
        EXPECT_EQ(engine.out.events, c.expected);
        EXPECT_TRUE(engine.queue.isEmpty());
    }
}

// The run without probes takes the one-in, one-out steps inline; a probe on
// a slot outside the store sends every event through the general step
// instead. Both must write the same events and leave the same working
// memories, whatever the chain does: pass, drop, write a notes-off ahead of
// its result, write two results, end without an Output, or change while
// events run.
TEST(Engine, InlineRunAndGeneralStepAgree)
{
    static const signed char third[] = {4};
    // The pipes prepared here are values that are copied into the chains, so a pipe used in two
    // cases, like limiter, carries nothing from one to the other.
    pipe_t harmonizer = MidiPipeFactory::createHarmonizer(third, 1);
    pipeHarmonizerSetPlayRootNote(harmonizer, true);
    pipe_t limiter = MidiPipeFactory::createLimiter();
    pipeRescaleLimiterSetAny(limiter, true);
    pipeLimiterSetMin(limiter, 20);
    pipeLimiterSetMax(limiter, 90);
    pipe_t rangeNotes = MidiPipeFactory::createFilterRangeNote();
    const unsigned char notes[9] = {0x80 | 50, 70};
    pipeFilterRangeSetRanges(rangeNotes, notes);
    pipeFilterRangeSetRangesCount(rangeNotes, 2);
    pipeFilterRangeSetDropping(rangeNotes, true);
    // Replaces `what` by `into` (data 1 = 70, data 2 the event's).
    const auto transform = [](TransformItemType what, TransformItemType into) {
        pipe_t p = MidiPipeFactory::createTransform();
        pipeTransformSetWhat(p, static_cast<unsigned char>(what));
        pipeTransformSetInto(p, static_cast<unsigned char>(into));
        pipeTransformSetMode(p, TRANSFORM_REPLACE);
        pipeTransformSetArg1(p, 70);
        return p;
    };
    // One pipeline as data: the port it is added to and its pipes in order, the first being the
    // Input.
    struct Chain
    {
        unsigned char port;
        std::vector<pipe_t> pipes;
    };
    struct Case
    {
        const char* name;
        // Slots are given out in order from 1 across the chains. In a case with two chains of
        // three pipes, the second chain takes slots 4 to 6 and its Output is 6, the number a
        // halfway change has to use.
        std::vector<Chain> chains;
        // Applied to both stores after the first half of the events.
        void (*halfway)(TestEngine&);
    } cases[] = {
        {"modifiers that pass",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(2),
            MidiPipeFactory::createVelocityAmp(300),
            MidiPipeFactory::createNoteRemap(0, 127, 0, 127),
            MidiPipeFactory::createChannelRemap(0, 15, 0, 15),
            MidiPipeFactory::createCCRemap(0, 127, 0, 127),
            MidiPipeFactory::createFilterType(1u << MIDI_CLASS_CLOCK),
            MidiPipeFactory::createFilterChannels(0x8000), limiter,
            MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"drops on the way: notes out of range, a filtered class and channel",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(60),
            MidiPipeFactory::createFilterType(1u << MIDI_CLASS_PROGRAM_CHANGE),
            MidiPipeFactory::createFilterChannels(1u << 3),
            MidiPipeFactory::createNoteRemap(0, 100, 20, 120), MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"notes-off ahead of an all-notes-off at each pipe that keeps notes",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createChannelRemap(2, 2, 5, 5),
            MidiPipeFactory::createFilterType(0), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"two results in the middle, steps after them",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1), harmonizer,
            MidiPipeFactory::createChannelRemap(0, 15, 7, 7), limiter,
            MidiPipeFactory::createOutput(2)}}},
         nullptr},
        {"range filters and a rescale, stepped out of line",
         {{0,
           {MidiPipeFactory::createInput(0), rangeNotes,
            MidiPipeFactory::createRescale(RESCALE_NOTE_VELOCITY, 0, 127, 30, 60, nullptr),
            MidiPipeFactory::createFilterChannelsRange(0x0004),
            MidiPipeFactory::createFilterRangeCC(), MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"a pipe turning notes into controllers and controllers into notes between steps",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
            transform(TRANSFORM_NOTE_ON, TRANSFORM_CONTROL_CHANGE),
            MidiPipeFactory::createCCRemap(70, 70, 20, 20),
            transform(TRANSFORM_CONTROL_CHANGE, TRANSFORM_NOTE_ON),
            MidiPipeFactory::createTranspose(2), MidiPipeFactory::createFilterChannels(1u << 3),
            MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"through a virtual port and back",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createOutput(9)}},
          {9,
           {MidiPipeFactory::createInput(9), MidiPipeFactory::createChannelRemap(0, 15, 4, 4),
            MidiPipeFactory::createOutput(1)}}},
         nullptr},
        {"a modifier turned into a Harmonizer while running",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createTranspose(2), MidiPipeFactory::createOutput(1)}}},
         [](TestEngine& e) {
             static const signed char fifth[] = {7};
             // Assigning a new pipe overwrites the whole slot, including the link to the next one.
             // The link is saved and put back, or the chain would lose its way to the Output in
             // slot 4.
             const unsigned char next = e.store.pipes[3].data[PIPE_BYTE_NEXT];
             e.store.pipes[3] = MidiPipeFactory::createHarmonizer(fifth, 1);
             pipeHarmonizerSetPlayRootNote(e.store.pipes[3], true);
             e.store.pipes[3].data[PIPE_BYTE_NEXT] = next;
         }},
        {"a chain relinked past its Output and verified again",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createVelocityAmp(128), MidiPipeFactory::createOutput(1)}}},
         [](TestEngine& e) {
             // From here on the chain has no Output. The second load matters: whatever the engine
             // prepared from the old links has to follow the new ones.
             e.store.pipes[3].data[PIPE_BYTE_NEXT] = 0; // the Velocity Amp ends the chain
             ASSERT_EQ(e.load(), 0);
         }},
        {"a virtual port turned to feed itself while running",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createOutput(9)}},
          {9,
           {MidiPipeFactory::createInput(9), MidiPipeFactory::createTranspose(1),
            MidiPipeFactory::createOutput(1)}}},
         [](TestEngine& e) { e.setParam(6, output_param::DESTINATION, 9); }},
        {"a pipe bypassed and an Output redirected while running",
         {{0,
           {MidiPipeFactory::createInput(0), MidiPipeFactory::createChannelRemap(0, 15, 9, 9),
            MidiPipeFactory::createTranspose(3), MidiPipeFactory::createOutput(1)}}},
         [](TestEngine& e) {
             // Slot 2 is the Channel Remap and slot 4 the Output. The first change falls while
             // notes sent through the remap are still sounding, so both runs have to end them
             // alike.
             e.setParam(2, PARAM_BYPASS, 1);
             e.setParam(4, output_param::DESTINATION, 3);
         }},
    };
    // The values are chosen to meet the chains' limits: channel 3 hits the filters for that
    // channel, notes 100 and 120 leave the range when raised by 60, and velocities 10, 120 and 127
    // lie outside the limiter's 20..90. CC 123 comes with notes sounding, so the pipes that keep
    // notes have something to end.
    const std::vector<midi_event_t> events = {
        noteOn(0, 60, 100, 2),
        noteOn(0, 100, 10, 3),
        cc(0, 7, 64, 2),
        midi_make_event(0, 0x0C, 0xC2, 5),
        noteOn(0, 55, 0, 2), // a note-off as a note-on of velocity 0
        noteOn(0, 62, 120, 0),
        midi_make_event(0, 4, 0xF0, 0x01, 0x02), // SysEx start
        midi_make_event(0, 6, 0x03, 0xF7),       // SysEx end
        cc(0, 123, 0, 2),
        noteOn(0, 64, 80, 2),
        noteOn(0, 120, 100, 0),
        midi_make_event(0, 8, 0x82, 64, 0),
        cc(0, 123, 0, 0),
        noteOn(0, 48, 127, 2),
        cc(0, 123, 0, 2),
        midi_make_event(0, 0x0E, 0xE2, 0, 64),
        cc(0, 99, 5, 2), // an NRPN number, then an RPN one, for the port states
        cc(0, 98, 6, 2),
        cc(0, 101, 3, 2),
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two engines built alike; the probe set below is the one difference between them.
        TestEngine inlineRun, general;
        RecordingProbeListener probe;
        // The chains are vectors, so their pipes are added one at a time, with true for the first
        // pipe of a chain. The same loop fills both stores, which keeps the slot numbers equal.
        for (TestEngine* e : {&inlineRun, &general})
            for (const Chain& chain : c.chains)
                for (std::size_t i = 0; i < chain.pipes.size(); ++i)
                    e->addPipe(chain.port, chain.pipes[i], i == 0);
        ASSERT_EQ(inlineRun.load(), 0);
        ASSERT_EQ(general.load(), 0);
        general.pipeline.setPipeProbe(0, 31, &probe); // slot 31 stays empty
        for (std::size_t i = 0; i < events.size(); ++i) {
            // With 19 events the change comes before the one at index 9. By then CC 123 has ended
            // channel 2, but note 100 on channel 3 and note 62 on channel 0 have had no note-off,
            // so a change meets sounding notes.
            if (i == events.size() / 2 && c.halfway) {
                c.halfway(inlineRun);
                c.halfway(general);
                general.pipeline.setPipeProbe(0, 31, &probe); // a load clears the probes
            }
            inlineRun.process(events[i]);
            general.process(events[i]);
            // The output adds up over the run and is compared after each event. The assertion
            // stops at the first difference and names the event that caused it.
            ASSERT_EQ(inlineRun.out.events, general.out.events) << "after event " << i;
        }
        // Two runs that write nothing would also agree, so the case must have produced some
        // output.
        EXPECT_FALSE(inlineRun.out.events.empty());
        // The probe's one purpose is to select the general step. Slot 31 is in no chain, so it has
        // nothing to report.
        EXPECT_TRUE(probe.calls.empty());
        // Compared byte by byte, because a difference in what a pipe remembers, such as a sounding
        // note, may not have reached the output by the last event.
        for (unsigned pipe = 0; pipe < inlineRun.store.memories.size(); ++pipe)
            EXPECT_EQ(0, std::memcmp(inlineRun.store.memories[pipe].bytes(),
                                     general.store.memories[pipe].bytes(), PipeWorkingMemory::SIZE))
                << "working memory of pipe " << pipe;
        // The last three events set NRPN and RPN numbers, so these words have contents to compare
        // where the chain lets the controllers through.
        EXPECT_EQ(0, std::memcmp(inlineRun.ports.words, general.ports.words,
                                 sizeof inlineRun.ports.words))
            << "output port states";
        // Matters most for the virtual port that feeds itself: both ways must meet the depth bound
        // equally often.
        EXPECT_EQ(inlineRun.pipeline.getOverflowCount(), general.pipeline.getOverflowCount());
        EXPECT_TRUE(inlineRun.queue.isEmpty());
    }
}
