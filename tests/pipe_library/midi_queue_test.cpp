// Port queues (MidiQueue, MidiWriter, MidiReader, MidiBatchReader) and the
// engine's MidiEventQueue.

#include "pipe_library/midi_queue.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

struct Port
{
    // The length counts ring entries, of which one stays free, so the default of 64 holds 63.
    explicit Port(unsigned length = 64)
        : data(length, 0), queue(data.data(), length), writer(queue), reader(queue)
    {}
    // Members are initialised in this order: the queue takes a pointer into data, and writer and
    // reader take the queue. Reordering them would hand out objects that do not exist yet.
    std::vector<MidiQueueEntry_t> data;
    MidiQueue queue;
    MidiWriter writer;
    MidiReader reader;

    // Drains the queue and returns each packet as an integer with the header in the lowest byte,
    // ready to compare with packet().
    std::vector<unsigned int> readAll()
    {
        std::vector<unsigned int> out;
        midi_event_t e;
        while (reader.read(e))
            out.push_back(e.toUint());
        return out;
    }
};

unsigned int packet(unsigned char port, unsigned char cin, unsigned char b1, unsigned char b2 = 0,
                    unsigned char b3 = 0)
{
    return midi_make_event(port, cin, b1, b2, b3).toUint();
}

} // namespace

// One slot is kept free so that a full ring can be told from an empty one. Pushing to the front is
// bound by the same limit.
TEST(MidiQueue, RingOfFourHoldsThree)
{
    std::vector<MidiQueueEntry_t> data(4, 0);
    MidiQueue q(data.data(), 4);
    const unsigned char b[1] = {0xF8};
    EXPECT_TRUE(q.pushBack(0, 0, b, 1));
    EXPECT_TRUE(q.pushBack(0, 0, b, 1));
    EXPECT_TRUE(q.pushBack(0, 0, b, 1));
    EXPECT_FALSE(q.pushBack(0, 0, b, 1));
    EXPECT_FALSE(q.pushFront(0, 0, b, 1));
    EXPECT_FALSE(q.pushBack(0, 0, b, 0)); // 1-3 bytes only
    EXPECT_FALSE(q.pushBack(0, 0, b, 4));
}

// Two pushes to the front come out as A0, B0, not reversed as in a plain deque: the second is
// placed behind the first but still ahead of the normal entry 10.
TEST(MidiQueue, FrontEntriesComeFirstInTheirOrder)
{
    std::vector<MidiQueueEntry_t> data(8, 0);
    MidiQueue q(data.data(), 8);
    const unsigned char n[1] = {0x10}, a[1] = {0xA0}, b[1] = {0xB0};
    q.pushBack(1, 0, n, 1);
    q.pushFront(2, 0, a, 1);
    q.pushFront(3, 0, b, 1);
    std::vector<unsigned> order;
    // front() returns null on an empty queue, which ends the loop.
    while (MidiQueueEntry_t* e = q.front()) {
        order.push_back(midiQueueEntryByte(*e, 0));
        EXPECT_TRUE(q.popFront());
    }
    EXPECT_EQ(order, (std::vector<unsigned>{0xA0, 0xB0, 0x10}));
    EXPECT_FALSE(q.popFront());
    EXPECT_TRUE(q.isEmpty());
}

TEST(MidiQueue, EntryPacking)
{
    std::vector<MidiQueueEntry_t> data(4, 0);
    MidiQueue q(data.data(), 4);
    const unsigned char bytes[3] = {0x93, 0xBC, 0x7F};
    q.pushBack(9, 12, bytes, 3);
    const MidiQueueEntry_t e = *q.front();
    // Two bits of count, eight for the first byte, seven each for the second and third, then four
    // each for port and source fill 32 bits. Only the first byte keeps its top bit, so 0xBC is
    // stored as 0x3C.
    EXPECT_EQ(e, 3u | 0x93u << 2 | 0x3Cu << 10 | 0x7Fu << 17 | 9u << 24 | 12u << 28);
    EXPECT_EQ(midiQueueEntryPort(e), 9);
    EXPECT_EQ(midiQueueEntrySource(e), 12);
}

// Source 2 sends a note to the port on which source 1 sends a SysEx. Written before the SysEx, the
// note stays in front; written after its start, it has to wait for the F7, because a status byte
// in between would cut the SysEx short.
TEST(MidiWriterReader, InterleavedSysexOfTwoSourcesIsSerialised)
{
    struct Case
    {
        const char* name;
        bool noteFirst;
        std::vector<unsigned int> expected;
    } cases[] = {
        {"note before the SysEx",
         true,
         {packet(3, 9, 0x90, 60, 100), packet(3, 4, 0xF0, 1, 2), packet(3, 6, 3, 0xF7)}},
        {"note after the SysEx start",
         false,
         {packet(3, 4, 0xF0, 1, 2), packet(3, 6, 3, 0xF7), packet(3, 9, 0x90, 60, 100)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Port port;
        const midi_event_t note = midi_make_event(3, 9, 0x90, 60, 100);
        if (c.noteFirst)
            port.writer.write(2, note);
        port.writer.write(1, midi_make_event(3, 4, 0xF0, 1, 2));
        if (!c.noteFirst)
            port.writer.write(2, note);
        port.writer.write(1, midi_make_event(3, 6, 3, 0xF7));
        EXPECT_EQ(port.readAll(), c.expected);
    }
}

// The clock is written second but read first, and it neither ends the open SysEx nor waits for it.
TEST(MidiWriterReader, RealTimeGoesAheadAndPassesAnOpenSysex)
{
    Port port;
    port.writer.write(1, midi_make_event(0, 4, 0xF0, 1, 2));
    port.writer.write(2, midi_make_event(0, 15, 0xF8));
    port.writer.write(1, midi_make_event(0, 5, 0xF7));
    EXPECT_EQ(port.readAll(),
              (std::vector<unsigned int>{packet(0, 15, 0xF8), packet(0, 4, 0xF0, 1, 2),
                                         packet(0, 5, 0xF7)}));
}

// The note and three SysEx packets fill the four places. The next packet finds no room, so the
// SysEx is taken back to its start and a lone F7 remains of it. The packet after that is dropped
// even though there is space again, since a continuation without its beginning would be useless.
TEST(MidiWriterReader, FullQueueTruncatesTheSysexAndDropsTheRestOfIt)
{
    Port port(5); // room for 4
    port.writer.write(1, midi_make_event(2, 9, 0x90, 1, 1));
    port.writer.write(3, midi_make_event(2, 4, 0xF0, 1, 2));
    port.writer.write(3, midi_make_event(2, 4, 3, 4, 5));
    port.writer.write(3, midi_make_event(2, 4, 6, 7, 8));
    port.writer.write(3, midi_make_event(2, 4, 9, 10, 11));  // no room: back to the 0xF0
    port.writer.write(3, midi_make_event(2, 4, 12, 13, 14)); // dropped
    EXPECT_EQ(port.readAll(),
              (std::vector<unsigned int>{packet(2, 9, 0x90, 1, 1), packet(2, 5, 0xF7)}));
    port.writer.write(3, midi_make_event(2, 9, 0x90, 2, 2)); // another kind ends the dropping
    port.writer.write(3, midi_make_event(2, 4, 0xF0, 5, 6));
    port.writer.write(3, midi_make_event(2, 5, 0xF7));
    // Dropping is over by now, so the new SysEx from the same source passes whole.
    EXPECT_EQ(port.readAll(),
              (std::vector<unsigned int>{packet(2, 9, 0x90, 2, 2), packet(2, 4, 0xF0, 5, 6),
                                         packet(2, 5, 0xF7)}));
}

TEST(MidiWriterReader, EntryCompletingSeveralPacketsLosesNone)
{
    Port port;
    port.writer.write(1, midi_make_event(0, 4, 0xF0, 1, 2));
    // The start of the SysEx has already been read, so it can no longer be taken back when the
    // writer is reset.
    ASSERT_EQ(port.readAll().size(), 1u);
    // A reset with the SysEx open closes it with F0 77; the next status then
    // flushes those two bytes, and its own message follows.
    port.writer.reset();
    port.reader.reset();
    port.writer.write(1, midi_make_event(0, 9, 0x90, 60, 100));
    // The status 90 releases F0 and 77 as two packets, and its message makes the third. read()
    // hands out one packet per call, so the reader has to keep the others for the next calls.
    EXPECT_EQ(port.readAll(), (std::vector<unsigned int>{packet(0, 15, 0xF0), packet(0, 15, 0x77),
                                                         packet(0, 9, 0x90, 60, 100)}));
}

TEST(MidiBatchReader, PerPortReadsAndConsumes)
{
    Port port;
    MidiBatchReader batch(port.reader);
    port.writer.write(0, midi_make_event(1, 9, 0x90, 1, 1));
    port.writer.write(0, midi_make_event(2, 9, 0x90, 2, 2));
    port.writer.write(0, midi_make_event(1, 15, 0xF8));
    port.writer.write(0, midi_make_event(1, 9, 0x90, 3, 3));
    port.writer.write(0, midi_make_event(2, 9, 0x90, 4, 4));
    batch.update();
    ASSERT_EQ(batch.getCount(), 5u);
    midi_event_t out[8];
    // With true as the last argument only the real-time event of port 1 is returned. Getting
    // events does not remove them: the next call, with false, still counts the clock as its first.
    ASSERT_EQ(batch.getEvents(out, 8, 1, true), 1u);
    EXPECT_EQ(out[0].toUint(), packet(1, 15, 0xF8));
    ASSERT_EQ(batch.getEvents(out, 2, 1, false), 2u);
    EXPECT_EQ(out[1].toUint(), packet(1, 9, 0x90, 1, 1)); // the clock was pushed ahead
    // Removes the clock and the first note of port 1. After the update three of the five events
    // are left, and those of port 2 keep their order.
    batch.consume(1, 2, false);
    batch.update();
    ASSERT_EQ(batch.getCount(), 3u);
    ASSERT_EQ(batch.getEvents(out, 8, 2, false), 2u);
    EXPECT_EQ(out[0].toUint(), packet(2, 9, 0x90, 2, 2));
    EXPECT_EQ(out[1].toUint(), packet(2, 9, 0x90, 4, 4));
    ASSERT_EQ(batch.getEvents(out, 8, 1, false), 1u);
    EXPECT_EQ(out[0].toUint(), packet(1, 9, 0x90, 3, 3));
}

TEST(MidiEventQueue, WorkAndResultEnds)
{
    std::vector<midi_event_t> array(4);
    MidiEventQueue q(array.data(), 4);
    const midi_event_t a = midi_make_event(0, 9, 0x90, 1, 1), b = midi_make_event(0, 9, 0x90, 2, 2),
                       c = midi_make_event(0, 9, 0x90, 3, 3);
    // Results are added at one end and work at the other, so the ring now reads c, a, b from the
    // work end, and getAt counts from there.
    EXPECT_TRUE(q.writeResult(a));
    EXPECT_TRUE(q.writeResult(b));
    EXPECT_TRUE(q.writeWork(c));
    EXPECT_FALSE(q.writeResult(a)); // one slot stays free
    midi_event_t e;
    EXPECT_TRUE(q.getAt(0, e));
    EXPECT_EQ(e, c);
    q.invalidateAt(1);
    // Looks at the last two results, a and b, and closes the gap left by a. What remains is c, b,
    // and readResult then takes the newest, b.
    q.fixInvalidatedResults(2); // a's slot vanishes
    EXPECT_EQ(q.getAvailableEventCount(), 2u);
    EXPECT_TRUE(q.readResult(e));
    EXPECT_EQ(e, b);
    q.writeResult(a);
    // Moves the newest result, a, in front of c, so that it is the next work to be read.
    q.moveResultToWork(1);
    EXPECT_TRUE(q.readWork(e));
    EXPECT_EQ(e, a);
    EXPECT_TRUE(q.readWork(e));
    EXPECT_EQ(e, c);
    EXPECT_FALSE(q.readWork(e));
    const midi_event_t *first, *second;
    unsigned long n1, n2;
    // The range comes back in two pieces because it may wrap around the end of the array. Asking
    // for 0 events succeeds even on an empty queue, with a null first piece; asking for 1 fails.
    EXPECT_TRUE(q.peekResult(first, n1, second, n2, 0));
    EXPECT_EQ(first, nullptr);
    EXPECT_FALSE(q.peekResult(first, n1, second, n2, 1));
}

// A step's lone result stays in the sink; a second one moves it to the ring
// ahead of itself, and what the ring cannot take counts as overflow.
TEST(MidiResultSink, HeldFirstResultSpillsInOrder)
{
    std::vector<midi_event_t> array(3); // room for 2
    MidiEventQueue q(array.data(), 3);
    MidiResultSink sink;
    sink.queue = &q;
    const midi_event_t a = midi_make_event(0, 9, 0x90, 1, 1), b = midi_make_event(0, 9, 0x90, 2, 2),
                       c = midi_make_event(0, 9, 0x90, 3, 3);

    sink.holdFirst = true;
    sink.write(midi_event_t()); // invalid: ignored, nothing held
    sink.write(a);
    // A single result leaves the ring untouched and the flag set, so it can be picked up from held
    // directly.
    EXPECT_TRUE(sink.holdFirst);
    EXPECT_EQ(sink.results, 1);
    EXPECT_EQ(sink.held, a);
    EXPECT_TRUE(q.isEmpty());

    // Writing b first moves a to the ring and then adds b, which fills both places. c no longer
    // fits: it raises overflows to 1 and is not counted in results, which stays at 2.
    sink.write(b);
    sink.write(c);
    EXPECT_FALSE(sink.holdFirst);
    EXPECT_EQ(sink.results, 2);
    EXPECT_EQ(sink.overflows, 1);
    midi_event_t e;
    ASSERT_TRUE(q.readWork(e));
    EXPECT_EQ(e, a);
    ASSERT_TRUE(q.readWork(e));
    EXPECT_EQ(e, b);
    EXPECT_TRUE(q.isEmpty());
}
