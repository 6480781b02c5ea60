/*
 * Checks the CSV export of monitor events by filling a model, letting the proxy group and filter
 * the rows, and comparing the written text. Events go into `model`, pass through `proxy`, which
 * the fixture connects to it, and leave writeEventCsv as UTF-8 bytes that are compared line by
 * line or parsed back into records and fields. Note names depend on a global display style, so the
 * fixture sets it before a test and restores it afterwards. The last test stacks a flat model on
 * the proxy and expects the same text.
 */
#include "monitor/EventCsvWriter.h"
#include "monitor/EventModel.h"
#include "monitor/EventMonitorFlatModel.h"
#include "monitor/EventMonitorProxyModel.h"
#include "pipes/ValueKinds.h"

#include "probe_events.h"
#include "tests/support/qtcore/qt_print.h"

#include <QStandardItemModel>
#include <QTextCodec>
#include <QTextStream>

#include <gtest/gtest.h>

using namespace probe;

namespace {

const char* const Header =
    "Timestamp,\"Event Type\",Incoming,Outgoing,\"Incoming Channel\",\"Incoming Data 0\","
    "\"Incoming Data 1\",\"Incoming Data 2\",\"Outgoing Channel\",\"Outgoing Data 0\","
    "\"Outgoing Data 1\",\"Outgoing Data 2\"";

// Splits one CSV line as RFC 4180 reads it.
QStringList readCsvLine(const QString& line)
{
    QStringList fields;
    QString field;
    // True between an opening quote and its closing one, where commas are plain text. A doubled
    // quote inside adds one quote and skips the second: "a ""b"", c",d gives the fields a "b", c
    // and d.
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                field += line[++i];
            else if (c == '"')
                quoted = false;
            else
                field += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            fields << field;
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field has no comma after it, so it is added here. A line ending in a comma
    // therefore yields an empty last field, and the column count stays right.
    return fields << field;
}

class CsvTest : public ::testing::Test
{
protected:
    CsvTest() : saved(NoteValue::s_globalDisplayStyle)
    {
        NoteValue::s_globalDisplayStyle = NoteValue::MiddleC4;
        proxy.setSourceModel(&model);
        // Times are written relative to this base. The expected texts imply 3125 ticks per second:
        // 4688 ticks after the base is 1.500 s and 6250 is 2.000 s.
        proxy.setTimestampBaseTicks(1000);
    }
    ~CsvTest() override { NoteValue::s_globalDisplayStyle = saved; }

    // The written lines, header first.
    QStringList write()
    {
        QByteArray bytes;
        {
            // The stream buffers its output and flushes it when destroyed, so this scope has to
            // end before `bytes` is read.
            QTextStream out(&bytes);
            writeEventCsv(proxy, out);
        }
        const QString text = QString::fromUtf8(bytes);
        EXPECT_TRUE(text.endsWith('\n'));
        QStringList lines = text.split('\n');
        // Splitting after the final line feed leaves an empty string at the end, which is not a
        // row.
        lines.removeLast();
        return lines;
    }

    int32_t saved;
    EventModel model;
    EventMonitorProxyModel proxy;
};

} // namespace

TEST_F(CsvTest, HeaderAndTheRowKinds)
{
    // Eight events make seven rows, because the first outgoing note shares the row of the incoming
    // note before it. The clock and the third note follow as child rows.
    model.addEvents({in(noteOn(0, 60, 100), 1000 + 4688), out(noteOn(1, 60, 100), 1000 + 4688),
                     out(clockTick(), 1000 + 9000), out(noteOn(2, 61, 1), 1000 + 9999),
                     event(1000 + 3125, ProbeDecoder::MonitorCaughtUp, 0, 12, 3),
                     event(1000, ProbeDecoder::ParamChange, 1, 17, 64),
                     event(1000, ProbeDecoder::MonitorBehind, 0), timed(1000 + 6250, clockTick())});
    const QStringList lines = write();
    ASSERT_EQ(lines.size(), 1 + 7);
    EXPECT_EQ(lines[0], Header);
    EXPECT_EQ(
        lines[1],
        "00:01.500,Event,\"Ch. 1 Note On C4 100\",\"Ch. 2 Note On C4 100\",1,90,3c,64,2,91,3c,64");
    // Child rows repeat the group's time and leave the incoming side empty.
    EXPECT_EQ(lines[2], "00:01.500,,,Clock,,,,,,f8,,");
    EXPECT_EQ(lines[3], "00:01.500,,,\"Ch. 3 Note On C#4 1\",,,,,3,92,3d,01");
    EXPECT_EQ(lines[4], "00:01.000,\"Monitor caught up\",12,3,,,,,,,,");
    // No pipe model is set here, so the parameter has no name to show and the Incoming field stays
    // empty.
    EXPECT_EQ(lines[5], "00:00.000,\"Param Chg.\",,,,,,,,,,");
    EXPECT_EQ(lines[6], "00:00.000,\"Monitor behind\",,,,,,,,,,");
    EXPECT_EQ(lines[7], "00:02.000,Timed,,Clock,,,,,,f8,,");
}

TEST_F(CsvTest, SpecialFieldsAreQuotedAndReadBackInTheirColumns)
{
    QStandardItemModel pipe;
    const QString names[] = {"Depth,left", "Say \"hi\"", "Line\nbreak", "Tür\r"};
    for (int i = 0; i < 4; ++i) {
        auto* item = new QStandardItem(names[i]);
        // The parameter index in an event's first data value selects the item with the same
        // ParamIndexRole, which puts the awkward name in that row's Incoming field.
        item->setData(i, EventMonitorProxyModel::ParamIndexRole);
        pipe.appendRow(item);
        model.addEvents(
            {event(1000, ProbeDecoder::ParamChange, 1, uint32_t(i), 5), out(noteOn(0, 60, 1))});
    }
    proxy.setPipeModel(&pipe);

    QByteArray bytes;
    {
        QTextStream out(&bytes);
        // In this codec ü would be the single byte FC, which does not decode as UTF-8, so the name
        // comparison below fails unless the writer sets the codec itself.
        out.setCodec("ISO 8859-1"); // whatever the caller or locale chose
        writeEventCsv(proxy, out);
    }
    const QString text = QString::fromUtf8(bytes);
    EXPECT_TRUE(text.contains("\"Depth,left\""));
    EXPECT_TRUE(text.contains("\"Say \"\"hi\"\"\""));

    // Read back as a CSV reader does, records ending at unquoted line feeds.
    QStringList records;
    QString record;
    bool quoted = false;
    for (QChar c : text) {
        // A doubled quote toggles twice and leaves the state as it was, so escaped quotes need no
        // special case here.
        if (c == '"')
            quoted = !quoted;
        if (c == '\n' && !quoted) {
            records << record;
            record.clear();
        } else {
            record += c;
        }
    }
    // The header and four rows. The line feed inside the third name is quoted and must not end a
    // record.
    ASSERT_EQ(records.size(), 5);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const QStringList fields = readCsvLine(records[1 + i]);
        ASSERT_EQ(fields.size(), 12);
        EXPECT_EQ(fields[1], "Param Chg.");
        EXPECT_EQ(fields[2], names[i]);
        EXPECT_EQ(fields[3], "Ch. 1 Note On C4 1");
        EXPECT_EQ(fields[8], "1");
    }
}

TEST_F(CsvTest, FilteredRowsAreLeftOut)
{
    model.addEvents({in(clockTick(), 1000), out(clockTick(), 1000), in(noteOn(0, 60, 1), 1000),
                     out(clockTick(), 1000), out(noteOn(0, 61, 1), 1000), out(clockTick(), 1000)});
    // A set bit hides that message class. The first group goes because its incoming packet is a
    // clock; the second starts with a note and stays.
    proxy.setIncomingMask(1u << midilib::MIDI_CLASS_CLOCK);
    EXPECT_EQ(write().size(), 1 + 3)
        << "the clock group is gone, the note group has two child rows";
    proxy.setOutgoingMask(1u << midilib::MIDI_CLASS_CLOCK);
    const QStringList lines = write();
    ASSERT_EQ(lines.size(), 1) << "the note group's first outgoing packet is a clock";
}

// The monitor exports from the flat list it shows: the same file as from
// the proxy's group and child rows, filtered or not.
TEST_F(CsvTest, TheFlatListWritesTheSameFile)
{
    EventMonitorFlatModel flat;
    flat.setSourceModel(&proxy);
    model.addEvents({in(noteOn(0, 60, 100), 1000), out(noteOn(1, 60, 100), 1000),
                     out(clockTick(), 1100), out(noteOn(2, 61, 1), 1200),
                     event(1300, ProbeDecoder::MonitorCaughtUp, 0, 12, 3), in(clockTick(), 1400),
                     out(clockTick(), 1400), timed(1500, clockTick())});
    const struct
    {
        const char* name;
        unsigned outgoingMask;
        unsigned incomingMask;
    } cases[] = {
        {"nothing hidden", 0, 0},
        {"outgoing clocks hidden", 1u << midilib::MIDI_CLASS_CLOCK, 0},
        {"incoming clocks hidden", 0, 1u << midilib::MIDI_CLASS_CLOCK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        proxy.setOutgoingMask(c.outgoingMask);
        proxy.setIncomingMask(c.incomingMask);
        QByteArray fromFlat;
        {
            QTextStream out(&fromFlat);
            writeEventCsv(flat, out);
        }
        const QStringList lines = write();
        // write() has dropped the final line feed, so it is put back before the whole texts are
        // compared.
        EXPECT_EQ(QString::fromUtf8(fromFlat), lines.join('\n') + '\n');
        // Keeps the comparison from passing on two nearly empty files.
        EXPECT_GT(lines.size(), 3);
    }
}
