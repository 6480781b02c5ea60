#pragma once
// One pipe record with a working memory, settable resources and a recording
// transport, its implementation called directly as the engine calls it.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/settable_resources.h"

#include <initializer_list>
#include <vector>

struct LivePipe
{
    explicit LivePipe(const midilib::pipe_t& p, bool memoryOn = true)
        : pipe(p), withMemory(memoryOn)
    {}

    midilib::processing_context_t ctx()
    {
        return {nullptr, &resources, nullptr, &out, withMemory ? &memory : nullptr, &pipe, 1};
    }
    midilib::IPipe& impl() const { return *midilib::findPipeImplementation(pipe); }
    // What the events gave, one after the other.
    std::vector<unsigned int> run(std::initializer_list<midilib::midi_event_t> events)
    {
        out.events.clear();
        for (midilib::midi_event_t e : events) {
            midilib::processing_context_t c = ctx();
            impl().processEvent(c, e);
        }
        return out.events;
    }
    // What a parameter write sent.
    std::vector<unsigned int> set(unsigned index, unsigned int value)
    {
        out.events.clear();
        midilib::processing_context_t c = ctx();
        midilib::setPipeParamByImpl(c, static_cast<midilib::ParamIndex>(index), value);
        return out.events;
    }

    midilib::pipe_t pipe;
    midilib::PipeWorkingMemory memory;
    SettableResources resources;
    RecordingTransport out;
    bool withMemory; // false: the context has no working memory
};

// Events in the form the transport records them.
inline std::vector<unsigned int> packets(std::initializer_list<midilib::midi_event_t> events)
{
    std::vector<unsigned int> out;
    for (midilib::midi_event_t e : events)
        out.push_back(e.toUint());
    return out;
}
