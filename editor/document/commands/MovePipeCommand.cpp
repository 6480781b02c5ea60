#include "document/commands/MovePipeCommand.h"

#include "document/PipelineModel.h"

void MovePipeCommand::redo()
{
    m_comments = m_document->getAnnotations();
    moveBetween(m_from, m_to);
}

void MovePipeCommand::undo()
{
    moveBetween(m_to, m_from);
    m_document->restoreAnnotationKeys(m_comments);
}

void MovePipeCommand::moveBetween(const QModelIndex& source, const QModelIndex& target)
{
    const int rows = m_grid->getRowCount();
    const bool rowMove = source.column() == 0 && source.row() != target.row();
    // The grid re-reads its rows after a row move: a store read from outside
    // may come out of it with other column counts.
    if (rowMove)
        m_document->beginGridChange();
    // Announced only for rows the grid has and a move the view can take:
    // moving a row onto the place right below itself changes nothing.
    const bool announced =
        rowMove && source.row() >= 0 && source.row() < rows && target.row() >= 0
        && target.row() < rows
        && m_document->beginMoveRows(QModelIndex(), source.row(), source.row(), QModelIndex(),
                                     source.row() < target.row() ? target.row() + 1 : target.row());
    const auto isPipelineRow = [&](const QModelIndex& cell) {
        return cell.row() >= 0 && cell.row() < rows
               && m_grid->getRowType(static_cast<uint16_t>(cell.row()))
                      == MidiPipelineTableModel::ROW_PIPELINE;
    };
    if (source.column() != 0) {
        // A store read from outside may come back from undo in another row
        // order; a pipe only moves between pipeline rows.
        if (!isPipelineRow(source) || !isPipelineRow(target) || m_document->getAt(source) == 0)
            return;
        // Only the target row can grow: within one row the pipe leaves first.
        m_document->beginGridChange(source.row() != target.row() ? target.row() : -1);
        emit m_document->layoutAboutToBeChanged();
        const QList<QModelIndex> persistent = m_document->persistentIndexList();
        const uint16_t sRow = static_cast<uint16_t>(source.row());
        const uint16_t sColumn = static_cast<uint16_t>(source.column());
        const uint8_t pipe = m_grid->getAt(sRow, sColumn);
        const MidiPipelineTableModel::MappingList mappings = m_grid->getPipeMappings(pipe);
        const midilib::pipe_t record = m_grid->getPipe(pipe);
        // The pipe comes back under a fresh id: its view state goes along,
        // and none stays behind under the old one.
        QByteArray state;
        bool stateSaved = false;
        m_document->takePipeState(pipe, state, stateSaved);
        m_grid->remove(sRow, sColumn);
        const uint8_t id = m_grid->insert(static_cast<uint16_t>(target.row()),
                                          static_cast<uint16_t>(target.column()), record, false);
        m_document->returnPipe(id, mappings, state, stateSaved);
        m_document->pipeChangedAt(static_cast<uint16_t>(target.row()),
                                  static_cast<uint16_t>(target.column()));
        emit m_document->dataChanged(source, source);
        emit m_document->dataChanged(target, target);
        m_document->remapPersistentIndexesForMove(persistent, source, target);
        emit m_document->layoutChanged();
        m_document->endGridChange();
    } else if (source.row() >= 0 && source.row() != target.row() && source.row() < rows
               && target.row() >= 0 && target.row() < rows) {
        const uint16_t sRow = static_cast<uint16_t>(source.row());
        const uint8_t pipe = m_grid->getRowType(sRow) == MidiPipelineTableModel::ROW_PIPELINE
                                 ? m_grid->getAt(sRow, 0)
                                 : 0;
        if (m_grid->doMoveAndNormalize(pipe, source.row(), target.row()))
            m_document->sendAnnotations();
    }
    if (announced)
        m_document->endMoveRows();
    if (rowMove)
        m_document->endGridChange();
}
