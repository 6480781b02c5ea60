#pragma once
// An engine for the time-based pipes: pipelines are made by the pipeline
// builder (which also links timed pipes into the chain of time), time runs
// with the resource manager's clocks, and every output event is stamped with
// the tick (or millisecond) count it came out at.

#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/test_engine.h"

#include <ostream>
#include <vector>

struct TimedEngine : TestEngine
{
    struct Stamped
    {
        unsigned tick;
        unsigned int event;
        bool operator==(const Stamped& o) const { return tick == o.tick && event == o.event; }
        friend std::ostream& operator<<(std::ostream& os, const Stamped& s)
        {
            return os << "{" << s.tick << ", 0x" << std::hex << s.event << std::dec << "}";
        }
    };

    // `now` is the resource manager's time (320-microsecond units) at tick 0.
    explicit TimedEngine(unsigned short now = 1000) : TestEngine(32, 256)
    {
        midilib::MidiPipelineBuilder::initializeNew(builder, &store.store);
        resources.now = now;
    }

    // Input 0 -> `pipe` -> Output `port`; returns the slot of `pipe`.
    unsigned char addThrough(const midilib::pipe_t& pipe, unsigned char port = 0)
    {
        const auto middle = builder.at(builder.addInput(0)).addPipe(pipe);
        middle.addOutput(port);
        return middle.position();
    }
    // `source` heading its own pipeline -> Output 0; returns its slot.
    unsigned char addSource(const midilib::pipe_t& source)
    {
        const unsigned char slot = builder.insertNewPipe(0, source);
        builder.at(slot).addOutput(0);
        return slot;
    }

    // Ticks `n` times, `step` ticks at a time, the clock advancing with them.
    void run(unsigned n, unsigned char step = 1)
    {
        for (unsigned done = 0; done < n; done += step) {
            tick += step;
            resources.now = static_cast<unsigned short>(resources.now + step);
            ticks(step);
            stamp();
        }
    }
    // n milliseconds, one delivery of 3 ticks per millisecond; only the
    // millisecond clock moves.
    void milliseconds(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            ++tick;
            resources.nowMs = static_cast<unsigned short>(resources.nowMs + 1);
            ticks(3);
            stamp();
        }
    }
    void send(midilib::midi_event_t event)
    {
        process(event);
        stamp();
    }
    void clock() { send(midilib::midi_make_event(0, 15, 0xF8)); }
    void clocks(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            clock();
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
    // What came out since the last take, with and without its stamps.
    std::vector<Stamped> takeStamped()
    {
        std::vector<Stamped> since(stamped.begin() + static_cast<long>(taken), stamped.end());
        taken = stamped.size();
        return since;
    }
    std::vector<unsigned int> take()
    {
        std::vector<unsigned int> events;
        for (const Stamped& s : takeStamped())
            events.push_back(s.event);
        return events;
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
    size_t taken = 0;
};

// Input 0 -> one pipe at `slot` -> Output 1.
struct TimedLine : TimedEngine
{
    explicit TimedLine(const midilib::pipe_t& pipe) : slot(addThrough(pipe, 1)) {}
    const unsigned char slot;
};
