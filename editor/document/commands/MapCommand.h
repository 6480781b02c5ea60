#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QModelIndex>
#include <QUndoCommand>

// Adds one mapping to the pipe at a cell; undo removes it again. The entry
// index is kept for the record; each step finds its entry by content.
class MapCommand : public QUndoCommand
{
public:
    MapCommand(MidiPipelineTableModel* grid, const QModelIndex& cell, uint16_t entry,
               uint8_t number, const midilib::ParamMapping& mapping);

    void undo() override;
    void redo() override;
    // The entry the table gave the mapping at the last redo; 0 when none.
    uint16_t entry() const { return m_entry; }

protected:
    void addMapping();
    void removeMapping();
    uint16_t findEntry() const;

private:
    MidiPipelineTableModel* m_grid;
    QModelIndex m_cell;
    uint16_t m_entry;
    uint8_t m_number;
    midilib::ParamMapping m_mapping;
    // The table already held an equal entry, which is not ours to remove.
    bool m_metEqual = false;
};
