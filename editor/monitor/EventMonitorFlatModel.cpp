#include "monitor/EventMonitorFlatModel.h"

#include <algorithm>

EventMonitorFlatModel::EventMonitorFlatModel(QObject* parent) : QAbstractProxyModel(parent) {}

void EventMonitorFlatModel::setSourceModel(QAbstractItemModel* source)
{
    beginResetModel();
    if (sourceModel())
        disconnect(sourceModel(), nullptr, this, nullptr);
    QAbstractProxyModel::setSourceModel(source);
    if (source) {
        using M = QAbstractItemModel;
        connect(source, &M::rowsAboutToBeRemoved, this,
                &EventMonitorFlatModel::onRowsAboutToBeRemoved);
        connect(source, &M::rowsRemoved, this, &EventMonitorFlatModel::onRowsRemoved);
        connect(source, &M::rowsInserted, this, &EventMonitorFlatModel::onRowsInserted);
        connect(source, &M::dataChanged, this, &EventMonitorFlatModel::onDataChanged);
        connect(source, &M::headerDataChanged, this, &M::headerDataChanged);
        // Whole-model changes are rare (a new source, a sort): the list is laid anew.
        const auto begin = [this] { beginResetModel(); };
        const auto end = [this] {
            rebuild();
            endResetModel();
        };
        connect(source, &M::modelAboutToBeReset, this, begin);
        connect(source, &M::modelReset, this, end);
        connect(source, &M::layoutAboutToBeChanged, this, begin);
        connect(source, &M::layoutChanged, this, end);
        connect(source, &M::rowsAboutToBeMoved, this, begin);
        connect(source, &M::rowsMoved, this, end);
        connect(source, &M::columnsAboutToBeInserted, this, begin);
        connect(source, &M::columnsInserted, this, end);
        connect(source, &M::columnsAboutToBeRemoved, this, begin);
        connect(source, &M::columnsRemoved, this, end);
    }
    rebuild();
    endResetModel();
}

int EventMonitorFlatModel::childCount(const QModelIndex& sourceGroup) const
{
    return sourceModel()->rowCount(sourceGroup);
}

void EventMonitorFlatModel::rebuild()
{
    m_starts.clear();
    m_origin = 0;
    m_end = 0;
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return;
    for (int group = 0, groups = source->rowCount(); group < groups; ++group) {
        m_starts.push_back(m_end);
        m_end += 1 + childCount(source->index(group, 0));
    }
}

int EventMonitorFlatModel::groupEnd(int group) const
{
    const size_t next = size_t(group) + 1;
    return int((next < m_starts.size() ? m_starts[next] : m_end) - m_origin);
}

void EventMonitorFlatModel::shiftStarts(int fromGroup, qint64 delta)
{
    for (auto it = m_starts.begin() + fromGroup; it != m_starts.end(); ++it)
        *it += delta;
    m_end += delta;
}

EventMonitorFlatModel::Position EventMonitorFlatModel::positionOf(int flatRow) const
{
    const qint64 at = m_origin + flatRow;
    const auto after = std::upper_bound(m_starts.begin(), m_starts.end(), at);
    Position position;
    position.group = int(after - m_starts.begin()) - 1;
    position.child = int(at - m_starts[size_t(position.group)]) - 1;
    return position;
}

void EventMonitorFlatModel::onRowsAboutToBeRemoved(const QModelIndex& parent, int first, int last)
{
    if (!parent.isValid()) {
        beginRemoveRows(QModelIndex(), groupRow(first), groupEnd(last) - 1);
    } else {
        if (parent.column() != 0)
            return;
        const int group = groupRow(parent.row());
        beginRemoveRows(QModelIndex(), group + 1 + first, group + 1 + last);
    }
    m_removing = true;
}

void EventMonitorFlatModel::onRowsRemoved(const QModelIndex& parent, int first, int last)
{
    if (!m_removing)
        return;
    m_removing = false;
    if (!parent.isValid()) {
        const qint64 removed = groupEnd(last) - groupRow(first);
        m_starts.erase(m_starts.begin() + first, m_starts.begin() + last + 1);
        // The oldest groups going only moves the origin: no start changes.
        if (first == 0)
            m_origin += removed;
        else
            shiftStarts(first, -removed);
    } else {
        shiftStarts(parent.row() + 1, -(last - first + 1));
    }
    endRemoveRows();
}

void EventMonitorFlatModel::onRowsInserted(const QModelIndex& parent, int first, int last)
{
    if (parent.isValid()) {
        if (parent.column() != 0)
            return;
        const int group = parent.row();
        const int at = groupRow(group) + 1 + first;
        beginInsertRows(QModelIndex(), at, at + last - first);
        shiftStarts(group + 1, last - first + 1);
        endInsertRows();
        return;
    }
    const QAbstractItemModel* source = sourceModel();
    std::vector<qint64> rows;
    qint64 added = 0;
    for (int group = first; group <= last; ++group) {
        rows.push_back(1 + childCount(source->index(group, 0)));
        added += rows.back();
    }
    const bool append = size_t(first) >= m_starts.size();
    const qint64 start = append ? m_end : m_starts[size_t(first)];
    beginInsertRows(QModelIndex(), int(start - m_origin), int(start - m_origin + added - 1));
    if (!append)
        shiftStarts(first, added);
    else
        m_end += added;
    qint64 next = start;
    auto at = m_starts.begin() + first;
    for (qint64 count : rows) {
        at = m_starts.insert(at, next) + 1;
        next += count;
    }
    endInsertRows();
}

void EventMonitorFlatModel::onDataChanged(const QModelIndex& topLeft,
                                          const QModelIndex& bottomRight, const QVector<int>& roles)
{
    int top = 0, bottom = 0;
    if (!topLeft.parent().isValid()) {
        // A group's new texts (a timestamp base, the decoding) hold for its event rows too.
        top = groupRow(topLeft.row());
        bottom = groupEnd(bottomRight.row()) - 1;
    } else {
        const int group = groupRow(topLeft.parent().row());
        top = group + 1 + topLeft.row();
        bottom = group + 1 + bottomRight.row();
    }
    emit dataChanged(index(top, topLeft.column()), index(bottom, bottomRight.column()), roles);
}

QModelIndex EventMonitorFlatModel::mapToSource(const QModelIndex& proxyIndex) const
{
    if (!proxyIndex.isValid() || proxyIndex.model() != this || !sourceModel())
        return QModelIndex();
    const Position position = positionOf(proxyIndex.row());
    const QModelIndex group = sourceModel()->index(position.group, proxyIndex.column());
    if (position.child < 0)
        return group;
    return sourceModel()->index(position.child, proxyIndex.column(), group.siblingAtColumn(0));
}

QModelIndex EventMonitorFlatModel::mapFromSource(const QModelIndex& sourceIndex) const
{
    if (!sourceIndex.isValid() || sourceIndex.model() != sourceModel())
        return QModelIndex();
    const QModelIndex parent = sourceIndex.parent();
    const int group = parent.isValid() ? parent.row() : sourceIndex.row();
    if (size_t(group) >= m_starts.size())
        return QModelIndex();
    const int row = groupRow(group) + (parent.isValid() ? 1 + sourceIndex.row() : 0);
    if (row >= groupEnd(group))
        return QModelIndex();
    return index(row, sourceIndex.column());
}

int EventMonitorFlatModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_end - m_origin);
}

int EventMonitorFlatModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() || !sourceModel() ? 0 : sourceModel()->columnCount();
}

bool EventMonitorFlatModel::hasChildren(const QModelIndex& parent) const
{
    return !parent.isValid() && rowCount() > 0;
}

QModelIndex EventMonitorFlatModel::index(int row, int column, const QModelIndex& parent) const
{
    if (parent.isValid() || row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return QModelIndex();
    return createIndex(row, column);
}

QModelIndex EventMonitorFlatModel::parent(const QModelIndex&) const { return QModelIndex(); }

QModelIndex EventMonitorFlatModel::sibling(int row, int column, const QModelIndex&) const
{
    return index(row, column);
}

Qt::ItemFlags EventMonitorFlatModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return QAbstractProxyModel::flags(index) | Qt::ItemNeverHasChildren;
}

QVariant EventMonitorFlatModel::data(const QModelIndex& index, int role) const
{
    if (role == LevelRole)
        return index.isValid() && index.model() == this
                   ? QVariant(positionOf(index.row()).child < 0 ? 0 : 1)
                   : QVariant();
    return QAbstractProxyModel::data(index, role);
}

QVariant EventMonitorFlatModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The columns are the source's; an empty list still shows their titles.
    if (orientation == Qt::Horizontal && sourceModel())
        return sourceModel()->headerData(section, orientation, role);
    return QAbstractItemModel::headerData(section, orientation, role);
}
