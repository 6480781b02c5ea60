// A modulating LFO that has stopped keeps shifting the controller by the
// value it last computed, whether a one-shot ended or the running flag was
// cleared.

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;
using F = MidiPipeFactory;

namespace {

// The values of the Control Changes `controller` sent from output event `from` on.
std::vector<unsigned> valuesOf(const TimedEngine& e, unsigned char controller, size_t from)
{
    std::vector<unsigned> values;
    for (size_t i = from; i < e.output().size(); ++i) {
        const unsigned int event = e.output()[i].event;
        if ((event & 0x0F) == 0x0B && ((event >> 16) & 0xFF) == controller)
            values.push_back(event >> 24);
    }
    return values;
}

} // namespace

TEST(LFOModifierReview, AStoppedLFOKeepsItsLastOffset)
{
    struct Case
    {
        const char* name;
        bool oneShot;
    };
    const Case cases[] = {
        {"the one-shot ended", true},
        {"the running flag was cleared", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedEngine e;
        pipe_t p = F::createLFO();
        p.data[PIPE_BYTE_FLAGS] = static_cast<unsigned char>(
            (p.data[PIPE_BYTE_FLAGS] & ~PIPE_TYPE_MASK) | PIPE_LFO_MODIFIER);
        pipeLFOSetCC(p, 7);
        pipeLFOSetMode(p, LFO_MODE_ACTIVE_MOD);
        pipeLFOSetResolution(p, LFO_RESOLUTION_8HZ);
        pipeLFOSetWaveform(p, LFO_SAW_UP);
        pipeLFOSetOneShot(p, c.oneShot);
        const auto middle = e.builder.at(e.builder.addInput(0)).addPipe(p);
        middle.addOutput(0);
        ASSERT_EQ(e.load(), 0);
        // Eight steps of a 1 Hz saw up: the last one computes 6144 (an
        // offset of -2048 on the 14-bit scale) and sends CC 7 = 48.
        e.run(3125);
        if (!c.oneShot)
            e.set(middle.position(), lfo_param::RUNNING, 0);
        e.run(3125);
        EXPECT_FALSE(pipeLFOIsRunning(e.store.pipes[middle.position()]));
        ASSERT_FALSE(valuesOf(e, 7, 0).empty());
        EXPECT_EQ(valuesOf(e, 7, 0).back(), 48u);

        const size_t mark = e.output().size();
        e.send(midi_make_event(0, 0x0B, 0xB0, 7, 100));
        e.send(midi_make_event(0, 0x0B, 0xB0, 7, 40));
        // 100 and 40 shifted down by 16 (2048 / 128).
        EXPECT_EQ(valuesOf(e, 7, mark), (std::vector<unsigned>{84, 24}));
    }
}
