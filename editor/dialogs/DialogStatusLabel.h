#pragma once

// The status line of the port-name dialogs: its height follows the text.

#include "views/StatusLabel.h"

inline StatusLabel* createDialogStatusLabel(QWidget* parent)
{
    auto* label = new StatusLabel(parent);
    label->setFrameShape(QFrame::NoFrame);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setMargin(0);
    return label;
}
