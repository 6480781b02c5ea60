/*
 * Redo saves the comment's current text before writing the new one; undo writes it back.
 */
#include "document/commands/SetCommentCommand.h"

#include "document/PipelineModel.h"

void SetCommentCommand::undo() { m_document->doSetComment(m_index, m_previous); }

void SetCommentCommand::redo()
{
    m_previous = currentText();
    m_document->doSetComment(m_index, m_text);
}
