/*
 * Allocates the pipe and mapping arrays, clears them, hands them to the two base classes and
 * detaches them again on destruction.
 */
#include "device/HeapPipes.h"

#include <algorithm>
#include <cstring>

using midilib::MIDI_PIPE_HEADS;
using midilib::MIDI_PIPES_MAX;
using midilib::PARAM_MAPPING_UNMAPPED;
using midilib::ParamMapping;
using midilib::pipe_t;

// Capacities are capped because they are passed on as unsigned short; a capacity of zero still
// allocates one element, so neither array pointer is null.
HeapPipes::HeapPipes(unsigned pipeCapacity, unsigned mappingCapacity)
    : m_pipeCapacity(std::min(pipeCapacity, MIDI_PIPES_MAX)),
      m_mappingCapacity(std::min(mappingCapacity, 0xFFFFu)),
      m_pipes(new pipe_t[m_pipeCapacity ? m_pipeCapacity : 1]),
      m_mappings(new ParamMapping[m_mappingCapacity ? m_mappingCapacity : 1])
{
    std::memset(m_pipes.get(), 0, sizeof(pipe_t) * (m_pipeCapacity ? m_pipeCapacity : 1));
    const ParamMapping empty = ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED);
    std::fill(m_mappings.get(), m_mappings.get() + (m_mappingCapacity ? m_mappingCapacity : 1),
              empty);
    const unsigned char heads[MIDI_PIPE_HEADS] = {};
    setPipeData(m_pipes.get(), static_cast<unsigned short>(m_pipeCapacity), heads, nullptr);
    setMappingsData(this, m_mappings.get(), static_cast<unsigned short>(m_mappingCapacity),
                    m_mappingCapacity ? m_tableHeads : nullptr, nullptr);
}

HeapPipes::~HeapPipes()
{
    // The arrays are freed after this body but before the base destructors run, so the bases must
    // let go of them here.
    const unsigned char heads[MIDI_PIPE_HEADS] = {};
    setPipeData(nullptr, 0, heads, nullptr);
    setMappingsData(nullptr, nullptr, 0, nullptr, nullptr);
}
