/*
 * Shows pipe records as push-button cells and starts a copy drag when an enabled one is pressed.
 * The list stores the records and decides which cells are enabled; the delegate reads that flag
 * back from the index both to paint a cell and to allow its drag. The scroll bars are off, so the
 * list reports the extent of its laid-out cells as its size, and the layout has to be current
 * before that size is asked for.
 */
#include "views/PipesList.h"

#include "document/PipeDragData.h"
#include "foundation/EditorApp.h"
#include "pipes/editors/PipeIconCache.h"

#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QWheelEvent>

#include <cstring>

using midilib::pipe_t;

PipeDelegate::PipeDelegate(PipesList& list) : QStyledItemDelegate(&list), m_list(list) {}

// Adds 4 pixels each way around the icon, which paint takes off again: at scale 1.5 the cell is
// 100 by 124 and the icon 96 by 120.
QSize PipeDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    const double s = EditorApp::getScaleFactor(option.widget);
    return QSize(int(64 * s) + 4, int(80 * s) + 4);
}

void PipeDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const
{
    QStyleOptionButton button;
    button.rect = option.rect;
    button.icon = index.data(Qt::DecorationRole).value<QIcon>();
    button.iconSize = option.rect.size() - QSize(4, 4);
    button.state = QStyle::State_Raised;
    if (index.flags() & Qt::ItemIsEnabled)
        button.state |= QStyle::State_Enabled;
    // Hover is worked out from the cursor's position at paint time, mapped to the viewport because
    // option.rect is in viewport coordinates.
    if (option.rect.contains(m_list.viewport()->mapFromGlobal(QCursor::pos())))
        button.state |= QStyle::State_MouseOver;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_PushButton, &button, painter, option.widget);
}

bool PipeDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                               const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonPress)
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    const QIcon icon = index.data(Qt::DecorationRole).value<QIcon>();
    const pipe_t pipe = PipesList::pipeOf(index);
    // Every pressed cell is reported, a disabled one too, so that the window
    // shows that pipe's help.
    m_list.firePipeTouched(pipe);
    if (!(index.flags() & Qt::ItemIsEnabled))
        return QStyledItemDelegate::editorEvent(event, model, option, index);

    // The drag takes ownership of the mime data, and Qt disposes of the drag object once it has
    // finished, so neither is deleted here.
    auto* mime = new QMimeData;
    mime->setData(pipedrag::MIME_PIPES, pipedrag::writePipes(-1, -1, {pipe}));
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    const double s = EditorApp::getScaleFactor(option.widget);
    drag->setPixmap(icon.pixmap(QSize(int(64 * s), int(80 * s)), QIcon::Normal, QIcon::Off));
    const auto* press = static_cast<QMouseEvent*>(event);
    // Makes the hot spot relative to the cell: a press at (130, 50) in a cell whose corner is
    // (100, 20) gives (30, 30).
    drag->setHotSpot(press->localPos().toPoint() - option.rect.topLeft());
    // exec returns only when the drag has ended, so the flag is up for its whole length and down
    // again afterwards.
    EditorApp::setDraggedIsEventSource(true);
    drag->exec(Qt::CopyAction);
    EditorApp::setDraggedIsEventSource(false);
    return true;
}

PipesList::PipesList(QWidget* parent) : QListWidget(parent)
{
    const double s = EditorApp::getScaleFactor();
    setItemDelegate(new PipeDelegate(*this));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    horizontalScrollBar()->setEnabled(false);
    verticalScrollBar()->setEnabled(false);
    setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    setAutoScroll(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDropIndicatorShown(false);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Icon mode wraps the cells into rows, and Adjust lays them out again on a resize, so a
    // narrower list needs more height.
    setViewMode(QListView::IconMode);
    setFlow(QListView::LeftToRight);
    setMovement(QListView::Snap);
    setWordWrap(true);
    setResizeMode(QListView::Adjust);
    setLayoutMode(QListView::SinglePass);
    setSelectionRectVisible(false);
    setSpacing(int(5 * s));
    setMinimumSize(0, 0);
    setMaximumSize(16777215, 16777215);
    QSizePolicy policy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    // setSizePolicy replaces the whole policy, so the height-for-width bit is carried over from
    // the old one.
    policy.setHeightForWidth(sizePolicy().hasHeightForWidth());
    setSizePolicy(policy);
    setTextElideMode(Qt::ElideNone);
}

// Returns a zeroed record when the stored bytes are absent or not exactly one record long, so a
// short array is never read past its end.
pipe_t PipesList::pipeOf(const QListWidgetItem& item)
{
    pipe_t pipe{};
    const QByteArray bytes = item.data(Qt::UserRole).toByteArray();
    if (bytes.size() == int(sizeof pipe))
        std::memcpy(&pipe, bytes.constData(), sizeof pipe);
    return pipe;
}

pipe_t PipesList::pipeOf(const QModelIndex& index)
{
    pipe_t pipe{};
    const QByteArray bytes = index.data(Qt::UserRole).toByteArray();
    if (bytes.size() == int(sizeof pipe))
        std::memcpy(&pipe, bytes.constData(), sizeof pipe);
    return pipe;
}

// Reapplies the last pipeline state under the new permission. The member is set first because
// onPipelineChange reads it.
void PipesList::setCanAddPipes(bool can)
{
    if (can == m_canAddPipes)
        return;
    m_canAddPipes = can;
    onPipelineChange(m_canAddModifiersAndOutputs);
}

// With adding allowed and a false argument, only event sources are enabled; with adding
// disallowed, no cell is. Only the cells present now are touched, so cells added later need
// another call.
void PipesList::onPipelineChange(bool canAddModifiersAndOutputs)
{
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* cell = item(i);
        const bool enabled =
            m_canAddPipes && (pipeOf(*cell).isEventSource() || canAddModifiersAndOutputs);
        cell->setFlags(enabled ? (cell->flags() | Qt::ItemIsEnabled)
                               : (cell->flags() & ~Qt::ItemIsEnabled));
    }
    // Kept so that setCanAddPipes can repeat the rule without knowing the pipeline.
    m_canAddModifiersAndOutputs = canAddModifiersAndOutputs;
}

// Ignores its argument and takes the scale from EditorApp.
void PipesList::onDpiChanged(qreal)
{
    const double s = EditorApp::getScaleFactor();
    const QSize cell(qRound(64 * s), qRound(80 * s));
    for (int i = 0; i < count(); ++i) {
        QListWidgetItem* it = item(i);
        it->setData(Qt::DecorationRole, pipe2pix(pipeOf(*it), true, nullptr));
        it->setSizeHint(cell);
    }
    setSpacing(int(5 * s));
    // The order matters: sizeHint measures the laid-out cells, so they are placed before the
    // layout and the parent ask for the new size.
    doItemsLayout();
    updateGeometry();
    if (parentWidget())
        parentWidget()->adjustSize();
}

QSize PipesList::sizeHint() const
{
    // An empty group keeps its width but takes up no height.
    if (count() == 0)
        return QSize(width(), 0);
    int right = 0;
    int bottom = 0;
    for (int i = 0; i < count(); ++i) {
        // The extent follows the current wrapping. A rightmost edge at 145 with spacing 5 gives a
        // width of 150.
        const QRect r = visualItemRect(item(i));
        right = std::max(right, r.right());
        bottom = std::max(bottom, r.bottom());
    }
    return QSize(right + spacing(), bottom + spacing());
}

void PipesList::wheelEvent(QWheelEvent* event) { event->ignore(); }
