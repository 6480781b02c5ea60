/*
 * Presents stored probe event groups to Qt views as a two-level table. A batch passes from
 * addEvent or addEvents to insertEvents, which separates the events joining the newest group from
 * those that open new ones; insertGroups then makes room for the new groups and appends them. Row
 * changes are bracketed by Qt's begin and end calls, so the store must change only between them.
 * Indexes carry a group's number in their internal id, and each lookup turns that number back into
 * the group's current row.
 */
#include "monitor/EventModel.h"

#include <algorithm>

using midilib::midi_event_t;

namespace {

// Child rows of a group with `children` following events: the first one is
// shown in the group row itself.
int childRowsFor(size_t children) { return children >= 2 ? int(children - 1) : 0; }

QVariant packet(uint32_t data) { return QVariant::fromValue(midi_event_t::fromUint(data)); }

// The Outgoing cell of an event: counts for Monitor caught up, the packet for
// the MIDI-carrying types, nothing for a notice.
QVariant outgoingOf(const ProbeDecoder::event_t& event)
{
    // Types past MonitorCaughtUp are treated as unknown, so their data is not shown as if it were
    // a packet.
    if (event.type == ProbeDecoder::MonitorBehind || event.type > ProbeDecoder::MonitorCaughtUp)
        return QVariant();
    // The second data word counts the output events; the Incoming column shows the first word, the
    // input count.
    if (event.type == ProbeDecoder::MonitorCaughtUp)
        return QVariant::fromValue(unsigned(event.data1));
    return packet(event.data0);
}

} // namespace

// A capacity of 0 is raised to 1, so there is room for at least one group. The store's
// configuration reads m_capacity, which therefore has to stay declared before m_store in the
// class.
EventModel::EventModel(QObject* parent, uint64_t capacity)
    : QAbstractTableModel(parent), m_capacity(std::max<uint64_t>(capacity, 1)),
      m_store(std::make_unique<EventGroupStore>(
          EventGroupStoreConfig{EventGroupStoreConfig::Ring, m_capacity}))
{
    // Asking for the ids registers the three types under the names declared in the header, before
    // a cell of this model can be read.
    qMetaTypeId<ProbeDecoder::EventType>();
    qMetaTypeId<midi_event_t>();
    qMetaTypeId<set_param_entry_t>();
}

EventModel::~EventModel() = default;

// Relies on the stored groups being numbered without gaps. With 50 groups stored and the oldest
// numbered 100, number 120 is row 20, while 99 and 150 both give -1.
int64_t EventModel::rowOfSeq(quint64 seq) const
{
    const EventGroup* oldest = m_store->groupAt(0);
    if (!oldest || seq < oldest->seq || seq - oldest->seq >= m_store->size())
        return -1;
    return int64_t(seq - oldest->seq);
}

// Works for group and child rows alike, since both ids hold the group's number. An index of
// another model, such as a proxy's, or of a group already removed gives null.
const EventGroup* EventModel::getGroup(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const int64_t row = rowOfSeq(decodeGroupSeq(index.internalId()));
    return row < 0 ? nullptr : m_store->groupAt(uint64_t(row));
}

// Null for a group row, for a removed group and for a row past the group's last event.
const ProbeDecoder::event_t* EventModel::getChildEvent(const QModelIndex& index) const
{
    if (!index.isValid() || !isChildId(index.internalId()))
        return nullptr;
    const EventGroup* group = getGroup(index);
    const size_t child = size_t(index.row()) + 1;
    return group && child < group->children.size() ? &group->children[child] : nullptr;
}

// Takes the group's present row, not its number.
int EventModel::childRowCount(quint64 groupRow) const
{
    const EventGroup* group = m_store->groupAt(groupRow);
    return group ? childRowsFor(group->children.size()) : 0;
}

int EventModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return int(m_store->size());
    // Only a group row's first column holds rows; a child row has none.
    if (isChildId(parent.internalId()) || parent.column() != 0)
        return 0;
    const EventGroup* group = getGroup(parent);
    return group ? childRowsFor(group->children.size()) : 0;
}

int EventModel::columnCount(const QModelIndex&) const { return ColumnCount; }

bool EventModel::hasChildren(const QModelIndex& parent) const { return rowCount(parent) > 0; }

// The check against rowCount also turns away parents that are child rows or whose group is gone,
// because those have no rows.
QModelIndex EventModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column < 0 || column >= ColumnCount || row >= rowCount(parent))
        return QModelIndex();
    if (!parent.isValid())
        return createIndex(row, column, encodeId(m_store->groupAt(uint64_t(row))->seq, false));
    // The parent can only be a group row here, whose id is even, so setting the lowest bit gives
    // the child id of the same group.
    return createIndex(row, column, parent.internalId() | 1);
}

// The row is looked up from the group's number, so a child finds its parent even after older
// groups were removed. The parent is in column 0, the only column that rowCount gives rows to.
QModelIndex EventModel::parent(const QModelIndex& index) const
{
    if (!index.isValid() || !isChildId(index.internalId()))
        return QModelIndex();
    const quint64 seq = decodeGroupSeq(index.internalId());
    const int64_t row = rowOfSeq(seq);
    if (row < 0)
        return QModelIndex();
    return createIndex(int(row), 0, encodeId(seq, false));
}

QModelIndex EventModel::sibling(int row, int column, const QModelIndex& index) const
{
    return this->index(row, column, parent(index));
}

Qt::ItemFlags EventModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    // Only child rows get this flag; a group that has no child rows yet can still gain some when
    // later events join it.
    if (parent(index).isValid())
        flags |= Qt::ItemNeverHasChildren;
    return flags;
}

QVariant EventModel::headerData(int section, Qt::Orientation, int role) const
{
    static const char* const titles[ColumnCount] = {"Timestamp", "Type", "Incoming", "Outgoing"};
    if (role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QVariant();
    return QString::fromLatin1(titles[section]);
}

// Cells hold typed values rather than formatted text. EventMonitor depends on that when it looks
// for clock packets and reads ticks.
QVariant EventModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.column() >= ColumnCount)
        return QVariant();
    const EventGroup* group = getGroup(index);
    if (!group)
        return QVariant();
    const ProbeDecoder::event_t& source = group->source;
    const bool isChild = isChildId(index.internalId());
    const ProbeDecoder::event_t* child = getChildEvent(index);
    const ProbeDecoder::event_t& event = isChild && child ? *child : source;

    switch (index.column()) {
    // A child row shows the time of its own event, not that of the group.
    case TimestampColumn: return QVariant::fromValue(unsigned(event.ticks));
    case TypeColumn:
        if (isChild)
            return QVariant();
        // Unknown types are folded into the single value 0xFFFF.
        return QVariant::fromValue(ProbeDecoder::EventType(
            source.type > ProbeDecoder::MonitorCaughtUp ? 0xFFFF : source.type));
    case IncomingColumn:
        if (isChild)
            return QVariant();
        switch (source.type) {
        case ProbeDecoder::Event:
        case ProbeDecoder::Mapping:
        case ProbeDecoder::MappedEventDrop: return packet(source.data0);
        case ProbeDecoder::ParamChange:
            return QVariant::fromValue(set_param_entry_t(ParamIndex(source.data0), source.data1));
        case ProbeDecoder::MonitorCaughtUp: return QVariant::fromValue(unsigned(source.data0));
        // A Timed event has no incoming side; its packet appears under Outgoing.
        default: return QVariant();
        }
    default:
        if (isChild)
            return outgoingOf(event);
        switch (source.type) {
        case ProbeDecoder::Timed: return packet(source.data0);
        case ProbeDecoder::Event:
        case ProbeDecoder::Mapping:
        case ProbeDecoder::ParamChange:
        case ProbeDecoder::MappedEventDrop:
            // Stays empty until a following event joins the group, which is why the insert methods
            // announce a change of this cell for a group's first child.
            return group->children.empty() ? QVariant() : packet(group->children.front().data0);
        default: return outgoingOf(source);
        }
    }
}

void EventModel::addEvent(const ProbeDecoder::event_t& event) { insertEvents({event}, nullptr); }

void EventModel::addEvents(const std::vector<ProbeDecoder::event_t>& events)
{
    insertEvents(events, nullptr);
}

void EventModel::addEvents(const std::vector<ProbeDecoder::event_t>& events,
                           const EventGroupMetadata& metadata)
{
    insertEvents(events, &metadata);
}

// Joining events are handled first, then the new groups. For example, two events joining a group
// that has one following event take its child rows from 0 to 2, so rows 0 and 1 are announced
// under it.
void EventModel::insertEvents(const std::vector<ProbeDecoder::event_t>& events,
                              const EventGroupMetadata* metadata)
{
    if (events.empty())
        return;

    // The events before the first that starts a group follow the newest group;
    // the rows they add under it are announced under that group.
    const EventGroup* last = m_store->lastGroup();
    auto split = events.begin();
    while (split != events.end() && !m_store->startsNewGroup(*split, last))
        ++split;
    std::vector<uint64_t> firstChildren;
    if (split != events.begin()) {
        const std::vector<ProbeDecoder::event_t> joining(events.begin(), split);
        int before = 0, after = 0;
        if (last) {
            before = childRowsFor(last->children.size());
            after = childRowsFor(last->children.size() + joining.size());
        }
        // Without a newest group there is no row to announce under, and before and after both stay
        // 0.
        const QModelIndex groupIndex = last ? index(int(m_store->size() - 1), 0) : QModelIndex();
        if (after > before)
            beginInsertRows(groupIndex, before, after - 1);
        // A group's first following event adds no row but fills the group's Outgoing cell, so the
        // store reports those rows for a dataChanged.
        firstChildren = m_store->addEvents(joining, metadata).groupsWithFirstChild;
        if (after > before)
            endInsertRows();
    }

    if (split != events.end()) {
        // Announced before the new groups go in, because insertGroups may drop old rows and so
        // shift these row numbers. The list is then cleared to keep the last loop from announcing
        // them again.
        for (uint64_t row : firstChildren) {
            const QModelIndex cell = index(int(row), OutgoingColumn);
            emit dataChanged(cell, cell, {});
        }
        firstChildren.clear();
        // In pieces of at most capacity() groups, so that every inserted row
        // is still stored when its insertion is announced.
        EventGroup newest;
        // The pieces are cut before the store has the events, so probe stands for the group that
        // would be newest at each point; it holds just the leading event.
        const EventGroup* probe = last;
        if (last) {
            newest.source = last->source;
            probe = &newest;
        }
        auto piece = split;
        uint64_t groups = 0;
        for (auto it = split; it != events.end(); ++it) {
            if (!m_store->startsNewGroup(*it, probe))
                continue;
            // With a capacity of 5000, a batch of 12000 new groups goes in as 5000, 5000 and 2000.
            // The cut falls on an event that starts a group, so no group is split between pieces.
            if (groups == m_capacity) {
                insertGroups(piece, it, groups, metadata);
                piece = it;
                groups = 0;
            }
            ++groups;
            newest.source = *it;
            probe = &newest;
        }
        insertGroups(piece, events.end(), groups, metadata);
    }

    for (uint64_t row : firstChildren) {
        const QModelIndex cell = index(int(row), OutgoingColumn);
        emit dataChanged(cell, cell, {});
    }
}

// Room is made before the insertion, so the store need not discard rows while it adds, which views
// would not be told about.
void EventModel::insertGroups(std::vector<ProbeDecoder::event_t>::const_iterator begin,
                              std::vector<ProbeDecoder::event_t>::const_iterator end,
                              uint64_t groups, const EventGroupMetadata* metadata)
{
    if (groups == 0)
        return;
    const uint64_t stored = m_store->size();
    if (stored + groups > m_capacity) {
        // Only the rows that overflow. A filter proxy moves its record of
        // every later expanded row once per removed row, so a removal costs
        // (removed rows) x (rows kept): a tenth at a time made every tenth
        // batch several times slower than the others.
        const uint64_t dropped = std::min(stored, stored + groups - m_capacity);
        beginRemoveRows(QModelIndex(), 0, int(dropped - 1));
        m_store->dropOldest(dropped);
        endRemoveRows();
    }
    // Read again, as the removal has changed the size.
    const uint64_t first = m_store->size();
    beginInsertRows(QModelIndex(), int(first), int(first + groups - 1));
    const AddEventsResult result =
        m_store->addEvents(std::vector<ProbeDecoder::event_t>(begin, end), metadata);
    endInsertRows();
    // Sent after endInsertRows, when the views already know the rows.
    for (uint64_t row : result.groupsWithFirstChild) {
        const QModelIndex cell = index(int(row), OutgoingColumn);
        emit dataChanged(cell, cell, {});
    }
}

// An empty model returns early: it has no valid row range to remove, and cleared is not emitted.
void EventModel::clear()
{
    if (m_store->size() == 0)
        return;
    beginRemoveRows(QModelIndex(), 0, int(m_store->size() - 1));
    m_store->clear();
    endRemoveRows();
    emit cleared();
}
