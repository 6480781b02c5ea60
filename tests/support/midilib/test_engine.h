#pragma once
// A store run by the event engine, for tests: pipelines are laid out by
// hand (Input, modifiers, Output) in consecutive slots, and every call's
// output is recorded.

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/settable_resources.h"
#include "tests/support/midilib/test_store.h"

#include <initializer_list>
#include <vector>

struct TestEngine
{
    explicit TestEngine(unsigned short count = 32, unsigned queueSize = 64,
                        unsigned short mappingCount = 32)
        : store(count, mappingCount), queueArray(queueSize), queue(queueArray.data(), queueSize)
    {
        ports.reset();
    }

    // Appends a pipeline of port `port` (its first record an Input or
    // another source) and returns the slot of its first pipe.
    unsigned char addPipeline(unsigned char port, std::initializer_list<midilib::pipe_t> pipes)
    {
        const unsigned char first = next;
        bool head = true;
        for (const midilib::pipe_t& p : pipes) {
            addPipe(port, p, head);
            head = false;
        }
        return first;
    }

    // Appends one pipe: the first of a new pipeline of `port` when `head`,
    // else behind the pipe appended last.
    void addPipe(unsigned char port, const midilib::pipe_t& pipe, bool head)
    {
        const unsigned char index = next++;
        store.pipes[index] = pipe;
        store.pipes[index].data[midilib::PIPE_BYTE_NEXT] = 0;
        if (!head) {
            store.pipes[index - 1].data[midilib::PIPE_BYTE_NEXT] = index;
            return;
        }
        // Joins the chain of `port` behind its last pipeline.
        unsigned char last = store.store.getPipeline(port);
        if (last == 0) {
            store.store.setPipeline(port, index, false);
        } else {
            while (store.pipes[last].data[2] != 0)
                last = store.pipes[last].data[2];
            store.pipes[last].data[2] = index;
        }
    }

    // (Re)builds the engine over the store; returns the verify code.
    int load()
    {
        return midilib::MidiPipeline::load(pipeline, &store.store, &store.mappings, &resources,
                                           &ports);
    }

    void process(midilib::midi_event_t event) { pipeline.process(out, queue, event); }
    void ticks(unsigned char n) { pipeline.processTicks(out, queue, n); }
    void setParam(unsigned char pipe, unsigned param, unsigned int value)
    {
        pipeline.setPipeParam(out, queue, pipe, static_cast<midilib::ParamIndex>(param), value);
    }

    TestStore store;
    std::vector<midilib::midi_event_t> queueArray;
    midilib::MidiEventQueue queue;
    SettableResources resources;
    midilib::OutputPortState ports;
    midilib::MidiPipeline pipeline;
    RecordingTransport out;
    unsigned char next = 1;
};
