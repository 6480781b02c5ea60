#pragma once
// An engine for the time-based pipes: pipelines are made by the pipeline
// builder (which also links timed pipes into the chain of time), time runs
// tick by tick with the resource manager's clock, and every output event is
// stamped with the tick it came out at.

#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/test_engine.h"

#include <vector>

struct TimedEngine : TestEngine
{
    struct Stamped
    {
        unsigned tick;
        unsigned int event;
        bool operator==(const Stamped& o) const { return tick == o.tick && event == o.event; }
    };

    // `now` is the resource manager's time (320-microsecond units) at tick 0.
    explicit TimedEngine(unsigned short now = 1000) : TestEngine(32, 256)
    {
        midilib::MidiPipelineBuilder::initializeNew(builder, &store.store);
        resources.now = now;
    }

    // Ticks `n` times one tick at a time, the clock advancing with them.
    void run(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            ++tick;
            ++resources.now;
            ticks(1);
            stamp();
        }
    }
    void send(midilib::midi_event_t event)
    {
        process(event);
        stamp();
    }
    void set(unsigned char pipe, unsigned param, unsigned int value)
    {
        setParam(pipe, param, value);
        stamp();
    }
    // The stamped events, from the first call on.
    const std::vector<Stamped>& output() const { return stamped; }
    // The ticks at which events with status byte `status` came out.
    std::vector<unsigned> ticksOf(unsigned char status) const
    {
        std::vector<unsigned> at;
        for (const Stamped& s : stamped)
            if (((s.event >> 8) & 0xFF) == status)
                at.push_back(s.tick);
        return at;
    }
    midilib::PipeWorkingMemory& memory(unsigned char pipe) { return store.memories[pipe]; }

    midilib::MidiPipelineBuilder builder;
    unsigned tick = 0;

private:
    void stamp()
    {
        for (size_t i = stamped.size(); i < out.events.size(); ++i)
            stamped.push_back({tick, out.events[i]});
    }
    std::vector<Stamped> stamped;
};
