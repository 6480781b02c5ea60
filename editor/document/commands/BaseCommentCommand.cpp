/*
 * Reads the text afresh from the document at the stored row and column; an index without a model
 * gives an empty string.
 */
#include "document/commands/BaseCommentCommand.h"

#include "document/PipelineModel.h"

QString BaseCommentCommand::currentText() const
{
    return m_index.model()
               ? m_document->data(m_document->index(m_index.row(), m_index.column()), Qt::EditRole)
                     .toString()
               : QString();
}
