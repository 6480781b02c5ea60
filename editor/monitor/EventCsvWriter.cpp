/*
 * Turns the rows of an event monitor model into comma-separated text with twelve columns per line.
 * writeEventCsv walks the model, fetches decoded texts and raw packet values by role, and sends
 * them through packetFields and writeLine, which pad and quote them. A group row fills the packet
 * columns of both directions; an event row leaves the incoming ones empty and repeats the
 * timestamp of the group row before it, so the order of the rows matters.
 */
#include "monitor/EventCsvWriter.h"

#include "monitor/EventModel.h"
#include "monitor/EventMonitorFlatModel.h"
#include "monitor/EventMonitorProxyModel.h"

#include <QStringList>
#include <QTextStream>

#include <algorithm>

using midilib::midi_event_t;
using midilib::midi_get_data_length;
using midilib::midi_is_channel_message;

namespace {

const QStringList noPacket = {QString(), QString(), QString(), QString()};

// Quoted when a reader would otherwise split or misread it (RFC 4180), and
// also for a blank, as the monitor's files always did.
QString csvField(const QString& field)
{
    static const QString special = QStringLiteral(" \",\r\n");
    // An empty field has no special character and stays unquoted, leaving nothing between its
    // commas.
    if (std::none_of(field.begin(), field.end(), [](QChar c) { return special.contains(c); }))
        return field;
    QString quoted = field;
    // Inner quotes are doubled before the outer pair is added, otherwise the outer pair would be
    // doubled too: say "hi" becomes "say ""hi""".
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

void writeLine(QTextStream& out, const QStringList& fields)
{
    QStringList line;
    for (const QString& field : fields)
        line << csvField(field);
    out << line.join(QLatin1Char(',')) << '\n';
}

// Channel and up to three data bytes of a raw packet value; empty otherwise.
QStringList packetFields(const QVariant& value)
{
    QStringList fields = noPacket;
    // A cell without a packet still yields four empty fields, which keeps the later columns in
    // place.
    if (value.userType() != qMetaTypeId<midi_event_t>())
        return fields;
    const midi_event_t event = value.value<midi_event_t>();
    // The low four bits hold the channel from 0 to 15, written as 1 to 16: a first byte of 0x93
    // gives 4. Other messages leave the field empty.
    if (midi_is_channel_message(event))
        fields[0] = QString::number((event.data(0) & 0x0F) + 1);
    // Capped at the three slots after the channel; bytes of a longer message beyond that are left
    // out.
    const unsigned length = std::min<unsigned>(midi_get_data_length(event), 3);
    // Two lowercase hexadecimal digits with a leading zero: 7 becomes 07 and 60 becomes 3c.
    for (unsigned i = 0; i < length; ++i)
        fields[1 + i] = QStringLiteral("%1").arg(event.data(i), 2, 16, QLatin1Char('0'));
    return fields;
}

} // namespace

void writeEventCsv(const QAbstractItemModel& rows, QTextStream& out)
{
    using Proxy = EventMonitorProxyModel;
    out.setCodec("UTF-8");
    writeLine(out, {"Timestamp", "Event Type", "Incoming", "Outgoing", "Incoming Channel",
                    "Incoming Data 0", "Incoming Data 1", "Incoming Data 2", "Outgoing Channel",
                    "Outgoing Data 0", "Outgoing Data 1", "Outgoing Data 2"});
    const auto texts = [&](const QModelIndex& parent, int row) {
        return QStringList{
            rows.index(row, EventModel::TypeColumn, parent).data(Qt::DisplayRole).toString(),
            rows.index(row, EventModel::IncomingColumn, parent).data(Proxy::DecodedRole).toString(),
            rows.index(row, EventModel::OutgoingColumn, parent)
                .data(Proxy::DecodedRole)
                .toString()};
    };
    const auto raw = [&](const QModelIndex& parent, int row, int column) {
        return rows.index(row, column, parent).data(Proxy::RawRole);
    };
    // Carried from one row to the next: in a flat list the event rows follow their group row at
    // the same level and take its timestamp from here.
    QString timestamp;
    for (int row = 0, count = rows.rowCount(); row < count; ++row) {
        if (rows.index(row, 0).data(EventMonitorFlatModel::LevelRole).toInt() == 1) {
            // An event row of a flat list, under the group row above it.
            writeLine(out, QStringList(timestamp) + texts(QModelIndex(), row) + noPacket
                               + packetFields(raw(QModelIndex(), row, EventModel::OutgoingColumn)));
            continue;
        }
        timestamp =
            Proxy::timestampText(raw(QModelIndex(), row, EventModel::TimestampColumn).toUInt());
        writeLine(out, QStringList(timestamp) + texts(QModelIndex(), row)
                           + packetFields(raw(QModelIndex(), row, EventModel::IncomingColumn))
                           + packetFields(raw(QModelIndex(), row, EventModel::OutgoingColumn)));
        // In the tree form the event rows are children of the group's first column, so that index
        // serves as their parent.
        const QModelIndex group = rows.index(row, 0);
        for (int child = 0, children = rows.rowCount(group); child < children; ++child)
            writeLine(out, QStringList(timestamp) + texts(group, child) + noPacket
                               + packetFields(raw(group, child, EventModel::OutgoingColumn)));
    }
}
