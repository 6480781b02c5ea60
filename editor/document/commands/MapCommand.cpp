#include "document/commands/MapCommand.h"

using midilib::MidiMappings;

MapCommand::MapCommand(MidiPipelineTableModel *grid, const QModelIndex &cell, uint16_t entry, uint8_t number,
                       const midilib::ParamMapping &mapping)
    : m_grid(grid), m_cell(cell), m_entry(entry), m_number(number), m_mapping(mapping)
{
}

void MapCommand::undo() { removeMapping(); }

void MapCommand::redo() { addMapping(); }

void MapCommand::addMapping()
{
    MidiMappings *mappings = m_grid->mappings();
    const uint8_t pipe = m_grid->getAt(static_cast<uint16_t>(m_cell.row()), static_cast<uint16_t>(m_cell.column()));
    midilib::ParamMapping wanted = m_mapping;
    wanted.data[1] = pipe;
    m_metEqual = false;
    mappings->forEachInList(m_number, [&](unsigned short i) {
        midilib::ParamMapping existing;
        m_metEqual = mappings->getParam(i, existing) && existing.sameTarget(wanted);
        return !m_metEqual;
    });
    unsigned short prev = 0;
    m_entry = mappings->map(prev, pipe, m_number, m_mapping);
}

void MapCommand::removeMapping()
{
    if (m_entry != 0 && !m_metEqual)
        m_grid->mappings()->unmapParam(m_number, m_entry);
}
