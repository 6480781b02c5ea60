/*
 * Lays out, paints and handles the mouse for the rows of the preset list. sizeHint(), paint() and
 * editorEvent() all go through ensureLayout(), which caches the rectangles of a card by width and
 * row, relative to the card's top left corner; painting and hit testing thus agree. Data changes
 * mark cached rows dirty, and the next use computes them again. Busy and error rows bypass the
 * card layout when they are measured and painted.
 */
#include "sharing/LoopcellarItemDelegate.h"

#include "foundation/EditorApp.h"
#include "foundation/UiHelpers.h"
#include "sharing/LoopcellarFileMimeData.h"
#include "sharing/LoopcellarModel.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDrag>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QTextOption>
#include <QWheelEvent>

#include <cmath>

using loopcellar::Patch;
using loopcellar::TaxonomyInline;
using Model = LoopcellarModel;

namespace {
constexpr int ALIGN_WRAP = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
// How long the layouts of a width may go unused before cleanupOldLayouts() may drop them.
constexpr qint64 CACHE_IDLE_MS = 5000;

// The tolerance is relative to the larger value. Two zeros count as equal, while zero and any
// clearly different size do not.
bool fuzzyEqual(double a, double b)
{
    return std::abs(a - b) <= 1e-12 * std::max(std::abs(a), std::abs(b));
}
} // namespace

LoopcellarItemDelegate::LoopcellarItemDelegate(QAbstractItemView* view) : QStyledItemDelegate(view)
{
    // A static local is initialised once, so the type is registered when the first delegate is
    // created and not again for later ones.
    static const int registered =
        qRegisterMetaType<LoopcellarItemDelegate::TagType>("LoopcellarItemDelegate::TagType");
    Q_UNUSED(registered);
    lcmeta::registerTypes();
    // The filter goes on the viewport because that is the widget of a scroll area that receives
    // the wheel events.
    view->viewport()->installEventFilter(this);
    // Without tracking, moves with no button held would not be delivered, and the author and tag
    // names could not react to the pointer.
    view->setMouseTracking(true);
    QFont base;
    base.setFamily(QStringLiteral("Arial,Helvetica,sans-serif"));
    // The text keeps the size of the base font and the title is 1.25 times as large. A base of 12
    // points gives b = 10, text of 12 and a title of 15.
    const double b = base.pointSizeF() / 1.2;
    m_textFont = base;
    m_textFont.setPointSizeF(1.2 * b);
    m_titleFont = m_textFont;
    m_titleFont.setPointSizeF(1.5 * b);
}

QAbstractItemView* LoopcellarItemDelegate::view() const
{
    // The cast relies on the parent being the view given to the constructor, so the delegate must
    // not be moved to another parent.
    return static_cast<QAbstractItemView*>(parent());
}

double LoopcellarItemDelegate::scale(const QStyleOptionViewItem& option) const
{
    return EditorApp::getScaleFactor(option.widget);
}

QString LoopcellarItemDelegate::errorText(int code)
{
    return tr("Error loading Loopcellar. (code %1). Please double-check whether the network is "
              "up. Click to retry.")
        .arg(code);
}

QString LoopcellarItemDelegate::richErrorText(int code)
{
    return tr("<p>Error loading Loopcellar. (code %1)</p>"
              "<p>Please double-check whether the network is up.</p>"
              "<p><a href=\"retry\">Retry?</a></p>")
        .arg(code);
}

// Drops the stored sizes as well, so references obtained from getLayout() are invalid afterwards.
void LoopcellarItemDelegate::invalidateLayout() { m_layouts.clear(); }

// Only marks rows dirty, for every cached width. The old rectangles stay, which lets
// ensureLayout() compare the old size with the new one.
void LoopcellarItemDelegate::invalidateData(const QModelIndex& topLeft,
                                            const QModelIndex& bottomRight, const QVector<int>&)
{
    int last = bottomRight.row();
    // The spinner's changes touch only the busy row and invalidate nothing.
    if (bottomRight.data(Model::ROLE_TYPE).toInt() == Model::TYPE_BUSY_INDICATOR)
        --last;
    for (auto& [width, entry] : m_layouts) {
        for (int row = topLeft.row(); row <= last; ++row) {
            const auto found = entry.rows.find(row);
            if (found != entry.rows.end())
                found->second.dirty = true;
        }
    }
}

// Creates missing entries on the way, and each call restarts the idle time of the width, so widths
// in use do not expire.
LoopcellarItemDelegate::layout_rects_t& LoopcellarItemDelegate::getLayout(int width, int row) const
{
    auto [entry, created] = m_layouts.try_emplace(width);
    if (created)
        entry->second.idle.start();
    else
        entry->second.idle.restart();
    return entry->second.rows[row];
}

void LoopcellarItemDelegate::cleanupOldLayouts(int width) const
{
    // The sweep runs only when the width changes, not for every row that is measured.
    if (width == 0 || width == m_lastWidth)
        return;
    for (auto it = m_layouts.begin(); it != m_layouts.end();) {
        // With 320 as the new width, layouts for 300 last used 6 seconds ago go, while those for
        // 310 used 2 seconds ago stay.
        if (it->first != width && it->second.idle.elapsed() > CACHE_IDLE_MS)
            it = m_layouts.erase(it);
        else
            ++it;
    }
    m_lastWidth = width;
}

LoopcellarItemDelegate::layout_rects_t&
LoopcellarItemDelegate::ensureLayout(const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const
{
    const double W = option.rect.width();
    const double H = option.rect.height();
    layout_rects_t& layout = getLayout(option.rect.width(), index.row());
    // A clean entry is returned as it is; everything below runs once per row and width until the
    // row is marked dirty again.
    if (!layout.dirty)
        return layout;
    const unsigned total = index.data(Model::ROLE_TOTAL_ITEMS).toUInt();
    const QVariant patchValue = index.data(Model::ROLE_PATCH);
    // Without a preset record the layout stays dirty, which is how callers can tell that its
    // rectangles are not usable.
    if (!patchValue.canConvert<Patch>())
        return layout;
    const Patch patch = patchValue.value<Patch>();
    // Cleared before sizeHintChanged is emitted below, so that a size query made in response finds
    // the finished layout instead of starting another one.
    layout.dirty = false;
    ++m_layoutsComputed;
    const double oldWidth = layout.width;
    const double oldHeight = layout.height;
    const double s = scale(option);
    const double m = 6 * s;
    const double i = 80 * s;

    layout.tags.clear();
    // No room for a text column: at scale 1 that is a width of 104 or less (80 for the image plus
    // four margins of 6). The card then shrinks to the image alone.
    if (W - i - 4 * m <= 0) {
        layout.imageRect = QRectF(0, 0, i, i);
        layout.titleRect = layout.tagsRect = layout.descriptionRect = layout.metaRect = QRectF();
        layout.description.clear();
        layout.width = i;
        layout.height = i;
    } else {
        // Neighbouring cards each contribute half a margin to the gap between them; the first card
        // has a full one at the top.
        const double t = index.row() == 0 ? m : m / 2;
        const double left = i + m + 3 * s;
        QRectF area(left, t, W - left, std::max(0.0, H - t));

        const QFontMetricsF titleMetrics(m_titleFont);
        // doPaint() draws the title in the same upper case, which has to match because the
        // rectangle is measured from this text.
        const QString title = QString::fromStdString(patch.title).toUpper();
        layout.titleRect = titleMetrics.boundingRect(area, ALIGN_WRAP, title);
        area.setTop(layout.titleRect.bottom());

        const QFontMetricsF metrics(m_textFont);
        const double step = metrics.leading() + metrics.height();
        const double space = metrics.horizontalAdvance(QLatin1Char(' '));
        // The line is built from separate pieces so that each name has its own rectangle and hover
        // state. Plain pieces carry no entry and do not take part in hit testing.
        std::vector<tag_rect_t> pieces;
        pieces.push_back({{}, tr("by"), {}, TT_PLAIN_TEXT});
        pieces.push_back({{},
                          QString::fromStdString(patch.author.name).toLower(),
                          {patch.author.id, patch.author.slug, patch.author.name},
                          TT_AUTHOR});
        pieces.push_back({{}, tr(", tags:"), {}, TT_PLAIN_TEXT});
        for (const TaxonomyInline& c : patch.categories)
            pieces.push_back({{}, QString::fromStdString(c.name).toLower(), c, TT_CATEGORY});
        for (const TaxonomyInline& c : patch.tags)
            pieces.push_back({{}, QString::fromStdString(c.name).toLower(), c, TT_TAG});

        QPointF at = area.topLeft();
        QRectF all(area.topLeft(), QSizeF(1, 1));
        for (tag_rect_t& piece : pieces) {
            const int type = piece.flags & TF_TYPE_MASK;
            // The author gets no gap because the next piece starts with its own comma; plain words
            // are followed by a space and names by a wider gap.
            const double gap = type == TT_AUTHOR ? 0.0 : type == TT_PLAIN_TEXT ? space : 8.0;
            // Measured in a practically unbounded rectangle, so the result is the natural width on
            // one line.
            QRectF r = metrics.boundingRect(QRectF(at, QSizeF(1e6, 1e6)),
                                            Qt::AlignLeft | Qt::AlignTop, piece.text);
            // A piece wider than the whole column is elided, gets a line to itself and sends the
            // next piece to a new line. Otherwise a piece that crosses the right edge moves down:
            // in a column from 89 to 289, one of width 60 starting at 250 would end at 310 and
            // starts again at 89.
            if (r.width() > area.width()) {
                piece.text = metrics.elidedText(piece.text, Qt::ElideRight, area.width());
                if (at.x() > area.left())
                    at = QPointF(area.left(), at.y() + step);
                r = metrics.boundingRect(QRectF(at, QSizeF(area.width(), 1e6)),
                                         Qt::AlignLeft | Qt::AlignTop, piece.text);
                at = QPointF(area.left(), at.y() + step);
            } else if (r.right() > area.right()) {
                r.moveTopLeft(QPointF(area.left(), at.y() + step));
                at = QPointF(r.right() + gap, r.top());
            } else {
                at = QPointF(r.right() + gap, r.top());
            }
            piece.rect = r;
            // The union grows over all lines of pieces, and its bottom decides where the
            // description begins.
            all = all.united(r);
        }
        layout.tags = std::move(pieces);
        layout.tagsRect = all;
        area.setTop(all.bottom() + metrics.leading());

        QString description = index.data(Model::ROLE_DESCRIPTION).toString();
        while (description.contains(QLatin1String("\r\n")))
            description.replace(QLatin1String("\r\n"), QLatin1String(" "));
        // One replacement pass only halves a run of spaces, so it is repeated: four spaces become
        // two, then one.
        while (description.contains(QLatin1String("  ")))
            description.replace(QLatin1String("  "), QLatin1String(" "));
        description = description.trimmed();
        QTextOption wrap;
        wrap.setWrapMode(QTextOption::WordWrap);
        // Shortened to the height of two lines. The shortened text is kept in the layout because
        // doPaint() draws it as it stands.
        layout.description =
            ::elidedText(description, m_textFont, wrap, metrics, area.width(), 2 * step);
        layout.descriptionRect = metrics.boundingRect(area, ALIGN_WRAP, layout.description);
        area.setTop(area.top() + layout.descriptionRect.height() + metrics.leading());

        // doPaint() builds this text again for the rectangle measured here, so a change of wording
        // has to be made in both places.
        const QString meta = tr("modified: %1, downloads: %2")
                                 .arg(relativeTime(long(patch.updated_at)))
                                 .arg(patch.download_count);
        layout.metaRect = metrics.boundingRect(area, ALIGN_WRAP, meta);
        layout.imageRect = QRectF(std::trunc(m), std::trunc(t), std::trunc(i), std::trunc(i));
        // The last card gets a full margin at the bottom. The test for a total above 0 comes first
        // so that total - 1 cannot wrap around.
        const double bottom = total > 0 && unsigned(index.row()) == total - 1 ? m : m / 2;
        layout.width = W;
        // The image sets a minimum height: at scale 1 a middle card with little text is 3 + 80 + 3
        // = 86 high, and the first of several 6 + 80 + 3 = 89.
        layout.height = std::trunc(t + std::max(i, layout.metaRect.bottom()) + bottom);
    }
    // Announces a new size only if it really differs, since the view answers by laying out its
    // items again. The cast is needed because signals are not const.
    if (!fuzzyEqual(oldWidth, layout.width) || !fuzzyEqual(oldHeight, layout.height))
        emit const_cast<LoopcellarItemDelegate*>(this)->sizeHintChanged(index);
    return layout;
}

QString LoopcellarItemDelegate::specialRowText(const QModelIndex& index) const
{
    const QString display = index.data(Qt::DisplayRole).toString();
    if (index.data(Model::ROLE_TYPE).toInt() == Model::TYPE_BUSY_INDICATOR)
        return display;
    // For an error row the display text is the error code as a number.
    return errorText(display.toInt());
}

QSize LoopcellarItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                       const QModelIndex& index) const
{
    cleanupOldLayouts(option.rect.width());
    const int type = index.data(Model::ROLE_TYPE).toInt();
    if (type == Model::TYPE_BUSY_INDICATOR || type == Model::TYPE_QUERYING_ERROR) {
        const QRectF r =
            QFontMetricsF(m_textFont)
                .boundingRect(option.rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                              specialRowText(index));
        const int h = int(r.height());
        // Adds half the text height as breathing space: text 20 high gives a row of 30.
        return {int(r.width()), h + h / 2};
    }
    if (index.data(Model::ROLE_PATCH).canConvert<Patch>()) {
        const layout_rects_t& layout = ensureLayout(option, index);
        if (!layout.dirty)
            return {int(std::lround(layout.width)), int(std::lround(layout.height))};
    }
    // An invalid size means that no hint is given, here for a row with no usable record or layout.
    return {-1, -1};
}

void LoopcellarItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QModelIndex& index) const
{
    QStyleOptionViewItem opt(option);
    initStyleOption(&opt, index);
    // The hover state is taken from the real cursor position instead of the option, because
    // scrolling can move another row under a pointer that stands still.
    opt.state &= ~QStyle::State_MouseOver;
    if (view() && opt.rect.contains(view()->viewport()->mapFromGlobal(QCursor::pos())))
        opt.state |= QStyle::State_MouseOver;
    const int type = index.data(Model::ROLE_TYPE).toInt();
    if (type == Model::TYPE_ITEM) {
        const QVariant patch = index.data(Model::ROLE_PATCH);
        if (!patch.canConvert<Patch>())
            return;
        const layout_rects_t& layout = ensureLayout(opt, index);
        if (!layout.dirty)
            doPaint(painter, opt, index, layout, patch.value<Patch>());
        return;
    }
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    // Only the error row, which can be clicked, gets the style's item panel behind its text; the
    // busy row is text alone.
    if (type == Model::TYPE_QUERYING_ERROR)
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
    painter->save();
    painter->setFont(m_textFont);
    style->drawItemText(painter, opt.rect, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap,
                        opt.palette, opt.state & QStyle::State_Enabled, specialRowText(index),
                        QPalette::Text);
    painter->restore();
}

void LoopcellarItemDelegate::doPaint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index, const layout_rects_t& layout,
                                     const Patch& patch) const
{
    const ListItemColors colors = listItemColors(option);
    const double s = scale(option);
    painter->save();
    painter->fillRect(option.rect, colors.background);
    // Moves the origin to the card's corner, as the layout rectangles are relative to it.
    painter->translate(option.rect.topLeft());

    const QPixmap thumbnail = index.data(Model::ROLE_THUMBNAIL).value<QPixmap>();
    QBrush brush(thumbnail);
    // Qt 5 already draws a texture brush at the pixmap's logical size, so
    // only the scale factor is left to apply.
    const double f = s;
    QTransform transform;
    // Aligns the texture with the image rectangle; otherwise it would start at the origin of the
    // card. A thumbnail of 80 logical pixels at scale 1.5 then covers 120, the side of that
    // rectangle.
    transform.translate(std::trunc(layout.imageRect.left()), std::trunc(layout.imageRect.top()));
    transform.scale(f, f);
    brush.setTransform(transform);
    painter->setPen(Qt::NoPen);
    painter->setBrush(thumbnail.isNull() ? QBrush() : brush);
    painter->setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    // Filling a rounded rectangle with the thumbnail as brush rounds its corners without a clip
    // path. With no thumbnail the brush is empty and nothing is drawn.
    painter->drawRoundedRect(layout.imageRect, 6 * s, 6 * s);

    painter->setFont(m_titleFont);
    painter->setPen(colors.text);
    painter->drawText(layout.titleRect, ALIGN_WRAP, QString::fromStdString(patch.title).toUpper());

    painter->setFont(m_textFont);
    const bool hover = option.state & QStyle::State_MouseOver;
    for (const tag_rect_t& piece : layout.tags) {
        // Both conditions are needed: a hover flag left set after the pointer has gone from the
        // card must not highlight the name.
        painter->setPen(hover && (piece.flags & TF_HOVER) ? colors.text : colors.secondaryText);
        painter->drawText(piece.rect, Qt::AlignLeft | Qt::AlignTop, piece.text);
    }
    painter->setPen(colors.text);
    painter->drawText(layout.descriptionRect, ALIGN_WRAP, layout.description);
    painter->setPen(colors.secondaryText);
    painter->drawText(layout.metaRect, ALIGN_WRAP,
                      tr("modified: %1, downloads: %2")
                          .arg(relativeTime(long(patch.updated_at)))
                          .arg(patch.download_count));
    painter->restore();
}

bool LoopcellarItemDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                         const QStyleOptionViewItem& option,
                                         const QModelIndex& index)
{
    const int type = index.data(Model::ROLE_TYPE).toInt();
    if (type == Model::TYPE_QUERYING_ERROR) {
        if (event->type() == QEvent::MouseButtonPress) {
            // A press on the error row asks the model for more rows, which is the retry its text
            // offers.
            model->fetchMore(index.parent());
            return true;
        }
        return false;
    }
    const QEvent::Type t = event->type();
    // Only these event types pass, which makes the cast to QMouseEvent below valid.
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonRelease
        && t != QEvent::MouseButtonDblClick && t != QEvent::MouseMove)
        return false;
    layout_rects_t& layout = ensureLayout(option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    const QPoint p = mouse->pos();
    // Null if the view shows a different kind of model; dragging is then not offered, while
    // hovering and clicking still work.
    auto* lcModel = qobject_cast<Model*>(model);

    if (t == QEvent::MouseMove && (mouse->buttons() & Qt::LeftButton) && type == Model::TYPE_ITEM
        && lcModel) {
        // A drag starts only beyond the platform's drag distance from the last press, so a
        // slightly shaky click stays a click.
        if ((p - m_pressPos).manhattanLength() > QApplication::startDragDistance()) {
            LoopcellarFileMimeData* mime = lcModel->downloadPatchAsMimeData(index);
            if (!mime)
                return false;
            const double s = scale(option);
            auto* drag = new QDrag(this);
            // The drag takes ownership of the payload, so it must not be deleted here.
            drag->setMimeData(mime);
            QPixmap pixmap = index.data(Model::ROLE_THUMBNAIL).value<QPixmap>();
            if (!pixmap.isNull() && layout.imageRect.width() > 0) {
                // Makes the dragged picture as large as the one on the card: 160 pixels over a
                // rectangle of 80 give a ratio of 2.
                pixmap.setDevicePixelRatio(pixmap.width() / layout.imageRect.width());
                drag->setPixmap(pixmap);
            }
            const QPointF local = QPointF(p) - QPointF(option.rect.topLeft());
            // Grabbed on the image, the picture stays under the pointer at the same spot; grabbed
            // elsewhere, it hangs from a fixed point near its corner.
            drag->setHotSpot(layout.imageRect.contains(local)
                                 ? (local - layout.imageRect.topLeft()).toPoint()
                                 : QPoint(int(10 * s), int(10 * s)));
            // exec() returns only when the drag is over, and until then the disabled view takes no
            // mouse input.
            view()->setEnabled(false);
            drag->exec(Qt::CopyAction);
            view()->setEnabled(true);
            drag->deleteLater();
            return false;
        }
    }
    if (t == QEvent::MouseButtonPress)
        m_pressPos = p;
    // The pointer has reached another row. The old row may be cached for several widths, so its
    // hover flags are cleared in all of them before it is repainted.
    if (m_hoveredTagIndex.isValid() && m_hoveredTagIndex != index) {
        view()->setCursor(Qt::ArrowCursor);
        for (auto& [width, entry] : m_layouts) {
            const auto found = entry.rows.find(m_hoveredTagIndex.row());
            if (found != entry.rows.end())
                for (tag_rect_t& piece : found->second.tags)
                    piece.flags &= ~TF_HOVER;
        }
        view()->update(m_hoveredTagIndex);
        m_hoveredTagIndex = QModelIndex();
    }
    bool handled = false;
    const tag_rect_t* hit = nullptr;
    // Turns the viewport position into card coordinates, the system in which the pieces are
    // stored.
    const QPointF local = QPointF(p) - QPointF(option.rect.topLeft());
    for (tag_rect_t& piece : layout.tags) {
        if ((piece.flags & TF_TYPE_MASK) == TT_PLAIN_TEXT)
            continue;
        const bool inside = piece.rect.contains(local);
        if (inside)
            hit = &piece;
        // Only pieces whose hover state flips are touched, and the return value tells whether any
        // did.
        if (inside != bool(piece.flags & TF_HOVER)) {
            piece.flags = inside ? (piece.flags | TF_HOVER) : (piece.flags & ~TF_HOVER);
            view()->setCursor(inside ? Qt::PointingHandCursor : Qt::ArrowCursor);
            if (inside)
                m_hoveredTagIndex = index;
            handled = true;
        }
    }
    // Reacts to the press, not the release. The mask strips the hover flag, so the receiver gets
    // the bare tag type.
    if (hit && t == QEvent::MouseButtonPress)
        emit tagClicked(hit->tag, TagType(hit->flags & TF_TYPE_MASK));
    return handled;
}

bool LoopcellarItemDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        // Scrolling moves the rows without a mouse move, so one is posted to refresh the hover
        // state. It is delivered after the wheel event has been handled, carries no buttons and so
        // cannot start a drag; the event queue takes ownership of it.
        QCoreApplication::postEvent(watched,
                                    new QMouseEvent(QEvent::MouseMove, wheel->position(),
                                                    Qt::NoButton, Qt::NoButton, Qt::NoModifier));
    }
    // The event is not consumed, so the wheel still scrolls the list.
    return false;
}
