// Changing the Randomizer to velocity randomisation undoes the pitch it gave
// the sounding notes, as a change to any other type does: the velocity type
// passes note-offs unchanged, so moved notes would never end and a bent
// channel would stay out of tune.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <vector>

using midilib::midi_event_t;
using midilib::midi_make_event;
using midilib::pipe_t;

namespace {

using Events = std::vector<unsigned int>;

pipe_t randomizer(unsigned type, unsigned char positive)
{
    pipe_t p = midilib::MidiPipeFactory::createRandomizer();
    midilib::pipeRandomizerSetType(p, static_cast<unsigned char>(type));
    midilib::pipeRandomizerSetPositive(p, positive);
    midilib::pipeRandomizerSetNegative(p, 0);
    return p;
}
midi_event_t in(unsigned cin, unsigned char status, unsigned char d1, unsigned char d2)
{
    return midi_make_event(0, static_cast<unsigned char>(cin), status, d1, d2);
}
unsigned int out(unsigned cin, unsigned char status, unsigned char d1, unsigned char d2)
{
    return midi_make_event(1, static_cast<unsigned char>(cin), status, d1, d2).toUint();
}

} // namespace

TEST(RandomizerTypeChange, ToVelocityUndoesThePitch)
{
    struct Case
    {
        const char* name;
        unsigned type;
        std::vector<unsigned> random;
        std::vector<midi_event_t> played;
        Events undo;        // sent by the change to velocity
        midi_event_t after; // then passes unchanged
    } cases[] = {
        {"semitones: the moved notes end",
         midilib::RANDOMIZER_PITCH_SEMITONES,
         {2, 1},
         {in(9, 0x90, 60, 100), in(9, 0x90, 64, 100)},
         {out(8, 0x80, 62, 0), out(8, 0x80, 65, 0)},
         in(8, 0x80, 60, 0)},
        {"octaves: the moved note ends",
         midilib::RANDOMIZER_PITCH_OCTAVES,
         {1},
         {in(9, 0x92, 60, 100)},
         {out(8, 0x82, 72, 0)},
         in(8, 0x82, 60, 0)},
        {"cents: the bent channel gets its incoming bend back",
         midilib::RANDOMIZER_PITCH_CENTS,
         {40},
         {in(9, 0x93, 60, 100)},
         {out(0x0E, 0xE3, 0, 64)},
         in(0x0E, 0xE3, 0, 64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line(randomizer(c.type, 2));
        ASSERT_EQ(line.load(), 0);
        line.resources.randomSource.values = c.random;
        for (midi_event_t e : c.played)
            line.send(e);
        line.take();

        line.set(line.slot, midilib::randomizer_param::TYPE, midilib::RANDOMIZER_VELOCITY);
        EXPECT_EQ(line.take(), c.undo);
        line.send(c.after);
        EXPECT_EQ(line.take(), Events{midi_make_event(1, c.after.cin(), c.after.data(0),
                                                      c.after.data(1), c.after.data(2))
                                          .toUint()});
    }
}
