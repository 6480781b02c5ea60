#pragma once

#include <QList>
#include <QModelIndex>
#include <QStyledItemDelegate>

class PipelineView;

// Paints the grid's pipe cells: the icon with its bypassed, mapped and in-use
// marks, red for broken pipes, green for the selection, an outline for pipes
// on the selected port, and an arrow in the free cell after a row's last
// pipe; every cell moved by the drop preview's shift.
class PipelineItemDelegate : public QStyledItemDelegate
{
public:
    explicit PipelineItemDelegate(PipelineView* view);

    void setHighlightedPipes(QList<QModelIndex>&& cells) { m_highlighted = std::move(cells); }
    const QList<QModelIndex>& highlightedPipes() const { return m_highlighted; }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    PipelineView* m_view;
    QList<QModelIndex> m_highlighted; // view indexes
    QIcon m_bypassed;
    QIcon m_mapped;
    QIcon m_used;
    QIcon m_related;
};
