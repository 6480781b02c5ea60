/*
 * Undo and redo hand the old or the new text to the document; both were fixed at construction, so
 * nothing is read back.
 */
#include "document/commands/SetDescriptionCommand.h"

#include "document/PipelineModel.h"

SetDescriptionCommand::SetDescriptionCommand(PipelineModel* document, const QString& oldText,
                                             const QString& newText)
    : m_document(document), m_old(oldText), m_new(newText)
{}

void SetDescriptionCommand::undo() { m_document->doSetDescription(m_old); }

void SetDescriptionCommand::redo() { m_document->doSetDescription(m_new); }
