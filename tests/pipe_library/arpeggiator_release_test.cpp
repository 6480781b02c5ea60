// An arpeggio note whose key is released ends at once and does not come
// back on the repetitions still due: every note-on that leaves the
// Arpeggiator is ended by a note-off once all keys are up.

#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "tests/support/midilib/timed_engine.h"

#include <gtest/gtest.h>

#include <map>
#include <utility>
#include <vector>

using midilib::midi_event_t;
using midilib::midi_make_event;
using midilib::pipe_t;

namespace {

midi_event_t noteOn(unsigned char note) { return midi_make_event(0, 9, 0x90, note, 100); }
midi_event_t noteOff(unsigned char note) { return midi_make_event(0, 8, 0x80, note, 0); }

// What still sounds at port 1: note-ons minus note-offs per (channel, note).
struct Sounding
{
    std::map<std::pair<int, int>, int> count;
    void follow(const std::vector<unsigned int>& events)
    {
        for (unsigned int packet : events) {
            const midi_event_t e = midi_event_t::fromUint(packet);
            const std::pair<int, int> key{e.data(0) & 0x0F, e.data(1)};
            if (e.cin() == 9 && e.data(2) != 0)
                ++count[key];
            else if (e.cin() == 8 || e.cin() == 9)
                count[key] = 0;
        }
    }
    std::vector<std::pair<int, int>> notes() const
    {
        std::vector<std::pair<int, int>> out;
        for (const auto& c : count)
            if (c.second > 0)
                out.push_back(c.first);
        return out;
    }
};

} // namespace

TEST(ArpeggiatorRelease, ReleasedNoteIsNotRepeated)
{
    struct Case
    {
        const char* name;
        unsigned type;
        unsigned repetitions;
        unsigned clocksBeforeRelease; // the released note has played this often
    } cases[] = {
        {"up, each note twice, released after its first play", midilib::ARP_UP, 2, 1},
        {"up, each note four times, released after its second play", midilib::ARP_UP, 4, 2},
        {"up and down, each note three times", midilib::ARP_UP_AND_DOWN, 3, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t p = midilib::MidiPipeFactory::createArpeggiator();
        midilib::pipeNoteRepeaterSetTimeDivision(p, 1); // a step on every clock
        midilib::pipeArpeggiatorSetType(p, static_cast<unsigned char>(c.type));
        midilib::pipeArpeggiatorSetRepetitions(p, static_cast<unsigned char>(c.repetitions));
        TimedLine line(p);
        ASSERT_EQ(line.load(), 0);
        Sounding sounding;

        line.send(noteOn(60));
        line.send(noteOn(64));
        line.clocks(c.clocksBeforeRelease); // C plays
        line.send(noteOff(60));             // and ends at once
        sounding.follow(line.take());
        EXPECT_TRUE(sounding.notes().empty());

        line.clocks(c.repetitions + 1); // the rest of C's repetitions, then E
        std::vector<unsigned int> meanwhile = line.take();
        sounding.follow(meanwhile);
        for (unsigned int packet : meanwhile) {
            const midi_event_t e = midi_event_t::fromUint(packet);
            EXPECT_FALSE(e.cin() == 9 && e.data(1) == 60) << "the released C played again";
        }
        line.send(noteOff(64));
        line.clocks(2);
        sounding.follow(line.take());
        EXPECT_TRUE(sounding.notes().empty());
    }
}
