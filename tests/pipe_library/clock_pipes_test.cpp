// What the clock pipes do: Tempo Divider and Sync Delay thin out and shift
// clocks, the Clock generates them from its tempo and follows transport
// messages and taps, Sync Delay Ms shifts real-time messages in time; and
// how mappings reach their parameters.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/live_pipe.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/settable_resources.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace midilib;
using F = MidiPipeFactory;

namespace {

// Packed events as toUint gives them: the low byte holds cable 0 and the code 0xF, the next byte
// the status. An event from another cable does not compare equal to these.
constexpr unsigned CLOCK = 0x0000F80F;
constexpr unsigned START = 0x0000FA0F;
constexpr unsigned CONTINUE = 0x0000FB0F;
constexpr unsigned STOP = 0x0000FC0F;
constexpr unsigned RESET = 0x0000FF0F;

midi_event_t rt(unsigned char status, unsigned char cable = 0)
{
    return midi_make_event(cable, 0x0F, status);
}

// One letter per message: S start, C clock, P continue, T stop, A active
// sensing, R reset, N a note-on.
midi_event_t fromLetter(char c)
{
    switch (c) {
    case 'S': return rt(0xFA);
    case 'C': return rt(0xF8);
    case 'P': return rt(0xFB);
    case 'T': return rt(0xFC);
    case 'A': return rt(0xFE);
    case 'R': return rt(0xFF);
    default: return midi_make_event(0, 9, 0x90, 60, 100);
    }
}
// Only the status byte is looked at, so the cable does not show in a trace. Active sensing and
// reset both come out as '?', as does a note-on outside channel 0.
char letterOf(unsigned int event)
{
    switch ((event >> 8) & 0xFF) {
    case 0xFA: return 'S';
    case 0xF8: return 'C';
    case 0xFB: return 'P';
    case 0xFC: return 'T';
    case 0x90: return 'N';
    default: return '?';
    }
}

// What each input letter gave, "|" between inputs, "-" for nothing.
std::string trace(LivePipe& live, const std::string& inputs)
{
    // Inputs run one at a time on the same pipe, so its state carries over and each output can be
    // tied to its input. With divisor 3, "SCCC" gives "S|-|-|C".
    std::string t;
    for (char c : inputs) {
        const std::vector<unsigned int> out = live.run({fromLetter(c)});
        // Each input adds at least one character, a letter or "-", so an empty string can only
        // mean the first input.
        if (!t.empty())
            t += '|';
        if (out.empty())
            t += '-';
        for (unsigned int e : out)
            t += letterOf(e);
    }
    return t;
}

// Works on a copy and sets the flag in the record itself, so the pipe is bypassed from its first
// event instead of being switched over while running.
pipe_t bypassed(pipe_t p)
{
    p.data[PIPE_BYTE_FLAGS] |= PIPE_BYPASS_FLAG;
    return p;
}

// Excludes `from` and includes `to`, so neighbouring windows share no tick: a clock at 3125 counts
// in 0 to 3125 but not in 3125 to 6250.
unsigned countBetween(const std::vector<unsigned>& ticks, unsigned from, unsigned to)
{
    unsigned n = 0;
    for (unsigned t : ticks)
        n += t > from && t <= to;
    return n;
}

} // namespace

TEST(TempoDivider, PassesEveryNthClockAfterAStart)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        std::string in, out;
    };
    // In "CSCC" the start between the clocks matters: with divisor 2 and no reset, the clock right
    // after it would be the second and pass.
    const Case cases[] = {
        {"divisor 3: the 3rd, 6th and 9th clock", F::createTempoDivider(3), "SCCCCCCCCC",
         "S|-|-|C|-|-|C|-|-|C"},
        {"divisor 1 passes every clock", F::createTempoDivider(1), "SCC", "S|C|C"},
        {"a start counts again from 0", F::createTempoDivider(2), "CSCC", "-|S|-|C"},
        {"other messages pass", F::createTempoDivider(3), "NPT", "N|P|T"},
        {"bypassed, every clock passes", bypassed(F::createTempoDivider(3)), "SCC", "S|C|C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        EXPECT_EQ(trace(live, c.in), c.out);
    }
    // The count lives in the record.
    LivePipe live(F::createTempoDivider(3));
    // The context is used directly so that the record can be read after exactly one clock, which
    // must have brought the count to 1.
    processing_context_t ctx = live.ctx();
    EXPECT_TRUE(findPipeImplementation(live.pipe)->processEvent(ctx, rt(0xF8)));
    EXPECT_EQ(pipeTempoDividerGetPrivateData(live.pipe), 1);
}

TEST(SyncDelay, LagsOrLeadsByItsSteps)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        std::string in, out;
        // False runs the pipe without a place to keep its pending count; it then passes clocks
        // through as if it had no delay.
        bool withMemory = true;
    };
    // Positive steps swallow that many clocks, negative steps send as many ahead. With -2, each
    // start brings two extra clocks along; if a clock arrives before any start, it brings them
    // instead, giving "CCC" for the first input and a plain "C" for the next.
    const Case cases[] = {
        {"steps 2 drop the first two clocks after a start", F::createTempoDelay(2), "SCCCC",
         "S|-|-|C|C"},
        {"steps 2 before any start", F::createTempoDelay(2), "CCC", "-|-|C"},
        {"steps -2: a start is followed by two clocks", F::createTempoDelay(-2), "SCCS",
         "SCC|C|C|SCC"},
        {"steps -2: so is the first clock", F::createTempoDelay(-2), "CCS", "CCC|C|SCC"},
        {"bypassed", bypassed(F::createTempoDelay(2)), "SCC", "S|C|C"},
        {"without a working memory", F::createTempoDelay(2), "SCC", "S|C|C", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(c.pipe);
        live.withMemory = c.withMemory;
        EXPECT_EQ(trace(live, c.in), c.out);
    }
}

TEST(SyncDelay, LoweringTheStepsReleasesAClockThroughTheEngine)
{
    TimedEngine e;
    const unsigned char delay = e.addThrough(F::createTempoDelay(2));
    ASSERT_EQ(e.load(), 0);
    e.send(rt(0xFA));
    e.send(rt(0xF8)); // swallowed: one still pending
    EXPECT_EQ(e.memory(delay).as<TempoDelayMemory>().pending, 1);
    // Going from 2 steps to 0 with 1 still pending overshoots by one: 1 - 2 = -1. The clock
    // already swallowed is therefore sent now, which puts the output level with the input again.
    e.set(delay, 1, 0);
    EXPECT_EQ(e.memory(delay).as<TempoDelayMemory>().pending, 0);
    EXPECT_EQ(e.out.events, (std::vector<unsigned int>{START, CLOCK}));
}

TEST(Clock, ClocksPerSecondFollowTempoBeatAndNudge)
{
    struct Case
    {
        const char* name;
        unsigned short tempo;
        unsigned char beat;
        unsigned nudgeIndex;   // 0: none
        unsigned fewest, most; // clocks in the second second
    };
    // Tempo is in 1/32 BPM, so 3840 is 120 BPM. At 24 clocks per quarter note that is 2 x 24 = 48
    // a second; eighth beats halve it and half beats double it. A nudge changes the interval by a
    // tenth, not the count: 48 / 0.9 is about 53.3 and 48 / 1.1 about 43.6, hence the ranges.
    const Case cases[] = {
        {"120 BPM in quarter beats", 3840, 2, 0, 48, 48},
        {"60 BPM", 1920, 2, 0, 24, 24},
        {"120 BPM in eighth beats", 3840, 3, 0, 24, 24},
        {"120 BPM in half beats", 3840, 1, 0, 96, 96},
        {"nudged faster, a tenth", 3840, 2, clock_param::NUDGE_FASTER, 53, 54},
        {"nudged slower, a tenth", 3840, 2, clock_param::NUDGE_SLOWER, 43, 44},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        pipe_t clock = F::createBPM(false);
        pipeBPMSetBPM(clock, c.tempo);
        pipeBPMSetBeatDuration(clock, c.beat);
        const unsigned char slot = e.addSource(clock);
        ASSERT_EQ(e.load(), 0);
        // The nudge is kept in working memory and not in the pipe record, so it is set on the
        // loaded engine, unlike tempo and beat above.
        if (c.nudgeIndex != 0)
            e.set(slot, c.nudgeIndex, 1);
        // A second is 3125 ticks. Two are run so that the count can be taken from the later one,
        // away from the immediate first clock.
        e.run(6250);
        const std::vector<unsigned> clocks = e.ticksOf(0xF8);
        ASSERT_FALSE(clocks.empty());
        EXPECT_EQ(clocks.front(), 1u); // the first clock comes at once
        const unsigned second = countBetween(clocks, 3125, 6250);
        EXPECT_GE(second, c.fewest);
        EXPECT_LE(second, c.most);
        if (c.nudgeIndex == 0) {
            EXPECT_EQ(countBetween(clocks, 0, 3125), c.fewest);
        }
    }
}

TEST(Clock, FollowsTransportFromTheListenedPortsOnly)
{
    TimedEngine e;
    pipe_t source = F::createBPM(false);
    // One bit per port; bit 0 alone means that only messages from port 0 are followed.
    pipeBPMSetListenMask(source, 0x0001);
    const unsigned char clock = e.addSource(source);
    ASSERT_EQ(e.load(), 0);
    e.run(200);
    e.send(rt(0xFC, 2)); // port 2 is not listened to
    EXPECT_TRUE(pipeBPMGetStarted(e.store.pipes[clock]));
    e.send(rt(0xFC, 0));
    EXPECT_FALSE(pipeBPMGetStarted(e.store.pipes[clock]));
    // Counted after the stop, so that the next run can show that nothing at all was added.
    const size_t atStop = e.output().size();
    e.run(1000);
    EXPECT_EQ(e.output().size(), atStop); // stopped: no clocks

    e.send(rt(0xFA, 0)); // a source Clock sends its clocks, not the start
    EXPECT_TRUE(pipeBPMGetStarted(e.store.pipes[clock]));
    e.run(1);
    ASSERT_EQ(e.output().size(), atStop + 1);
    // 200 + 1000 ticks have passed, and the clock comes on the very next one instead of after a
    // full interval.
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{1201, CLOCK})); // at once
    e.run(30);
    // At the default 120 BPM clocks are about 65 ticks apart, so after 30 ticks none is due yet.
    // The one at 1232 can only come from the restart, and the last check confirms that the ticks
    // before it were silent.
    e.send(midi_make_event(0, 3, 0xF2, 0, 0)); // a song position starts the wait again
    e.run(1);
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{1232, CLOCK}));
    EXPECT_EQ(countBetween(e.ticksOf(0xF8), 1201, 1231), 0u);
}

TEST(Clock, ActionsAndTempoThroughTheEngine)
{
    TimedEngine e;
    pipe_t source = F::createBPM(false);
    pipeBPMSetListenMask(source, 0x0001); // the actions' messages come on cable 0
    const unsigned char clock = e.addSource(source);
    ASSERT_EQ(e.load(), 0);
    e.run(100);
    // An action both changes the state and sends its message. That differs from a transport
    // message heard on a listened port, which a source Clock obeys without repeating.
    e.set(clock, clock_param::STOP, 1);
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{100, STOP}));
    e.run(500);
    EXPECT_EQ(e.output().back().tick, 100u);
    e.set(clock, clock_param::START, 1);
    e.run(1);
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{601, CLOCK}));
    // The start must go out before the first clock: it is stamped 600, when the action is set, and
    // the clock follows at 601.
    EXPECT_EQ(e.output()[e.output().size() - 2], (TimedEngine::Stamped{600, START}));
    e.set(clock, clock_param::TEMPO, 1920); // 60 BPM: half as many clocks
    e.run(3125 * 2);
    // Leaves out the first second after the change and counts the next, where 60 BPM gives 24
    // clocks.
    EXPECT_EQ(countBetween(e.ticksOf(0xF8), 601 + 3125, 601 + 6250), 24u);
}

TEST(Clock, InsideAPipelineFollowsWhatPassesThrough)
{
    TimedEngine e;
    // Needs no listen mask here: the Clock reacts to the events of its own pipeline and, unlike a
    // source Clock, also lets them through.
    const unsigned char clock = e.addThrough(F::createBPM(true));
    ASSERT_EQ(e.load(), 0);
    e.run(100);
    e.send(rt(0xFC, 0));
    EXPECT_FALSE(pipeBPMGetStarted(e.store.pipes[clock]));
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{100, STOP})); // passed on
    e.send(rt(0xFB, 0));
    e.run(1);
    EXPECT_EQ(e.output().back(), (TimedEngine::Stamped{101, CLOCK}));
    EXPECT_TRUE(pipeBPMGetStarted(e.store.pipes[clock]));
}

// Four taps half a second apart on a stopped Clock with 4 beats per
// measure, a wait, and two quick taps more than 3 s later; from `now`.
std::vector<TimedEngine::Stamped> tapSeries(unsigned short now, unsigned short& tempoAfterFour,
                                            unsigned short& tempoAfterSix)
{
    // Only the engine's time starts at `now`. Output stamps count from the start of the run, so
    // series begun at different times can be compared directly.
    TimedEngine e(now);
    const unsigned char clock = e.addSource(F::createBPM(false));
    EXPECT_EQ(e.load(), 0);
    // Stopped first, so that the output stays empty until the taps themselves start the Clock.
    e.set(clock, clock_param::STARTED, 0);
    // The taps fall at 0, 1562, 3125 and 4687. Half a second is 1562.5 ticks, so the uneven steps
    // keep the average close to 120 BPM.
    for (unsigned interval : {0u, 1562u, 1563u, 1562u}) {
        e.run(interval);
        e.set(clock, clock_param::TAP_TEMPO, 1);
    }
    tempoAfterFour = pipeBPMGetBPM(e.store.pipes[clock]);
    // Three seconds are 9375 ticks, so 9400 is just enough to end the series. If the old taps
    // still counted, the two quick ones could not give 240 BPM on their own.
    e.run(9400);
    e.set(clock, clock_param::TAP_TEMPO, 1); // more than 3 s on: a new series
    e.run(781);
    e.set(clock, clock_param::TAP_TEMPO, 1);
    tempoAfterSix = pipeBPMGetBPM(e.store.pipes[clock]);
    return e.output();
}

TEST(Clock, TapsSetTheTempoAndStartOneIntervalLater)
{
    unsigned short four = 0, six = 0;
    // With four beats per measure the four taps act as a count-in: the start comes where a fifth
    // tap would fall, at 4687 + 1562 = 6249.
    const std::vector<TimedEngine::Stamped> out = tapSeries(1000, four, six);
    EXPECT_NEAR(four, 3840, 5); // about 120 BPM
    ASSERT_FALSE(out.empty());
    // The last tap came at tick 4687; nothing runs before the start.
    EXPECT_EQ(out.front(), (TimedEngine::Stamped{4687 + 1562, START}));
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[1].event, CLOCK);
    // Two taps 0.25 s apart of a new series: about 240 BPM, from them alone.
    EXPECT_NEAR(six, 7680, 10);
}

TEST(Clock, TapsGiveTheSameAcrossTheTimeWrap)
{
    unsigned short fourFar = 0, sixFar = 0, fourWrap = 0, sixWrap = 0;
    // The reference run: it begins at 20000 and ends at 34868, so 16-bit time does not wrap. The
    // other begins at 62535 and reaches the wrap 3001 ticks in, while the first series is still
    // being tapped.
    const auto far = tapSeries(20000, fourFar, sixFar);
    const auto wrapped = tapSeries(65535 - 3000, fourWrap, sixWrap); // the 4th tap wraps
    EXPECT_EQ(fourWrap, fourFar);
    EXPECT_EQ(sixWrap, sixFar);
    EXPECT_EQ(wrapped, far);
}

TEST(Clock, SlowTapsKeepOrSetAPlausibleTempo)
{
    struct Case
    {
        const char* name;
        unsigned interval, taps;
        unsigned short low, high; // tempo range, 1/32 BPM
    };
    // 187500 ticks make a minute, so an interval of 2344 gives about 80 BPM, or 2560 in 1/32 BPM.
    // 8200 ticks are still under the three seconds that end a series, so those two taps do belong
    // together.
    const Case cases[] = {
        // 8200 ticks x 32 x 2^14 does not fit 32 bits: the tempo is kept,
        // not wrapped to a small divisor and 300 BPM.
        {"two taps 8200 ticks apart keep the tempo", 8200, 2, 3840, 3840},
        // 31 intervals span more than 16 bits of time.
        {"33 taps 0.75 s apart give 80 BPM", 2344, 33, 2555, 2565},
        {"one second apart: 60 BPM", 3125, 3, 1920, 1920},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        const unsigned char clock = e.addSource(F::createBPM(false));
        ASSERT_EQ(e.load(), 0);
        for (unsigned i = 0; i < c.taps; ++i) {
            e.run(i == 0 ? 0 : c.interval);
            e.set(clock, clock_param::TAP_TEMPO, 1);
        }
        const unsigned short tempo = pipeBPMGetBPM(e.store.pipes[clock]);
        EXPECT_GE(tempo, c.low);
        EXPECT_LE(tempo, c.high);
    }
}

TEST(ClockPipes, MappedChanges)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        unsigned index;
        ParamTriggerSource source;
        unsigned char value;
        // The expected result of the mapped change. It can be true with no message sent, as for a
        // stop at 126, and false for a nudge that did take effect.
        bool reports;
        // Often not the index that was mapped: an action has no lasting value, so its effect is
        // read from the started state at index 2.
        unsigned readIndex;
        unsigned int readValue;
        std::vector<unsigned int> events;
        int nudge = -1; // the working memory's nudge afterwards, when not -1
    };
    pipe_t stopped = F::createBPM(true);
    pipeBPMSetStarted(stopped, false);
    const ParamTriggerSource cc = PARAM_TRIGGER_CC, note = PARAM_TRIGGER_NOTE_ON;
    // Several rows pin a scaling. Tempo fits 30 + 2 x value BPM at both ends, 30 and 284. Sync
    // Delay is the value minus 24, so 0 gives -24, read back unsigned as 0xFFFFFFE8. Sync Delay Ms
    // spreads 0 to 127 over 3125 ticks: 64 x 3125 / 127 is 1574.8, rounded to 1575. An action
    // fires on a Control Change of 127 but on any note-on velocity above 0.
    const Case cases[] = {
        {"tempo 0 is 30 BPM", F::createBPM(true), 1, cc, 0, true, 1, 960, {}},
        {"tempo 127 is 284 BPM", F::createBPM(true), 1, cc, 127, true, 1, 9088, {}},
        {"started off", F::createBPM(true), 2, cc, 63, true, 2, 0, {}},
        {"started on a started clock", F::createBPM(true), 2, cc, 64, false, 2, 1, {}},
        {"beats per measure", F::createBPM(true), 22, cc, 127, true, 22, 31, {}},
        {"beat duration 127", F::createBPM(true), 23, cc, 127, true, 23, 4, {}},
        {"beat duration 64 is the same", F::createBPM(true), 23, cc, 64, false, 23, 2, {}},
        {"stop on a full Control Change", F::createBPM(true), 21, cc, 127, true, 2, 0, {STOP}},
        {"stop waits for a full Control Change", F::createBPM(true), 21, cc, 126, true, 2, 1, {}},
        {"start on any note", stopped, 19, note, 1, true, 2, 1, {START}},
        {"continue on a note-on/off mapping",
         stopped,
         20,
         PARAM_TRIGGER_NOTE_ON_OFF,
         5,
         true,
         2,
         1,
         {CONTINUE}},
        {"a note-off fires nothing", stopped, 19, PARAM_TRIGGER_NOTE_ON_OFF, 0, true, 2, 0, {}},
        {"trigger source 3 fires nothing", stopped, 19, PARAM_TRIGGER_NEVER, 127, true, 2, 0, {}},
        {"nudge faster above 63", F::createBPM(true), 25, cc, 64, false, 1, 3840, {}, 1},
        {"nudge slower by a note", F::createBPM(true), 26, note, 1, false, 1, 3840, {}, 2},
        {"nudge off at 63", F::createBPM(true), 25, cc, 63, false, 1, 3840, {}, 0},
        {"the listen mask is not mapped", F::createBPM(true), 5, cc, 100, false, 1, 3840, {}},
        {"bypass", F::createBPM(true), 0, cc, 100, true, 0, 1, {}},
        {"Tempo Divider: half the value", F::createTempoDivider(1), 1, cc, 11, true, 1, 5, {}},
        {"Sync Delay: 24 steps below, 24 clocks sent ahead", F::createTempoDelay(0), 1, cc, 0, true,
         1, 0xFFFFFFE8, std::vector<unsigned int>(24, CLOCK)},
        {"Sync Delay: 127 is 103 steps", F::createTempoDelay(0), 1, cc, 127, true, 1, 103, {}},
        {"Sync Delay Ms: 127 is one second", F::createSyncShiftMs(), 1, cc, 127, true, 1, 3125, {}},
        {"Sync Delay Ms: 64", F::createSyncShiftMs(), 1, cc, 64, true, 1, 1575, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MappedPipe mapped(c.pipe);
        PipeWorkingMemory& memory = mapped.store.memories[1];
        // Starting from a value that is no nudge lets the expected 0, 1 and 2 prove that the
        // change wrote it; 0 could otherwise be left over.
        if (c.pipe.getType() == PIPE_BPM)
            memory.as<BPMMemory>().setNudge(3); // none of the nudges
        SettableResources resources;
        RecordingTransport out;
        // A recording transport is attached because some changes send events right away, such as
        // an action or the 24 clocks of a lowered Sync Delay.
        mapped.ctx.resources = &resources;
        mapped.ctx.transport = &out;
        mapped.ctx.memory = &memory;
        EXPECT_EQ(mapped.change(c.index, c.value, c.source), c.reports);
        EXPECT_EQ(mapped.get(c.readIndex), c.readValue);
        EXPECT_EQ(out.events, c.events);
        if (c.nudge >= 0) {
            EXPECT_EQ(memory.as<BPMMemory>().getNudge(), static_cast<unsigned>(c.nudge));
        }
    }
}

TEST(SyncDelayMs, SendsEachMessageItsDelayLaterAcrossTheWraps)
{
    struct Case
    {
        const char* name;
        unsigned short now;
        unsigned short delay;
    };
    // Each start lies 1000 ticks or so before a wrap that the due time then crosses: 7192 + 3125 =
    // 10317 is past 8192, and 64535 + 3125 = 67660 is past 65536.
    const Case cases[] = {
        {"one second, away from the wraps", 1000, 3125},
        {"one second across the 13-bit wrap", 8192 - 1000, 3125},
        {"one second across the 16-bit wrap", 65535 - 1000, 3125},
        {"two seconds, away from the wraps", 100, 6250},
        // A due time more than 4095 ahead once looked overdue across the wrap.
        {"two seconds across the 13-bit wrap", 8192 - 1000, 6250},
        {"two seconds across the 16-bit wrap", 65535 - 1000, 6250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e(c.now);
        const unsigned char shift = e.addThrough(F::createSyncShiftMs());
        ASSERT_EQ(e.load(), 0);
        e.set(shift, 1, c.delay);
        e.send(rt(0xF8));
        e.run(10);
        e.send(rt(0xFA));
        e.send(midi_make_event(0, 9, 0x90, 60, 100)); // a note passes at once
        e.run(c.delay + 100);
        // The note overtakes the clock sent ten ticks before it, since only real-time messages
        // wait. Clock and start keep their distance of 10 ticks.
        EXPECT_EQ(e.output(), (std::vector<TimedEngine::Stamped>{
                                  {10, midi_make_event(0, 9, 0x90, 60, 100).toUint()},
                                  {c.delay, CLOCK},
                                  {10u + c.delay, START}}));
    }
}

TEST(SyncDelayMs, ADelayChangeRetimesWhatIsPending)
{
    TimedEngine e;
    const unsigned char shift = e.addThrough(F::createSyncShiftMs());
    ASSERT_EQ(e.load(), 0);
    e.set(shift, 1, 3125);
    e.send(rt(0xF8)); // due at 3125
    e.run(1500);
    e.send(rt(0xFA)); // due at 4625
    e.run(500);
    // Shifts what is already queued by the difference between the delays. At tick 2000 the clock's
    // due time drops to 1000, so it goes out at once, while the start moves from 4625 to 2500.
    e.set(shift, 1, 1000); // 2125 sooner: the clock is overdue, the start due at 2500
    e.run(600);
    e.send(rt(0xFC)); // due at 3600
    e.run(100);
    e.set(shift, 1, 2000); // 1000 later: the stop at 4600
    e.run(3000);
    // Exactly one entry for each message also shows that retiming neither repeats nor loses a
    // queued one.
    EXPECT_EQ(e.ticksOf(0xF8), (std::vector<unsigned>{2000}));
    EXPECT_EQ(e.ticksOf(0xFA), (std::vector<unsigned>{2500}));
    EXPECT_EQ(e.ticksOf(0xFC), (std::vector<unsigned>{4600}));
    EXPECT_EQ(pipeSyncShiftMsGetDelay(e.store.pipes[shift]), 2000);
}

TEST(SyncDelayMs, BypassSendsTheTransportAtOnceAndDropsTheRest)
{
    TimedEngine e;
    const unsigned char shift = e.addThrough(F::createSyncShiftMs());
    ASSERT_EQ(e.load(), 0);
    e.set(shift, 1, 3125);
    // All six are held back at first. Bypassing then sends start, continue, stop and reset in the
    // order they came, and drops the clock and the active sensing.
    for (unsigned char status : {0xF8, 0xFA, 0xFE, 0xFB, 0xFC, 0xFF})
        e.send(rt(status));
    EXPECT_TRUE(e.output().empty());
    e.set(shift, PARAM_BYPASS, 1);
    // Runs past the original due tick 3125, so a dropped message that was still queued would show
    // up.
    e.run(4000);
    EXPECT_EQ(e.out.events, (std::vector<unsigned int>{START, CONTINUE, STOP, RESET}));
}

TEST(SyncDelayMs, TheRingHoldsAHundredAndThirtySeven)
{
    TimedEngine e;
    const unsigned char shift = e.addThrough(F::createSyncShiftMs());
    ASSERT_EQ(e.load(), 0);
    e.set(shift, 1, 100);
    // Three more than the ring can hold, all sent on one tick so that none leaves before the last
    // arrives.
    for (unsigned i = 0; i < 140; ++i)
        e.send(rt(0xF8));
    e.run(200);
    // Parentheses are needed: 137 entries of tick 100. Braces would make a list of the two
    // numbers.
    EXPECT_EQ(e.ticksOf(0xF8), std::vector<unsigned>(137, 100));
}

TEST(SyncDelayMs, OwnMessagesComeOnCableZero)
{
    struct Case
    {
        const char* name;
        midi_event_t in;
        unsigned short delay;
        std::vector<unsigned int> atOnce, later;
    };
    // A delayed message is sent anew on cable 0, so the 5 is lost; with no delay the event itself
    // passes and keeps its cable. The byte 0xF9 still takes its turn but comes out as an event of
    // 0.
    const Case cases[] = {
        {"a start from cable 5", rt(0xFA, 5), 3125, {}, {START}},
        {"an undefined byte comes out empty", rt(0xF9, 5), 3125, {}, {0}},
        {"no delay: passes unchanged", rt(0xFA, 5), 0, {rt(0xFA, 5).toUint()}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LivePipe live(F::createSyncShiftMs());
        pipeSyncShiftMsSetDelay(live.pipe, c.delay);
        // Called directly, since the test needs processTicks as well as processEvent. Both calls
        // share one context, so the second finds what the first has queued.
        IPipe* impl = findPipeImplementation(live.pipe);
        processing_context_t ctx = live.ctx();
        impl->processEvent(ctx, c.in);
        EXPECT_EQ(live.out.events, c.atOnce);
        live.out.events.clear();
        // Moves the time on by exactly the delay, which makes the queued message due on this tick.
        // For the row without delay nothing may follow, which shows that it was not queued too.
        live.resources.now = static_cast<unsigned short>(live.resources.now + 3125);
        impl->processTicks(ctx, 1);
        EXPECT_EQ(live.out.events, c.later);
    }
}
