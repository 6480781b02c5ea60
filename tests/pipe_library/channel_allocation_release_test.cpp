// The pipes that give each note a channel of its own (Dispatcher, Micro
// Scale) end, on a note-off, the allocations of the released key only: the
// same note held on another input channel keeps sounding until its own
// note-off.

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <vector>

using midilib::midi_event_t;
using midilib::midi_make_event;
using midilib::MidiMicrotuning;
using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

using Events = std::vector<unsigned int>;

midi_event_t noteOn(unsigned char note, unsigned char channel)
{
    return midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel), note, 100);
}
midi_event_t noteOff(unsigned char note, unsigned char channel)
{
    return midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel), note, 0);
}
// The note-offs that reach port 1, as (channel, note) pairs.
std::vector<std::pair<int, int>> notesOff(const Events& events)
{
    std::vector<std::pair<int, int>> out;
    for (unsigned int e : events) {
        const midi_event_t ev = midi_event_t::fromUint(e);
        if (ev.cin() == 8)
            out.emplace_back(ev.data(0) & 0x0F, ev.data(1));
    }
    return out;
}

pipe_t dispatcherOver(unsigned short channels)
{
    pipe_t p = MidiPipeFactory::createDispatcher();
    midilib::pipeDispatcherSetChannels(p, channels);
    midilib::pipeDispatcherSetAlgorithm(p, midilib::DISPATCHER_ROUND_ROBIN);
    midilib::pipeDispatcherSetSurplusChannel(p, -1);
    return p;
}

const float EQUAL_CENTS[12] = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1100, 1200};

} // namespace

TEST(ChannelAllocationRelease, NoteOffEndsOnlyTheReleasedKey)
{
    // Key (input channel, note) -> output channel, round robin from the lowest:
    // the first key's output channel is the second key's input channel.
    struct Case
    {
        const char* name;
        pipe_t pipe;
        unsigned char firstChannel, secondChannel; // input channels of the two keys
        int firstOut, secondOut;                   // their output channels
    } cases[] = {
        {"dispatcher over channels 2 and 3", dispatcherOver(0x000C), 1, 2, 2, 3},
        {"micro scale over channels 0-3", MidiPipeFactory::createMicroScale(3, 2, 0x000F), 1, 0, 0,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TimedLine line(c.pipe);
        line.resources.microtunings[3] = MidiMicrotuning{12, EQUAL_CENTS};
        ASSERT_EQ(line.load(), 0);
        line.send(noteOn(60, c.firstChannel));
        line.send(noteOn(60, c.secondChannel));
        line.take();

        line.send(noteOff(60, c.firstChannel));
        EXPECT_EQ(notesOff(line.take()), (std::vector<std::pair<int, int>>{{c.firstOut, 60}}));
        line.send(noteOff(60, c.secondChannel));
        EXPECT_EQ(notesOff(line.take()), (std::vector<std::pair<int, int>>{{c.secondOut, 60}}));
    }
}
