/*
 * Undoable change of a comment's text that keeps the replaced text for undo.
 */
#pragma once

#include "document/commands/BaseCommentCommand.h"

class SetCommentCommand : public BaseCommentCommand
{
public:
    using BaseCommentCommand::BaseCommentCommand;

    void undo() override;
    void redo() override;

private:
    QString m_previous;
};
