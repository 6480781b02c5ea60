/*
 * Reports the stored cell to the grid's listener on one of the two steps and does nothing on the
 * other.
 */
#include "document/commands/PipeSelectionChangingCommand.h"

// Validity is taken from the index itself, because a row of -1 turns into 65535 in m_row.
PipeSelectionChangingCommand::PipeSelectionChangingCommand(MidiPipelineTableModel* grid,
                                                           const QModelIndex& index, bool opening)
    : m_grid(grid), m_row(static_cast<uint16_t>(index.row())),
      m_column(static_cast<uint16_t>(index.column())),
      m_valid(index.row() >= 0 && index.column() >= 0 && index.model()), m_opening(opening)
{}

void PipeSelectionChangingCommand::undo()
{
    if (m_opening && m_valid)
        m_grid->listener()->pipeSelectionChanged(m_row, m_column);
}

void PipeSelectionChangingCommand::redo()
{
    if (!m_opening && m_valid)
        m_grid->listener()->pipeSelectionChanged(m_row, m_column);
}
