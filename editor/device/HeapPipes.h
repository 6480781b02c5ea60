#pragma once
// A pipe store and mapping table that own their storage on the heap: what a
// download fills.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipes.h"

#include <memory>

class HeapPipes : public midilib::MidiPipes, public midilib::MidiMappings
{
public:
    // A pipe capacity above what a pipe index can address is cut to 256.
    HeapPipes(unsigned pipeCapacity, unsigned mappingCapacity);
    ~HeapPipes();

    HeapPipes(const HeapPipes &) = delete;
    HeapPipes &operator=(const HeapPipes &) = delete;

    unsigned pipeCapacity() const { return m_pipeCapacity; }
    unsigned mappingCapacity() const { return m_mappingCapacity; }

private:
    unsigned m_pipeCapacity;
    unsigned m_mappingCapacity;
    std::unique_ptr<midilib::pipe_t[]> m_pipes;
    std::unique_ptr<midilib::ParamMapping[]> m_mappings;
    unsigned short m_tableHeads[midilib::MIDI_MAPPING_LISTS] = {};
};
