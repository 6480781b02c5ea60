/*
 * Redo adds the comment through the document and keeps the key it gets back, so that undo can
 * remove that very comment by key.
 */
#include "document/commands/AddCommentCommand.h"

#include "document/PipelineModel.h"

AddCommentCommand::AddCommentCommand(PipelineModel* document, const QModelIndex& index,
                                     const QString& text, bool upward)
    : BaseCommentCommand(document, index, text), m_upward(upward)
{}

void AddCommentCommand::undo()
{
    if (m_key != PipelineModel::NO_COMMENT_KEY)
        m_document->removeCommentAt(m_key);
}

void AddCommentCommand::redo() { m_key = m_document->doAddComment(m_index, m_text, m_upward); }
