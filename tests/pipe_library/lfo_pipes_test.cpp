// What the CC LFO sends: its waveforms stepped by resolution and rate, free
// running or synced to clocks, one-shot, 7 or 14 bits; the modifier's
// modulation of an incoming controller, its retriggers and transport; the
// side effects of its parameters and its mapped changes.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/pipes/lfo.h"
#include "tests/support/midilib/live_pipe.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace midilib;
using F = MidiPipeFactory;

namespace {

// One Control Change that came out: when, which controller, what value.
struct Sent
{
    unsigned tick;
    unsigned char cc, value;
    // Lets the tests compare whole vectors of sends, so a missing, extra, late or reordered
    // message fails as well as a wrong value.
    bool operator==(const Sent& o) const
    {
        return tick == o.tick && cc == o.cc && value == o.value;
    }
};
// gtest prints a failed comparison through this operator. The casts matter: an unsigned char would
// be streamed as a character, so value 80 would show as P.
std::ostream& operator<<(std::ostream& os, const Sent& s)
{
    return os << "{" << s.tick << ", CC " << unsigned(s.cc) << " = " << unsigned(s.value) << "}";
}

// Picks the Control Changes by the code index in the low nibble, then takes the controller from
// bits 16-23 and the value from bits 24-31. Cable and channel are dropped, so the same controller
// on two channels looks alike here.
std::vector<Sent> controlChanges(const TimedEngine& e)
{
    std::vector<Sent> out;
    for (const TimedEngine::Stamped& s : e.output())
        if ((s.event & 0x0F) == 0x0B)
            out.push_back({s.tick, static_cast<unsigned char>(s.event >> 16),
                           static_cast<unsigned char>(s.event >> 24)});
    return out;
}

// The 14-bit values of a 14-bit LFO's MSB and LSB pairs, with the tick.
std::vector<std::pair<unsigned, unsigned>> fourteenBitValues(const TimedEngine& e)
{
    std::vector<std::pair<unsigned, unsigned>> values;
    const std::vector<Sent> ccs = controlChanges(e);
    // Pairs by position, not by controller number: the MSB must be followed directly by its LSB,
    // and no other Control Change may be in the output. 109 and 33 give 109 * 128 + 33 = 13985. A
    // last message without a partner is ignored.
    for (size_t i = 0; i + 1 < ccs.size(); i += 2)
        values.push_back({ccs[i].tick, unsigned(ccs[i].value) << 7 | ccs[i + 1].value});
    return values;
}

// The tick of output step k (1-based) of an LFO started at tick 0 whose
// steps last `ticksPerStep` ticks.
unsigned stepTick(unsigned k, double ticksPerStep)
{
    // A step is seen at the first whole tick that reaches its time. At 390.625 ticks a step, step
    // 2 is due at 781.25 and shows at 782, while step 8 falls exactly on 3125, one second.
    return static_cast<unsigned>(std::ceil(k * ticksPerStep));
}

// The default LFO at 1 Hz, 8 steps a second, depth 64, changed by `edit`.
pipe_t lfo(const std::function<void(pipe_t&)>& edit = {})
{
    pipe_t p = F::createLFO();
    pipeLFOSetResolution(p, LFO_RESOLUTION_8HZ);
    pipeLFOSetWaveform(p, LFO_SAW_UP);
    // The edit runs last so that it can override the settings above. An empty std::function throws
    // when called, hence the test.
    if (edit)
        edit(p);
    return p;
}
pipe_t asModifier(pipe_t p)
{
    // Replaces the type bits alone and keeps the other flags and all LFO settings, so the same
    // lfo() record serves as a source or as a modifier.
    p.data[PIPE_BYTE_FLAGS] =
        static_cast<unsigned char>((p.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | PIPE_LFO_MODIFIER);
    return p;
}

midi_event_t cc(unsigned char controller, unsigned char value, unsigned char channel = 0)
{
    return midi_make_event(0, 0x0B, static_cast<unsigned char>(0xB0 | channel), controller, value);
}

constexpr double EIGHTH_SECOND = 390.625; // ticks per step at 8 Hz

} // namespace

TEST(LFO, SawUpStepsAnEighthOfACycleEvery390Ticks)
{
    TimedEngine e;
    e.addSource(lfo());
    ASSERT_EQ(e.load(), 0);
    // 3600 ticks take in step 9, due at 3515.625, and end before step 10 at 3906.25. The ninth
    // step is back at the centre, which shows that the saw closes its cycle.
    e.run(3600);
    // The first step is the centre, where a start leaves the last value.
    const unsigned char msb[] = {80, 96, 112, 0, 16, 32, 48, 64};
    std::vector<Sent> expected;
    // Full depth spans 128 values in 8 steps, so the MSB climbs by 16 from 64: 80, 96, 112, then
    // it wraps to 0 at step 5, half a cycle in. The table starts at step 2, hence the index k - 2.
    for (unsigned k = 2; k <= 9; ++k)
        expected.push_back({stepTick(k, EIGHTH_SECOND), 3, msb[k - 2]});
    EXPECT_EQ(controlChanges(e), expected);
}

TEST(LFO, WaveformsOverOneCycle)
{
    struct Case
    {
        const char* name;
        std::function<void(pipe_t&)> edit;
        std::vector<std::pair<unsigned, unsigned>> sent; // step, 14-bit value
    };
    // Step k samples the wave at (k - 1) / 8 of a cycle, around the centre 8192 and held within 0
    // to 16383. The sine at step 2 is 8192 + 8192 * 0.7071 = 13985. Steps that repeat the value
    // before them send nothing and are missing from the lists: the saws skip step 1 because it is
    // the centre, and the square lists just its two edges.
    const Case cases[] = {
        {"saw up",
         [](pipe_t&) {},
         {{2, 10240}, {3, 12288}, {4, 14336}, {5, 0}, {6, 2048}, {7, 4096}, {8, 6144}}},
        {"saw down",
         [](pipe_t& p) { pipeLFOSetWaveform(p, LFO_SAW_DOWN); },
         {{2, 6144}, {3, 4096}, {4, 2048}, {5, 16383}, {6, 14336}, {7, 12288}, {8, 10240}}},
        {"sine",
         [](pipe_t& p) { pipeLFOSetWaveform(p, LFO_SINE); },
         {{2, 13985}, {3, 16383}, {4, 13985}, {5, 8192}, {6, 2399}, {7, 0}, {8, 2399}}},
        {"square", [](pipe_t& p) { pipeLFOSetWaveform(p, LFO_SQUARE); }, {{1, 16383}, {5, 0}}},
        {"pulse a quarter wide",
         [](pipe_t& p) {
             // With a duty cycle of 64, step 3 at exactly a quarter of the cycle still counts as
             // high, so the fall comes at step 4. The square, in contrast, is already low at step
             // 5, exactly half way.
             pipeLFOSetWaveform(p, LFO_PWM);
             pipeLFOSetDutyCycle(p, 64);
         },
         {{1, 16383}, {4, 0}}},
        {"triangle",
         [](pipe_t& p) { pipeLFOSetWaveform(p, LFO_TRIANGLE); },
         {{2, 12288}, {3, 16383}, {4, 12288}, {5, 8192}, {6, 4096}, {7, 0}, {8, 4096}}},
        {"saw up a quarter cycle on",
         [](pipe_t& p) { pipeLFOSetPhase(p, 64); },
         {{1, 12288}, {2, 14336}, {3, 0}, {4, 2048}, {5, 4096}, {6, 6144}, {7, 8192}, {8, 10240}}},
        {"depth 32 halves the swing",
         [](pipe_t& p) { pipeLFOSetDepth(p, 32); },
         {{2, 9216}, {3, 10240}, {4, 11264}, {5, 4096}, {6, 5120}, {7, 6144}, {8, 7168}}},
        {"waveform 9 has no shape", [](pipe_t& p) { pipeLFOSetWaveform(p, 9); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        // 14 bits are switched on for all cases because a 7-bit LFO would hide the low half of the
        // value, and fourteenBitValues needs MSB and LSB pairs.
        e.addSource(lfo([&](pipe_t& p) {
            pipeLFOSet14Bit(p, true);
            c.edit(p);
        }));
        ASSERT_EQ(e.load(), 0);
        // One second is exactly 8 steps; the eighth falls on the last tick, so a shorter run would
        // lose it.
        e.run(3125);
        std::vector<std::pair<unsigned, unsigned>> expected;
        for (const auto& [step, value] : c.sent)
            expected.push_back({stepTick(step, EIGHTH_SECOND), value});
        EXPECT_EQ(fourteenBitValues(e), expected);
    }
}

// The LSB goes out on the controller 32 above the MSB, so CC 7 pairs with CC 39. From CC 96 up
// that number would pass 127, the highest controller, and the MSB is sent alone. The sine's 13985
// splits into 109 and 33.
TEST(LFO, FourteenBitsSendTheLowBitsBelowCC96)
{
    struct Case
    {
        const char* name;
        unsigned char cc;
        bool fourteenBit;
        std::vector<Sent> first; // what the second step (sine at 1/8) sends
    };
    const unsigned t = stepTick(2, EIGHTH_SECOND);
    const Case cases[] = {
        {"CC 7 in 14 bits", 7, true, {{t, 7, 109}, {t, 39, 33}}},
        {"CC 100 in 14 bits sends only the MSB", 100, true, {{t, 100, 109}}},
        {"CC 7 in 7 bits", 7, false, {{t, 7, 109}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        e.addSource(lfo([&](pipe_t& p) {
            pipeLFOSetWaveform(p, LFO_SINE);
            pipeLFOSetCC(p, c.cc);
            pipeLFOSet14Bit(p, c.fourteenBit);
        }));
        ASSERT_EQ(e.load(), 0);
        e.run(t);
        EXPECT_EQ(controlChanges(e), c.first);
    }
}

TEST(LFO, SevenBitsSendOnlyWhenTheHighBitsChange)
{
    // A saw of depth 1 moves 2 units a step, 128 steps a cycle: it crosses
    // a 7-bit boundary only twice a cycle.
    const auto run = [](bool fourteenBit) {
        // The saw starts at 8192 (MSB 64) and rises to 8318, still MSB 64. At step 65 it wraps to
        // 8064, which is 63 * 128, and at step 129 it is back at 8192. These are the two sends
        // expected in 7 bits.
        TimedEngine e;
        e.addSource(lfo([&](pipe_t& p) {
            pipeLFOSetDepth(p, 1);
            pipeLFOSetResolution(p, LFO_RESOLUTION_128HZ);
            pipeLFOSet14Bit(p, fourteenBit);
        }));
        // ASSERT_EQ returns without a value, so it cannot be used in a lambda that returns the
        // messages; EXPECT_EQ can.
        EXPECT_EQ(e.load(), 0);
        // Step 129, the return to the centre, is due at about tick 3149, so one second of 3125
        // ticks would miss the second send.
        e.run(3200);
        return controlChanges(e);
    };
    const std::vector<Sent> sevenBit = run(false);
    ASSERT_EQ(sevenBit.size(), 2u);
    EXPECT_EQ(sevenBit[0].value, 63);
    EXPECT_EQ(sevenBit[1].value, 64);
    EXPECT_GT(run(true).size(), 200u); // every step, MSB and LSB
}

TEST(LFO, TheSourceSendsOnCable15AndIgnoresInput)
{
    LivePipe live(lfo());
    processing_context_t ctx = live.ctx();
    IPipe& impl = live.impl();
    EXPECT_FALSE(impl.processEvent(ctx, cc(3, 10)));
    EXPECT_TRUE(live.out.events.empty());
    // Four calls make 1020 ticks, past step 2 at 782 and short of step 3 at 1172. Step 1 is the
    // silent centre, so a single message is expected.
    impl.processTicks(ctx, 255);
    impl.processTicks(ctx, 255);
    impl.processTicks(ctx, 255);
    impl.processTicks(ctx, 255); // two steps
    EXPECT_EQ(live.out.events,
              (std::vector<unsigned int>{midi_make_event(15, 0x0B, 0xB0, 3, 80).toUint()}));
}

TEST(LFO, NoiseAndSampleAndHoldStayWithinTheDepth)
{
    struct Case
    {
        const char* name;
        LFO_Waveform waveform;
        unsigned fewest, most; // sends in one second at 16 steps a second
    };
    const Case cases[] = {
        {"noise, a new value every step", LFO_NOISE, 8, 16},
        {"sample and hold, a new value at each pulse edge", LFO_SAMPLE_AND_HOLD, 1, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        e.addSource(lfo([&](pipe_t& p) {
            pipeLFOSetWaveform(p, c.waveform);
            pipeLFOSetResolution(p, LFO_RESOLUTION_16HZ);
            pipeLFOSetDutyCycle(p, 128);
            // Depth 64 swings by 8192, so a depth unit is worth 128: 16 * 128 = 2048 to either
            // side of the centre.
            pipeLFOSetDepth(p, 16); // +-2048
            pipeLFOSet14Bit(p, true);
        }));
        ASSERT_EQ(e.load(), 0);
        e.run(3125);
        const auto values = fourteenBitValues(e);
        // The values are random, so the count can only be bounded. Noise has 16 steps in the
        // second and sends at most once a step; a step that repeats the last value sends nothing,
        // which is why fewer are accepted.
        EXPECT_GE(values.size(), c.fewest);
        EXPECT_LE(values.size(), c.most);
        for (const auto& [tick, value] : values) {
            EXPECT_GE(value, 8192u - 2048u) << tick;
            EXPECT_LE(value, 8192u + 2048u) << tick;
        }
    }
}

TEST(LFO, OneShotStopsAfterOneCycleUntilRetriggered)
{
    TimedEngine e;
    const unsigned char slot = e.addSource(lfo([](pipe_t& p) { pipeLFOSetOneShot(p, true); }));
    ASSERT_EQ(e.load(), 0);
    // Two cycles' worth of ticks: a free LFO would have sent again in the second half, so the
    // seven messages below prove that it stopped by itself.
    e.run(6250);
    EXPECT_FALSE(pipeLFOIsRunning(e.store.pipes[slot]));
    const std::vector<Sent> firstCycle = controlChanges(e);
    ASSERT_EQ(firstCycle.size(), 7u); // steps 2-8
    EXPECT_EQ(firstCycle.back(), (Sent{stepTick(8, EIGHTH_SECOND), 3, 48}));

    // The restart sets the running flag, begins the step timing anew at tick 6250 and puts the
    // last value back to the centre. The second cycle therefore has the same seven sends as the
    // first, beginning with 80 at 6250 + 782 = 7032.
    e.set(slot, lfo_param::RESTART, 0);
    EXPECT_TRUE(pipeLFOIsRunning(e.store.pipes[slot]));
    e.run(3125);
    const std::vector<Sent> all = controlChanges(e);
    ASSERT_EQ(all.size(), 14u);
    EXPECT_EQ(all[7], (Sent{6250 + stepTick(2, EIGHTH_SECOND), 3, 80}));
}

TEST(LFOModifier, ModulatesTheControllerItOutputs)
{
    struct Case
    {
        const char* name;
        LFO_Mode mode;
        LFO_Waveform waveform;
        std::vector<Sent> out;
    };
    // CC 7 = 100 at tick 0, 2 steps of a saw up (the second at +2048), then
    // CC 7 = 64 and CC 8 = 5 at tick 800.
    const unsigned second = stepTick(2, EIGHTH_SECOND);
    // The offset of +2048 on the 14-bit scale is 16 in 7 bits: 100 becomes 116 and 64 becomes 80.
    // At tick 0 no step has run, so the saw cases that pass the input leave 100 unshifted. CC 8 is
    // not the LFO's controller and comes out unchanged in all modes.
    const Case cases[] = {
        {"active: the input shifted by the LFO",
         LFO_MODE_ACTIVE_MOD,
         LFO_SAW_UP,
         {{0, 7, 100}, {second, 7, 116}, {800, 7, 80}, {800, 8, 5}}},
        {"passive: only when the input comes",
         LFO_MODE_PASSIVE_MOD,
         LFO_SAW_UP,
         {{0, 7, 100}, {800, 7, 80}, {800, 8, 5}}},
        {"free running: the input is replaced by the LFO",
         LFO_MODE_FREE_RUNNING,
         LFO_SAW_UP,
         {{second, 7, 80}, {800, 8, 5}}},
        {"active sample and hold scales the held input",
         LFO_MODE_ACTIVE_MOD,
         LFO_SAMPLE_AND_HOLD,
         {{0, 7, 118}, {800, 7, 64}, {800, 8, 5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        e.addThrough(asModifier(lfo([&](pipe_t& p) {
            pipeLFOSetCC(p, 7);
            pipeLFOSetMode(p, c.mode);
            pipeLFOSetWaveform(p, c.waveform);
        })));
        ASSERT_EQ(e.load(), 0);
        e.send(cc(7, 100));
        // Tick 800 lies between step 2 at 782 and step 3 at 1172, so the second input meets the
        // offset of step 2.
        e.run(800);
        e.send(cc(7, 64));
        e.send(cc(8, 5));
        EXPECT_EQ(controlChanges(e), c.out);
    }
}

TEST(LFOModifier, FourteenBitInputTakesItsLowBits)
{
    TimedEngine e;
    e.addThrough(asModifier(lfo([](pipe_t& p) {
        pipeLFOSetCC(p, 7);
        pipeLFOSetMode(p, LFO_MODE_ACTIVE_MOD);
        pipeLFOSet14Bit(p, true);
    })));
    ASSERT_EQ(e.load(), 0);
    e.send(cc(39, 5));    // held, not passed on
    e.send(cc(7, 64));    // with the LFO at centre: 64 << 7 | 5 goes out
    e.send(cc(7, 64, 1)); // another channel passes
    // Sent carries no channel, so the last entry is the channel 1 message. Had the LFO handled it,
    // a CC 39 would follow, as it does for channel 0.
    EXPECT_EQ(controlChanges(e), (std::vector<Sent>{{0, 7, 64}, {0, 39, 5}, {0, 7, 64}}));
}

TEST(LFOModifier, NotesRetriggerByMode)
{
    struct Case
    {
        const char* name;
        LFO_Retrigger retrigger;
        std::vector<midi_event_t> events;
        std::vector<bool> restarts;
    };
    const midi_event_t on60 = midi_make_event(0, 9, 0x90, 60, 100);
    const midi_event_t on64 = midi_make_event(0, 9, 0x91, 64, 100);
    const midi_event_t off60 = midi_make_event(0, 8, 0x80, 60, 0);
    const midi_event_t off64 = midi_make_event(0, 9, 0x91, 64, 0); // velocity 0
    // In chord mode a restart needs a note that arrives while none is held. Held notes are counted
    // across channels: 64 on channel 1 joins the chord begun on channel 0, and a note on with
    // velocity 0 releases it. All notes off clears the count even when it comes on channel 5,
    // which played nothing.
    const Case cases[] = {
        {"every note", LFO_RETRIGGER_ON_NOTE, {on60, on64}, {true, true}},
        {"a chord restarts once",
         LFO_RETRIGGER_ON_CHORD,
         {on60, on64, off60, off64, on64},
         {true, false, false, false, true}},
        {"all notes off ends the chord",
         LFO_RETRIGGER_ON_CHORD,
         {on60, cc(123, 0, 5), on64},
         {true, false, true}},
        {"none", LFO_RETRIGGER_NONE, {on60}, {false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(
            asModifier(lfo([&](pipe_t& q) { pipeLFOSetRetriggerOnNotes(q, c.retrigger); })));
        processing_context_t ctx = live.ctx();
        IPipe& impl = live.impl();
        for (size_t i = 0; i < c.events.size(); ++i) {
            // The 7 is a marker. No ticks are processed in this loop, so the accumulator cannot
            // advance and a zero afterwards means that the event restarted the LFO.
            live.memory.as<LFOMemory>().accumulator = 7; // a restart clears it
            impl.processEvent(ctx, c.events[i]);
            EXPECT_EQ(live.memory.as<LFOMemory>().accumulator == 0, c.restarts[i]) << i;
        }
        EXPECT_EQ(live.out.events.size(), c.events.size()); // notes pass
    }
    // A restart sets a stopped LFO running: the record changed.
    LivePipe live(asModifier(lfo([](pipe_t& q) {
        pipeLFOSetRetriggerOnNotes(q, LFO_RETRIGGER_ON_NOTE);
        pipeLFOSetRunning(q, false);
    })));
    processing_context_t ctx = live.ctx();
    // The result of processEvent tells whether the pipe's record was changed, not whether the
    // event was passed on or the LFO restarted.
    EXPECT_TRUE(live.impl().processEvent(ctx, on60));
    EXPECT_TRUE(pipeLFOIsRunning(live.pipe));
}

TEST(LFOModifier, FollowsTransport)
{
    struct Case
    {
        const char* name;
        bool runningBefore;
        midi_event_t event;
        // recordChanged is true exactly where the running flag flips. A start or a song position
        // sent to a running LFO restarts it, yet changes no stored setting and so reports false.
        bool runningAfter, restarted, recordChanged;
    };
    const midi_event_t start = midi_make_event(0, 0x0F, 0xFA);
    const midi_event_t resume = midi_make_event(0, 0x0F, 0xFB);
    const midi_event_t stop = midi_make_event(0, 0x0F, 0xFC);
    // Song position is a three-byte system common message and has code index 3; the single-byte
    // start, continue, stop and clock use 0x0F.
    const midi_event_t position = midi_make_event(0, 3, 0xF2, 0, 0);
    const Case cases[] = {
        {"start sets it running from the start", false, start, true, true, true},
        {"start while running restarts", true, start, true, true, false},
        {"continue sets it running where it was", false, resume, true, false, true},
        {"stop", true, stop, false, false, true},
        {"song position restarts", true, position, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(asModifier(lfo([&](pipe_t& q) { pipeLFOSetRunning(q, c.runningBefore); })));
        processing_context_t ctx = live.ctx();
        IPipe& impl = live.impl();
        impl.processEvent(ctx, midi_make_event(0, 9, 0x90, 60, 1)); // initialises the memory
        // Set after the note above, because initialising the memory later could overwrite the
        // marker.
        live.memory.as<LFOMemory>().accumulator = 7;
        EXPECT_EQ(impl.processEvent(ctx, c.event), c.recordChanged);
        EXPECT_EQ(pipeLFOIsRunning(live.pipe), c.runningAfter);
        EXPECT_EQ(live.memory.as<LFOMemory>().accumulator == 0, c.restarted);
        EXPECT_EQ(live.out.events.back(), c.event.toUint()); // passed on
    }
    // Clocks are counted for the synced position; without the flags the
    // transport leaves the running flag alone.
    LivePipe live(asModifier(lfo([](pipe_t& q) {
        pipeLFOSetStartOnSysCommonOn(q, false);
        pipeLFOSetRetriggerOnSysCommonOn(q, false);
    })));
    processing_context_t ctx = live.ctx();
    IPipe& impl = live.impl();
    // Clocks must be counted even with both transport flags off. The stop that follows then
    // neither clears the running flag nor reports a change.
    for (int i = 0; i < 3; ++i)
        impl.processEvent(ctx, midi_make_event(0, 0x0F, 0xF8));
    EXPECT_EQ(live.memory.as<LFOMemory>().clockCount, 3u);
    EXPECT_FALSE(impl.processEvent(ctx, stop));
    EXPECT_TRUE(pipeLFOIsRunning(live.pipe));
}

// A synced saw up fed 48 clocks a second (120 BPM); `rate` clocks a cycle.
std::vector<Sent> syncedRun(unsigned short rate, unsigned seconds)
{
    TimedEngine e;
    e.addThrough(asModifier(lfo([&](pipe_t& p) {
        pipeLFOSetSyncOn(p, true);
        pipeLFOSetRate(p, rate);
        pipeLFOSetResolution(p, LFO_RESOLUTION_64HZ);
    })));
    // This function returns a value, so the fatal ASSERT_EQ is not available here either.
    EXPECT_EQ(e.load(), 0);
    for (unsigned clock = 0; clock < 48 * seconds; ++clock) {
        e.send(midi_make_event(0, 0x0F, 0xF8));
        e.run(clock % 3 == 2 ? 66 : 65); // 3125 ticks per 48 clocks
    }
    std::vector<Sent> ccs;
    for (const Sent& s : controlChanges(e))
        ccs.push_back(s);
    return ccs;
}

TEST(LFO, SyncedFollowsTheClocks)
{
    struct Case
    {
        const char* name;
        unsigned short rate;
        unsigned seconds;
        double cycle; // ticks
    };
    const Case cases[] = {
        {"24 clocks a cycle: half a second", 24, 8, 1562.5},
        {"96 clocks a cycle: two seconds", 96, 14, 6250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Once the estimate has settled, the saw falls from top to bottom
        // once a cycle.
        const std::vector<Sent> ccs = syncedRun(c.rate, c.seconds);
        std::vector<unsigned> falls;
        // A rising saw at 64 steps a second moves a few values a step, 4 with a cycle of half a
        // second, so a drop of more than 64 can only be the wrap. The bytes are promoted to int
        // before the addition, so value + 64 cannot overflow.
        for (size_t i = 1; i < ccs.size(); ++i)
            if (ccs[i].value + 64 < ccs[i - 1].value)
                falls.push_back(ccs[i].tick);
        // Fatal because the loop below starts at size - 3 and reads the entry before it: with
        // fewer than 4 falls that index would run off the front, and the unsigned subtraction
        // could wrap.
        ASSERT_GE(falls.size(), 5u);
        // Looks at the last three intervals alone, which leaves the earlier cycles for the tempo
        // estimate to settle. The tolerance of 100 ticks also covers the step grid: at 64 steps a
        // second a fall can be seen up to 49 ticks late.
        for (size_t i = falls.size() - 3; i < falls.size(); ++i)
            EXPECT_NEAR(falls[i] - falls[i - 1], c.cycle, 100.0) << i;
    }
}

TEST(LFO, SyncedRateZeroHoldsItsPosition)
{
    EXPECT_TRUE(syncedRun(0, 2).empty()); // at the start of its cycle: the centre

    LivePipe live(asModifier(lfo([](pipe_t& q) {
        pipeLFOSetSyncOn(q, true);
        pipeLFOSetRate(q, 0);
    })));
    processing_context_t ctx = live.ctx();
    IPipe& impl = live.impl();
    // 100 clocks and 20000 ticks would carry a moving LFO through many steps. The position is
    // compared with exactly 0 because at rate 0 nothing may be added to it, and the LFO still
    // counts as running.
    for (int i = 0; i < 100; ++i) {
        impl.processEvent(ctx, midi_make_event(0, 0x0F, 0xF8));
        impl.processTicks(ctx, 200);
    }
    EXPECT_EQ(live.memory.as<LFOMemory>().position, 0.0f);
    EXPECT_TRUE(pipeLFOIsRunning(live.pipe));
}

TEST(LFO, ParameterChangesReachTheRunningLFO)
{
    TimedEngine e;
    const unsigned char slot = e.addSource(lfo([](pipe_t& p) {
        pipeLFOSetWaveform(p, LFO_SQUARE);
        pipeLFOSet14Bit(p, true);
    }));
    ASSERT_EQ(e.load(), 0);
    e.run(400); // step 1: the square's top
    // A reference into the engine's memory, so the checks below see what each parameter change did
    // at once, before any further tick runs.
    LFOMemory& m = e.memory(slot).as<LFOMemory>();

    // 128 steps a second from now on.
    e.set(slot, lfo_param::RESOLUTION, LFO_RESOLUTION_128HZ);
    // 128 steps a second are 3125 / 128 = 24.414 ticks a step, and 25000 is that times 1024, a
    // whole number.
    EXPECT_EQ(m.stepPeriod, 25000u);
    // The increment is the part of a cycle covered by one step: rate / 1024 gives cycles a second,
    // divided by the steps a second. Rate 1024 gives 1/128, rate 2048 twice that. The phase counts
    // in 256ths, so 128 is half a cycle.
    EXPECT_FLOAT_EQ(m.increment, 1.0f / 128.0f);
    e.set(slot, lfo_param::RATE, 2048);
    EXPECT_FLOAT_EQ(m.increment, 2.0f / 128.0f);
    e.set(slot, lfo_param::PHASE, 128);
    EXPECT_FLOAT_EQ(m.phaseOffset, 0.5f);

    // Output switched off and on again: the current value is sent again.
    e.set(slot, lfo_param::OUTPUT_ON, 0);
    // Takes back the half-cycle shift before a tick runs; with it, the square would be in its low
    // half when the output comes on again.
    e.set(slot, lfo_param::PHASE, 0);
    e.run(30);
    const size_t before = controlChanges(e).size();
    e.set(slot, lfo_param::OUTPUT_ON, 1);
    // 30 ticks are longer than a step of 24.4, so at least one step runs with the output on. A
    // further step would repeat the same value and send nothing.
    e.run(30);
    EXPECT_EQ(controlChanges(e).size(), before + 2); // MSB and LSB of the top

    // Running switched on from off starts the cycle again.
    e.set(slot, lfo_param::RUNNING, 0);
    // A position other than 0, so that the next check proves the reset. The last value returns to
    // 8192 as well, which is why a first step at the centre is not sent.
    m.position = 0.5f;
    e.set(slot, lfo_param::RUNNING, 1);
    EXPECT_EQ(m.position, 0.0f);
    EXPECT_EQ(m.lastSent, 8192);

    // Sync on stops it at 96 clocks a cycle.
    e.set(slot, lfo_param::SYNC, 1);
    EXPECT_FALSE(pipeLFOIsRunning(e.store.pipes[slot]));
    // The rate now holds 96, and the increment follows from that number by the same formula as
    // before: 96 / 1024 over 128 steps.
    EXPECT_FLOAT_EQ(m.increment, 96.0f / 1024.0f / 128.0f);
}

TEST(LFO, MappedChanges)
{
    struct Case
    {
        const char* name;
        bool synced;
        unsigned index;
        unsigned char value;
        bool reports;
        unsigned int low, high; // the parameter afterwards
    };
    // Free rates are in 1024ths of a hertz: 32 is 1/32 Hz and 30720 is 30 Hz. Choices divide the
    // range 0-127 into equal shares, so 86 * 3 / 128 = 2.02 selects option 2 of three. Phase,
    // depth and duty cycle are doubled. Switches turn on from 64, and 63 is still off.
    const Case cases[] = {
        {"output CC", false, 1, 20, true, 20, 20},
        {"resolution", false, 2, 127, true, 3, 3},
        {"free rate 0: 1/32 Hz", false, 3, 0, true, 32, 32},
        {"free rate 64: about 7.6 Hz", false, 3, 64, true, 7780, 7870},
        {"free rate 127: 30 Hz", false, 3, 127, true, 30719, 30720},
        {"synced rate 0: 2 clocks", true, 3, 0, true, 2, 2},
        {"synced rate 64: 36 clocks", true, 3, 64, true, 36, 36},
        {"synced rate 127: 1536 clocks", true, 3, 127, true, 1536, 1536},
        {"synced rate above 127 ends at the last", true, 3, 200, true, 1536, 1536},
        {"phase", false, 4, 100, true, 200, 200},
        {"depth", false, 5, 127, true, 254, 254},
        {"duty cycle", false, 7, 1, true, 2, 2},
        {"waveform", false, 6, 127, true, 7, 7},
        {"mode", false, 10, 127, true, 2, 2},
        {"retrigger on notes", false, 11, 86, true, 2, 2},
        {"running off", false, 8, 63, true, 0, 0},
        {"output on again is no change", false, 9, 64, false, 1, 1},
        {"one shot", false, 16, 64, true, 1, 1},
        {"14 bits", false, 17, 127, true, 1, 1},
        {"index 18 is not mapped", false, 18, 127, false, 0, 0},
        {"bypass", false, 0, 64, true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sync must be set before the change, because index 3 maps to clocks or to a frequency
        // depending on it.
        MappedPipe mapped(lfo([&](pipe_t& p) { pipeLFOSetSyncOn(p, c.synced); }));
        // Changing a parameter also updates the LFO's working memory, so the context has to point
        // to one.
        mapped.ctx.memory = &mapped.store.memories[1];
        EXPECT_EQ(mapped.change(c.index, c.value), c.reports);
        // Read back even when no change is reported, to check that a refused or repeated value
        // left the parameter as expected. The low and high bounds leave room for rounding on the
        // rate curve.
        const unsigned int now = mapped.get(c.index);
        EXPECT_GE(now, c.low);
        EXPECT_LE(now, c.high);
    }
    // The manual retrigger restarts and always reports a change.
    MappedPipe mapped(lfo([](pipe_t& p) { pipeLFOSetRunning(p, false); }));
    mapped.ctx.memory = &mapped.store.memories[1];
    mapped.store.memories[1].as<LFOMemory>().accumulator = 7;
    // The second pass finds the LFO already running and must report a change all the same, unlike
    // the output switch above, which reports nothing when set to the value it has.
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(mapped.change(lfo_param::RESTART, 0));
    EXPECT_TRUE(pipeLFOIsRunning(mapped.copy));
    EXPECT_EQ(mapped.store.memories[1].as<LFOMemory>().accumulator, 0u);
}
