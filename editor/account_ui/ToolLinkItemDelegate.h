#pragma once

#include <QHash>
#include <QPersistentModelIndex>
#include <QRect>
#include <QStyledItemDelegate>

class QAbstractItemView;

// The tool-name column of the AI-tools table: the name drawn as a link to
// the tool's website (role Qt::UserRole + 1), a pointing hand over the name
// itself, and a click on it opening the site.
class ToolLinkItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    static constexpr int LinkRole = Qt::UserRole + 1;

    explicit ToolLinkItemDelegate(QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Where the name is drawn: the stored rectangle of its last paint, or
    // one computed as paint() would.
    QRect linkRect(const QModelIndex& index) const;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    int inset() const;
    QStyleOptionViewItem preparedOption(const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const;
    QRect computeLinkRect(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QAbstractItemView* m_view;
    mutable QHash<QPersistentModelIndex, QRect> m_linkRects;
};

// The other columns: painted without the focus frame.
class NoFocusItemDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
