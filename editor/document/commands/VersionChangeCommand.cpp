/*
 * Sets the document's version: with 5 recorded, an opening command's redo gives 6, while undo or a
 * closing redo gives 5.
 */
#include "document/commands/VersionChangeCommand.h"

#include "document/PipelineModel.h"

VersionChangeCommand::VersionChangeCommand(PipelineModel* document, bool closing)
    : m_document(document), m_version(document->version()), m_closing(closing)
{}

void VersionChangeCommand::undo() { m_document->setVersion(m_version); }

void VersionChangeCommand::redo() { m_document->setVersion(m_closing ? m_version : m_version + 1); }
