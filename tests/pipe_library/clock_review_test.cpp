// Clock cases found on review: slow tap series that stay inside the 3 s
// tap window still set their tempo and start a stopped clock; tempos too
// slow for the 32-bit wait run at the slowest wait.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace midilib;
using F = MidiPipeFactory;

namespace {

constexpr unsigned CLOCK = 0x0000F80F;
constexpr unsigned START = 0x0000FA0F;

// A Clock heading its pipeline -> Output 0; returns the Clock's slot.
unsigned char clockSource(TimedEngine& e, const pipe_t& clock)
{
    const unsigned char slot = e.builder.insertNewPipe(0, clock);
    e.builder.at(slot).addOutput(0);
    return slot;
}

} // namespace

TEST(ClockTaps, SlowSeriesInsideTheWindowSetTheirTempo)
{
    struct Case
    {
        const char* name;
        bool started;
        unsigned beatsPerMeasure, interval, taps;
        unsigned short tempo; // 192000000 / (mean interval x 32), 1/32 BPM
    };
    // Mean intervals of 8192 ticks (2.62 s) and more, still under the 3 s
    // after which a tap starts a new series.
    const Case cases[] = {
        {"two taps 8200 ticks apart: 22.9 BPM", true, 4, 8200, 2, 731},
        {"three taps 9000 ticks apart: 20.8 BPM", true, 4, 9000, 3, 666},
        {"a stopped clock, two of two beats 8500 apart", false, 2, 8500, 2, 705},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        const unsigned char clock = clockSource(e, F::createBPM(false));
        ASSERT_EQ(e.load(), 0);
        e.set(clock, clock_param::BEATS_PER_MEASURE, c.beatsPerMeasure);
        e.set(clock, clock_param::STARTED, c.started);
        for (unsigned i = 0; i < c.taps; ++i) {
            e.run(i == 0 ? 0 : c.interval);
            e.set(clock, clock_param::TAP_TEMPO, 1);
        }
        EXPECT_EQ(pipeBPMGetBPM(e.store.pipes[clock]), c.tempo);
        if (c.started)
            continue;
        // The stopped clock starts itself one mean interval after the last tap.
        const unsigned lastTap = e.tick;
        e.run(c.interval + 10);
        const std::vector<unsigned> starts = e.ticksOf(0xFA);
        ASSERT_EQ(starts.size(), 1u);
        EXPECT_EQ(starts.front(), lastTap + c.interval);
        EXPECT_TRUE(pipeBPMGetStarted(e.store.pipes[clock]));
    }
}

TEST(ClockWait, TemposTooSlowForTheWaitRunAtTheSlowestWait)
{
    struct Case
    {
        const char* name;
        unsigned short tempo; // 1/32 BPM
        unsigned char beatDuration;
        unsigned clocks; // in 30000 ticks (9.6 s)
        unsigned nudgeSlower = 0;
        unsigned char batch = 1; // ticks per call
    };
    // The wait (ticks x 2^19 per clock) is 32 bits: 8192 ticks per clock at
    // most. Slower tempos must not wrap it into a fast clock.
    const Case cases[] = {
        {"4.1 BPM fits: a clock every 7692 ticks", 130, 4, 3},
        {"3.1 BPM: the slowest wait", 100, 4, 3},
        {"1/32 BPM: the slowest wait", 1, 4, 3},
        {"0.6 BPM with beat duration 2: the slowest wait", 20, 2, 3},
        {"nudged slower, still the slowest wait", 100, 4, 3, 1},
        {"a wait near 2^32 with 250 ticks a call", 123, 4, 3, 0, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        const unsigned char clock = clockSource(e, F::createBPM(false));
        ASSERT_EQ(e.load(), 0);
        e.set(clock, clock_param::BEAT_DURATION, c.beatDuration);
        e.set(clock, clock_param::TEMPO, c.tempo);
        e.set(clock, clock_param::NUDGE_SLOWER, c.nudgeSlower);
        for (unsigned t = 0; t < 30000; t += c.batch)
            e.ticks(c.batch);
        EXPECT_EQ(std::count(e.out.events.begin(), e.out.events.end(), CLOCK), c.clocks);
    }
}
