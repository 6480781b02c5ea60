// The probe stream decoder over streams written by hand from the format's byte table.
#include "device/ProbeDecoder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Ev = ProbeDecoder::event_t;

// Feeds the whole stream and keeps offering the unread rest, as the session does.
size_t feed(ProbeDecoder& d, const Bytes& stream)
{
    size_t pos = 0;
    for (;;) {
        // One call may stop short of the end, so the loop moves on by what was taken and offers
        // the rest again.
        const size_t n = d.process(stream.data() + pos, stream.size() - pos);
        pos += n;
        // Zero is the only way out: either nothing is left or the rest is an unfinished unit. The
        // returned total can therefore be smaller than the stream.
        if (n == 0)
            return pos;
    }
}

// An event together with the slot of its batch, copied so that a test can compare one plain list
// whatever the batch borders were.
struct Flat
{
    uint8_t slot;
    Ev e;
};
std::vector<Flat> batches(const ProbeDecoder& d)
{
    std::vector<Flat> out;
    for (const auto& b : d.getDecodedBatches())
        for (const Ev* e = b.begin; e != b.end; ++e)
            out.push_back({b.slot, *e});
    return out;
}

// Direction is 1 for an input, 2 for an output and 0 for the overflow records, which belong to
// neither side.
Ev ev(uint32_t ticks, uint16_t type, uint16_t dir, uint32_t d0, uint32_t d1 = 0)
{
    Ev e;
    e.ticks = ticks;
    e.type = type;
    e.direction = dir;
    e.data0 = d0;
    e.data1 = d1;
    return e;
}

bool same(const Ev& a, const Ev& b)
{
    return a.ticks == b.ticks && a.type == b.type && a.direction == b.direction
           && a.data0 == b.data0 && a.data1 == b.data1;
}

void expectEvents(const ProbeDecoder& d, const std::vector<Ev>& want, uint8_t slot = 0)
{
    const auto got = batches(d);
    // The assertion leaves this helper before the loop could index past the shorter list. It does
    // not end the calling test.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].slot, slot);
        EXPECT_TRUE(same(got[i].e, want[i]))
            << got[i].e.ticks << " " << got[i].e.type << " " << got[i].e.direction << " "
            << std::hex << got[i].e.data0 << " " << got[i].e.data1;
    }
}

constexpr uint32_t NOTE_ON = 0x643C9009;  // 09 90 3C 64
constexpr uint32_t NOTE_OFF = 0x003C8008; // 08 80 3C 00

// A stream with every kind of unit, counts on: slots, every source, running
// status, a raw packet, an escaped 0xFF, time marks, overflow and summary.
const Bytes GOLDEN = {
    0xFF, 0x88, 0x01,                               // slot 1
    0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C, 0x64, 0x02, // event at 16: note on, 2 out
    0x90, 0x3C, 0x64, 0x3C, 0x00,                   //   note on, running status note on vel 0
    0x01, 0x80, 0x3C, 0x00,                         // same update continues: 1 more out
    0xFF, 0x00, 0x20, 0xFF, 0x87, 0x08, 0x80, 0x3C, 0x00, 0x00, // same source, time 32, raw input, 0 out
    0xFF, 0x84, 0x00, 0x30, 0x00, 0x00, 0x01, 0xFF, 0x05, 0x01, 0xB0,
    0x07, 0x7F,                               // parameter 5 = 0x1FF
    0xFF, 0x82, 0x00, 0x40, 0x01, 0xFF, 0xFF, // ticks at 64: one system reset out
    0xFF, 0x86, 0x00, 0x50, 0x01, 0xF8,       // time mark 80: one clock out
    0xFF, 0x8F, 0x00, 0x60,                   // overflow began
    0xFF, 0x8E, 0x00, 0x70, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00,
    0x07, // 3 updates, 7 events dropped
};

} // namespace

TEST(ProbeDecoder, GoldenStreamDecodes)
{
    ProbeDecoder d;
    // The stream carries a count byte after each input, so the decoder has to be told before the
    // first byte. With counts off, those bytes would be read as part of the outputs.
    d.setOutputEventCountEnabled(true);
    EXPECT_EQ(feed(d, GOLDEN), GOLDEN.size());
    // The overflow start holds 0x60 (96) in its time bytes, yet its event is expected at 80: that
    // record does not move the decoder's clock. The summary does, to 0x70 (112). Each event is
    // expected in slot 1, because the slot command at the front holds until another one comes.
    expectEvents(d,
                 {
                     ev(16, 0, 1, NOTE_ON),
                     ev(16, 0, 2, NOTE_ON),
                     ev(16, 0, 2, 0x003C9009),
                     ev(16, 0, 1, NOTE_ON),
                     ev(16, 0, 2, NOTE_OFF),   // the continued update repeats its input
                     ev(32, 0, 1, 0x003C8008), // raw packet
                     ev(48, 3, 1, 5, 0x1FF),
                     ev(48, 3, 2, 0x7F07B00B), // parameter change and its output
                     ev(64, 1, 2, 0x0000FF0F), // escaped 0xFF: system reset
                     ev(80, 1, 2, 0x0000F80F), // after the time mark
                     ev(80, 4, 0, 0),
                     ev(112, 6, 0, 3, 7),
                 },
                 1);
    EXPECT_EQ(d.getLastTicks(), 112u);
}

TEST(ProbeDecoder, PartExamples)
{
    struct Row
    {
        const char* name;
        // Tells whether the stream has count bytes. The decoder can't find this out from the
        // bytes, so it must match how the row was written.
        bool counts;
        Bytes stream;
        std::vector<Ev> want;
        uint8_t slot;
    };
    // Message bytes fill data0 from the low end after a first byte repeating the status's high
    // nibble: B0 01 02 gives 0x0201B00B. Times and summary numbers are read high byte first, so 01
    // 00 is 256. An unknown command drops what follows up to the next command. An output beyond
    // the announced count is dropped too: with a count of 1, the trailing 3C 00 yields no event.
    const Row rows[] = {
        {"note on with one output, counts on",
         true,
         {0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C, 0x64, 0x01, 0x90, 0x3C, 0x64},
         {ev(16, 0, 1, NOTE_ON), ev(16, 0, 2, NOTE_ON)},
         0},
        {"counts off: each output committed",
         false,
         {0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C, 0x64, 0x80, 0x3C, 0x00},
         {ev(16, 0, 1, NOTE_ON), ev(16, 0, 2, NOTE_OFF)},
         0},
        {"slot command",
         false,
         {0xFF, 0x88, 0x02, 0xFF, 0x82, 0x00, 0x05, 0xF8},
         {ev(5, 1, 2, 0x0000F80F)},
         2},
        {"system reset escaped",
         false,
         {0xFF, 0x81, 0x00, 0x01, 0xFF, 0xFF},
         {ev(1, 0, 1, 0x0000FF0F)},
         0},
        {"overflow summary",
         false,
         {0xFF, 0x8E, 0x01, 0x00, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x01, 0x00},
         {ev(256, 6, 0, 0x12345678, 256)},
         0},
        {"mapped event discarded",
         false,
         {0xFF, 0x80, 0x00, 0x02, 0xB0, 0x01, 0x02},
         {ev(2, 5, 1, 0x0201B00B)},
         0},
        {"mapping processed",
         false,
         {0xFF, 0x83, 0x00, 0x02, 0xB0, 0x01, 0x02, 0xB1, 0x01, 0x02},
         {ev(2, 2, 1, 0x0201B00B), ev(2, 2, 2, 0x0201B10B)},
         0},
        {"invalid command skips to the next",
         false,
         {0xFF, 0x89, 0x90, 0x3C, 0xFF, 0x82, 0x00, 0x01, 0xF8},
         {ev(1, 1, 2, 0x0000F80F)},
         0},
        {"overflow start whose time ends in 0xFF",
         false,
         {0xFF, 0x8F, 0x00, 0xFF, 0xFF, 0x82, 0x00, 0x01, 0xF8},
         {ev(0, 4, 0, 0), ev(1, 1, 2, 0x0000F80F)},
         0},
        {"more outputs than announced",
         true,
         {0xFF, 0x81, 0x00, 0x01, 0x90, 0x3C, 0x64, 0x01, 0x90, 0x3C, 0x64, 0x3C, 0x00},
         {ev(1, 0, 1, NOTE_ON), ev(1, 0, 2, NOTE_ON)},
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh decoder for each row, since slot, time and running status would otherwise carry
        // over from the row before.
        ProbeDecoder d;
        d.setOutputEventCountEnabled(row.counts);
        feed(d, row.stream);
        expectEvents(d, row.want, row.slot);
    }
}

TEST(ProbeDecoder, TimeWrapsForwardAndInputWaitsForItsOutputs)
{
    ProbeDecoder d;
    // Time travels in 15 bits. After 0x7FFF the mark FF 00 01 reads as 1, which is lower, so the
    // decoder adds one round of 0x8000 and arrives at 0x8001 instead of going back.
    feed(d, {0xFF, 0x82, 0x7F, 0xFF, 0xFF, 0x00, 0x01});
    EXPECT_EQ(d.getLastTicks(), 0x8001u);

    ProbeDecoder c;
    c.setOutputEventCountEnabled(true);
    // Two outputs are announced but only one is here. The input and that output already count as
    // decoded events, while the batch is held back until the update is whole.
    feed(c, {0xFF, 0x81, 0x00, 0x10, 0x90, 0x3C, 0x64, 0x02, 0x80, 0x3C, 0x00});
    EXPECT_TRUE(c.getDecodedBatches().empty());
    EXPECT_EQ(c.getDecodedEvents().size(), 2u);
    // The second output meets the count and releases the batch with all three events: one input
    // and two outputs.
    feed(c, {0x90, 0x3C, 0x64});
    ASSERT_EQ(c.getDecodedBatches().size(), 1u);
    EXPECT_EQ(c.getDecodedBatches()[0].size(), 3u);
}

TEST(ProbeDecoder, UnfinishedUnitsWaitForTheirBytes)
{
    // Each cut inside a unit leaves its bytes unconsumed.
    struct Row
    {
        const char* name;
        Bytes stream;
        size_t consumed;
    };
    // What is consumed shows where units end. In "half a time" the two command bytes are taken and
    // the lone time byte waits; a summary is taken whole or not at all. In "half a count" four
    // bytes of header and the one-byte input F8 make 5, and 0x81 waits because its high bit
    // promises another byte.
    const Row rows[] = {
        {"lone escape", {0xFF}, 0},
        {"half a time", {0xFF, 0x81, 0x00}, 2},
        {"half a raw packet", {0xFF, 0x81, 0x00, 0x01, 0xFF, 0x87, 0x09, 0x90}, 4},
        {"half a summary", {0xFF, 0x8E, 0x00, 0x01, 0x00, 0x00, 0x00}, 0},
        {"half a parameter value", {0xFF, 0x84, 0x00, 0x01, 0x00, 0x00}, 4},
        {"half a count", {0xFF, 0x81, 0x00, 0x01, 0xF8, 0x81}, 5},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProbeDecoder d;
        d.setOutputEventCountEnabled(true);
        EXPECT_EQ(feed(d, row.stream), row.consumed);
    }
}

TEST(ProbeDecoder, ResultDoesNotDependOnChunkCuts)
{
    ProbeDecoder whole;
    whole.setOutputEventCountEnabled(true);
    feed(whole, GOLDEN);
    const auto want = batches(whole);
    // The fixed seed gives the same cuts on each run, so a failing round can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        ProbeDecoder d;
        d.setOutputEventCountEnabled(true);
        Bytes buffer;
        size_t at = 0;
        while (at < GOLDEN.size()) {
            // Pieces of 1 to 9 bytes, with the last one shortened to what is left of the stream.
            const size_t n = std::min(GOLDEN.size() - at, size_t(1 + rng() % 9));
            buffer.insert(buffer.end(), GOLDEN.begin() + long(at), GOLDEN.begin() + long(at + n));
            at += n;
            // Only the consumed front is erased. An unfinished unit stays in the buffer and is
            // joined by the next piece.
            buffer.erase(buffer.begin(), buffer.begin() + long(feed(d, buffer)));
        }
        // The stream ends on a whole unit, so nothing may be left waiting.
        EXPECT_TRUE(buffer.empty());
        const auto got = batches(d);
        ASSERT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size(); ++i)
            EXPECT_TRUE(same(got[i].e, want[i].e) && got[i].slot == want[i].slot) << i;
    }
}

TEST(ProbeDecoder, ConsumingJoinsAndTruncatingCuts)
{
    // Counts are off unless switched on, which suits this stream: it has no count bytes.
    ProbeDecoder d;
    // Slot 0, slot 1, slot 0: three batches of one output each.
    feed(d, {0xFF, 0x82, 0x00, 0x01, 0xF8, 0xFF, 0x88, 0x01, 0xFF, 0x82, 0x00,
             0x02, 0xF8, 0xFF, 0x88, 0x00, 0xFF, 0x82, 0x00, 0x03, 0xF8, 0xF8});
    ASSERT_EQ(d.getDecodedBatches().size(), 3u);
    // Two events are exactly the first two batches, so the third one, at time 3 with its two
    // outputs, moves to the front.
    d.consumeEvents(2); // the slot 1 batch goes too
    auto b = d.getDecodedBatches();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].size(), 2u);
    EXPECT_EQ(b[0].begin->ticks, 3u);
    d.truncateDecodedEvents(1);
    EXPECT_EQ(d.getDecodedBatches()[0].size(), 1u);
    // This call counts batches, not events, and takes the events of the batch along with it.
    d.consumeDecodedBatches(1);
    EXPECT_TRUE(d.getDecodedEvents().empty());
    EXPECT_TRUE(d.getDecodedBatches().empty());
}

TEST(ProbeDecoder, VariableLengthQuantities)
{
    struct Row
    {
        const char* name;
        Bytes bytes;
        bool ok;
        uint32_t value;
        size_t length;
    };
    // Each byte gives seven bits, highest group first, and a set high bit means more follow: 81 00
    // is 1 * 128 + 0. Five bytes could hold 35 bits, so 8F supplies just the top four bits of
    // 0xFFFFFFFF. A fifth byte that still continues is refused, even when a sixth would end it.
    const Row rows[] = {
        {"one byte", {0x05}, true, 5, 1},
        {"two bytes", {0x81, 0x00}, true, 128, 2},
        {"five bytes", {0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, true, 0xFFFFFFFF, 5},
        {"ends first", {0x81}, false, 0, 0},
        {"fifth continues", {0x81, 0x81, 0x81, 0x81, 0x81, 0x01}, false, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        uint32_t v = 0;
        size_t n = 0;
        EXPECT_EQ(
            ProbeDecoder::tryReadVlq(row.bytes.data(), row.bytes.data() + row.bytes.size(), v, n),
            row.ok);
        // For a refused quantity the value and length are not checked; the zeros in those rows
        // only fill the fields.
        if (row.ok) {
            EXPECT_EQ(v, row.value);
            EXPECT_EQ(n, row.length);
        }
    }
}
