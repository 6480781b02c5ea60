#pragma once

#include "document/commands/BaseCommentCommand.h"

#include <cstdint>

class RemoveCommentCommand : public BaseCommentCommand
{
public:
    RemoveCommentCommand(PipelineModel* document, const QModelIndex& index);

    void undo() override;
    void redo() override;

private:
    // Undo gives the comment back its own key: a key searched from the row
    // below could land past a neighbour or on a pipeline's key.
    uint16_t m_key = 0;
};
