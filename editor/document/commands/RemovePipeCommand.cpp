/*
 * Redo takes a pipe out of the grid and keeps what undo needs: its record, mappings and state and,
 * at column 0, the annotations. Both directions split on the column: column 0 removes or inserts a
 * whole row between the model's row signals, while another column shifts the cells to its right
 * and remaps persistent indexes between the layout signals. Undo relies on an earlier redo.
 */
#include "document/commands/RemovePipeCommand.h"

#include "document/PipelineModel.h"

void RemovePipeCommand::redo()
{
    MidiPipelineTableModel& grid = m_document->getTableModel();
    const uint16_t row = static_cast<uint16_t>(m_cell.row());
    const uint16_t column = static_cast<uint16_t>(m_cell.column());
    m_pipe = grid.getAt(row, column);
    // A store read from outside (sort orders shared by two sources) may
    // come back from undo in another row order: no pipe, nothing to do.
    if (m_pipe == 0)
        return;
    // These are copied while the id still names this pipe.
    m_record = grid.getPipe(m_pipe);
    m_mappings = grid.getPipeMappings(m_pipe);
    m_document->takePipeState(m_pipe, m_state, m_stateSaved);
    m_document->beginGridChange();
    if (column == 0) {
        m_comments = m_document->getAnnotations();
        m_document->beginRemoveRows(m_cell.parent(), m_cell.row(), m_cell.row());
        grid.remove(row, column);
        m_document->endRemoveRows();
        m_document->endGridChange();
        return;
    }
    emit m_document->layoutAboutToBeChanged();
    m_columns = grid.getColumns(row);
    m_persistent = m_document->persistentIndexList();
    grid.remove(row, column);
    // Cells from column + 1 on move one to the left: with 4 columns and column 1 removed, 2 and 3
    // become 1 and 2.
    m_document->remapPersistentIndexesForColumnShift(m_persistent, row, column + 1, m_columns, -1,
                                                     column);
    m_persistent.clear();
    m_columns = 0;
    emit m_document->layoutChanged();
    m_document->endGridChange();
    // After the shift this cell holds the former right neighbour, or 0 at the row's end.
    if (grid.getAt(row, column))
        m_document->pipeSelectionChanged(row, column);
}

void RemovePipeCommand::undo()
{
    MidiPipelineTableModel& grid = m_document->getTableModel();
    const uint16_t row = static_cast<uint16_t>(m_cell.row());
    const uint16_t column = static_cast<uint16_t>(m_cell.column());
    if (m_pipe == 0)
        return; // redo removed nothing
    if (column == 0) {
        m_document->beginGridChange();
        m_document->beginInsertRows(m_cell.parent(), m_cell.row(), m_cell.row());
        // The pipe may come back under another id, so m_pipe is updated before mappings and state
        // are returned to it.
        m_pipe = m_document->addPipelineAt(m_record, m_cell.row());
        m_document->restoreAnnotationKeys(m_comments);
    } else {
        m_columns = grid.getColumns(row);
        m_document->beginGridChange(row);
        emit m_document->layoutAboutToBeChanged();
        m_persistent = m_document->persistentIndexList();
        m_pipe = grid.insert(row, column, m_record, false);
    }
    m_document->returnPipe(m_pipe, m_mappings, m_state, m_stateSaved);
    m_document->pipeChangedAt(row, column);
    if (column == 0) {
        m_document->endInsertRows();
        m_document->endGridChange();
        m_document->pipeSelectionChanged(row, column);
        return;
    }
    m_document->remapPersistentIndexesForColumnShift(m_persistent, row, column, m_columns, +1, -1);
    m_persistent.clear();
    m_columns = 0;
    emit m_document->layoutChanged();
    m_document->endGridChange();
}
