/*
 * Paints the grid's pipe cells in layers: the pipe's icon, then badges for its state, then a tint
 * for a broken, selected or related pipe. The view supplies a shift for each cell and the current
 * drop target, while the model supplies icon and state through its roles. The cell just after a
 * row's last pipe may get an arrow instead, and cells without an icon go to the base class.
 */
#include "views/PipelineItemDelegate.h"

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "views/PipelineView.h"

#include <QPainter>

#include <cmath>

using midilib::pipe_t;

namespace {

QIcon loadIcon(const char* path)
{
    QIcon icon;
    icon.addFile(QString::fromLatin1(path), QSize(), QIcon::Normal, QIcon::Off);
    return icon;
}

int roundHalfAway(double v) { return int(std::round(v)); }

} // namespace

// Outside any namespace, as the resource initialiser needs.
static void registerViewResources() { Q_INIT_RESOURCE(views); }

PipelineItemDelegate::PipelineItemDelegate(PipelineView* view)
    : QStyledItemDelegate(view), m_view(view)
{
    // The icons below are loaded from ":/" paths, so the resources have to be registered first.
    registerViewResources();
    m_bypassed = loadIcon(":/tolvane_editor/Resources/bypassed.svg");
    m_mapped = loadIcon(":/tolvane_editor/mapped.svg");
    m_used = loadIcon(":/tolvane_editor/used.svg");
    m_related = loadIcon(":/tolvane_editor/Resources/related.svg");
}

QSize PipelineItemDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    const double s = EditorApp::getScaleFactor(m_view);
    return QSize(roundHalfAway(64 * s), roundHalfAway(80 * s));
}

void PipelineItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    QStyleOptionViewItem moved(option);
    int dx = 0;
    int dy = 0;
    if (m_view)
        m_view->getDisplayShift(dx, dy, index);
    moved.rect.translate(dx, dy);
    // Keeps the base class from drawing a focus frame.
    moved.state &= ~QStyle::State_HasFocus;
    const QRect& rect = moved.rect;

    if (const QAbstractItemModel* model = index.model()) {
        const QModelIndex head = model->index(index.row(), 0);
        const QVariant rowType = head.data(PipelineModel::RowTypeRole);
        // The validity test matters because an invalid QVariant also converts to 0 and would pass
        // for this row type.
        if (rowType.isValid() && rowType.toInt() == 0) {
            const int n = head.data(PipelineModel::ColumnCountRole).toInt();
            // With three pipes in columns 0 to 2, this is column 3. It gets the arrow unless the
            // pipe in column 2 is an output.
            if (n > 0 && index.column() == n) {
                const QVariant last =
                    model->index(index.row(), n - 1).data(PipelineModel::PipeRecordRole);
                if (last.canConvert<pipe_t>()
                    && last.value<pipe_t>().getType() != midilib::PIPE_OUTPUT) {
                    // While an output is dragged over this cell the arrow is left out, and the
                    // cell stays empty because the return below applies either way.
                    const bool outputDraggedHere =
                        m_view && (m_view->dropMask() & PipelineView::DRAG_OUTPUT)
                        && m_view->dropTarget() == index;
                    if (!outputDraggedHere)
                        EditorApp::getArrowIcon().paint(painter, rect, Qt::AlignCenter,
                                                        QIcon::Normal);
                    return;
                }
            }
        }
    }

    const QVariant decoration = index.data(Qt::DecorationRole);
    if (decoration.userType() != QMetaType::QIcon) {
        QStyledItemDelegate::paint(painter, moved, index);
        return;
    }
    const unsigned state = index.data(PipelineModel::PipeStateRole).toUInt();
    const bool bypassed = state & PipelineModel::STATE_BYPASSED;
    const bool mapped = state & PipelineModel::STATE_MAPPED;
    decoration.value<QIcon>().paint(painter, rect, Qt::AlignCenter,
                                    bypassed ? QIcon::Disabled : QIcon::Normal);
    if (bypassed)
        m_bypassed.paint(painter, rect, Qt::AlignCenter);
    if (mapped)
        m_mapped.paint(painter, rect, Qt::AlignCenter);
    if (state & PipelineModel::STATE_PORT_USED_BY_MAIN) {
        // Makes room beside the mapped badge: at a scale of 1.5 the used badge moves 12 pixels to
        // the left.
        const int offset = mapped ? -8 : 0;
        m_used.paint(painter,
                     rect.translated(int(offset * EditorApp::getScaleFactor(option.widget)), 0),
                     Qt::AlignCenter);
    }

    painter->save();
    // SourceAtop keeps the target's alpha, so the tints colour only where something is already
    // painted.
    painter->setCompositionMode(QPainter::CompositionMode_SourceAtop);
    if (state & PipelineModel::STATE_BROKEN)
        painter->fillRect(rect, QColor(255, 0, 0, 128));
    // Selection wins over the related mark, and either is drawn on top of the red of a broken
    // pipe.
    if (option.state & QStyle::State_Selected) {
        painter->fillRect(rect, QColor(133, 224, 189, 128));
    } else if (m_highlighted.contains(index)) {
        painter->setOpacity(0.5);
        m_related.paint(painter, rect, Qt::AlignCenter);
    }
    // Also resets the opacity and composition mode, which would otherwise affect whatever the
    // painter draws next.
    painter->restore();
}
