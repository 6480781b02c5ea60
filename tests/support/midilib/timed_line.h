#pragma once
// One pipeline, Input 0 -> the given pipes -> Output 1, run by the engine,
// with its time-based pipes joined to the chain that receives ticks. The
// helpers move the resource clocks as ticks are delivered and hand out what
// reached port 1, event by event or with the tick count it came at.

#include "tests/support/midilib/test_engine.h"

#include <initializer_list>
#include <utility>
#include <vector>

struct TimedLine
{
    explicit TimedLine(std::initializer_list<midilib::pipe_t> pipes)
    {
        std::vector<midilib::pipe_t> line{midilib::MidiPipeFactory::createInput(0)};
        line.insert(line.end(), pipes.begin(), pipes.end());
        line.push_back(midilib::MidiPipeFactory::createOutput(1));
        const unsigned char input = engine.next;
        for (const midilib::pipe_t& p : line)
            engine.store.pipes[engine.next++] = p;
        for (unsigned char i = input; i + 1 < engine.next; ++i)
            engine.store.pipes[i].data[midilib::PIPE_BYTE_NEXT] = static_cast<unsigned char>(i + 1);
        engine.store.store.setPipeline(0, input, false);
        first = static_cast<unsigned char>(input + 1);
        unsigned char lastTimed = 0;
        for (unsigned char i = first; i + 1 < engine.next; ++i) {
            midilib::pipe_t& p = engine.store.pipes[i];
            if (!p.isTimeBased())
                continue;
            p.data[2] = 0;
            if (lastTimed == 0)
                engine.store.store.setPipeline(midilib::MIDI_PIPE_OTHER_HEAD, i, false);
            else
                engine.store.pipes[lastTimed].data[2] = i;
            lastTimed = i;
        }
    }

    // Loads the engine; 0 when the store verifies.
    int load() { return engine.load(); }
    // Slot of the i-th given pipe.
    unsigned char slot(unsigned i) const { return static_cast<unsigned char>(first + i); }
    midilib::pipe_t& pipe(unsigned i) { return engine.store.pipes[slot(i)]; }

    void send(midilib::midi_event_t e) { engine.process(e); }
    void clock() { engine.process(midilib::midi_make_event(0, 15, 0xF8)); }
    void clocks(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            clock();
    }
    // n ticks of 320 microseconds, delivered `step` at a time, the resource
    // time moving with them; events are stamped with the tick they came at.
    void ticks(unsigned n, unsigned char step = 1)
    {
        for (unsigned done = 0; done < n; done += step) {
            stamp();
            engine.resources.now = static_cast<unsigned short>(engine.resources.now + step);
            tick += step;
            engine.ticks(step);
            stamp();
        }
    }
    // n milliseconds, one tick delivery per millisecond.
    void milliseconds(unsigned n)
    {
        for (unsigned i = 0; i < n; ++i) {
            stamp();
            engine.resources.nowMs = static_cast<unsigned short>(engine.resources.nowMs + 1);
            ++tick;
            engine.ticks(3);
            stamp();
        }
    }
    void setParam(unsigned i, unsigned param, unsigned int value)
    {
        engine.setParam(slot(i), param, value);
    }

    // What reached port 1 since the last take.
    std::vector<unsigned int> take()
    {
        stamp();
        std::vector<unsigned int> out;
        for (const auto& e : stamped)
            out.push_back(e.second);
        stamped.clear();
        return out;
    }
    // The same with the tick (or millisecond) count of each event.
    std::vector<std::pair<unsigned, unsigned int>> takeStamped()
    {
        stamp();
        std::vector<std::pair<unsigned, unsigned int>> out;
        out.swap(stamped);
        return out;
    }

    TestEngine engine{32, 256};
    unsigned char first = 0;
    unsigned tick = 0;

private:
    void stamp()
    {
        for (unsigned int e : engine.out.events)
            stamped.emplace_back(tick, e);
        engine.out.events.clear();
    }
    std::vector<std::pair<unsigned, unsigned int>> stamped;
};
