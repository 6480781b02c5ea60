// The note-lookup pipes move held notes to a changed mapping; a change of
// sub-type swaps the degree counts, and the notes that move must be the ones
// the new kind of lookup later releases.

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_types.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/settable_resources.h"

#include <gtest/gtest.h>

#include <vector>

using midilib::findPipeImplementation;
using midilib::midi_event_t;
using midilib::midi_make_event;
using midilib::MidiPipeFactory;
using midilib::ParamIndex;
using midilib::pipe_t;
using midilib::PipeWorkingMemory;
using midilib::processing_context_t;

namespace {

unsigned int on(unsigned char note, unsigned char velocity = 100)
{
    return midi_make_event(0, 9, 0x90, note, velocity).toUint();
}
unsigned int off(unsigned char note) { return midi_make_event(0, 8, 0x80, note, 0).toUint(); }

// One running note-lookup pipe with its memory and a recording transport.
struct Lookup
{
    explicit Lookup(const pipe_t& p) : pipe(p) {}
    pipe_t pipe;
    PipeWorkingMemory memory;
    SettableResources resources;
    RecordingTransport out;
    processing_context_t ctx()
    {
        return processing_context_t{nullptr, &resources, nullptr, &out, &memory, &pipe, 1};
    }
    std::vector<unsigned int> play(unsigned int packet)
    {
        out.events.clear();
        processing_context_t c = ctx();
        findPipeImplementation(pipe)->processEvent(c, midi_event_t::fromUint(packet));
        return out.events;
    }
    std::vector<unsigned int> set(unsigned index, unsigned int value)
    {
        out.events.clear();
        processing_context_t c = ctx();
        midilib::setPipeParamByImpl(c, static_cast<ParamIndex>(index), value);
        return out.events;
    }
};

constexpr unsigned SUB_TYPE = 18;

} // namespace

TEST(NoteLookupRetrigger, SubTypeChangeMovesHeldNotesToTheNewKindOfLookup)
{
    // Seven degrees. As note-to-degree, note 60 is 35 (entry 0, octave 5);
    // as degree-to-note it is entry 4 of block 8: 96 + 2 with the
    // note-to-degree map, 96 + 7 with the Major degrees.
    struct Case
    {
        const char* name;
        pipe_t pipe;
        unsigned char newSubType;
        unsigned char before, after;
    } cases[] = {
        {"note to degree becomes degree to note", MidiPipeFactory::createNoteToDegree(), 2, 35, 98},
        {"degree to note becomes note to degree", MidiPipeFactory::createDegreeToNote(), 1, 103,
         35},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Lookup lookup(c.pipe);
        // The note the held key sounds on now: whatever this lookup maps it to.
        const std::vector<unsigned int> struck = lookup.play(on(60));
        ASSERT_EQ(struck.size(), 1u);
        ASSERT_EQ(midi_event_t::fromUint(struck[0]).data(1), c.before);

        EXPECT_EQ(lookup.set(SUB_TYPE, c.newSubType),
                  (std::vector<unsigned int>{off(c.before), on(c.after)}));
        // The new lookup releases what the retrigger struck: nothing hangs.
        EXPECT_EQ(lookup.play(off(60)), (std::vector<unsigned int>{off(c.after)}));
    }
}
