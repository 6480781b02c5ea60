#pragma once

// The status line of the port-name dialogs. A plain word-wrapped label for
// now; the height-fitting status label of the views library takes its place
// once it is there, behind this one function.

#include <QLabel>

inline QLabel* createDialogStatusLabel(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setFrameShape(QFrame::NoFrame);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    label->setMargin(0);
    return label;
}
