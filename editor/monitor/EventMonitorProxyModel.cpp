/*
 * Turns raw event cells into display text and decides which rows stay visible. data() maps a proxy
 * cell to its source and hands it to sourceData(), which reads the source's display value and
 * chooses by column: timestamps go through adjustTimestampTicks() and timestampText(), packets
 * through packetText(). Row filtering takes a separate path, from the four masks through
 * isHidden(), so it does not depend on how a cell is rendered. Setters of the base tick and decode
 * mode end in refreshData(), mask setters in setFilterMask(), because attached views update only
 * when they are told.
 */
#include "monitor/EventMonitorProxyModel.h"

#include "monitor/EventModel.h"
#include "pipes/ValueKinds.h"

#include <algorithm>

using midilib::midi_classify;
using midilib::midi_event_t;
using midilib::midi_get_data_length;
using midilib::midi_is_channel_type;
using midilib::midi_is_internal_notes_off;

namespace {

// Pads to two lower-case digits: 5 gives "05", 0xF8 gives "f8".
QString hex2(unsigned byte) { return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')); }

// The packet's MIDI bytes from the status on, as many as its code index carries.
QString dataBytes(midi_event_t event, const QString& prefix)
{
    QString text = prefix;
    const unsigned length = midi_get_data_length(event);
    // Reads no further than the third byte, whatever length is reported.
    for (unsigned i = 0; i < length && i < 3; ++i) {
        // An empty prefix leaves no leading space: bytes 90 3c 40 give "90 3c 40" alone, and f0 7e
        // 7f after "SysEx" give "SysEx f0 7e 7f".
        if (!text.isEmpty())
            text += QLatin1Char(' ');
        text += hex2(event.data(i));
    }
    return text;
}

QString noteName(unsigned note)
{
    // A malformed packet can carry a data byte above 127, so the note is clamped to the range
    // given to NoteValue.
    return NoteValue(int32_t(std::min(note, 127u)), 0, 127, NoteValue::Note, -1, 0).toString();
}

// Chooses the text by the packet's code index, then by the status byte where one code index covers
// several messages. Combinations without a name here fall back to hex bytes or "Unknown".
QString decodedText(midi_event_t event)
{
    const unsigned b1 = event.data(0), b2 = event.data(1), b3 = event.data(2);
    // The low nibble 0 to 15 is shown as channel 1 to 16; the system messages below do not use it.
    const unsigned ch = (b1 & 0x0F) + 1;
    switch (event.cin()) {
    case 8:
    case 9:
        // On or Off follows the code index alone, so a note-on with velocity 0 still reads "On".
        return QStringLiteral("Ch. %1 Note %2 %3 %4")
            .arg(ch)
            .arg(event.cin() == 9 ? QStringLiteral("On") : QStringLiteral("Off"), noteName(b2))
            .arg(b3);
    case 10: return QStringLiteral("Ch. %1 Aftertouch %2 %3").arg(ch).arg(noteName(b2)).arg(b3);
    case 11: return QStringLiteral("Ch. %1 CC %2 %3").arg(ch).arg(b2).arg(b3);
    case 12: return QStringLiteral("Ch. %1 PgmChg %2").arg(ch).arg(b2);
    case 13: return QStringLiteral("Ch. %1 Pressure %2").arg(ch).arg(b2);
    case 14:
        // The low seven bits come first and the centre is 8192: bytes 00 40 give 64 * 128 - 8192 =
        // 0. The range is -8192 to 8191.
        return QStringLiteral("Ch. %1 Pitch Bend %2")
            .arg(ch)
            .arg(int(b2 & 0x7F) + int(b3 & 0x7F) * 128 - 8192);
    case 2:
        // A quarter frame holds the piece number in bits 4 to 6 and its value in the low nibble:
        // 0x35 reads "MTC 3 5".
        if (b1 == 0xF1)
            return QStringLiteral("MTC %1 %2").arg((b2 >> 4) & 7).arg(b2 & 0x0F);
        if (b1 == 0xF3)
            return QStringLiteral("SongSel. %1").arg(b2);
        return dataBytes(event, QString());
    case 3:
        // With b2 = 20 and b3 = 1 the position is 148; (128 + 16) >> 4 is 9, so bar 10, and (20 >>
        // 2) & 3 is 1, so beat 2: "SongPosPtr. 148 (10:2)".
        if (b1 == 0xF2) // position in sixteenths, then bar and beat at 16 sixteenths a bar
            return QStringLiteral("SongPosPtr. %1 (%2:%3)")
                .arg(b3 * 128 + b2)
                .arg((((b3 & 0x7F) * 128 + (b2 & 0x70)) >> 4) + 1)
                .arg(((b2 >> 2) & 3) + 1);
        return dataBytes(event, QString());
    case 5:
        // This code index covers single-byte system common messages as well as a SysEx ending in
        // one byte, so the status byte has to tell them apart.
        return b1 == 0xF6 ? QStringLiteral("Tune Req.") : dataBytes(event, QStringLiteral("SysEx"));
    case 4:
    case 6:
    case 7: return dataBytes(event, QStringLiteral("SysEx"));
    case 15:
        switch (b1) {
        case 0xF8: return QStringLiteral("Clock");
        case 0xFA: return QStringLiteral("Start");
        case 0xFB: return QStringLiteral("Continue");
        case 0xFC: return QStringLiteral("Stop");
        case 0xFE: return QStringLiteral("Active Sensing");
        case 0xFF: return QStringLiteral("Reset");
        default: return QStringLiteral("Unknown %1").arg(hex2(b1));
        }
    default: return dataBytes(event, QString());
    }
}

// The names are indexed by the numeric event type, so their order must follow the enum's values. A
// value of another type, or one past the table, gives an empty variant.
QVariant typeName(const QVariant& value)
{
    static const char* const names[] = {"Event",
                                        "Timed",
                                        "Mapping",
                                        "Param Chg.",
                                        "Monitor behind",
                                        "Mapped Event Drop",
                                        "Monitor caught up"};
    if (value.userType() != qMetaTypeId<ProbeDecoder::EventType>())
        return QVariant();
    const unsigned type = value.value<ProbeDecoder::EventType>();
    return type < std::size(names) ? QVariant(QString::fromLatin1(names[type])) : QVariant();
}

} // namespace

EventMonitorProxyModel::EventMonitorProxyModel(QObject* parent) : QSortFilterProxyModel(parent)
{
    // Asking for the ids registers the types with Qt's meta-type system before any cell is read
    // through this proxy.
    qMetaTypeId<ProbeDecoder::EventType>();
    qMetaTypeId<midi_event_t>();
    qMetaTypeId<EventModel::set_param_entry_t>();
}

QString EventMonitorProxyModel::timestampText(unsigned int ticks)
{
    // Widened first, because ticks * 1000 overflows 32 bits after about 23 minutes. 200000 ticks
    // become 64000 ms, shown as "01:04.000".
    const quint64 ms = quint64(ticks) * 1000 / TicksPerSecond;
    return QStringLiteral("%1:%2.%3")
        .arg(ms / 60000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(ms % 1000, 3, 10, QLatin1Char('0'));
}

QString EventMonitorProxyModel::packetText(midi_event_t event, bool decode)
{
    unsigned char channel = 0;
    // Tested before the decode switch, so these internal packets read as text in hex mode too.
    // Channel 255 stands for all channels; other values count from zero.
    if (midi_is_internal_notes_off(event, &channel)) {
        if (channel == 255)
            return QStringLiteral("All notes off on all Ch.");
        return QStringLiteral("All notes off on Ch. %1").arg(channel + 1);
    }
    return decode ? decodedText(event) : dataBytes(event, QString());
}

QString EventMonitorProxyModel::paramName(int paramIndex) const
{
    if (!m_pipeModel)
        return QString();
    // Searched anew on each call, so the name follows the model's current rows; the first match
    // wins.
    for (int row = 0, rows = m_pipeModel->rowCount(); row < rows; ++row) {
        const QModelIndex cell = m_pipeModel->index(row, 0);
        const QVariant index = m_pipeModel->data(cell, ParamIndexRole);
        // An invalid variant converts to 0, so without the validity test a row lacking an index
        // would match parameter 0.
        if (index.isValid() && index.toInt() == paramIndex)
            return m_pipeModel->data(cell, Qt::DisplayRole).toString();
    }
    return QString();
}

QVariant EventMonitorProxyModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole && role != RawRole && role != DecodedRole)
        return QSortFilterProxyModel::data(index, role);
    if (!sourceModel() || !index.isValid())
        return QVariant();
    return sourceData(mapToSource(index), role);
}

// Works on source indexes, so it also gives the text of rows that the filter hides.
QVariant EventMonitorProxyModel::sourceData(const QModelIndex& sourceIndex, int role) const
{
    if (!sourceModel() || !sourceIndex.isValid())
        return QVariant();
    if (role != Qt::DisplayRole && role != RawRole && role != DecodedRole)
        return sourceModel()->data(sourceIndex, role);
    // The source is asked for its display role in each case, as RawRole and DecodedRole are this
    // proxy's own.
    const QVariant v = sourceModel()->data(sourceIndex, Qt::DisplayRole);
    const int column = sourceIndex.column();
    // A raw timestamp is still counted from the base tick; the other columns pass through
    // unchanged.
    if (role == RawRole)
        return column == EventModel::TimestampColumn ? QVariant(adjustTimestampTicks(v.toUInt()))
                                                     : v;

    switch (column) {
    case EventModel::TimestampColumn:
        return QString(QLatin1Char(' ') + timestampText(adjustTimestampTicks(v.toUInt())));
    case EventModel::TypeColumn: return typeName(v);
    case EventModel::IncomingColumn:
    case EventModel::OutgoingColumn:
        // DecodedRole gives decoded text even while the view is set to hex.
        if (v.userType() == qMetaTypeId<midi_event_t>())
            return packetText(v.value<midi_event_t>(), role == DecodedRole || m_decodeEvents);
        if (v.userType() == qMetaTypeId<EventModel::set_param_entry_t>())
            return paramName(v.value<EventModel::set_param_entry_t>().first);
        return v;
    default: return v;
    }
}

// A set mask bit hides, so zero masks show everything. The channel mask is tried first and the
// class mask second; either one is enough to hide the packet.
bool EventMonitorProxyModel::isHidden(midi_event_t event, unsigned int typeMask,
                                      unsigned short chMask)
{
    const int type = midi_classify(event);
    // Bit 0 is channel 1: a mask of 0x0200 hides status 0x99, whose nibble 9 is channel 10.
    if (midi_is_channel_type(type) && (chMask >> (event.data(0) & 0x0F) & 1))
        return true;
    // The range test comes before the shift, since a negative class is no valid shift count.
    if (type >= 0 && type <= midilib::MIDI_CLASS_SYSTEM_RESET)
        return typeMask >> type & 1;
    // The end packet follows the SysEx bit, so a hidden message does not leave its last packet
    // behind.
    if (type == midilib::MIDI_CLASS_SYSEX_END)
        return typeMask >> midilib::MIDI_CLASS_SYSEX & 1;
    return false;
}

bool EventMonitorProxyModel::filterAcceptsEvent(midi_event_t event, unsigned int typeMask,
                                                unsigned short chMask) const
{
    return !isHidden(event, typeMask, chMask);
}

bool EventMonitorProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    // A cell that holds no packet hides nothing, so rows of other event types pass both tests. A
    // row with two packets goes as soon as one of them is hidden.
    const auto hidden = [&](int column, unsigned typeMask, unsigned short chMask) {
        const QVariant v =
            sourceModel()->data(sourceModel()->index(sourceRow, column, sourceParent));
        return v.userType() == qMetaTypeId<midi_event_t>()
               && isHidden(v.value<midi_event_t>(), typeMask, chMask);
    };
    return !hidden(EventModel::IncomingColumn, m_incomingMask, m_incomingChMask)
           && !hidden(EventModel::OutgoingColumn, m_outgoingMask, m_outgoingChMask);
}

void EventMonitorProxyModel::setDecodeEvents(bool decode)
{
    if (decode == m_decodeEvents)
        return;
    m_decodeEvents = decode;
    refreshData();
}

void EventMonitorProxyModel::setTimestampBaseTicks(unsigned int ticks)
{
    m_timestampBaseTicks = ticks;
    m_hasTimestampBase = true;
    refreshData();
}

void EventMonitorProxyModel::clearTimestampBaseTicks()
{
    m_hasTimestampBase = false;
    m_timestampBaseTicks = 0;
    refreshData();
}

unsigned int EventMonitorProxyModel::adjustTimestampTicks(unsigned int ticks) const
{
    if (!m_hasTimestampBase)
        return ticks;
    // The unsigned difference read as signed survives a wrap of the tick counter: 5 against a base
    // of 0xFFFFFFFB gives 10. Ticks before the base, such as 100 against 150, give -50 and are
    // shown as 0.
    const int32_t delta = int32_t(uint32_t(ticks - m_timestampBaseTicks));
    return delta < 0 ? 0u : unsigned(delta);
}

// The mask setters do not compare with the old value: each call filters again and emits
// masksChanged().
void EventMonitorProxyModel::setIncomingMask(unsigned int mask)
{
    setFilterMask(m_incomingMask, mask);
}

void EventMonitorProxyModel::setIncomingChMask(unsigned short mask)
{
    setFilterMask(m_incomingChMask, mask);
}

void EventMonitorProxyModel::setOutgoingMask(unsigned int mask)
{
    setFilterMask(m_outgoingMask, mask);
}

void EventMonitorProxyModel::setOutgoingChMask(unsigned short mask)
{
    setFilterMask(m_outgoingChMask, mask);
}

void EventMonitorProxyModel::refreshData()
{
    const int rows = rowCount();
    // Without rows there is no valid bottom-right index to announce. The empty role list means
    // that all roles changed.
    if (rows > 0)
        emit dataChanged(index(0, 0), index(rows - 1, EventModel::OutgoingColumn), {});
}
