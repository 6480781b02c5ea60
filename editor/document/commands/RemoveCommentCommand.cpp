/*
 * Redo notes a comment's text and sort key and then removes it; undo adds it again under that key.
 */
#include "document/commands/RemoveCommentCommand.h"

#include "document/PipelineModel.h"

RemoveCommentCommand::RemoveCommentCommand(PipelineModel* document, const QModelIndex& index)
    : BaseCommentCommand(document, index, QString())
{}

void RemoveCommentCommand::undo() { m_document->addCommentAt(m_key, m_text); }

void RemoveCommentCommand::redo()
{
    // Both are read before the removal, and anew at each redo.
    m_text = currentText();
    m_key = m_document->getTableModel().getAnnotationSortOrderByRow(
        static_cast<uint16_t>(m_index.row()));
    m_document->doRemoveComment(m_index);
}
