/*
 * Allocates the arrays that a pipe store and its mapping table work on, and connects both in the
 * constructor.
 */
#pragma once
// A pipe store and mapping table over vectors that the store owns, for tests.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipes.h"

#include <vector>

struct TestStore
{
    explicit TestStore(unsigned short count = 64, unsigned short mappingCount = 32)
        : pipes(count), memories(count), entries(mappingCount), heads(128), cache(mappingCount)
    {
        // The vectors get their final size in the initializer list; resizing one later could
        // reallocate it and leave the pointer passed here dangling.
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
