#pragma once

// The monitor's two-level rows (a group row, then the rows of its further
// events) as one flat list, for a view that lays out only what it paints.
// A tree view lays out every expanded row again on each top-level
// insertion, so its cost per batch grows with the rows kept; a flat list in
// a table view costs what the batch adds.
//
// Group rows are the filter proxy's top-level rows. Event rows are read
// from the proxy's source and filtered and decoded through the proxy, but
// never through proxy indexes of their own: a filter proxy that maps the
// rows under every group renumbers all those mappings whenever the oldest
// groups go, which costs as much as the rows kept.
//
// Flat positions are kept as one start position per group, counted from an
// origin that moves when the oldest groups go: appending groups or events
// to the newest group and removing the oldest groups cost what they change,
// and a row is found by a binary search over the starts.

#include <QAbstractTableModel>
#include <QPointer>

#include <deque>
#include <vector>

class EventMonitorProxyModel;

class EventMonitorFlatModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // 0 for a group row, 1 for the row of one of its further events.
    static constexpr int LevelRole = Qt::UserRole + 16;

    explicit EventMonitorFlatModel(QObject* parent = nullptr);

    // The rows of `proxy`, whose source is a two-level model such as EventModel.
    void setSourceModel(EventMonitorProxyModel* proxy);

    // The cell of the proxy's source that a flat cell shows, and back.
    QModelIndex sourceIndex(const QModelIndex& flatIndex) const;
    QModelIndex fromSource(const QModelIndex& sourceIndex) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    // The proxy row of a flat row's group and, for an event row, its place
    // among the group's shown events (-1 for the group row itself).
    struct Position
    {
        int group = -1;
        int event = -1;
    };
    Position positionOf(int flatRow) const;
    // A valid index of this model's current rows, with a proxy and source to read.
    bool holds(const QModelIndex& index) const;
    int groupRow(int group) const { return int(m_starts[size_t(group)] - m_origin); }
    // The flat row after the group's last row.
    int groupEnd(int group) const;
    QModelIndex sourceGroup(int group) const;
    std::vector<int> shownEvents(const QModelIndex& sourceGroup) const;
    void shiftStarts(int fromGroup, qint64 delta);
    void rebuild();
    void attachSource();

    void onGroupsAboutToBeRemoved(const QModelIndex& parent, int first, int last);
    void onGroupsRemoved(const QModelIndex& parent, int first, int last);
    void onGroupsInserted(const QModelIndex& parent, int first, int last);
    void onGroupsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                         const QVector<int>& roles);
    void onEventsInserted(const QModelIndex& sourceParent, int first, int last);
    void onMasksChanged();

    QPointer<EventMonitorProxyModel> m_proxy;
    QPointer<QAbstractItemModel> m_source;
    // m_starts[g] - m_origin is the flat row of group g; m_end - m_origin the row count.
    std::deque<qint64> m_starts;
    // The source rows of the events shown under each group, ascending.
    std::deque<std::vector<int>> m_events;
    qint64 m_origin = 0;
    qint64 m_end = 0;
    // The removal the proxy announced and has not finished.
    bool m_removing = false;
};
