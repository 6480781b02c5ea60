#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QUndoCommand>

#include <map>
#include <utility>

// Removes the mappings of every pipe; undo maps each cell's recorded list
// to the pipe now at that cell.
class ClearAllMappings : public QUndoCommand
{
public:
    explicit ClearAllMappings(MidiPipelineTableModel* grid);

    void undo() override;
    void redo() override;

private:
    MidiPipelineTableModel* m_grid;
    std::map<std::pair<uint16_t, uint16_t>, MidiPipelineTableModel::MappingList> m_cells;
};
