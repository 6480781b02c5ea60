#include "views/PipesList.h"

#include "foundation/EditorApp.h"

#include <QMouseEvent>
#include <QResizeEvent>

#include <cstring>

using midilib::pipe_t;

PipesList::PipesList(QWidget* parent) : QListWidget(parent)
{
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setDragEnabled(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void PipesList::mousePressEvent(QMouseEvent* event)
{
    // Every pressed cell is reported, a disabled one too, so that the window
    // shows that pipe's help; the item view's pressed signal skips disabled
    // cells.
    if (QListWidgetItem* cell = itemAt(event->pos()))
        emit pipeTouched(pipeOf(*cell));
    QListWidget::mousePressEvent(event);
}

pipe_t PipesList::pipeOf(const QListWidgetItem& item)
{
    pipe_t pipe{};
    const QByteArray bytes = item.data(Qt::UserRole).toByteArray();
    if (bytes.size() == int(sizeof pipe))
        std::memcpy(&pipe, bytes.constData(), sizeof pipe);
    return pipe;
}

void PipesList::setCanAddPipes(bool anyPipe, bool eventSources)
{
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* cell = item(i);
        const bool enabled = pipeOf(*cell).isEventSource() ? eventSources : anyPipe;
        cell->setFlags(enabled ? (cell->flags() | Qt::ItemIsEnabled)
                               : (cell->flags() & ~Qt::ItemIsEnabled));
    }
}

void PipesList::onDpiChanged(qreal)
{
    const double scale = EditorApp::getScaleFactor();
    const QSize cell(qRound(64 * scale), qRound(80 * scale));
    setIconSize(cell);
    setGridSize(cell);
    for (int i = 0; i < count(); ++i)
        item(i)->setSizeHint(cell);
    fitHeight();
}

QSize PipesList::sizeHint() const
{
    QSize hint = QListWidget::sizeHint();
    const int cellHeight =
        gridSize().isValid() ? gridSize().height() : qRound(80 * EditorApp::getScaleFactor());
    const int cellWidth =
        gridSize().isValid() ? gridSize().width() : qRound(64 * EditorApp::getScaleFactor());
    const int perRow = qMax(1, (width() > 0 ? width() : cellWidth * 2) / qMax(1, cellWidth));
    const int rows = (count() + perRow - 1) / perRow;
    hint.setHeight(rows * cellHeight + 2 * frameWidth());
    return hint;
}

void PipesList::fitHeight()
{
    setMinimumHeight(sizeHint().height());
    setMaximumHeight(sizeHint().height());
    updateGeometry();
}

void PipesList::resizeEvent(QResizeEvent* event)
{
    QListWidget::resizeEvent(event);
    fitHeight();
}
