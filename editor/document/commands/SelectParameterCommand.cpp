#include "document/commands/SelectParameterCommand.h"

#include "document/PipelineModel.h"

void SelectParameterCommand::undo() { m_document->getBuilder().setPipe(m_pipe, m_old); }

void SelectParameterCommand::redo() { m_document->getBuilder().setPipe(m_pipe, m_new); }
