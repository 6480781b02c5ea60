#pragma once

#include "document/MidiPipelineTableModel.h"

#include <QModelIndex>
#include <QUndoCommand>

// The outermost frame's selection: redo of the closing command selects the
// change's end cell, undo of the opening one its begin cell.
class PipeSelectionChangingCommand : public QUndoCommand
{
public:
    PipeSelectionChangingCommand(MidiPipelineTableModel* grid, const QModelIndex& index,
                                 bool opening);

    void undo() override;
    void redo() override;

private:
    MidiPipelineTableModel* m_grid;
    uint16_t m_row;
    uint16_t m_column;
    bool m_valid;
    bool m_opening;
};
