/*
 * These tests check how the monitor's proxy words, times and hides probed events. The decoding and
 * hiding rules are static functions of a packet, so tables of packets test them without a model.
 * The fixture puts the proxy over an EventModel for what depends on rows: timestamps against a
 * base, data roles, parameter names taken from a second model, and masks that hide whole groups.
 * In those tests a proxy row is a group, whose cells hold the time, the type and the incoming and
 * outgoing side.
 */
#include "monitor/EventModel.h"
#include "monitor/EventMonitorProxyModel.h"
#include "pipes/ValueKinds.h"
#include "tests/support/editor/note_style.h"

#include "probe_events.h"
#include "tests/support/qtcore/qt_print.h"

#include <QSignalSpy>
#include <QStandardItemModel>

#include <gtest/gtest.h>

using midilib::midi_event_t;
using namespace probe;

namespace {

// Gives each test an empty event model with the proxy already on it, so events added to the model
// show up through the proxy at once.
class ProxyTest : public ::testing::Test
{
protected:
    ProxyTest() { proxy.setSourceModel(&model); }

    // Rows are counted in the proxy, after filtering, so the same number can mean another group
    // once a mask is set.
    QVariant cell(int row, int column, int role = Qt::DisplayRole) const
    {
        return proxy.index(row, column).data(role);
    }

    // Declared before the proxy so that it outlives it.
    EventModel model;
    EventMonitorProxyModel proxy;
};

} // namespace

// Each packet is worded twice, decoded and as hex. The first argument of packet() is the code
// index, which decides how many of the following bytes count: the program change shows two bytes
// in hex, the notes three.
TEST(EventDecodingTest, PacketTextsPerCodeIndex)
{
    // The expected names call note 60 C4, so this style has to be in force before the first text
    // is made.
    NoteStyle style(NoteValue::MiddleC4);
    struct Row
    {
        const char* name;
        // The event as one word, the form in which the probe carries it in data0.
        uint32_t packet;
        // Pitch bend joins two 7-bit halves, low half first, and subtracts 8192: 00 40 is 64 * 128
        // - 8192 = 0, and 7f 7f is 16383 - 8192 = 8191. The song position 22 01 is 34 + 128 = 162;
        // at 16 to the bar that is 10 bars and 2 over, shown as 11:1.
        const char* decoded;
        // Equals the decoded text where there is nothing to decode, as for f4 and f5. The two
        // notes-off packets with code index 0 are the other way round: they keep their words even
        // in raw display.
        const char* hex;
    } rows[] = {
        {"note on", packet(9, 0x90, 0x3C, 0x64), "Ch. 1 Note On C4 100", "90 3c 64"},
        {"note on velocity 0 still says On", packet(9, 0x93, 0x3C, 0), "Ch. 4 Note On C4 0",
         "93 3c 00"},
        {"note off", packet(8, 0x8F, 0x3D, 0x40), "Ch. 16 Note Off C#4 64", "8f 3d 40"},
        {"note number above 127 is named as 127", packet(9, 0x90, 0xFF, 1), "Ch. 1 Note On G9 1",
         "90 ff 01"},
        {"poly aftertouch", packet(10, 0xA1, 0x3C, 0x22), "Ch. 2 Aftertouch C4 34", "a1 3c 22"},
        {"control change", packet(11, 0xB2, 7, 127), "Ch. 3 CC 7 127", "b2 07 7f"},
        {"program change, 0-based", packet(12, 0xC0, 0), "Ch. 1 PgmChg 0", "c0 00"},
        {"channel pressure", packet(13, 0xD5, 99), "Ch. 6 Pressure 99", "d5 63"},
        {"pitch bend centre", packet(14, 0xE0, 0x00, 0x40), "Ch. 1 Pitch Bend 0", "e0 00 40"},
        {"pitch bend top", packet(14, 0xE0, 0x7F, 0x7F), "Ch. 1 Pitch Bend 8191", "e0 7f 7f"},
        {"pitch bend bottom", packet(14, 0xE0, 0x00, 0x00), "Ch. 1 Pitch Bend -8192", "e0 00 00"},
        {"time code quarter frame", packet(2, 0xF1, 0x35), "MTC 3 5", "f1 35"},
        {"song select", packet(2, 0xF3, 9), "SongSel. 9", "f3 09"},
        {"other two-byte common", packet(2, 0xF4, 1), "f4 01", "f4 01"},
        {"song position pointer", packet(3, 0xF2, 0x22, 0x01), "SongPosPtr. 162 (11:1)",
         "f2 22 01"},
        {"other three-byte common", packet(3, 0xF5, 1, 2), "f5 01 02", "f5 01 02"},
        {"tune request", packet(5, 0xF6), "Tune Req.", "f6"},
        {"single-byte SysEx end", packet(5, 0xF7), "SysEx f7", "f7"},
        {"SysEx start", packet(4, 0xF0, 0x43, 0x10), "SysEx f0 43 10", "f0 43 10"},
        {"SysEx end of two", packet(6, 0x01, 0xF7), "SysEx 01 f7", "01 f7"},
        {"SysEx end of three", packet(7, 0x01, 0x02, 0xF7), "SysEx 01 02 f7", "01 02 f7"},
        {"clock", packet(15, 0xF8), "Clock", "f8"},
        {"start", packet(15, 0xFA), "Start", "fa"},
        {"continue", packet(15, 0xFB), "Continue", "fb"},
        {"stop", packet(15, 0xFC), "Stop", "fc"},
        {"active sensing", packet(15, 0xFE), "Active Sensing", "fe"},
        {"reset", packet(15, 0xFF), "Reset", "ff"},
        {"unknown single byte", packet(15, 0xF9), "Unknown f9", "f9"},
        {"code index 1 carries nothing", packet(1, 0x90, 1, 2), "", ""},
        {"notes off on channel 16", packet(0, 0x8F, 0, 0), "All notes off on Ch. 16",
         "All notes off on Ch. 16"},
        {"notes off on all channels", packet(0, 0x80, 0, 1), "All notes off on all Ch.",
         "All notes off on all Ch."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const midi_event_t event = midi_event_t::fromUint(row.packet);
        EXPECT_EQ(EventMonitorProxyModel::packetText(event, true),
                  QString::fromLatin1(row.decoded));
        // Raw display takes the same function with the flag off.
        EXPECT_EQ(EventMonitorProxyModel::packetText(event, false), QString::fromLatin1(row.hex));
    }
}

// Same note as in the table above, but the style now asks for numbers, so C4 becomes 60.
TEST(EventDecodingTest, NoteNamesFollowTheEditorWideStyle)
{
    NoteStyle style(NoteValue::NoteNumber);
    EXPECT_EQ(EventMonitorProxyModel::packetText(midi_event_t::fromUint(noteOn(0, 60, 100)), true),
              "Ch. 1 Note On 60 100");
}

TEST_F(ProxyTest, TimestampsAgainstABaseAndTheHourWrap)
{
    // Four incoming events make four rows. The ticks run at 3125 a second: 9375 is 3 s, 3125 *
    // 3600 is a full hour, and the last is 1 h 1 min 1 s plus 3 ticks, less than a millisecond and
    // so not shown.
    model.addEvents({in(clockTick(), 9375), in(clockTick(), 6000), in(clockTick(), 3125 * 3600),
                     in(clockTick(), 3125 * 3661 + 3)});
    EXPECT_EQ(cell(0, 0).toString(), " 00:03.000");
    EXPECT_EQ(cell(2, 0).toString(), " 00:00.000") << "an hour wraps";
    EXPECT_EQ(cell(3, 0).toString(), " 01:01.000");

    // Set up after the events are added, so that it counts the changes of the base alone.
    QSignalSpy changed(&proxy, &QAbstractItemModel::dataChanged);
    // A base of 2 s: 9375 - 6250 leaves 3125 ticks, or 1 s. The event at 6000 lies 250 ticks
    // before the base and is held at 0.
    proxy.setTimestampBaseTicks(6250);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed[0][0].value<QModelIndex>(), proxy.index(0, 0));
    // A new base changes each timestamp, and it has to be announced as one range over the whole
    // table.
    EXPECT_EQ(changed[0][1].value<QModelIndex>(), proxy.index(3, 3));
    EXPECT_EQ(cell(0, 0).toString(), " 00:01.000");
    EXPECT_EQ(cell(1, 0).toString(), " 00:00.000") << "before the base";
    EXPECT_EQ(cell(0, 0, EventMonitorProxyModel::RawRole).toUInt(), 3125u);
    EXPECT_EQ(cell(1, 0, EventMonitorProxyModel::RawRole).toUInt(), 0u);
    EXPECT_EQ(cell(0, 0, EventMonitorProxyModel::DecodedRole).toString(), " 00:01.000");

    proxy.clearTimestampBaseTicks();
    EXPECT_EQ(cell(0, 0, EventMonitorProxyModel::RawRole).toUInt(), 9375u);
    EXPECT_EQ(changed.count(), 2);

    // The base counts in 32 bits: ticks that wrapped past it are still after it.
    proxy.setTimestampBaseTicks(0xFFFFFFFFu - 3124);
    // The base is 3125 ticks short of the wrap, so a count of 3125 after it is 6250 ticks later.
    EXPECT_EQ(proxy.adjustTimestampTicks(3125), 3125u + 3125u);
}

TEST_F(ProxyTest, RolesOfTheEventCells)
{
    NoteStyle style(NoteValue::MiddleC4);
    const uint32_t note = noteOn(0, 60, 100);
    // The two notes share row 0. The notice is row 1, and the parameter changes for indexes 17 and
    // 99 are rows 2 and 3.
    model.addEvents({in(note), out(note), event(1, ProbeDecoder::MonitorCaughtUp, 0, 12, 3),
                     event(2, ProbeDecoder::ParamChange, 1, 17, 5),
                     event(3, ProbeDecoder::ParamChange, 1, 99, 5)});

    EXPECT_EQ(cell(0, 1).toString(), "Event");
    EXPECT_EQ(cell(0, 2).toString(), "Ch. 1 Note On C4 100");
    // RawRole hands out the packet itself, not its text.
    EXPECT_EQ(cell(0, 2, EventMonitorProxyModel::RawRole).value<midi_event_t>().toUint(), note);
    EXPECT_EQ(cell(1, 1).toString(), "Monitor caught up");
    // A notice has no packets: its two data words come out as plain numbers in the Incoming and
    // Outgoing cells.
    EXPECT_EQ(cell(1, 2).toUInt(), 12u);
    EXPECT_EQ(cell(1, 3).toUInt(), 3u);
    EXPECT_EQ(cell(2, 1).toString(), "Param Chg.");
    EXPECT_EQ(cell(2, 2).toString(), "") << "no pipe model";
    EXPECT_FALSE(proxy.index(0, 0).data(Qt::ToolTipRole).isValid());

    proxy.setDecodeEvents(false);
    EXPECT_EQ(cell(0, 2).toString(), "90 3c 64");
    // DecodedRole gives the decoded text whatever the display is set to.
    EXPECT_EQ(cell(0, 2, EventMonitorProxyModel::DecodedRole).toString(), "Ch. 1 Note On C4 100");

    // Parameters are named by the properties model's rows.
    QStandardItemModel pipe;
    // Index 17 is there twice on purpose: the first row that carries the index names the
    // parameter, so "Later" must not appear.
    for (const auto& [index, name] :
         {std::pair{3, "Rate"}, std::pair{17, "Depth, left"}, std::pair{17, "Later"}}) {
        auto* item = new QStandardItem(QString::fromLatin1(name));
        item->setData(index, EventMonitorProxyModel::ParamIndexRole);
        pipe.appendRow(item);
    }
    // A row without the index role must not be taken for a parameter.
    pipe.appendRow(new QStandardItem("no index"));
    proxy.setPipeModel(&pipe);
    EXPECT_EQ(cell(2, 2).toString(), "Depth, left");
    EXPECT_EQ(cell(3, 2).toString(), "") << "a parameter the pipe does not know";
    // Written as a number so that a shift in the role values shows here: it is Qt::UserRole, 256,
    // plus 9.
    EXPECT_EQ(EventMonitorProxyModel::ParamIndexRole, 265);
}

// A set bit in a mask hides. The class mask has one bit per message class and the channel mask one
// per channel, bit 0 for channel 1; either is enough to hide a packet.
TEST(EventFilterTest, HideRule)
{
    const unsigned clockBit = 1u << midilib::MIDI_CLASS_CLOCK,
                   sysexBit = 1u << midilib::MIDI_CLASS_SYSEX;
    struct Row
    {
        const char* name;
        uint32_t packet;
        // Velocity 0 makes a note on count as a note off here, although its text still says On.
        // The end of a SysEx goes with the SysEx bit, so a message is not left half shown.
        unsigned typeMask;
        // Concerns channel messages alone: a clock passes whichever bits are set.
        unsigned short chMask;
        bool hidden;
    } rows[] = {
        {"nothing masked", noteOn(0, 60, 1), 0, 0, false},
        {"clock by its class", clockTick(), clockBit, 0, true},
        {"clock is no channel message", clockTick(), 0, 1, false},
        {"channel 1 by the channel mask", noteOn(0, 60, 1), 0, 1, true},
        {"channel 2 not by bit 0", noteOn(1, 60, 1), 0, 1, false},
        {"channel 16", noteOn(15, 60, 1), 0, 0x8000, true},
        {"note on by its class", noteOn(3, 60, 1), 1u << midilib::MIDI_CLASS_NOTE_ON, 0, true},
        {"velocity 0 is a note off", noteOn(3, 60, 0), 1u << midilib::MIDI_CLASS_NOTE_ON, 0, false},
        {"SysEx start", packet(4, 0xF0, 1, 2), sysexBit, 0, true},
        {"SysEx end by the SysEx bit", packet(6, 0x01, 0xF7), sysexBit, 0, true},
        {"SysEx end, other bits", packet(6, 0x01, 0xF7), ~sysexBit, 0xFFFF, false},
        {"reset, class 17", packet(15, 0xFF), 1u << 17, 0, true},
        {"unclassified never by type", packet(15, 0xF9), 0xFFFFFFFFu, 0xFFFF, false},
        {"internal notes off never by type", packet(0, 0x80, 0, 1), 0xFFFFFFFFu, 0xFFFF, false},
    };
    // Needs no source model, as the rule looks at nothing but its arguments.
    EventMonitorProxyModel proxy;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const midi_event_t event = midi_event_t::fromUint(row.packet);
        EXPECT_EQ(EventMonitorProxyModel::isHidden(event, row.typeMask, row.chMask), row.hidden);
        // The filter gives the opposite answer: true means that the event is shown.
        EXPECT_EQ(proxy.filterAcceptsEvent(event, row.typeMask, row.chMask), !row.hidden);
    }
}

TEST_F(ProxyTest, MasksHideRowsByEitherPacket)
{
    // Row 1 comes in on channel 1 and goes out on channel 2, so each side's channel mask can be
    // tried on it separately.
    model.addEvents({in(clockTick()), out(clockTick()),            // row 0
                     in(noteOn(0, 60, 1)), out(noteOn(1, 60, 1)),  // row 1
                     event(0, ProbeDecoder::ParamChange, 1, 1, 1), // row 2
                     in(packet(4, 0xF0, 1, 2)), out(packet(4, 0xF0, 1, 2)),
                     out(packet(6, 1, 0xF7))}); // row 3 + child
    // Lists the source rows still shown, which tells which group went and not just how many are
    // left.
    const auto visible = [&] {
        std::vector<uint32_t> rows;
        for (int r = 0; r < proxy.rowCount(); ++r)
            rows.push_back(proxy.mapToSource(proxy.index(r, 0)).row());
        return rows;
    };
    EXPECT_EQ(visible(), (std::vector<uint32_t>{0, 1, 2, 3}));

    proxy.setIncomingMask(1u << midilib::MIDI_CLASS_CLOCK);
    EXPECT_EQ(visible(), (std::vector<uint32_t>{1, 2, 3}));
    proxy.setIncomingMask(0);
    // Bit 0 is channel 1, the incoming side of row 1.
    proxy.setIncomingChMask(1);
    EXPECT_EQ(visible(), (std::vector<uint32_t>{0, 2, 3})) << "the clock row stays";
    proxy.setIncomingChMask(0);
    // The value 2 is bit 1, channel 2: the same row now goes because of its outgoing side.
    proxy.setOutgoingChMask(2);
    EXPECT_EQ(visible(), (std::vector<uint32_t>{0, 2, 3}));
    proxy.setOutgoingChMask(0);

    // Taken while no mask is set, so that proxy row 3 is still source row 3.
    const QModelIndex sysexGroup = proxy.index(3, 0);
    EXPECT_EQ(proxy.rowCount(sysexGroup), 1);
    proxy.setOutgoingMask(1u << midilib::MIDI_CLASS_SYSEX);
    // Hiding the outgoing SysEx takes the whole group away, its incoming packet and its child row
    // too.
    EXPECT_EQ(visible(), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_EQ(proxy.getOutgoingMask(), 1u << midilib::MIDI_CLASS_SYSEX);
}
