/*
 * Opens or closes the grid's change bracket, with undo doing the opposite of redo: a frame undone
 * from its end therefore opens the bracket first and closes it last.
 */
#include "document/commands/PipeChangingCommand.h"

#include "document/PipelineModel.h"

PipeChangingCommand::PipeChangingCommand(PipelineModel* document, bool opening,
                                         const QModelIndex& index)
    : m_document(document), m_opening(opening), m_index(index)
{}

void PipeChangingCommand::undo() { m_opening ? close() : open(); }

void PipeChangingCommand::redo() { m_opening ? open() : close(); }

void PipeChangingCommand::open() { m_document->getTableModel().beginChanges(); }

void PipeChangingCommand::close()
{
    m_document->getTableModel().endChanges();
    // The cell is announced only after the bracket is closed; without a valid index nothing is
    // announced.
    if (m_index.row() >= 0 && m_index.column() >= 0 && m_index.model()) {
        m_document->pipeChangedAt(static_cast<uint16_t>(m_index.row()),
                                  static_cast<uint16_t>(m_index.column()));
        emit m_document->dataChanged(m_index, m_index);
    }
}
