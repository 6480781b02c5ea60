/*
 * Clears the parameter mappings of the whole grid as one undo step. The constructor records the
 * list of each occupied cell by row and column, not by pipe id, and both steps look up the pipe
 * that is at the cell by then.
 */
#include "document/commands/ClearAllMappings.h"

#include "pipe_library/midi_assert.h"

ClearAllMappings::ClearAllMappings(MidiPipelineTableModel* grid) : m_grid(grid)
{
    for (uint16_t row = 0; row < grid->getRowCount(); ++row)
        for (uint16_t column = 0; column < grid->getColumns(row); ++column)
            if (const uint8_t pipe = grid->getAt(row, column)) {
                const auto result =
                    m_cells.emplace(std::make_pair(row, column), grid->getPipeMappings(pipe));
                MIDILIB_ASSERT("ClearAllMappings", result.second);
            }
}

void ClearAllMappings::undo()
{
    for (const auto& cell : m_cells) {
        // Cells without mappings are recorded too: redo clears whatever they hold by then, and
        // undo has nothing to give back.
        if (cell.second.isEmpty())
            continue;
        m_grid->addMappings(m_grid->getAt(cell.first.first, cell.first.second), cell.second);
        m_grid->listener()->pipeChangedAt(cell.first.first, cell.first.second);
    }
}

void ClearAllMappings::redo()
{
    for (const auto& cell : m_cells) {
        const uint8_t pipe = m_grid->getAt(cell.first.first, cell.first.second);
        if (pipe == 0)
            continue;
        const auto current = m_grid->mappings()->getPipeParams(pipe);
        for (const auto& info : current)
            m_grid->mappings()->unmapParam(info.number, info.index);
        // The listener hears only of pipes that lost a mapping.
        if (!current.empty())
            m_grid->listener()->pipeChangedAt(cell.first.first, cell.first.second);
    }
}
