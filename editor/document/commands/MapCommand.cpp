#include "document/commands/MapCommand.h"

using midilib::MidiMappings;

MapCommand::MapCommand(MidiPipelineTableModel* grid, const QModelIndex& cell, uint16_t entry,
                       uint8_t number, const midilib::ParamMapping& mapping)
    : m_grid(grid), m_cell(cell), m_entry(entry), m_number(number), m_mapping(mapping)
{}

void MapCommand::undo() { removeMapping(); }

void MapCommand::redo() { addMapping(); }

// The entry of list `number` that maps the pipe now at the cell as
// `m_mapping` does; 0 when there is none.
uint16_t MapCommand::findEntry() const
{
    MidiMappings* mappings = m_grid->mappings();
    midilib::ParamMapping wanted = m_mapping;
    wanted.data[1] =
        m_grid->getAt(static_cast<uint16_t>(m_cell.row()), static_cast<uint16_t>(m_cell.column()));
    uint16_t found = 0;
    mappings->forEachInList(m_number, [&](unsigned short i) {
        midilib::ParamMapping existing;
        if (mappings->getParam(i, existing) && existing.sameTarget(wanted))
            found = i;
        return found == 0;
    });
    return found;
}

void MapCommand::addMapping()
{
    const uint8_t pipe =
        m_grid->getAt(static_cast<uint16_t>(m_cell.row()), static_cast<uint16_t>(m_cell.column()));
    m_metEqual = findEntry() != 0;
    unsigned short prev = 0;
    m_entry = m_grid->mappings()->map(prev, pipe, m_number, m_mapping);
}

void MapCommand::removeMapping()
{
    if (m_metEqual)
        return;
    // Entries are found again by content: commands undone and redone in
    // between re-add mappings under other entry numbers.
    if (const uint16_t entry = findEntry()) {
        m_entry = entry;
        m_grid->mappings()->unmapParam(m_number, entry);
    }
}
