#pragma once
// A pipe store and mapping table that own their storage on the heap: what a
// download fills, with the port names and comments of the preset read.

#include "device/PortDir.h"
#include "device/annotations.h"

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipes.h"

#include <memory>

class HeapPipes final : public midilib::MidiPipes, public midilib::MidiMappings
{
public:
    // A pipe capacity above what a pipe index can address is cut to 256.
    HeapPipes(unsigned pipeCapacity, unsigned mappingCapacity);
    ~HeapPipes();

    HeapPipes(const HeapPipes&) = delete;
    HeapPipes& operator=(const HeapPipes&) = delete;

    unsigned pipeCapacity() const { return m_pipeCapacity; }
    unsigned mappingCapacity() const { return m_mappingCapacity; }

    QString portName(PortDir dir, uint8_t port) const
    {
        return dir < 2 && port < 16 ? m_portNames[dir][port] : QString();
    }
    void setPortName(PortDir dir, uint8_t port, const QString& name)
    {
        if (dir < 2 && port < 16)
            m_portNames[dir][port] = name;
    }
    const Annotations& annotations() const { return m_annotations; }
    void setAnnotations(const Annotations& comments) { m_annotations = comments; }

private:
    unsigned m_pipeCapacity;
    unsigned m_mappingCapacity;
    std::unique_ptr<midilib::pipe_t[]> m_pipes;
    std::unique_ptr<midilib::ParamMapping[]> m_mappings;
    unsigned short m_tableHeads[midilib::MIDI_MAPPING_LISTS] = {};
    QString m_portNames[2][16];
    Annotations m_annotations;
};
