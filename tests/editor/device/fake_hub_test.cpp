// The fake hub checked against hand-written bytes, so that it cannot share a
// fault of the product's codec.
#include "device/transport/serial_frame.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "pipe_library/midi_pipeline.h"

#include <gtest/gtest.h>

using Bytes = std::vector<uint8_t>;
using Fault = FakeHub::Fault;

namespace {

// Talks to the fake hub in raw messages over a fake port, without the product's codec. A test
// calls connect() first, then passes requests to ask(), each numbered by next(). Expected replies
// often spell the sequence id out as a number, so adding or removing a request shifts the ids in
// all later ones of that test.
class FakeHubWire : public ::testing::Test
{
protected:
    // The clock must stay declared above api, since members are built in declaration order and
    // api's constructor is given the clock.
    FakeHubWire() : api(clock)
    {
        hub.setName("Desk");
        port = hub.attach(api);
        api.open(port);
    }
    // Sends one raw message and answers the raw reply (empty when none came).
    Bytes ask(const Bytes& request)
    {
        // Nothing waits between sending and receiving, so a reply held back on the clock reads as
        // empty here and has to be fetched later with take().
        api.send(port, request.data(), request.size());
        return take();
    }
    // An empty result can mean either no reply or a failed receive; lastRecv keeps the port's own
    // return value, so that a test can tell -1 from 0.
    Bytes take()
    {
        uint8_t buf[1100];
        const int n = api.recv(port, buf, sizeof buf);
        lastRecv = n;
        return n > 0 ? Bytes(buf, buf + n) : Bytes();
    }
    // Connects and leaves the hub expecting sequence id 1.
    void connect()
    {
        // The last 0 is the hub's current id, so this holds only for a hub that has taken no
        // numbered request since it started or rebooted. A failed ASSERT leaves this helper but
        // not the calling test.
        ASSERT_EQ(ask({0x01, 1}), (Bytes{0x81, 1, 0}));
        seq = 0;
    }
    // Ids run from 1 to 255 and then go back to 1; 0 is skipped. The new id also stays in seq for
    // building the expected reply.
    uint8_t next() { return seq = uint8_t(seq == 255 ? 1 : seq + 1); }

    FakeClock clock;
    FakeCommAPI api;
    FakeHub hub;
    _Handle* port;
    uint8_t seq = 0;
    int lastRecv = 0;
};

} // namespace

TEST(FakeWire, FramesMatchHandWrittenBytesAndTheProduct)
{
    // 81 01 00: s1 = 130, s2 = 134, c0 = 255 - 9 = 0xF6, c1 = 255 - 121 = 0x86.
    const Bytes expected = {0x00, 0x03, 0x81, 0x01, 0x00, 0xF6, 0x86};
    // The second sum adds up the running first sums: 129 + 130 + 130 = 389, which is 134 modulo
    // 255. Likewise 130 + 134 gives 9, and 130 + 0xF6 gives 121.
    EXPECT_EQ(fakewire::frame({0x81, 0x01, 0x00}), expected);
    Bytes product;
    const uint8_t m[] = {0x81, 0x01, 0x00};
    appendSerialFrame(product, m, 3);
    EXPECT_EQ(product, expected);
    // With both sums at 0, each check byte is 255 - 0.
    EXPECT_EQ(fakewire::frame({}), (Bytes{0, 0, 0xFF, 0xFF}));

    fakewire::Deframer d;
    Bytes stream = expected;
    // A lone zero may be the first length byte of another frame, so the deframer has to hold it
    // back and not report a second payload.
    stream.push_back(0);
    d.feed(stream.data(), stream.size());
    Bytes payload;
    bool good = false;
    ASSERT_TRUE(d.next(payload, good));
    EXPECT_TRUE(good);
    EXPECT_EQ(payload, (Bytes{0x81, 1, 0}));
    EXPECT_FALSE(d.next(payload, good));

    uint8_t record[12], wire[12];
    for (int i = 0; i < 12; ++i)
        record[i] = uint8_t(i);
    // Each byte holds its own index, so the result shows where it came from: 10 and 11 lead, then
    // 0-3, 4-7 and 8-9, each group reversed.
    fakewire::pipeRecordToWire(record, wire);
    EXPECT_EQ(Bytes(wire, wire + 12), (Bytes{0x0A, 0x0B, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8}));
    // One byte for each part: 1 << 16 | 17 << 8 | 3, and 17 is 0x11.
    EXPECT_EQ(fakewire::version(1, 17, 3), 0x00010311u);
}

TEST_F(FakeHubWire, ConnectValuesAndSerial)
{
    connect();
    // A read sends its code, the sequence id and a two-byte value id. The reply sets the top bit
    // of the code, repeats both ids and adds the value in four bytes, high byte first.
    EXPECT_EQ(ask({0x03, next(), 0x00, 0x0D}), (Bytes{0x83, 1, 0x00, 0x0D, 0, 0, 0, 2}));
    EXPECT_EQ(ask({0x03, next(), 0x00, 0x01}),
              (Bytes{0x83, 2, 0x00, 0x01, 0x00, 0x01, 0x00, 0x11})); // 1.17.0
    EXPECT_EQ(ask({0x03, next(), 0x00, 0x03}), (Bytes{0x83, 3, 0, 3, 0, 0, 0, 1}));
    // The ten characters of the serial number come padded with zeros to a length of 12, while the
    // name below has its bare length of 4.
    EXPECT_EQ(ask({0x0B, next(), 0x00, 0x02}),
              (Bytes{0x8B, 4, 0, 2, 12, 'T', 'V', '-', '0', '0', '0', '0', '0', '0', '1', 0, 0}));
    EXPECT_EQ(ask({0x0B, next(), 0x00, 0x33}), (Bytes{0x8B, 5, 0, 0x33, 4, 'D', 'e', 's', 'k'}));
    // Connecting takes its own id, 77, without a mismatch and does not restart the count: five
    // requests have been served, so the answer is 5.
    EXPECT_EQ(ask({0x01, 77}), (Bytes{0x81, 77, 5})) << "connect answers the current id";
    EXPECT_TRUE(hub.connected());
}

TEST_F(FakeHubWire, SequenceMismatchAndRefusedRequests)
{
    connect();
    EXPECT_EQ(ask({0x03, 9, 0, 1}), (Bytes{0x80, 1, 1, 0})) << "expected id 1";
    // The mismatched request has still used up id 1, and the hub goes on serving from id 2
    // although it no longer counts as connected.
    EXPECT_FALSE(hub.connected());
    EXPECT_EQ(ask({0x03, 2, 0, 4}), (Bytes{0x80, 2, 3, 0})) << "value 4 is not served";
    EXPECT_EQ(ask({0x03, 3, 0}), (Bytes{0x80, 3, 3, 0})) << "a request of the wrong length fails";
    // A refusal carries the request's id and its code, here 4 for a write. The refused request
    // uses up its id like a served one.
    EXPECT_EQ(ask({0x04, 4, 0, 22, 0, 0, 0, 4}), (Bytes{0x80, 4, 4, 0})) << "button mode above 3";
    EXPECT_EQ(ask({0x04, 5, 0, 22, 0, 0, 0, 3}), (Bytes{0x82, 5}));
    EXPECT_EQ(hub.value(22), 3u);
    // An empty message must not use up an id either: the request after the resync still goes out
    // with 6.
    api.send(port, nullptr, 0);
    const Bytes zeros(1024, 0);
    api.resync(port); // 256 empty frames reach the hub and are ignored
    EXPECT_EQ(ask({0x03, 6, 0, 22}), (Bytes{0x83, 6, 0, 22, 0, 0, 0, 3}));
}

TEST_F(FakeHubWire, PipesMappingsAndTablesTravelInWireOrder)
{
    connect();
    for (int i = 0; i < 12; ++i)
        hub.live().pipes[5][size_t(i)] = uint8_t(i);
    EXPECT_EQ(ask({0x05, next(), 5}),
              (Bytes{0x85, 1, 5, 0x0A, 0x0B, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8}));
    // The same byte order in the other direction: 0x21 and 0 lead on the wire but land in record
    // bytes 10 and 11, while D3 D2 D1 D0 become bytes 3 down to 0.
    EXPECT_EQ(
        ask({0x06, next(), 6, 0x21, 0, 0xD3, 0xD2, 0xD1, 0xD0, 0xD7, 0xD6, 0xD5, 0xD4, 0xD9, 0xD8}),
        (Bytes{0x82, 2}));
    EXPECT_EQ(hub.live().pipes[6], (std::array<uint8_t, 12>{0xD0, 0xD1, 0xD2, 0xD3, 0xD4, 0xD5,
                                                            0xD6, 0xD7, 0xD8, 0xD9, 0x21, 0}));
    hub.live().pipes[6][10] = 0x01; // an Input: only event sources have a sort order
    // The sort order lands in record byte 1, replacing the 0xD1 written above.
    EXPECT_EQ(ask({0x09, next(), 6, 4}), (Bytes{0x82, 3}));
    EXPECT_EQ(hub.live().pipes[6][1], 4);
    // Sets the head of chain 2 to slot 6, which the next request reads back. Chain 17 is refused.
    EXPECT_EQ(ask({0x08, next(), 2, 6}), (Bytes{0x82, 4}));
    EXPECT_EQ(ask({0x07, next(), 2}), (Bytes{0x87, 5, 2, 6}));
    EXPECT_EQ(ask({0x07, next(), 17}), (Bytes{0x80, 6, 7, 0}));

    EXPECT_EQ(ask({0x14, next(), 0, 3, 0x00, 0x05, 0x11, 0x60, 0x7F, 0x00, 0x07, 0x21}),
              (Bytes{0x82, 7}));
    EXPECT_EQ(ask({0x13, next(), 0, 3}),
              (Bytes{0x93, 8, 0, 3, 0x00, 0x05, 0x11, 0x60, 0x7F, 0x00, 0x07, 0x21}));
    EXPECT_EQ(ask({0x16, next(), 60, 0, 3}), (Bytes{0x82, 9}));
    EXPECT_EQ(ask({0x15, next(), 60}), (Bytes{0x95, 10, 60, 0, 3}));
    // Slots 5 and 6 were filled above, which with slot 0 makes 3.
    EXPECT_EQ(ask({0x03, next(), 0, 9}), (Bytes{0x83, 11, 0, 9, 0, 0, 0, 3}))
        << "pipes in use, slot 0 with them";
    EXPECT_EQ(ask({0x03, next(), 0, 30}), (Bytes{0x83, 12, 0, 30, 0, 0, 0, 1}))
        << "mappings in use";
    // Argument 0 clears the pipes, as the zeroed slot 6 shows; argument 1, used in a later test,
    // clears the mappings.
    EXPECT_EQ(ask({0x0A, next(), 0}), (Bytes{0x82, 13}));
    EXPECT_EQ(ask({0x05, next(), 6}), (Bytes{0x85, 14, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(FakeHubWire, PresetsContextAndStorage)
{
    connect();
    hub.live().pipes[1][10] = 1; // an Input pipe
    // This kind of read carries a four-byte argument after the value id, here the preset number.
    // Value 43 goes from 0 to 1 for preset 3 once that preset has been stored.
    EXPECT_EQ(ask({0x1D, next(), 0, 43, 0, 0, 0, 3}), (Bytes{0x83, 1, 0, 43, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x0D, next(), 0, 0, 0, 0, 0, 3}), (Bytes{0x82, 2})) << "store live as preset 3";
    EXPECT_EQ(ask({0x1D, next(), 0, 43, 0, 0, 0, 3}), (Bytes{0x83, 3, 0, 43, 0, 0, 0, 1}));
    // Eight presets are numbered 0 to 7, which is why storing to 8 fails below.
    EXPECT_EQ(ask({0x03, next(), 0, 48}), (Bytes{0x83, 4, 0, 48, 0, 0, 0, 8}));
    EXPECT_EQ(ask({0x03, next(), 0, 47}), (Bytes{0x83, 5, 0, 47, 0, 0, 0, 3}));
    EXPECT_EQ(ask({0x0D, next(), 0, 0, 0, 0, 0, 8}), (Bytes{0x80, 6, 13, 0})) << "no slot 8";

    // The name exists in preset 3 alone. Value 44 chooses the state that the block reads look at,
    // 3 for that preset and 255 for the live one, so the same read gives first "Syn" and then
    // nothing.
    hub.preset(3).portNames[0x12] = {'S', 'y', 'n'};
    EXPECT_EQ(ask({0x04, next(), 0, 44, 0, 0, 0, 3}), (Bytes{0x82, 7}));
    EXPECT_EQ(ask({0x1A, next(), 0, 52, 0, 0x12}),
              (Bytes{0x9A, 8, 0, 52, 0, 0x12, 3, 'S', 'y', 'n'}));
    EXPECT_EQ(ask({0x04, next(), 0, 44, 0, 0, 0, 255}), (Bytes{0x82, 9}));
    EXPECT_EQ(ask({0x1A, next(), 0, 52, 0, 0x12}), (Bytes{0x9A, 10, 0, 52, 0, 0x12, 0}))
        << "the live state has none";
    EXPECT_EQ(ask({0x04, next(), 0, 44, 0, 0, 0, 9}), (Bytes{0x80, 11, 4, 0}));
    // The same command with 3 in front is a settings save. The count of 1 shows that storing the
    // preset above was not counted as one.
    EXPECT_EQ(ask({0x0D, next(), 0, 3, 0, 0, 0, 0}), (Bytes{0x82, 12}));
    EXPECT_EQ(hub.settingsSaves(), 1);
}

TEST_F(FakeHubWire, CommentsAndDescriptionsInBlocks)
{
    connect();
    // 250 comment bytes in blocks of 100, 100 and 50 at offsets 0, 100, 200.
    Bytes comments(250, 'c');
    for (uint16_t off = 0; off < 250; off += 100) {
        // The last block is the short one: at offset 200, min(100, 250 - 200) gives 50.
        const uint8_t n = uint8_t(std::min<int>(100, 250 - off));
        const uint8_t head[] = {0x1B, next(), 0, 56, uint8_t(off >> 8), uint8_t(off), n};
        Bytes m(std::size(head) + n);
        std::copy(std::begin(head), std::end(head), m.begin());
        std::copy_n(comments.begin() + off, n, m.begin() + std::size(head));
        // The reply is fetched in a statement of its own because next() changes seq, and the order
        // in which a macro's arguments are evaluated is not fixed. With both in one EXPECT_EQ, the
        // expected bytes could hold the old id.
        const Bytes r = ask(m);
        ASSERT_EQ(r, (Bytes{0x82, seq}));
    }
    EXPECT_EQ(hub.live().comments, comments);
    // Comments are read from an area of 1024 bytes, not just the 250 written: 1024 - 1000 = 24.
    // The reply has seven bytes before the data, the last of them the count.
    const Bytes block = ask({0x1A, next(), 0, 56, 0x03, 0xE8}); // offset 1000: 24 bytes remain
    ASSERT_EQ(block.size(), 7u + 24);
    EXPECT_EQ(block[6], 24);
    // More than 100 bytes remain from offset 200, but one reply carries no more than 100.
    EXPECT_EQ(ask({0x1A, next(), 0, 56, 0, 200})[6], 100);

    {
        const Bytes r = ask({0x04, next(), 0, 39, 0, 0, 0, 12});
        EXPECT_EQ(r, (Bytes{0x82, seq}));
    }
    // Value 39 has announced 12 bytes, while two blocks of 8 carry 16. The four 0xFF fillers must
    // not end up in the description.
    ask({0x1B, next(), 0, 40, 0, 0, 8, 'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'});
    ask({0x1B, next(), 0, 40, 0, 8, 8, 'i', 'j', 'k', 'l', 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(hub.live().description,
              (Bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'}));
    {
        const Bytes r = ask({0x03, next(), 0, 39});
        EXPECT_EQ(r, (Bytes{0x83, seq, 0, 39, 0, 0, 0, 12}));
    }
    // Unlike the comments, a description ends at its announced length: 12 - 8 leaves 4 bytes.
    const Bytes tail = ask({0x1A, next(), 0, 40, 0, 8});
    EXPECT_EQ(tail, (Bytes{0x9A, seq, 0, 40, 0, 8, 4, 'i', 'j', 'k', 'l'}))
        << "at most the remaining bytes";
}

TEST_F(FakeHubWire, MicrotuningsInPairs)
{
    connect();
    EXPECT_EQ(ask({0x18, next(), 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0}),
              (Bytes{0x80, 1, 24, 0}))
        << "no slot selected";
    // Selects slot 2 for writing; all ones, sent further down, selects none again.
    ask({0x04, next(), 0, 35, 0, 0, 0, 2});
    // The tuning travels as pairs of 64-bit numbers, and the byte after the id is the pair's
    // index. The first number of pair 0 is the count, so 5 values make 1 + 5 numbers in three
    // pairs: the count with value 0, values 1 and 2, then values 3 and 4.
    Bytes w0 = {0x18, next(), 0};
    fakewire::put64(w0, 5);
    fakewire::put64(w0, 0x8000);
    EXPECT_EQ(ask(w0), (Bytes{0x82, seq}));
    Bytes w1 = {0x18, next(), 1};
    fakewire::put64(w1, 0x10000);
    fakewire::put64(w1, 0x18000);
    ask(w1);
    Bytes w2 = {0x18, next(), 2};
    fakewire::put64(w2, 0x20000);
    fakewire::put64(w2, 0x28000);
    ask(w2);
    ask({0x1B, next(), 0, 36, 0x40, 0x00, 8, 'J', 'u', 's', 't', 0, 0, 0, 0}); // slot 2 << 13
    ask({0x04, next(), 0, 35, 0xFF, 0xFF, 0xFF, 0xFF});
    // The count itself is not stored among the values, and the zeros that pad the name to 8 bytes
    // are dropped.
    EXPECT_EQ(hub.microtuning(2).values,
              (std::vector<uint64_t>{0x8000, 0x10000, 0x18000, 0x20000, 0x28000}));
    EXPECT_EQ(hub.microtuning(2).description, (Bytes{'J', 'u', 's', 't'}));

    // The expected reply is built first and lends its id to the request, so next() runs once per
    // exchange. Reads name the slot themselves and work with none selected.
    Bytes r0 = {0x99, next(), 2, 0};
    fakewire::put64(r0, 5);
    fakewire::put64(r0, 0x8000);
    EXPECT_EQ(ask({0x19, r0[1], 2, 0}), r0);
    Bytes r2 = {0x99, next(), 2, 2};
    fakewire::put64(r2, 0x20000);
    fakewire::put64(r2, 0x28000);
    EXPECT_EQ(ask({0x19, r2[1], 2, 2}), r2);
    {
        const Bytes r = ask({0x1A, next(), 0, 36, 0x40, 0x00});
        EXPECT_EQ(r, (Bytes{0x9A, seq, 0, 36, 0x40, 0, 8, 'J', 'u', 's', 't', 0, 0, 0, 0}));
    }
}

TEST_F(FakeHubWire, FaultKnobs)
{
    connect();
    // A fault lists its kind, the request code it waits for (-1 for any), how many times it
    // strikes, a delay and how many requests to let through first. With only the first two given
    // it strikes once.
    hub.addFault({Fault::Drop, 3});
    // The request is lost to the caller but still numbered: the refusal that follows has id 2.
    EXPECT_TRUE(ask({0x03, next(), 0, 13}).empty());
    hub.addFault({Fault::Error, 3});
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x80, 2, 3, 0}));
    hub.addFault({Fault::CorruptCheck, 3});
    // A damaged frame looks as empty as a dropped one; what sets it apart is the -1 from the port.
    EXPECT_TRUE(ask({0x03, next(), 0, 13}).empty());
    EXPECT_EQ(lastRecv, -1);
    hub.addFault({Fault::Stale, 3});
    // This request has id 4, but the reply carries the id before it.
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 3, 0, 13, 0, 0, 0, 2}));
    hub.addFault({Fault::WrongId, 3});
    // Asked for value 13, the hub answers with the right sequence id but names value 14.
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 5, 0, 14, 0, 0, 0, 2}));
    hub.addFault({Fault::Oversize, 11});
    const Bytes big = ask({0x0B, next(), 0, 51});
    // Five bytes precede the data, and the fifth, the count, says 251.
    ASSERT_EQ(big.size(), 5u + 251);
    EXPECT_EQ(big[4], 251);
    hub.addFault({Fault::WrongOffset, 26});
    // Offset 1 was asked for and the reply says 2.
    EXPECT_EQ(ask({0x1A, next(), 0, 52, 0, 1}), (Bytes{0x9A, 7, 0, 52, 0, 2, 0}));
    hub.addFault({Fault::Delay, 3, 1, 500});
    // Nothing arrives until the fake clock passes 500, so the test advances it and then calls
    // take() without sending anything.
    EXPECT_TRUE(ask({0x03, next(), 0, 13}).empty());
    clock.advance(600);
    EXPECT_EQ(take(), (Bytes{0x83, 8, 0, 13, 0, 0, 0, 2})) << "the late reply";
    hub.addFault({Fault::Drop, -1, 2, 0, 1}); // let one through, then drop two
    EXPECT_FALSE(ask({0x03, next(), 0, 13}).empty());
    EXPECT_TRUE(ask({0x03, next(), 0, 13}).empty());
    EXPECT_TRUE(ask({0x03, next(), 0, 13}).empty());
    EXPECT_FALSE(ask({0x03, next(), 0, 13}).empty());
    // Stays in force for this one value id; a write to value 21 still goes through.
    hub.refuseValue(58);
    EXPECT_EQ(ask({0x04, next(), 0, 58, 0, 0, 0, 1}), (Bytes{0x80, 13, 4, 0}))
        << "a refused value id";
    EXPECT_EQ(ask({0x04, next(), 0, 21, 0, 0, 0, 1}), (Bytes{0x82, 14}));
    // The request gets no reply and the port itself goes away, so later sends fail with -1 instead
    // of timing out.
    hub.addFault({Fault::Vanish, 5});
    EXPECT_TRUE(ask({0x05, next(), 1}).empty());
    EXPECT_FALSE(api.isAvailable(port));
    EXPECT_EQ(api.send(port, "\x03\x01", 2), -1);
}

TEST_F(FakeHubWire, RebootIntoBootloaderAndBack)
{
    connect();
    EXPECT_EQ(ask({0x12, next(), 0}), (Bytes{0x82, 1})) << "acknowledged before the reset";
    EXPECT_TRUE(hub.rebootPending());
    EXPECT_EQ(hub.reboots(), 0);
    // The reboot happens in refresh(), not when the request is answered; until then it is only
    // pending.
    api.refresh();
    EXPECT_EQ(hub.reboots(), 1);
    EXPECT_EQ(hub.handle(), port) << "the same serial keeps its handle";
    EXPECT_FALSE(api.isOpen(port));
    // The handle is the same but the port came back closed, and the hub counts ids from 0 again.
    // Both open() and connect() are needed before the next request.
    ASSERT_TRUE(api.open(port));
    EXPECT_STREQ(api.getName(port), "TV-0000001");
    connect();
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 1, 0, 13, 0, 0, 0, 1}));
    EXPECT_EQ(ask({0x03, next(), 0, 1}), (Bytes{0x83, 2, 0, 1, 0, 1, 0, 2}))
        << "the bootloader version";
    EXPECT_EQ(ask({0x05, next(), 1}), (Bytes{0x80, 3, 5, 0})) << "no pipes in bootloader mode";
    EXPECT_EQ(ask({0x0E, next(), 0, 0, 8, 0}), (Bytes{0x82, 4}));
    EXPECT_EQ(ask({0x04, next(), 0, 16, 0, 0, 0, 0}), (Bytes{0x82, 5}));
    EXPECT_EQ(ask({0x0C, next(), 0, 17, 4, 1, 2, 3, 4}), (Bytes{0x82, 6}));
    EXPECT_EQ(ask({0x10, next(), 0, 0}), (Bytes{0x82, 7}));
    // Only four bytes were sent, yet the image has 1024, and the byte after them reads 0xFF.
    ASSERT_EQ(hub.firmwareImage().size(), 1024u);
    EXPECT_EQ(Bytes(hub.firmwareImage().begin(), hub.firmwareImage().begin() + 5),
              (Bytes{1, 2, 3, 4, 0xFF}));
    // Argument 2 leads back to the normal mode, where value 13 reads 2 instead of 1.
    // completeReboot() carries the reboot out without a refresh.
    ask({0x12, next(), 2});
    hub.completeReboot();
    api.open(port);
    connect();
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 1, 0, 13, 0, 0, 0, 2}));
}

TEST_F(FakeHubWire, RebootLingersInTheOldModeWhenAsked)
{
    // The last knob keeps the hub in its old mode for 200 on the fake clock after the reboot
    // request.
    hub.setRebootKnobs({0, false, -1, -1, false, 200});
    connect();
    EXPECT_EQ(ask({0x12, next(), 0}), (Bytes{0x82, 1}));
    api.refresh();
    EXPECT_EQ(hub.reboots(), 0) << "still on the list in its old mode";
    // The open port and the id count carry on meanwhile: this is id 2, and the mode is still 2.
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 2, 0, 13, 0, 0, 0, 2}));
    clock.advance(200);
    api.refresh();
    EXPECT_EQ(hub.reboots(), 1);
    ASSERT_TRUE(api.open(port));
    connect();
    EXPECT_EQ(ask({0x03, next(), 0, 13}), (Bytes{0x83, 1, 0, 13, 0, 0, 0, 1}));
}

TEST(FakeHubProfiles, OldFirmwareLacksNewerValues)
{
    FakeCommAPI api;
    // One patch level below 1.11.5, which does serve value 45 in a later test; the two together
    // fix the boundary.
    FakeHub hub("TV-0000002", FakeHub::Profile::firmwareVersion(1, 11, 4));
    _Handle* p = hub.attach(api);
    api.open(p);
    const Bytes connect = {0x01, 1};
    api.send(p, connect.data(), 2);
    uint8_t buf[64];
    ASSERT_EQ(api.recv(p, buf, sizeof buf), 3);
    const Bytes get45 = {0x03, 1, 0, 45};
    api.send(p, get45.data(), 4);
    ASSERT_EQ(api.recv(p, buf, sizeof buf), 4);
    EXPECT_EQ(Bytes(buf, buf + 4), (Bytes{0x80, 1, 3, 0}));
    EXPECT_EQ(FakeHub::Profile::mini().model, 2u);
    EXPECT_EQ(FakeHub::Profile::bootloaderMode().mode, 1u);
}

TEST_F(FakeHubWire, ServesCyclicAndOutOfRangeLinksAsSet)
{
    connect();
    hub.live().pipes[3][10] = 1;
    // The links go straight into the live state and must be served back as they are, without being
    // checked or repaired.
    FakeHub::setPipeLink(hub.live(), 3, 4);
    FakeHub::setPipeLink(hub.live(), 4, 3); // 3 -> 4 -> 3
    hub.live().heads[0] = 200;              // beyond the pipe capacity
    FakeHub::setMappingLink(hub.live(), 1, 0x00FE);
    FakeHub::setMappingLink(hub.live(), 0x00FE, 1);
    // Three bytes come before the record in the reply, so index 4 is wire byte 1, which is record
    // byte 11.
    EXPECT_EQ(ask({0x05, next(), 4})[4], 3) << "wire byte 1 is the next-pipe byte";
    EXPECT_EQ(ask({0x07, next(), 0}), (Bytes{0x87, 2, 0, 200}));
    const Bytes m = ask({0x13, next(), 0, 1});
    ASSERT_EQ(m.size(), 12u);
    EXPECT_EQ(m[4], 0x00);
    EXPECT_EQ(m[5], 0xFE) << "record bytes 7 and 6 lead the wire form";
    // A head may name slot 200, but reading that slot is refused, so code that follows the head
    // meets an error.
    EXPECT_EQ(ask({0x05, next(), 200}), (Bytes{0x80, 4, 5, 0}))
        << "reading past the capacity fails";
}

TEST_F(FakeHubWire, SupportedHardwareAndApiLevelByDefault)
{
    connect();
    EXPECT_EQ(ask({0x03, next(), 0, 0}), (Bytes{0x83, 1, 0, 0, 0x00, 0x01, 0x00, 0x00}))
        << "hardware 1.0";
    EXPECT_EQ(ask({0x03, next(), 0, 45}), (Bytes{0x83, 2, 0, 45, 0, 0, 0, 6}));

    FakeHub old("TV-0000003", FakeHub::Profile::firmwareVersion(1, 11, 5));
    // The second hub on the same port layer keeps its own count, so it starts at id 1 although the
    // fixture's hub has already served two requests.
    _Handle* p = old.attach(api);
    api.open(p);
    const Bytes hello = {0x01, 1}, get45 = {0x03, 1, 0, 45};
    api.send(p, hello.data(), hello.size());
    uint8_t buf[64];
    ASSERT_EQ(api.recv(p, buf, sizeof buf), 3);
    api.send(p, get45.data(), get45.size());
    ASSERT_EQ(api.recv(p, buf, sizeof buf), 8);
    EXPECT_EQ(Bytes(buf, buf + 8), (Bytes{0x83, 1, 0, 45, 0, 0, 0, 6}))
        << "the first firmware with value 45";
}

TEST_F(FakeHubWire, HeaderRecordParametersAndSortOrdersAppliedAsOnTheHub)
{
    connect();
    // Filled with a non-zero pattern, so that the zeros checked below can only come from the
    // write.
    hub.live().pipes[0].fill(0xEE);
    const Bytes header = {0x06, next(), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(ask(header), (Bytes{0x82, 1})) << "the upload's header record";
    EXPECT_EQ(hub.live().pipes[0], (std::array<uint8_t, 12>{}));

    hub.live().pipes[4][10] = 5; // Transpose: parameter 1 is byte 0, signed semitones
    // The value is -3 in 32 bits. Its low byte, 0xFD, goes into record byte 0, which is the sixth
    // byte of the record on the wire.
    EXPECT_EQ(ask({0x17, next(), 4, 1, 0xFF, 0xFF, 0xFF, 0xFD}), (Bytes{0x82, 2}));
    EXPECT_EQ(ask({0x05, next(), 4}),
              (Bytes{0x85, 3, 4, 0x05, 0x00, 0x00, 0x00, 0x00, 0xFD, 0, 0, 0, 0, 0, 0}));

    // Inputs 8, 9, 10, 11 in chain 0 with sort orders 0 to 3: moving 11 to 1 shifts 9 and 10 up.
    for (uint8_t i = 8; i <= 11; ++i) {
        hub.live().pipes[i][10] = 1;
        hub.live().pipes[i][1] = uint8_t(i - 8);
        // Record byte 2 links an Input to the next one in its chain, and 0 ends the chain.
        hub.live().pipes[i][2] = i == 11 ? 0 : uint8_t(i + 1);
    }
    hub.live().heads[0] = 8;
    // Before the move, slots 8, 9, 10 and 11 have orders 0, 1, 2 and 3; after it they have 0, 2, 3
    // and 1.
    EXPECT_EQ(ask({0x09, next(), 11, 1}), (Bytes{0x82, 4}));
    EXPECT_EQ(hub.live().pipes[8][1], 0);
    EXPECT_EQ(hub.live().pipes[11][1], 1);
    EXPECT_EQ(hub.live().pipes[10][1], 3);
    // The link to slot 10 (0x0A) is unchanged: a move renumbers the sort orders and does not
    // relink the chain.
    EXPECT_EQ(ask({0x05, next(), 9}),
              (Bytes{0x85, 5, 9, 0x01, 0x00, 0x00, 0x0A, 0x02, 0x00, 0, 0, 0, 0, 0, 0}))
        << "sort order 2 in record byte 1";
    // The request is acknowledged all the same, but record byte 1 stays 0.
    EXPECT_EQ(ask({0x09, next(), 4, 7}), (Bytes{0x82, 6})) << "a modifier has no sort order";
    EXPECT_EQ(hub.live().pipes[4][1], 0);
}

TEST_F(FakeHubWire, MicrotuningDescriptionGoesToTheSlotSelectedForWriting)
{
    connect();
    EXPECT_EQ(ask({0x1B, next(), 0, 36, 0, 0, 8, 'P', 'y', 0, 0, 0, 0, 0, 0}),
              (Bytes{0x80, 1, 27, 0}))
        << "no slot selected";
    ask({0x04, next(), 0, 35, 0, 0, 0, 3});
    // The offset's slot bits say 0, but the bytes go to slot 3, the one selected. Slot 0 must stay
    // empty.
    EXPECT_EQ(ask({0x1B, next(), 0, 36, 0, 0, 8, 'P', 'y', 't', 'h', 'a', 'g', 'o', 'r'}),
              (Bytes{0x82, 3}));
    EXPECT_EQ(ask({0x1B, next(), 0, 36, 0, 8, 8, 'a', 's', 0, 0, 0, 0, 0, 0}), (Bytes{0x82, 4}));
    ask({0x04, next(), 0, 35, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(hub.microtuning(3).description,
              (Bytes{'P', 'y', 't', 'h', 'a', 'g', 'o', 'r', 'a', 's'}));
    EXPECT_TRUE(hub.microtuning(0).description.empty());
    EXPECT_EQ(ask({0x1A, next(), 0, 36, 0x60, 0x08}),
              (Bytes{0x9A, 6, 0, 36, 0x60, 0x08, 8, 'a', 's', 0, 0, 0, 0, 0, 0}))
        << "reads name the slot in the offset: 3 << 13 | 8";
}

TEST_F(FakeHubWire, ErrorFaultRefusesWithoutCarryingOut)
{
    connect();
    hub.addFault({Fault::Error, 4});
    EXPECT_EQ(ask({0x04, next(), 0, 22, 0, 0, 0, 2}), (Bytes{0x80, 1, 4, 0}));
    EXPECT_EQ(hub.value(22), 0u);
    hub.addFault({Fault::Error, 6});
    EXPECT_EQ(ask({0x06, next(), 3, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
              (Bytes{0x80, 2, 6, 0}));
    EXPECT_EQ(hub.live().pipes[3], (std::array<uint8_t, 12>{}));
    hub.addFault({Fault::Error, 18});
    EXPECT_EQ(ask({0x12, next(), 0}), (Bytes{0x80, 3, 18, 0}));
    EXPECT_FALSE(hub.rebootPending());
    // The same write goes through now that its fault is used up, and with id 4, as the three
    // refused requests took ids 1 to 3.
    EXPECT_EQ(ask({0x04, next(), 0, 22, 0, 0, 0, 2}), (Bytes{0x82, 4}));
    EXPECT_EQ(hub.value(22), 2u);
    hub.addFault({Fault::Error, 1});
    // A refused connect answers with the id the host chose, 9, and not with the running count.
    EXPECT_EQ(ask({0x01, 9}), (Bytes{0x80, 9, 1, 0}));
}

TEST_F(FakeHubWire, WrongIndexFaultNamesTheNextPipeHeadMappingOrTableEntry)
{
    connect();
    // The index in the reply is one higher than the one asked for, while the rest of the message
    // looks sound, so a caller notices only by comparing the index.
    hub.addFault({Fault::WrongIndex, -1, 4});
    EXPECT_EQ(ask({0x05, next(), 5}), (Bytes{0x85, 1, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(ask({0x07, next(), 2}), (Bytes{0x87, 2, 3, 0}));
    // 0x00FF + 1 carries into the high byte and gives 0x0100.
    EXPECT_EQ(ask({0x13, next(), 0x00, 0xFF}),
              (Bytes{0x93, 3, 0x01, 0x00, 0, 0, 0, 0, 0x7F, 0, 0, 0}));
    EXPECT_EQ(ask({0x15, next(), 60}), (Bytes{0x95, 4, 61, 0, 0}));
    EXPECT_EQ(ask({0x15, next(), 60}), (Bytes{0x95, 5, 60, 0, 0})) << "four replies only";
}

// What the hub counts, computes and reads from its own records.
TEST_F(FakeHubWire, CountsComputesAndReadsAsTheHubDoes)
{
    connect();
    EXPECT_EQ(ask({0x03, next(), 0, 9}), (Bytes{0x83, 1, 0, 9, 0, 0, 0, 1}))
        << "slot 0 is always in use";
    // An empty mapping is not all zeros: its fifth wire byte is 0x7F.
    EXPECT_EQ(ask({0x13, next(), 0, 7}), (Bytes{0x93, 2, 0, 7, 0, 0, 0, 0, 0x7F, 0, 0, 0}))
        << "an unused mapping reads as the empty mapping";
    EXPECT_EQ(ask({0x0A, next(), 1}), (Bytes{0x82, 3}));
    EXPECT_EQ(ask({0x13, next(), 0, 7}), (Bytes{0x93, 4, 0, 7, 0, 0, 0, 0, 0x7F, 0, 0, 0}))
        << "and so after clearing";

    // Value 57 follows the pipe record: a Transpose's parameter 1 is its signed byte 0.
    hub.live().pipes[4][10] = 5;
    hub.live().pipes[4][0] = 0xFD;
    // The argument packs the parameter number into its first byte and the pipe slot into its last.
    // Byte 0xFD is sign-extended to 0xFFFFFFFD, that is -3.
    EXPECT_EQ(ask({0x1D, next(), 0, 57, 0x01, 0, 0, 4}),
              (Bytes{0x83, 5, 0, 57, 0xFF, 0xFF, 0xFF, 0xFD}));
    EXPECT_EQ(ask({0x17, next(), 4, 1, 0, 0, 0, 5}), (Bytes{0x82, 6}));
    EXPECT_EQ(ask({0x1D, next(), 0, 57, 0x01, 0, 0, 4}), (Bytes{0x83, 7, 0, 57, 0, 0, 0, 5}));

    // Value 8 is the verification code of the live pipeline.
    EXPECT_EQ(ask({0x03, next(), 0, 8}), (Bytes{0x83, 8, 0, 8, 0, 0, 0, 0}))
        << "no pipeline is a valid one";
    hub.live().heads[0] = 200; // beyond the pipe store
    // The code is a four-byte value after the four header bytes, and the expected number comes
    // from the pipeline class itself, not from a literal.
    const Bytes code = ask({0x03, next(), 0, 8});
    ASSERT_EQ(code.size(), 8u);
    EXPECT_EQ(fakewire::get32(&code[4]), uint32_t(midilib::MidiPipeline::VERIFY_LINK_OUT_OF_RANGE));
    hub.live().heads[0] = 0;

    // Strict mode refuses parameter writes outside an edit session too.
    hub.setStrictSessions(true);
    EXPECT_EQ(ask({0x17, next(), 4, 1, 0, 0, 0, 6}), (Bytes{0x80, 10, 23, 0}));
    EXPECT_EQ(ask({0x04, next(), 0, 12, 0, 0, 0, 1}), (Bytes{0x82, 11}));
    EXPECT_EQ(ask({0x17, next(), 4, 1, 0, 0, 0, 6}), (Bytes{0x82, 12}));

    // An error message from the host is recorded, not answered.
    EXPECT_EQ(ask({0x80, 9, 1, 0}), Bytes());
    EXPECT_EQ(hub.hostErrors(), std::vector<Bytes>({{0x80, 9, 1, 0}}));
}
