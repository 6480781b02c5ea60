#pragma once

#include "document/commands/BaseCommentCommand.h"

// The comment with key 0, for a preset without comments.
class AddInitialCommentCommand : public BaseCommentCommand
{
public:
    AddInitialCommentCommand(PipelineModel* document, const QString& text)
        : BaseCommentCommand(document, QModelIndex(), text)
    {}

    void undo() override;
    void redo() override;
};
