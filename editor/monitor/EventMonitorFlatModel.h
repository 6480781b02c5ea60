#pragma once

// The monitor's two-level rows (a group row, then the rows of its further
// events) as one flat list, for a view that lays out only what it paints.
// A tree view lays out every expanded row again on each top-level
// insertion, so its cost per batch grows with the rows kept; a flat list in
// a table view costs what the batch adds.
//
// Flat row positions are kept as one start position per group, counted
// from an origin that moves when the oldest groups go: appending groups or
// events to the newest group and removing the oldest groups cost what they
// change, and a row is found by a binary search over the starts.

#include <QAbstractProxyModel>

#include <deque>

class EventMonitorFlatModel : public QAbstractProxyModel
{
    Q_OBJECT

public:
    // 0 for a group row, 1 for the row of one of its further events.
    static constexpr int LevelRole = Qt::UserRole + 16;

    explicit EventMonitorFlatModel(QObject* parent = nullptr);

    // A two-level model: top-level groups, each with rows of its own.
    void setSourceModel(QAbstractItemModel* source) override;

    QModelIndex mapToSource(const QModelIndex& proxyIndex) const override;
    QModelIndex mapFromSource(const QModelIndex& sourceIndex) const override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // The group row of a flat row and, for an event row, its row under the
    // group (-1 for the group row itself).
    struct Position
    {
        int group = -1;
        int child = -1;
    };
    Position positionOf(int flatRow) const;
    int groupRow(int group) const { return int(m_starts[size_t(group)] - m_origin); }
    // The flat row after the group's last row.
    int groupEnd(int group) const;
    int childCount(const QModelIndex& sourceGroup) const;
    void shiftStarts(int fromGroup, qint64 delta);
    void rebuild();

    void onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void onRowsRemoved(const QModelIndex& parent, int first, int last);
    void onRowsInserted(const QModelIndex& parent, int first, int last);
    void onDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                       const QVector<int>& roles);

    // m_starts[g] - m_origin is the flat row of group g; m_end - m_origin the row count.
    std::deque<qint64> m_starts;
    qint64 m_origin = 0;
    qint64 m_end = 0;
    // The removal the source announced and has not finished.
    bool m_removing = false;
};
