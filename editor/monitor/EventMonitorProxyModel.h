#pragma once

// Between the event table model and the monitor's view: display texts of the
// raw event values (timestamps against a base tick, type names, decoded MIDI
// packets or hex bytes, parameter names), the raw values and the always-
// decoded texts under roles of their own, and rows hidden by message-class
// and channel masks of the Incoming and Outgoing packets.

#include "pipe_library/midi_event.h"

#include <QSortFilterProxyModel>

class EventMonitorProxyModel : public QSortFilterProxyModel
{
    Q_OBJECT

public:
    enum Role { RawRole = Qt::UserRole, DecodedRole };
    Q_ENUM(Role)

    // The role of a properties-model row that holds its parameter index.
    static constexpr int ParamIndexRole = Qt::UserRole + 9;
    // Device time runs at this many ticks a second.
    static constexpr unsigned TicksPerSecond = 3125;

    explicit EventMonitorProxyModel(QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // What data() shows for a cell of the source model, mapped or not.
    QVariant sourceData(const QModelIndex& sourceIndex, int role = Qt::DisplayRole) const;
    // Whether the masks let a source row through.
    bool acceptsSourceRow(int sourceRow, const QModelIndex& sourceParent) const
    {
        return filterAcceptsRow(sourceRow, sourceParent);
    }

    // Whether the packet is shown under these class and channel masks.
    bool filterAcceptsEvent(midilib::midi_event_t event, unsigned int typeMask,
                            unsigned short chMask) const;
    static bool isHidden(midilib::midi_event_t event, unsigned int typeMask, unsigned short chMask);

    // "mm:ss.zzz" of a tick count; hours are dropped.
    static QString timestampText(unsigned int ticks);
    // The text of a packet: decoded, or its MIDI bytes in hex.
    static QString packetText(midilib::midi_event_t event, bool decode);

    void setDecodeEvents(bool decode);
    bool getDecodeEvents() const { return m_decodeEvents; }
    void setTimestampBaseTicks(unsigned int ticks);
    void clearTimestampBaseTicks();
    unsigned int adjustTimestampTicks(unsigned int ticks) const;

    // Names parameters by the top-level rows of a pipe's properties model
    // (ParamIndexRole in column 0); not owned, may be null.
    void setPipeModel(const QAbstractItemModel* pipeModel) { m_pipeModel = pipeModel; }

    void setIncomingMask(unsigned int mask);
    void setIncomingChMask(unsigned short mask);
    void setOutgoingMask(unsigned int mask);
    void setOutgoingChMask(unsigned short mask);
    unsigned int getIncomingMask() const { return m_incomingMask; }
    unsigned short getIncomingChMask() const { return m_incomingChMask; }
    unsigned int getOutgoingMask() const { return m_outgoingMask; }
    unsigned short getOutgoingChMask() const { return m_outgoingChMask; }

    // Announces a change of every top-level cell (new base or decode mode).
    void refreshData();

signals:
    // A mask changed, after the rows it hides or shows were announced (for
    // the rows this proxy maps).
    void masksChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

private:
    QString paramName(int paramIndex) const;
    template <typename Mask> void setFilterMask(Mask& field, Mask mask)
    {
        field = mask;
        invalidateFilter();
        emit masksChanged();
    }

    bool m_decodeEvents = true;
    bool m_hasTimestampBase = false;
    unsigned int m_timestampBaseTicks = 0;
    unsigned int m_incomingMask = 0;
    unsigned int m_outgoingMask = 0;
    unsigned short m_incomingChMask = 0;
    unsigned short m_outgoingChMask = 0;
    const QAbstractItemModel* m_pipeModel = nullptr;
};
