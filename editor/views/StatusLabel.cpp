#include "views/StatusLabel.h"

#include <QResizeEvent>

namespace {
constexpr int NO_LIMIT = 16777215; // QWIDGETSIZE_MAX
}

StatusLabel::StatusLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags)
{
    setWordWrap(true);
}

void StatusLabel::setText(const QString& text)
{
    clearFixedSize();
    QLabel::setText(text);
    fitHeight(width());
}

void StatusLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    clearFixedSize();
    fitHeight(event->size().width());
}

// Lifts the height fixed for the last text or width. (A fixed size of
// QWIDGETSIZE_MAX would pin the minimum there and grow the label.)
void StatusLabel::clearFixedSize()
{
    setMinimumSize(0, 0);
    setMaximumSize(NO_LIMIT, NO_LIMIT);
}

void StatusLabel::fitHeight(int width)
{
    const int height = heightForWidth(width);
    if (height >= 0)
        setFixedHeight(height);
    updateGeometry();
}
