/*
 * Gives pipe tests a ready-made store with its mapping table, and a way to see which notifications
 * a change causes. TestStore owns the buffers and wires them up in its constructor, so a test can
 * use the store at once. RecordingListener turns notifications into short strings that a test can
 * compare as a list.
 */
#pragma once
// Storage for a pipe store and mapping table, and a listener that records
// every call it hears.

#include "midi_mappings.h"
#include "midi_memory.h"
#include "midi_pipeline_builder.h"
#include "midi_pipes.h"

#include <string>
#include <vector>

struct TestStore {
    // All members exist before the body runs, so the buffers have their final size when their
    // addresses are handed over. Resizing a vector later could move its buffer away from the
    // address passed here.
    explicit TestStore(unsigned short count = 64, unsigned short mappingCount = 32)
        : pipes(count), memories(count), entries(mappingCount), heads(128), cache(mappingCount)
    {
        store.setPipeData(pipes.data(), count, nullptr, memories.data());
        mappings.setMappingsData(&store, entries.data(), mappingCount, heads.data(), cache.data());
    }
    std::vector<midilib::pipe_t> pipes;
    std::vector<midilib::PipeWorkingMemory> memories;
    std::vector<midilib::ParamMapping> entries;
    std::vector<unsigned short> heads;
    std::vector<unsigned char> cache;
    midilib::MidiPipes store;
    midilib::MidiMappings mappings;
};

// Both interfaces write to the same list, so the order between pipe and mapping notifications is
// kept too.
struct RecordingListener : midilib::MidiPipes::IListener, midilib::MidiMappings::IParamListener {
    std::vector<std::string> calls;
    void onPipeChange(unsigned char index, midilib::pipe_t, midilib::pipe_t) override
    {
        // The old and new pipe are left out of the text; a test that needs their values must read
        // the store. to_string prints the unsigned char as a number, so index 5 gives "pipe 5".
        calls.push_back("pipe " + std::to_string(index));
    }
    void onPipeParamChange(unsigned char index, midilib::ParamIndex param, unsigned int value) override
    {
        calls.push_back("param " + std::to_string(index) + " " + std::to_string(param) + " " + std::to_string(value));
    }
    void onPipelineChange(unsigned char head, unsigned char first) override
    {
        calls.push_back("pipeline " + std::to_string(head) + " " + std::to_string(first));
    }
    void onPipeOrderChange(unsigned char index, unsigned char order) override
    {
        calls.push_back("order " + std::to_string(index) + " " + std::to_string(order));
    }
    void onClearPipes() override { calls.push_back("clear pipes"); }
    void onTableChange(unsigned char number, unsigned short oldHead, unsigned short newHead) override
    {
        calls.push_back("table " + std::to_string(number) + " " + std::to_string(oldHead) + " " +
                        std::to_string(newHead));
    }
    void onMappingChange(unsigned short index, midilib::ParamMapping, midilib::ParamMapping) override
    {
        calls.push_back("mapping " + std::to_string(index));
    }
    void onClearParams() override { calls.push_back("clear params"); }
    void onBeginChanges() override { calls.push_back("begin"); }
    void onEndChanges() override { calls.push_back("end"); }
};
