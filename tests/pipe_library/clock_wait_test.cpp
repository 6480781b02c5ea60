// Clock tempos too slow for the 32-bit wait run at the slowest wait.

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_params.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace midilib;
using F = MidiPipeFactory;

namespace {

constexpr unsigned CLOCK = 0x0000F80F;

} // namespace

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
        const unsigned char clock = e.addSource(F::createBPM(false));
        ASSERT_EQ(e.load(), 0);
        e.set(clock, clock_param::BEAT_DURATION, c.beatDuration);
        e.set(clock, clock_param::TEMPO, c.tempo);
        e.set(clock, clock_param::NUDGE_SLOWER, c.nudgeSlower);
        for (unsigned t = 0; t < 30000; t += c.batch)
            e.ticks(c.batch);
        EXPECT_EQ(std::count(e.out.events.begin(), e.out.events.end(), CLOCK), c.clocks);
    }
}
