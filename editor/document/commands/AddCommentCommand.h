#pragma once

#include "document/commands/BaseCommentCommand.h"

#include <cstdint>

class AddCommentCommand : public BaseCommentCommand
{
public:
    AddCommentCommand(PipelineModel* document, const QModelIndex& index, const QString& text,
                      bool upward);

    void undo() override;
    void redo() override;

private:
    bool m_upward;
    // Undo removes the comment that redo added, which need not stand at
    // the index's row (added upward next to a comment it comes after it).
    uint16_t m_key = 0;
};
