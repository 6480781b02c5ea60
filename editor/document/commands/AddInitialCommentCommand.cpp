/*
 * Both steps go straight to the document; only redo needs the stored text.
 */
#include "document/commands/AddInitialCommentCommand.h"

#include "document/PipelineModel.h"

void AddInitialCommentCommand::undo() { m_document->doRemoveInitialComment(); }

void AddInitialCommentCommand::redo() { m_document->doAddInitialComment(m_text); }
