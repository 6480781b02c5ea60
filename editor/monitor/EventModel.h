#pragma once

// The probe events of the monitored pipe as a two-level item model: one
// top-level row per event group, and under it one row per further event.
// A group row shows the group's leading event and, as its outgoing packet,
// the first following event; child row c shows following event c + 1.

#include "device/ProbeDecoder.h"
#include "monitor/EventGroupStore.h"
#include "pipe_library/midi_event.h"
#include "pipes/ParamIndex.h"

#include <QAbstractTableModel>

#include <memory>
#include <utility>
#include <vector>

// A meta type registered under a name of its own rather than its C++ spelling.
#define TV_DECLARE_NAMED_METATYPE(TYPE, NAME)                                                      \
    template <> struct QMetaTypeId<TYPE>                                                           \
    {                                                                                              \
        enum { Defined = 1 };                                                                      \
        static int qt_metatype_id()                                                                \
        {                                                                                          \
            static QBasicAtomicInt id = Q_BASIC_ATOMIC_INITIALIZER(0);                             \
            if (const int known = id.loadAcquire())                                                \
                return known;                                                                      \
            const int made = qRegisterMetaType<TYPE>(NAME, reinterpret_cast<TYPE*>(quintptr(-1))); \
            id.storeRelease(made);                                                                 \
            return made;                                                                           \
        }                                                                                          \
    };

class EventModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    // Parameter index and new value of a parameter change.
    using set_param_entry_t = std::pair<ParamIndex, unsigned int>;

    enum Column { TimestampColumn, TypeColumn, IncomingColumn, OutgoingColumn, ColumnCount };

    // Groups kept by default; when more arrive, the oldest rows are removed.
    static constexpr uint64_t DefaultCapacity = 5000;

    explicit EventModel(QObject* parent = nullptr, uint64_t capacity = DefaultCapacity);
    ~EventModel() override;

    uint64_t capacity() const { return m_capacity; }

    // Internal ids: the group's number * 2, plus 1 for a child row. Numbers,
    // unlike rows, stay when older groups are removed, so persistent indexes
    // moved by a removal still name their group.
    static quintptr encodeId(quint64 groupSeq, bool isChild)
    {
        return quintptr(groupSeq * 2 + (isChild ? 1 : 0));
    }
    static quint64 decodeGroupSeq(quintptr id) { return id >> 1; }
    static bool isChildId(quintptr id) { return id & 1; }

    const EventGroup* getGroup(const QModelIndex& index) const;
    const ProbeDecoder::event_t* getChildEvent(const QModelIndex& index) const;
    int childRowCount(quint64 groupRow) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

signals:
    void cleared();

public slots:
    void addEvent(const ProbeDecoder::event_t& event);
    void addEvents(const std::vector<ProbeDecoder::event_t>& events);
    void addEvents(const std::vector<ProbeDecoder::event_t>& events,
                   const EventGroupMetadata& metadata);
    void clear();

private:
    void insertEvents(const std::vector<ProbeDecoder::event_t>& events,
                      const EventGroupMetadata* metadata);
    // Events that start with a new group and add at most capacity() groups.
    void insertGroups(std::vector<ProbeDecoder::event_t>::const_iterator begin,
                      std::vector<ProbeDecoder::event_t>::const_iterator end, uint64_t groups,
                      const EventGroupMetadata* metadata);
    // Row of the group numbered `seq`, or -1 when it is not stored.
    int64_t rowOfSeq(quint64 seq) const;

    uint64_t m_capacity;
    std::unique_ptr<EventGroupStore> m_store;
};

TV_DECLARE_NAMED_METATYPE(ProbeDecoder::EventType, "EventModel::EventType")
TV_DECLARE_NAMED_METATYPE(midilib::midi_event_t, "midi_event_t")
TV_DECLARE_NAMED_METATYPE(EventModel::set_param_entry_t, "EventModel::set_param_entry_t")
