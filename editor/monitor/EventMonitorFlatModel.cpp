/*
 * Flattens a two-level model seen through a filter proxy into table rows, and turns the changes
 * announced by the proxy and its source into row insertions and removals on that table. Reads go
 * through positionOf(), which finds the group and event behind a flat row, and are then answered
 * by the proxy for group rows and by the source, decoded by the proxy, for event rows. The change
 * handlers keep m_starts, m_events, m_origin and m_end in step, and their edits must lie between
 * the matching begin and end calls. Group changes arrive from the proxy, event insertions straight
 * from the source, and mask changes are worked out by comparing old and new event lists.
 */
#include "monitor/EventMonitorFlatModel.h"

#include "monitor/EventMonitorProxyModel.h"

#include <algorithm>

EventMonitorFlatModel::EventMonitorFlatModel(QObject* parent) : QAbstractTableModel(parent) {}

void EventMonitorFlatModel::setSourceModel(EventMonitorProxyModel* proxy)
{
    beginResetModel();
    if (m_proxy)
        disconnect(m_proxy, nullptr, this, nullptr);
    // The old proxy is disconnected first; otherwise its signals would go on editing lists that
    // now describe the new one.
    m_proxy = proxy;
    if (proxy) {
        using M = QAbstractItemModel;
        using F = EventMonitorFlatModel;
        connect(proxy, &M::rowsAboutToBeRemoved, this, &F::onGroupsAboutToBeRemoved);
        connect(proxy, &M::rowsRemoved, this, &F::onGroupsRemoved);
        connect(proxy, &M::rowsInserted, this, &F::onGroupsInserted);
        connect(proxy, &M::dataChanged, this, &F::onGroupsChanged);
        connect(proxy, &M::headerDataChanged, this, &M::headerDataChanged);
        connect(proxy, &EventMonitorProxyModel::masksChanged, this, &F::onMasksChanged);
        connect(proxy, &QAbstractProxyModel::sourceModelChanged, this, &F::attachSource);
        // Whole-model changes are rare (a new source, a sort): the list is laid anew.
        const auto begin = [this] { beginResetModel(); };
        const auto end = [this] {
            rebuild();
            endResetModel();
        };
        connect(proxy, &M::modelAboutToBeReset, this, begin);
        connect(proxy, &M::modelReset, this, end);
        connect(proxy, &M::layoutAboutToBeChanged, this, begin);
        connect(proxy, &M::layoutChanged, this, end);
        connect(proxy, &M::rowsAboutToBeMoved, this, begin);
        connect(proxy, &M::rowsMoved, this, end);
        connect(proxy, &M::columnsAboutToBeInserted, this, begin);
        connect(proxy, &M::columnsInserted, this, end);
        connect(proxy, &M::columnsAboutToBeRemoved, this, begin);
        connect(proxy, &M::columnsRemoved, this, end);
    }
    attachSource();
    rebuild();
    endResetModel();
}

// Only rewires the connections. The lists still describe the former source until rebuild() runs,
// here from setSourceModel() or from the proxy's modelReset.
void EventMonitorFlatModel::attachSource()
{
    if (m_source)
        disconnect(m_source, nullptr, this, nullptr);
    m_source = m_proxy ? m_proxy->sourceModel() : nullptr;
    if (!m_source)
        return;
    // Events joining a group come from the source; groups through the proxy.
    connect(m_source, &QAbstractItemModel::rowsInserted, this,
            &EventMonitorFlatModel::onEventsInserted);
    // Events never leave a group that stays; should a source do so, lay the list anew.
    connect(m_source, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent) {
                if (parent.isValid())
                    beginResetModel();
            });
    connect(m_source, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex& parent) {
        // The same test as in the handler above, so that each reset begun is ended. Top-level
        // removals have an invalid parent and arrive through the proxy instead.
        if (parent.isValid()) {
            rebuild();
            endResetModel();
        }
    });
}

QModelIndex EventMonitorFlatModel::sourceGroup(int group) const
{
    return m_proxy->mapToSource(m_proxy->index(group, 0));
}

std::vector<int> EventMonitorFlatModel::shownEvents(const QModelIndex& sourceGroup) const
{
    std::vector<int> shown;
    // Walking the rows upwards leaves the list ascending, which the binary searches in
    // onEventsInserted(), onMasksChanged() and fromSource() depend on.
    for (int row = 0, rows = m_source->rowCount(sourceGroup); row < rows; ++row)
        if (m_proxy->acceptsSourceRow(row, sourceGroup))
            shown.push_back(row);
    return shown;
}

void EventMonitorFlatModel::rebuild()
{
    m_starts.clear();
    m_events.clear();
    m_origin = 0;
    m_end = 0;
    if (!m_proxy || !m_source)
        return;
    for (int group = 0, groups = m_proxy->rowCount(); group < groups; ++group) {
        m_starts.push_back(m_end);
        m_events.push_back(shownEvents(sourceGroup(group)));
        // One row for the group itself plus one for each shown event: groups with 2, 0 and 1
        // events start at 0, 3 and 4, and m_end becomes 6.
        m_end += 1 + qint64(m_events.back().size());
    }
}

int EventMonitorFlatModel::groupEnd(int group) const
{
    const size_t next = size_t(group) + 1;
    // The last group has no following start, so its end is m_end.
    return int((next < m_starts.size() ? m_starts[next] : m_end) - m_origin);
}

void EventMonitorFlatModel::shiftStarts(int fromGroup, qint64 delta)
{
    // fromGroup may equal the number of groups. Then no start moves and only m_end does, which is
    // why adding events to the newest group stays cheap.
    for (auto it = m_starts.begin() + fromGroup; it != m_starts.end(); ++it)
        *it += delta;
    m_end += delta;
}

// Expects a row within the current row count. With starts 10, 13, 14 and origin 10, flat row 2 is
// position 12: the first start above it is 13, so it belongs to group 0 as event 12 - 10 - 1 = 1.
// Flat row 3 is position 13, the start of group 1 itself, which gives event -1.
EventMonitorFlatModel::Position EventMonitorFlatModel::positionOf(int flatRow) const
{
    const qint64 at = m_origin + flatRow;
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), at);
    Position position;
    position.group = int(after - m_starts.begin()) - 1;
    position.event = int(at - m_starts[size_t(position.group)]) - 1;
    return position;
}

void EventMonitorFlatModel::onGroupsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return; // rows under a group that someone else had the proxy map
    beginRemoveRows(QModelIndex(), groupRow(first), groupEnd(last) - 1);
    // Lets onGroupsRemoved() call endRemoveRows() only when a matching beginRemoveRows() was made.
    m_removing = true;
}

void EventMonitorFlatModel::onGroupsRemoved(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid() || !m_removing)
        return;
    m_removing = false;
    // Measured before the erase, while the indexes first and last still name the groups that go.
    const qint64 removed = groupEnd(last) - groupRow(first);
    m_starts.erase(m_starts.begin() + first, m_starts.begin() + last + 1);
    m_events.erase(m_events.begin() + first, m_events.begin() + last + 1);
    // The oldest groups going only moves the origin: no start changes.
    if (first == 0)
        m_origin += removed;
    else
        shiftStarts(first, -removed);
    // For example, starts 0, 3, 4 with end 6: removing group 0 leaves 3, 4 and sets the origin to
    // 3, so the flat rows are 0 and 1. Removing group 1 instead leaves 0, 4, and the shift by -1
    // makes that 0, 3 with end 5.
    endRemoveRows();
}

void EventMonitorFlatModel::onGroupsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid())
        return;
    // The events are gathered before anything is announced, because beginInsertRows() needs the
    // full number of new rows.
    std::vector<std::vector<int>> events;
    qint64 added = 0;
    for (int group = first; group <= last; ++group) {
        events.push_back(shownEvents(sourceGroup(group)));
        added += 1 + qint64(events.back().size());
    }
    const bool append = size_t(first) >= m_starts.size();
    const qint64 start = append ? m_end : m_starts[size_t(first)];
    beginInsertRows(QModelIndex(), int(start - m_origin), int(start - m_origin + added - 1));
    // Existing starts move before the new ones go in, so the shift can't touch the new ones. With
    // starts 0, 3 and end 4, a group with 2 events inserted at 1 adds 3 rows: the starts become 0,
    // 6, then 0, 3, 6, and the end 7.
    if (append)
        m_end += added;
    else
        shiftStarts(first, added);
    qint64 next = start;
    for (size_t i = 0; i < events.size(); ++i) {
        m_starts.insert(m_starts.begin() + first + qint64(i), next);
        next += 1 + qint64(events[i].size());
    }
    m_events.insert(m_events.begin() + first, std::make_move_iterator(events.begin()),
                    std::make_move_iterator(events.end()));
    endInsertRows();
}

void EventMonitorFlatModel::onGroupsChanged(const QModelIndex& topLeft,
                                            const QModelIndex& bottomRight,
                                            const QVector<int>& roles)
{
    if (topLeft.parent().isValid())
        return;
    // A group's new texts (a timestamp base, the decoding) hold for its event rows too.
    emit dataChanged(index(groupRow(topLeft.row()), topLeft.column()),
                     index(groupEnd(bottomRight.row()) - 1, bottomRight.column()), roles);
}

void EventMonitorFlatModel::onEventsInserted(const QModelIndex& sourceParent, int first, int last)
{
    if (!sourceParent.isValid() || sourceParent.column() != 0)
        return;
    const QModelIndex proxyGroup = m_proxy->mapFromSource(sourceParent);
    if (!proxyGroup.isValid())
        return; // a hidden group: its events show with it
    const int group = proxyGroup.row();
    std::vector<int>& shown = m_events[size_t(group)];
    const auto at = std::lower_bound(shown.begin(), shown.end(), first);
    // Source rows at or behind the insertion have been renumbered, so the stored numbers must
    // follow even when the filter accepts none of the new events. With 0, 2, 4 shown and rows 2 to
    // 3 inserted, the list becomes 0, 4, 6, and accepting both gives 0, 2, 3, 4, 6.
    for (auto it = at; it != shown.end(); ++it)
        *it += last - first + 1;
    std::vector<int> accepted;
    for (int row = first; row <= last; ++row)
        if (m_proxy->acceptsSourceRow(row, sourceParent))
            accepted.push_back(row);
    if (accepted.empty())
        return;
    // Kept as a number, since inserting into the vector invalidates the iterator.
    const int place = int(at - shown.begin());
    const int flat = groupRow(group) + 1 + place;
    beginInsertRows(QModelIndex(), flat, flat + int(accepted.size()) - 1);
    shown.insert(shown.begin() + place, accepted.begin(), accepted.end());
    shiftStarts(group + 1, qint64(accepted.size()));
    endInsertRows();
}

void EventMonitorFlatModel::onMasksChanged()
{
    // The proxy has announced the groups the masks hide and show; the events
    // of the groups that stayed are filtered again here, the rows that go
    // and come announced run by run so that the rest keep their selection.
    for (int group = 0, groups = int(m_starts.size()); group < groups; ++group) {
        const std::vector<int> wanted = shownEvents(sourceGroup(group));
        std::vector<int>& shown = m_events[size_t(group)];
        if (wanted == shown)
            continue;
        const auto unwanted = [&](size_t i) {
            return !std::binary_search(wanted.begin(), wanted.end(), shown[i]);
        };
        // Runs are removed from the back, so the places of the entries still to be checked don't
        // move. With 0, 1, 2, 5 shown and 0, 3, 5 wanted, entries 1 and 2 go as one run, leaving
        // 0, 5.
        for (size_t end = shown.size(); end > 0;) {
            if (!unwanted(end - 1)) {
                --end;
                continue;
            }
            size_t begin = end - 1;
            while (begin > 0 && unwanted(begin - 1))
                --begin;
            const int flat = groupRow(group) + 1;
            beginRemoveRows(QModelIndex(), flat + int(begin), flat + int(end) - 1);
            shown.erase(shown.begin() + qint64(begin), shown.begin() + qint64(end));
            shiftStarts(group + 1, -qint64(end - begin));
            endRemoveRows();
            end = begin;
        }
        // What is left is a part of `wanted`, in its order.
        for (size_t i = 0; i < wanted.size();) {
            if (i < shown.size() && shown[i] == wanted[i]) {
                ++i;
                continue;
            }
            // Everything before i already matches, so wanted[i] is missing from the shown list and
            // the run has at least one row. In the example above, 3 is inserted at place 1 and the
            // run stops at 5, which is already shown.
            size_t end = i;
            while (end < wanted.size()
                   && !std::binary_search(shown.begin(), shown.end(), wanted[end]))
                ++end;
            const int flat = groupRow(group) + 1;
            beginInsertRows(QModelIndex(), flat + int(i), flat + int(end) - 1);
            shown.insert(shown.begin() + qint64(i), wanted.begin() + qint64(i),
                         wanted.begin() + qint64(end));
            shiftStarts(group + 1, qint64(end - i));
            endInsertRows();
            i = end;
        }
    }
}

bool EventMonitorFlatModel::holds(const QModelIndex& index) const
{
    // The row check turns away an index kept from before rows were removed, which positionOf()
    // would otherwise look up beyond the end.
    return index.isValid() && index.model() == this && index.row() < rowCount() && m_proxy
           && m_source;
}

QModelIndex EventMonitorFlatModel::sourceIndex(const QModelIndex& flatIndex) const
{
    if (!holds(flatIndex))
        return QModelIndex();
    const Position position = positionOf(flatIndex.row());
    const QModelIndex group = sourceGroup(position.group);
    if (position.event < 0)
        return group.siblingAtColumn(flatIndex.column());
    return m_source->index(m_events[size_t(position.group)][size_t(position.event)],
                           flatIndex.column(), group);
}

QModelIndex EventMonitorFlatModel::fromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || !m_proxy || !m_source || sourceIndex.model() != m_source)
        return QModelIndex();
    const QModelIndex parent = sourceIndex.parent();
    // An event is looked up by its group's first column, as groups are mapped at column 0; the
    // requested column is put back when the flat index is made.
    const QModelIndex proxyGroup =
        m_proxy->mapFromSource(parent.isValid() ? parent.siblingAtColumn(0) : sourceIndex);
    if (!proxyGroup.isValid())
        return QModelIndex();
    const int group = proxyGroup.row();
    if (!parent.isValid())
        return index(groupRow(group), sourceIndex.column());
    const std::vector<int>& shown = m_events[size_t(group)];
    const auto at = std::lower_bound(shown.begin(), shown.end(), sourceIndex.row());
    // lower_bound() gives the next larger row when the event is filtered out, so the match must be
    // exact.
    if (at == shown.end() || *at != sourceIndex.row())
        return QModelIndex();
    return index(groupRow(group) + 1 + int(at - shown.begin()), sourceIndex.column());
}

int EventMonitorFlatModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_end - m_origin);
}

int EventMonitorFlatModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !m_proxy ? 0 : m_proxy->columnCount();
}

QVariant EventMonitorFlatModel::data(const QModelIndex& index, int role) const
{
    if (!holds(index))
        return QVariant();
    const Position position = positionOf(index.row());
    // Answered here, before the role is passed on, because the level is known only from the flat
    // position.
    if (role == LevelRole)
        return position.event < 0 ? 0 : 1;
    if (position.event < 0)
        return m_proxy->index(position.group, index.column()).data(role);
    // Event rows have no proxy index to ask, so the proxy is handed the source cell to produce
    // their data.
    return m_proxy->sourceData(sourceIndex(index), role);
}

QVariant EventMonitorFlatModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && m_proxy)
        return m_proxy->headerData(section, orientation, role);
    return QAbstractTableModel::headerData(section, orientation, role);
}
