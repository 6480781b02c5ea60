/*
 * Draws a table cell as a web link and makes just its text, not the whole cell, react to the
 * mouse. Painting stores the rectangle of the visible text for each index; the event filter uses
 * it to choose the cursor and editorEvent() uses it to accept a click, so both agree with what was
 * drawn. The second delegate here merely paints its cells without the focus frame.
 */
#include "account_ui/ToolLinkItemDelegate.h"

#include "foundation/EditorApp.h"
#include "foundation/tvbrowser.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMouseEvent>
#include <QStyle>

#include <cmath>

ToolLinkItemDelegate::ToolLinkItemDelegate(QAbstractItemView* view)
    : QStyledItemDelegate(view), m_view(view)
{
    // Mouse moves and leave events reach the viewport rather than the view, so the filter has to
    // sit there.
    view->viewport()->installEventFilter(this);
}

// Four pixels at 96 dpi, scaled and rounded: 6 at 144 dpi, 8 at 192 dpi.
int ToolLinkItemDelegate::inset() const { return int(EditorApp::getDpi(m_view) * 4 / 96 + 0.5); }

// Painting and measuring share this option so that the link rectangle matches the drawn text. Text
// and font come from initStyleOption() and are not set before it.
QStyleOptionViewItem ToolLinkItemDelegate::preparedOption(const QStyleOptionViewItem& option,
                                                          const QModelIndex& index) const
{
    QStyleOptionViewItem prepared(option);
    initStyleOption(&prepared, index);
    prepared.state &= ~QStyle::State_HasFocus;
    prepared.rect.setLeft(prepared.rect.left() + inset());
    return prepared;
}

QRect ToolLinkItemDelegate::computeLinkRect(const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const
{
    const QStyleOptionViewItem prepared = preparedOption(option, index);
    const QStyle* style = m_view ? m_view->style() : QApplication::style();
    const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &prepared, m_view);
    const QFontMetricsF metrics(prepared.font);
    // Measures the shortened text, so in a narrow column the link ends where the visible text
    // ends.
    const QString elided =
        metrics.elidedText(prepared.text, prepared.textElideMode, textRect.width());
    const QRectF tight = metrics.tightBoundingRect(elided);
    qreal width = tight.width(), height = tight.height();
    // Text without ink, such as a lone space, has an empty tight rectangle; the font's advance and
    // height stand in for it.
    if (width <= 0 || height <= 0) {
        width = metrics.horizontalAdvance(elided);
        height = metrics.height();
    }
    const qreal top = textRect.top() + (textRect.height() - height) / 2;
    // QRect::right() is the last pixel inside, hence the + 1: with right 99 and width 40 the text
    // starts at 60.
    const qreal left =
        prepared.direction == Qt::RightToLeft ? textRect.right() - width + 1 : textRect.left();
    const QRectF grown = QRectF(left, top, width, height).adjusted(-1, -1, 1, 1);
    // Rounds outwards, and the - 1 again allows for inclusive corners: left 10 and width 50 grow
    // to 9..61 and give pixels 9 to 60.
    return QRect(QPoint(int(std::floor(grown.left())), int(std::floor(grown.top()))),
                 QPoint(int(std::ceil(grown.right())) - 1, int(std::ceil(grown.bottom())) - 1));
}

void ToolLinkItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem prepared = preparedOption(option, index);
    // Takes the untouched option, because computeLinkRect() prepares it itself and a prepared one
    // would be inset twice.
    m_linkRects.insert(index, computeLinkRect(option, index));
    if ((option.state & QStyle::State_Enabled) && (option.state & QStyle::State_MouseOver))
        prepared.palette.setBrush(QPalette::Text, QBrush(prepared.palette.color(QPalette::Link)));
    QStyledItemDelegate::paint(painter, prepared, index);
}

// Adds back the width that preparedOption() takes away; without it a column sized to its contents
// would cut the text short.
QSize ToolLinkItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    return QStyledItemDelegate::sizeHint(option, index) + QSize(inset(), 0);
}

// An index not painted yet is measured from the view's current geometry, and that result is not
// stored.
QRect ToolLinkItemDelegate::linkRect(const QModelIndex& index) const
{
    const auto stored = m_linkRects.constFind(index);
    if (stored != m_linkRects.constEnd())
        return stored.value();
    QStyleOptionViewItem option;
    option.initFrom(m_view);
    option.rect = m_view->visualRect(index);
    return computeLinkRect(option, index);
}

bool ToolLinkItemDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Leave) {
        m_view->viewport()->unsetCursor();
    } else if (event->type() == QEvent::MouseMove) {
        const QPoint at = static_cast<QMouseEvent*>(event)->pos();
        const QModelIndex index = m_view->indexAt(at);
        // The filter sees moves over the whole viewport, so it must rule out other columns itself.
        // The 0 has to match the column this delegate is installed for.
        const bool overLink = index.isValid() && index.column() == 0
                              && !index.data(LinkRole).toString().isEmpty()
                              && linkRect(index).contains(at);
        m_view->viewport()->setCursor(overLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
    }
    return QStyledItemDelegate::eventFilter(watched, event);
}

// Opens the link on a left release inside the text and returns true to mark the event handled;
// clicks elsewhere in the cell go to the base class.
bool ToolLinkItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        const QString link = index.data(LinkRole).toString();
        if (mouse->button() == Qt::LeftButton && !link.isEmpty()
            && linkRect(index).contains(mouse->pos())) {
            tvbrowser::open(QUrl(link));
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

// Clears only the focus flag, so selection and hover are still drawn.
void NoFocusItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                const QModelIndex& index) const
{
    QStyleOptionViewItem prepared(option);
    initStyleOption(&prepared, index);
    prepared.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, prepared, index);
}
