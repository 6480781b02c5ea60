/*
 * Checks the four-byte USB MIDI packet and its conversion from and to a plain MIDI byte stream.
 * Bytes go one at a time through feed() into packets, packets go through toBytes() back into
 * bytes, and the round-trip test joins the two. Both converters keep state between calls, such as
 * the running status, so where a test uses one converter for several checks, their order is part
 * of the case. The remaining tests cover stateless functions that classify a packet by its code
 * index (the header's low nibble) and its data bytes.
 */
#include "pipe_library/midi_event.h"
#include "pipe_library/midi_usb.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

using namespace midilib;

namespace {

// The first argument is the whole header: 0x29 means cable 2 in the high nibble and code index 9
// in the low one. Data bytes left out are set to 0.
midi_event_t ev(unsigned char b0, unsigned char b1, unsigned char b2 = 0, unsigned char b3 = 0)
{
    midi_event_t e;
    e.setHeader(b0);
    e.setData(0, b1);
    e.setData(1, b2);
    e.setData(2, b3);
    return e;
}

// One byte can complete no packet, one or two. In F0 01 90 the first two bytes are held back, and
// the 90 then releases both as single-byte packets. The converter's state carries over to the next
// call.
std::vector<midi_event_t> feed(MidiToUsb& conv, const std::vector<unsigned char>& bytes)
{
    std::vector<midi_event_t> out;
    for (unsigned char b : bytes) {
        midi_event_t pkt[2];
        const int n = conv.process(b, pkt);
        EXPECT_GE(n, 0);
        EXPECT_LE(n, 2);
        out.insert(out.end(), pkt, pkt + n);
    }
    return out;
}

// Uses processEx, which tracks the running status and may therefore write fewer bytes than the
// packet holds.
std::vector<unsigned char> toBytes(UsbToMidi& conv, const std::vector<midi_event_t>& events)
{
    std::vector<unsigned char> out;
    for (midi_event_t e : events) {
        unsigned char buf[3];
        const int n = conv.processEx(e, buf);
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

} // namespace

namespace midilib {
// GoogleTest finds this by argument-dependent lookup, so it must live in the packet's own
// namespace, not in the unnamed one above. Failures then show a packet as "29 90 3C 64", 11
// characters plus the terminator.
void PrintTo(const midi_event_t& e, std::ostream* os)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X", e.header(), e.data(0), e.data(1),
                  e.data(2));
    *os << text;
}
} // namespace midilib

TEST(MidiEventPacket, UintFormIsLittleEndian)
{
    const midi_event_t e = ev(0x29, 0x90, 0x3C, 0x64);
    // The header is the lowest byte and the last data byte the highest, so 29 90 3C 64 reads as
    // 0x643C9029.
    EXPECT_EQ(e.toUint(), 0x643C9029u);
    EXPECT_EQ(midi_event_t::fromUint(0x643C9029u), e);
    EXPECT_EQ(midi_get_port(e), 2);
    EXPECT_EQ(midi_classify(0x00409009u), MIDI_CLASS_NOTE_OFF);
}

struct ToUsbCase
{
    const char* name;
    int cable;
    std::vector<unsigned char> bytes;
    std::vector<midi_event_t> packets;
    bool inSysExAfter;
};

// Real-time bytes leave at once, ahead of the message they interrupt: 90 3C F8 64 gives the clock
// first and then the whole note. Running status puts the missing status back into the packet, so
// 90 3C 64 3C 00 gives two full notes. F1 sets a status that is reused in the same way, while F6
// clears it, and the data bytes 3C 40 after it vanish.
TEST(MidiToUsb, ByteStreamVectors)
{
    // SysEx bytes are packed in threes with code 4, and the last packet has code 5, 6 or 7 for
    // one, two or three remaining bytes. An F7 right after a full group therefore travels alone,
    // as in F0 01 02 F7. Unfinished bytes cut off by a new status leave singly with code 15, but
    // of a half channel message only the data byte does: 90 3C 80 releases 3C, not 90.
    const ToUsbCase cases[] = {
        {"running status note-on",
         2,
         {0x90, 0x3C, 0x64, 0x3C, 0x00},
         {ev(0x29, 0x90, 0x3C, 0x64), ev(0x29, 0x90, 0x3C, 0x00)},
         false},
        {"sysex of six bytes",
         0,
         {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
         {ev(0x04, 0xF0, 0x7E, 0x7F), ev(0x07, 0x09, 0x01, 0xF7)},
         false},
        {"empty sysex", 0, {0xF0, 0xF7}, {ev(0x06, 0xF0, 0xF7, 0x00)}, false},
        {"sysex ending on a group boundary",
         0,
         {0xF0, 0x01, 0x02, 0xF7},
         {ev(0x04, 0xF0, 0x01, 0x02), ev(0x05, 0xF7)},
         false},
        {"sysex of three bytes", 0, {0xF0, 0x01, 0xF7}, {ev(0x07, 0xF0, 0x01, 0xF7)}, false},
        {"open sysex flushed by a status",
         0,
         {0xF0, 0x01, 0x90},
         {ev(0x0F, 0xF0), ev(0x0F, 0x01)},
         false},
        {"clock inside a note message",
         1,
         {0x90, 0x3C, 0xF8, 0x64},
         {ev(0x1F, 0xF8), ev(0x19, 0x90, 0x3C, 0x64)},
         false},
        {"real-time inside a sysex",
         0,
         {0xF0, 0x01, 0xFE, 0x02, 0xF7},
         {ev(0x0F, 0xFE), ev(0x04, 0xF0, 0x01, 0x02), ev(0x05, 0xF7)},
         false},
        {"program change running status",
         0,
         {0xC3, 0x05, 0x06},
         {ev(0x0C, 0xC3, 0x05), ev(0x0C, 0xC3, 0x06)},
         false},
        {"channel pressure", 0, {0xD0, 0x40}, {ev(0x0D, 0xD0, 0x40)}, false},
        {"pitch bend", 15, {0xE5, 0x00, 0x40}, {ev(0xFE, 0xE5, 0x00, 0x40)}, false},
        {"time code keeps running status",
         0,
         {0xF1, 0x12, 0x34},
         {ev(0x02, 0xF1, 0x12), ev(0x02, 0xF1, 0x34)},
         false},
        {"song position", 0, {0xF2, 0x01, 0x02}, {ev(0x03, 0xF2, 0x01, 0x02)}, false},
        {"song select", 0, {0xF3, 0x07}, {ev(0x02, 0xF3, 0x07)}, false},
        {"tune request clears the status", 0, {0x90, 0xF6, 0x3C, 0x40}, {ev(0x05, 0xF6)}, false},
        {"undefined common bytes", 0, {0xF4, 0xF5}, {ev(0x05, 0xF4), ev(0x05, 0xF5)}, false},
        {"F4 inside a sysex drops the collected bytes",
         0,
         {0xF0, 0x01, 0xF4, 0xF7},
         {ev(0x05, 0xF4), ev(0x05, 0xF7)},
         false},
        {"lone F7", 0, {0xF7}, {ev(0x05, 0xF7)}, false},
        {"data without status is dropped", 0, {0x01, 0x02, 0x03}, {}, false},
        {"half message flushed by a new status",
         0,
         {0x90, 0x3C, 0x80, 0x3C, 0x00},
         {ev(0x0F, 0x3C), ev(0x08, 0x80, 0x3C, 0x00)},
         false},
        {"sysex left open", 0, {0xF0, 0x01, 0x02, 0x03, 0x04}, {ev(0x04, 0xF0, 0x01, 0x02)}, true},
    };
    for (const ToUsbCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new converter for each row keeps a running status or an open SysEx from leaking into
        // the next.
        MidiToUsb conv(c.cable);
        EXPECT_EQ(feed(conv, c.bytes), c.packets);
        EXPECT_EQ(conv.isInSysEx(), c.inSysExAfter);
    }
}

TEST(MidiToUsb, ResetKeepsTheCable)
{
    MidiToUsb conv;
    EXPECT_EQ(conv.getCable(), 0);
    conv.setCable(9);
    EXPECT_EQ(conv.getCable(), 9);
    // Two bytes do not fill a group, so they are still held when reset() comes. They must be
    // discarded, not flushed into a later packet.
    feed(conv, {0xF0, 0x01});
    ASSERT_TRUE(conv.isInSysEx());
    conv.reset();
    EXPECT_FALSE(conv.isInSysEx());
    EXPECT_EQ(conv.getCable(), 9);
    // No running status after a reset: the data bytes are dropped.
    EXPECT_TRUE(feed(conv, {0x3C, 0x40}).empty());
    EXPECT_EQ(feed(conv, {0x90, 0x3C, 0x40}),
              (std::vector<midi_event_t>{ev(0x99, 0x90, 0x3C, 0x40)}));
}

TEST(UsbToMidi, PlainProcessWritesTheCinByteCount)
{
    const struct
    {
        unsigned char cin;
        int count;
    } rows[] = {{0, 0}, {1, 0}, {2, 2},  {3, 3},  {4, 3},  {5, 1},  {6, 2},  {7, 3},
                {8, 3}, {9, 3}, {10, 3}, {11, 3}, {12, 2}, {13, 2}, {14, 3}, {15, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(int(row.cin));
        // Cable 3 in the high nibble must not affect the count. The data bytes do not suit most of
        // the codes, which shows that the length follows from the code index alone, and their
        // rising values reveal a wrong order.
        const midi_event_t e = ev(uint8_t(0x30 | row.cin), 0xA1, 0xA2, 0xA3);
        unsigned char out[3] = {0, 0, 0};
        EXPECT_EQ(UsbToMidi::process(e, out), row.count);
        EXPECT_EQ(usb_to_midi(e, out), row.count);
        EXPECT_EQ(midi_get_data_length(e), row.count);
        for (int i = 0; i < row.count; ++i)
            EXPECT_EQ(out[i], 0xA1 + i);
    }
}

TEST(UsbToMidi, RunningStatus)
{
    UsbToMidi conv;
    unsigned char out[3];
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3C, 0x64), out), 3);
    EXPECT_EQ(conv.processEx(ev(0x0F, 0xF8), out), 1); // real-time keeps the status
    // The status 90 was sent two packets ago and still holds, so only 3E 64 is written.
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3E, 0x64), out), 2);
    EXPECT_EQ(out[0], 0x3E);
    EXPECT_EQ(out[1], 0x64);
    EXPECT_EQ(conv.processEx(ev(0x0C, 0xC1, 0x05), out), 2); // another status
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3C, 0x00), out), 3);
    EXPECT_EQ(conv.processEx(ev(0x05, 0xF6), out), 1); // system common clears it
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3C, 0x00), out), 3);
    EXPECT_EQ(conv.processEx(ev(0x07, 0x09, 0x01, 0xF7), out), 3); // sysex end clears it
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3C, 0x00), out), 3);
    EXPECT_EQ(conv.processEx(ev(0x00, 0x80, 0x00, 0x01), out), 0); // internal event
    // After the reset the full three bytes must come, although the last note already carried 90.
    conv.reset();
    EXPECT_EQ(conv.processEx(ev(0x09, 0x90, 0x3C, 0x00), out), 3);
}

// If the absence of a status were stored as 0 and simply compared with the first byte, a leading
// 00 would pass for a repeated status and be left out, giving 2 bytes for the first packet instead
// of 3.
TEST(UsbToMidi, DataByteZeroIsNeverTakenForTheRunningStatus)
{
    // With no running status, a sysex continuation that starts with 0x00
    // keeps that byte.
    UsbToMidi conv;
    unsigned char out[3];
    ASSERT_EQ(conv.processEx(ev(0x04, 0x00, 0x01, 0x02), out), 3);
    EXPECT_EQ(out[0], 0x00);
    ASSERT_EQ(conv.processEx(ev(0x0F, 0x00), out), 1);
    ASSERT_EQ(conv.processEx(ev(0x06, 0x00, 0xF7), out), 2);
    EXPECT_EQ(out[0], 0x00);
}

// Equality holds only because the stream already omits each status that can be omitted and has its
// clock between messages. A repeated 90 would come back shortened, and a clock inside a note would
// come back ahead of it.
TEST(UsbToMidi, RoundTripOfARunningStatusStream)
{
    const std::vector<unsigned char> stream = {
        0x90, 0x3C, 0x64, 0x3C, 0x00, 0xF8, 0x80, 0x3C, 0x00, 0xF0, 0x01, 0x02, 0x03, 0xF7,
        0xC5, 0x01, 0x02, 0xB0, 0x07, 0x7F, 0x0A, 0x40, 0xF0, 0x7E, 0xF7, 0xE0, 0x00, 0x40};
    MidiToUsb toUsb(3);
    UsbToMidi toMidi;
    EXPECT_EQ(toBytes(toMidi, feed(toUsb, stream)), stream);
}

// Rows are code indices, columns the first data byte. Only codes 2, 3, 5 and 15 depend on that
// byte; in the other rows the code alone decides. The value 100 marks the end of a SysEx, whether
// through codes 6 and 7 or through F7 under codes 2, 3 and 5.
TEST(MidiClassify, TableOverCodeIndexAndStatus)
{
    const unsigned char statuses[12] = {0x00, 0x90, 0xF1, 0xF2, 0xF3, 0xF6,
                                        0xF7, 0xF8, 0xF9, 0xFA, 0xFE, 0xFF};
    const int N = -1;
    const int expected[16][12] = {
        {N, N, N, N, N, N, N, N, N, N, N, N},                         // 0 internal
        {N, N, N, N, N, N, N, N, N, N, N, N},                         // 1 reserved
        {N, N, 8, 9, 10, 11, 100, N, N, N, N, N},                     // 2
        {N, N, 8, 9, 10, 11, 100, N, N, N, N, N},                     // 3
        {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7},                         // 4 sysex
        {N, N, 8, 9, 10, 11, 100, N, N, N, N, N},                     // 5
        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, // 6
        {100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100, 100}, // 7
        {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1},                         // 8 note-off
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},                         // 9 note-on, velocity 0x40
        {6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6, 6},                         // 10
        {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},                         // 11
        {4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4, 4},                         // 12
        {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},                         // 13
        {5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5},                         // 14
        {N, N, N, N, N, N, N, 12, N, 13, 16, 17},                     // 15 single byte
    };
    for (int cin = 0; cin < 16; ++cin) {
        for (int s = 0; s < 12; ++s) {
            SCOPED_TRACE(testing::Message() << "cin " << cin << " status " << int(statuses[s]));
            EXPECT_EQ(midi_classify(ev(uint8_t(0x70 | cin), statuses[s], 0x40, 0x40)),
                      expected[cin][s]);
        }
    }
    // Velocity 0 turns a note-on into a note-off, which the table cannot show because it uses
    // velocity 0x40 throughout.
    EXPECT_EQ(midi_classify(ev(0x09, 0x90, 0x40, 0x00)), MIDI_CLASS_NOTE_OFF);
    EXPECT_EQ(midi_classify(ev(0x0F, 0xFB)), MIDI_CLASS_CONTINUE);
    EXPECT_EQ(midi_classify(ev(0x0F, 0xFC)), MIDI_CLASS_STOP);
    EXPECT_EQ(midi_classify(ev(0x0F, 0xFD)), MIDI_CLASS_NONE);
    EXPECT_EQ(midi_classify(ev(0x05, 0xF4)), MIDI_CLASS_NONE);
    EXPECT_EQ(midi_classify(ev(0x05, 0xF5)), MIDI_CLASS_NONE);

    for (int c = -1; c <= 100; ++c)
        EXPECT_EQ(midi_is_channel_type(c), c >= 0 && c <= 6) << c;
}

// The internal packet has code 0 and a first byte of 8n. With a last byte of 0, n is the channel,
// so 0x85 gives 5; with 1 it addresses all channels, reported as 255. The channel pointer may be
// omitted.
TEST(MidiEventPacket, InternalNotesOff)
{
    unsigned char channel = 0;
    EXPECT_TRUE(midi_is_internal_notes_off(ev(0x10, 0x85, 0x00, 0x00), &channel));
    EXPECT_EQ(channel, 5);
    EXPECT_TRUE(midi_is_internal_notes_off(midi_make_internal_all_notes_off(), &channel));
    EXPECT_EQ(channel, 255);
    EXPECT_TRUE(midi_is_internal_notes_off(ev(0x00, 0x83, 0x00, 0x01), &channel));
    EXPECT_EQ(channel, 255); // byte 3 = 1: the channel nibble is not looked at
    EXPECT_TRUE(midi_is_internal_notes_off(midi_make_internal_notes_off(12)));
    EXPECT_FALSE(midi_is_internal_notes_off(ev(0x01, 0x85)));
    EXPECT_FALSE(midi_is_internal_notes_off(ev(0x00, 0x90)));
    EXPECT_FALSE(midi_is_internal_notes_off(ev(0x08, 0x85, 0x3C)));

    // All notes off: controller 123 whatever the CIN, or the internal packet.
    EXPECT_TRUE(midi_is_all_notes_off(ev(0x0B, 0xB7, 123, 0), &channel));
    EXPECT_EQ(channel, 7);
    EXPECT_TRUE(midi_is_all_notes_off(ev(0x0F, 0xB2, 123, 0), &channel));
    EXPECT_EQ(channel, 2);
    EXPECT_TRUE(midi_is_all_notes_off(ev(0x00, 0x84), &channel));
    EXPECT_EQ(channel, 4);
    EXPECT_FALSE(midi_is_all_notes_off(ev(0x0B, 0xB7, 122, 0), &channel));
    EXPECT_FALSE(midi_is_all_notes_off(ev(0x09, 0x97, 123, 0), &channel));
}

TEST(MidiEventPacket, Predicates)
{
    EXPECT_TRUE(midi_is_real_time_event(ev(0x0F, 0xF8)));
    EXPECT_FALSE(midi_is_real_time_event(ev(0x0F, 0xF7)));
    EXPECT_FALSE(midi_is_real_time_event(ev(0x05, 0xF8)));
    EXPECT_TRUE(midi_byte_is_real_time(0xF8));
    EXPECT_FALSE(midi_byte_is_real_time(0xF7));

    EXPECT_TRUE(midi_is_sysex_event(ev(0x04, 0xF0, 1, 2)));
    EXPECT_TRUE(midi_is_sysex_event(ev(0x05, 0xF7)));
    // Code 5 is shared with single-byte system common messages, so the first data byte has to
    // decide.
    EXPECT_FALSE(midi_is_sysex_event(ev(0x05, 0xF6)));
    EXPECT_TRUE(midi_is_sysex_end_event(ev(0x06, 0x01, 0xF7)));
    EXPECT_TRUE(midi_is_sysex_end_event(ev(0x07, 0x01, 0x02, 0xF7)));
    EXPECT_FALSE(midi_is_sysex_end_event(ev(0x04, 0xF0, 1, 2)));

    for (int b = 0; b < 256; ++b) {
        // Each status byte ends an open SysEx except the real-time ones, which may occur inside
        // it, and F0. Data bytes never do.
        const bool canEnd = b == 0xF7 || (b >= 0x80 && b <= 0xF6 && b != 0xF0);
        EXPECT_EQ(midi_byte_can_end_sysex(uint8_t(b)), canEnd) << b;
    }

    // The priority is kept inverted in the top bit of the second data byte, which a real-time
    // message does not use: 0x05 is high priority, 0x85 is not.
    midi_event_t clock = ev(0x0F, 0xF8, 0x05);
    EXPECT_TRUE(midi_is_high_priority_event(clock));
    midi_set_rt_event_priority(clock, false);
    EXPECT_EQ(clock.data(1), 0x85); // other bits kept
    EXPECT_FALSE(midi_is_high_priority_event(clock));
    midi_set_rt_event_priority(clock, true);
    EXPECT_EQ(clock.data(1), 0x05);
    EXPECT_FALSE(midi_is_high_priority_event(ev(0x09, 0x90, 0x00, 0x40)));

    // Clock and active sensing may be moved past other events, but Start may not.
    EXPECT_FALSE(midi_is_order_important(ev(0x0F, 0xF8)));
    EXPECT_FALSE(midi_is_order_important(ev(0x0F, 0xFE)));
    EXPECT_TRUE(midi_is_order_important(ev(0x0F, 0xFA)));
    EXPECT_TRUE(midi_is_order_important(ev(0x05, 0xF8)));

    EXPECT_EQ(midi_get_channel(ev(0x0E, 0xE9, 0, 0x40)), 9);
    EXPECT_EQ(midi_get_channel(ev(0x04, 0xF0, 0, 0)), -1);
    EXPECT_TRUE(midi_is_channel_message(ev(0x08, 0x80)));
    EXPECT_FALSE(midi_is_channel_message(ev(0x0F, 0x80)));
}

// The rows sit on the edges of each range. F0 gives 0 because a SysEx has no fixed length, and
// 0x190 gives 0 because larger values are rejected, not cut down to 0x90.
TEST(MidiEventPacket, DataLengthFromStatus)
{
    const struct
    {
        unsigned int status;
        int length;
    } rows[] = {{0x00, 0}, {0x7F, 0}, {0x80, 3}, {0xBF, 3}, {0xC0, 2},  {0xDF, 2},
                {0xE0, 3}, {0xEF, 3}, {0xF0, 0}, {0xF1, 2}, {0xF2, 3},  {0xF3, 2},
                {0xF4, 1}, {0xF7, 1}, {0xF8, 1}, {0xFF, 1}, {0x100, 0}, {0x190, 0}};
    for (const auto& row : rows)
        EXPECT_EQ(midi_get_data_length_from_status(row.status), row.length) << row.status;
}
