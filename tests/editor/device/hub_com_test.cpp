/*
 * Pins down the hub protocol byte by byte by running HubCom as host, as device and as both at
 * once. On the host side a capturing transport keeps the frames that go out, and a listener
 * records what fed-in replies decode to. On the device side requests are fed in, a handler notes
 * its calls and answers through the responder, and the same transport catches the replies. The
 * sequence id is the state that ties it together: a reply must carry the id of the latest request,
 * so many tests reset the codec and ping first to make that id 1.
 */
#include "device/protocol/hub_com.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

using Bytes = std::vector<uint8_t>;

namespace {

// Copies each frame, so it can be inspected after the codec has moved on. A frame is recorded even
// when accept is false, which stands for a transport that refuses to send.
struct CaptureTransport : HubCom::ITransport
{
    std::vector<Bytes> sent;
    // Runs parallel to sent: true for a frame that came through send16, false for send.
    std::vector<bool> wide;
    bool accept = true;
    bool send(const uint8_t* d, uint8_t n) override { return record(d, n, false); }
    bool send16(const uint8_t* d, uint16_t n) override { return record(d, n, true); }
    bool record(const uint8_t* d, size_t n, bool w)
    {
        sent.emplace_back(d, d + n);
        wide.push_back(w);
        return accept;
    }
};

// Notes the name of each callback and keeps the arguments of the latest one. The fields are shared
// between reply kinds, so a test has to read them before it feeds the next reply.
struct RecordingListener : HubCom::IListener
{
    std::vector<std::string> calls;
    uint16_t id = 0, offset = 0;
    uint32_t value = 0;
    uint64_t first = 0, second = 0;
    Bytes data;
    pipe_t pipe{};
    ParamMapping mapping{};
    void onError(uint8_t seq, uint8_t command) override
    {
        // std::to_string widens the bytes to int, so they appear as digits and not as characters.
        calls.push_back("error " + std::to_string(seq) + " " + std::to_string(command));
    }
    void onAck(uint8_t seq) override { calls.push_back("ack " + std::to_string(seq)); }
    void onGetValue(uint8_t, uint16_t i, uint32_t v) override
    {
        calls.push_back("value");
        id = i;
        value = v;
    }
    void onGetPipe(uint8_t, uint8_t i, const pipe_t& p) override
    {
        calls.push_back("pipe");
        id = i;
        pipe = p;
    }
    // A pipeline reply reuses the common fields: the first byte goes to id and the second to
    // value. Parameter table entries do the same.
    void onGetPipeline(uint8_t, uint8_t h, uint8_t f) override
    {
        calls.push_back("pipeline");
        id = h;
        value = f;
    }
    void onGetBytes(uint8_t, uint16_t i, const uint8_t* d, uint8_t n) override
    {
        calls.push_back("bytes");
        id = i;
        data.assign(d, d + n);
    }
    void onGetBytesEx(uint8_t, uint16_t i, uint16_t o, const uint8_t* d, uint8_t n) override
    {
        calls.push_back("bytesEx");
        id = i;
        offset = o;
        data.assign(d, d + n);
    }
    void onGetParamTableEntry(uint8_t, uint8_t n, uint16_t h) override
    {
        calls.push_back("table");
        id = n;
        value = h;
    }
    void onGetParam(uint8_t, uint16_t i, ParamMapping m) override
    {
        calls.push_back("mapping");
        id = i;
        mapping = m;
    }
    void onReadMicroTuning(uint8_t, int8_t a, int8_t b, uint64_t f, uint64_t s) override
    {
        // The signed indices become part of the call name, so a test can see that 0xFE arrived as
        // -2.
        calls.push_back("micro " + std::to_string(a) + " " + std::to_string(b));
        first = f;
        second = s;
    }
};

// Lays raw bytes over a pipe_t in memory order. The list must not be longer than the struct; bytes
// it does not name stay zero, so comparisons are repeatable.
pipe_t recordOf(std::initializer_list<uint8_t> bytes)
{
    pipe_t p;
    std::memset(&p, 0, sizeof p);
    std::copy(bytes.begin(), bytes.end(), reinterpret_cast<uint8_t*>(&p));
    return p;
}

// Puts the value into memory lowest byte first: 0x8877665544332211 gives 0x11 in byte 0. The wire
// carries the same mapping highest byte first, so a missed reversal shows up in the tests.
ParamMapping mappingOf(uint64_t v)
{
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
        b[i] = uint8_t(v >> (8 * i)); // byte 0 is the least significant
    ParamMapping m;
    std::memcpy(&m, b, 8);
    return m;
}

uint64_t valueOf(const ParamMapping& m)
{
    uint8_t b[8];
    std::memcpy(b, &m, 8);
    uint64_t v = 0;
    // Starts at byte 7, the most significant, which undoes mappingOf exactly.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | b[i];
    return v;
}

class HostCodec : public ::testing::Test
{
protected:
    HostCodec()
    {
        // The codec is given pointers to the two helpers; they are declared before it and so
        // outlive it.
        codec.setTransport(&transport);
        codec.setListener(&listener);
    }
    // Takes the message by value because processReceived writes into the buffer it is given.
    uint8_t feed(Bytes m) { return codec.processReceived(m.data(), uint16_t(m.size())); }

    CaptureTransport transport;
    RecordingListener listener;
    HubCom codec;
};

} // namespace

// Every request as it goes on the wire (sequence id 1 after a reset).
TEST_F(HostCodec, RequestWireBytes)
{
    // Each byte equals its own offset, so the frame shows the reordering: bytes 10 and 11 go
    // first, then 3 to 0, 7 to 4, and 9 and 8, which are two 32-bit fields and one 16-bit field
    // sent highest byte first.
    const pipe_t pipe = recordOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
    struct Case
    {
        const char* name;
        // Kept as a closure so that the request is built after the loop has reset the codec.
        std::function<uint8_t()> send;
        Bytes wire;
    };
    // A frame is the command code, the sequence id and the arguments, highest byte first:
    // getValue(0x0133) becomes 03 01 01 33. Negative indices travel as two's complement bytes, so
    // -1 is 0xFF and -3 is 0xFD.
    const Case cases[] = {
        {"establishConnection", [&] { return codec.establishConnection(); }, {0x01, 1}},
        {"ping", [&] { return codec.ping(); }, {0x01, 1}},
        {"getValue", [&] { return codec.getValue(0x0133); }, {0x03, 1, 0x01, 0x33}},
        {"setValue",
         [&] { return codec.setValue(44, 0xA1B2C3D4); },
         {0x04, 1, 0x00, 0x2C, 0xA1, 0xB2, 0xC3, 0xD4}},
        {"getPipe", [&] { return codec.getPipe(7); }, {0x05, 1, 7}},
        {"setPipe",
         [&] { return codec.setPipe(5, pipe); },
         {0x06, 1, 5, 0x0A, 0x0B, 0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x09, 0x08}},
        {"getPipeline", [&] { return codec.getPipeline(16); }, {0x07, 1, 16}},
        {"setPipeline", [&] { return codec.setPipeline(3, 9); }, {0x08, 1, 3, 9}},
        {"setPipeOrder", [&] { return codec.setPipeOrder(4, 2); }, {0x09, 1, 4, 2}},
        {"clearStuff", [&] { return codec.clearStuff(HubCom::CLEAR_MAPPINGS); }, {0x0A, 1, 1}},
        {"getBytes", [&] { return codec.getBytes(51); }, {0x0B, 1, 0, 51}},
        {"setBytes",
         [&] {
             const uint8_t d[] = {0xAA, 0xBB};
             return codec.setBytes(25, d, 2);
         },
         {0x0C, 1, 0, 25, 2, 0xAA, 0xBB}},
        {"storageOp", [&] { return codec.storageOp(1, 3); }, {0x0D, 1, 0, 1, 0, 0, 0, 3}},
        {"startFirmwareUpgrade",
         [&] { return codec.startFirmwareUpgrade(0x00012000); },
         {0x0E, 1, 0, 1, 0x20, 0}},
        {"eraseFirmware", [&] { return codec.eraseFirmware(); }, {0x0F, 1}},
        {"writePage", [&] { return codec.writePage(0x0102); }, {0x10, 1, 1, 2}},
        {"writeSignature", [&] { return codec.writeSignature(256); }, {0x11, 1, 1, 0}},
        {"reboot", [&] { return codec.reboot(2); }, {0x12, 1, 2}},
        {"getParam", [&] { return codec.getParam(0x0203); }, {0x13, 1, 2, 3}},
        {"setParam",
         [&] { return codec.setParam(9, mappingOf(0x8877665544332211ull)); },
         {0x14, 1, 0, 9, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}},
        {"getParamTableEntry", [&] { return codec.getParamTableEntry(127); }, {0x15, 1, 127}},
        {"setParamTableEntry",
         [&] { return codec.setParamTableEntry(64, 0x0305); },
         {0x16, 1, 64, 3, 5}},
        {"setPipeParam",
         [&] { return codec.setPipeParam(12, 3, 0x01020304); },
         {0x17, 1, 12, 3, 1, 2, 3, 4}},
        {"writeMicrotuning",
         [&] { return codec.writeMicrotuning(-1, 5, 0x8000000000000001ull); },
         {0x18, 1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5, 0x80, 0, 0, 0, 0, 0, 0, 1}},
        {"readMicrotuning", [&] { return codec.readMicrotuning(2, -3); }, {0x19, 1, 2, 0xFD}},
        {"getBytesEx", [&] { return codec.getBytesEx(56, 300); }, {0x1A, 1, 0, 56, 0x01, 0x2C}},
        {"setBytesEx",
         [&] {
             const uint8_t d[] = {'x'};
             return codec.setBytesEx(53, 17, d, 1);
         },
         {0x1B, 1, 0, 53, 0, 17, 1, 'x'}},
        {"setBytes16",
         [&] {
             // The count takes two bytes here, 0 and 3, where setBytes uses one.
             const uint8_t d[] = {1, 2, 3};
             return codec.setBytes16(17, d, 3);
         },
         {0x1C, 1, 0, 17, 0, 3, 1, 2, 3}},
        {"getValueEx",
         [&] { return codec.getValueEx(57, 0x02000005); },
         {0x1D, 1, 0, 57, 0x02, 0, 0, 5}},
    };
    for (const Case& c : cases) {
        // Puts the sequence back to 0, so each request is sent with id 1 whatever its place in the
        // table.
        codec.resetConnection();
        transport.sent.clear();
        EXPECT_EQ(c.send(), 1) << c.name;
        ASSERT_EQ(transport.sent.size(), 1u) << c.name;
        EXPECT_EQ(transport.sent[0], c.wire) << c.name;
        EXPECT_EQ(codec.getLastError(), 0u);
    }
    // The loop compared bytes only. Clearing the flags leaves just the two sends below to compare.
    transport.wide.clear();
    const uint8_t d[] = {1};
    codec.setBytes16(17, d, 1);
    codec.setBytes(17, d, 1);
    EXPECT_EQ(transport.wide, (std::vector<bool>{true, false})) << "setBytes16 goes through send16";
}

TEST_F(HostCodec, SequenceWrapsFrom255To1)
{
    // ASSERT rather than EXPECT, since after one wrong id the remaining ones would fail as well.
    for (int i = 1; i <= 255; ++i)
        ASSERT_EQ(codec.ping(), i);
    EXPECT_EQ(codec.ping(), 1) << "0 is never used";
    EXPECT_EQ(codec.nextSeqId(), 2);
}

TEST_F(HostCodec, NoTransportAndRefusedSends)
{
    // A failed request returns 0 in both halves of this test. Without a transport the last error
    // is 3 and no id is used up; a refused send leaves the error at 0 but has already taken its
    // id.
    HubCom bare;
    EXPECT_EQ(bare.getValue(1), 0);
    EXPECT_EQ(bare.getLastError(), 3u);
    EXPECT_EQ(bare.getSeqId(), 0) << "the sequence id is not touched";
    EXPECT_FALSE(bare.send((const uint8_t*)"\x01\x01", 2));

    transport.accept = false;
    EXPECT_EQ(codec.getValue(1), 0);
    EXPECT_EQ(codec.getLastError(), 0u);
    EXPECT_EQ(codec.getSeqId(), 1) << "the sequence id stays advanced";
    transport.accept = true;
    // The raw send adds no code or sequence id: the three bytes arrive as they are.
    const uint8_t raw[] = {9, 9, 9};
    EXPECT_TRUE(codec.send(raw, 3));
    EXPECT_EQ(transport.sent.back(), Bytes(raw, raw + 3)) << "sent unchanged";
}

TEST_F(HostCodec, ByteRequestSizeLimits)
{
    Bytes data(900, 0x42);
    // A frame may have 219 bytes. The header of setBytes takes 5 of them, which leaves 214 for
    // data.
    EXPECT_EQ(codec.setBytes(25, data.data(), 214), 1);
    EXPECT_EQ(transport.sent.back().size(), 219u);
    EXPECT_EQ(codec.setBytes(25, data.data(), 215), 0);
    // Two more header bytes for the offset lower the limit to 212. The id is 2, because the
    // refused call before it did not use one.
    EXPECT_EQ(codec.setBytesEx(40, 0, data.data(), 212), 2);
    EXPECT_EQ(transport.sent.back().size(), 219u);
    EXPECT_EQ(codec.setBytesEx(40, 0, data.data(), 213), 0);
    // The wide form has a 6-byte header and a 900-byte limit: 6 + 894 = 900.
    EXPECT_EQ(codec.setBytes16(17, data.data(), 894), 3);
    EXPECT_EQ(transport.sent.back().size(), 900u);
    EXPECT_EQ(codec.setBytes16(17, data.data(), 895), 0);
    EXPECT_EQ(codec.getSeqId(), 3) << "refused requests do not advance the sequence";
    EXPECT_EQ(transport.sent.size(), 3u);
}

// Counts whose frame size wraps a 16-bit computation must still be refused
// (the message buffer holds 900 bytes).
TEST_F(HostCodec, HugeSetBytes16CountsAreRefused)
{
    Bytes data(65535, 0x42);
    // With the 6-byte header, 8190 bytes make 8196, or 65568 bits, which wraps to 32 in 16 bits.
    // 65535 wraps in bytes already: 65541 becomes 5. Either result would look small enough to
    // send.
    for (uint16_t n : {uint16_t(8190), uint16_t(8196), uint16_t(16383), uint16_t(65535)}) {
        EXPECT_EQ(codec.setBytes16(17, data.data(), n), 0) << n;
    }
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_EQ(codec.getSeqId(), 0);
}

TEST_F(HostCodec, ConnectReplyAdoptsTheHubsSequence)
{
    ASSERT_EQ(codec.establishConnection(), 1);
    // A connect reply is exactly three bytes: the code, the request's id and the hub's own
    // sequence id. A dropped one leaves the request open, so the correct reply can still arrive.
    EXPECT_EQ(feed({0x81, 1}), 0) << "length 2 is dropped";
    EXPECT_EQ(feed({0x81, 1, 40, 0}), 0) << "length 4 is dropped";
    EXPECT_FALSE(codec.isConnected());
    EXPECT_EQ(feed({0x81, 1, 40}), 1);
    EXPECT_TRUE(codec.isConnected());
    EXPECT_EQ(codec.getSeqId(), 40);
    EXPECT_EQ(codec.getValue(3), 41) << "the next request carries the hub's id plus one";
}

// A connect reply is taken only as the answer to the request it answers.
TEST_F(HostCodec, LateConnectReplyIsNotTaken)
{
    codec.establishConnection(); // 1: its reply is late
    codec.establishConnection(); // 2
    // The third byte is adopted as the current id, so the next request goes out as 91.
    EXPECT_EQ(feed({0x81, 2, 90}), 2);
    EXPECT_EQ(codec.getValue(3), 91);
    EXPECT_EQ(feed({0x81, 1, 17}), 0) << "the late reply to request 1";
    EXPECT_EQ(codec.getSeqId(), 91) << "and it does not rewrite the sequence";
    // The three frames are two connects and one getValue. Other replies with a wrong id are
    // answered with an error message and end the connection; a late connect reply is ignored
    // quietly.
    EXPECT_TRUE(transport.sent.size() == 3u) << "no error message goes out for it";
}

// Fresh codec (1) and fresh hub (0): a repeated connect reply carries the
// same id as the request that follows it.
TEST_F(HostCodec, RepeatedConnectReplyIsNotTakenForTheNextRequest)
{
    codec.establishConnection();
    // The hub reports 0, so the next request gets id 1, the same as the connect request. The id
    // alone cannot tell the duplicate from an answer to getValue.
    EXPECT_EQ(feed({0x81, 1, 0}), 1);
    EXPECT_EQ(codec.getValue(1), 1);
    EXPECT_EQ(feed({0x81, 1, 0}), 0) << "the duplicate does not answer getValue";
    EXPECT_EQ(codec.getSeqId(), 1);
    // The real answer is still accepted after the duplicate, which shows that the pending request
    // was left intact.
    EXPECT_EQ(feed({0x83, 1, 0, 1, 0, 1, 0, 17}), 1);
    EXPECT_EQ(listener.calls, std::vector<std::string>{"value"});
}

TEST_F(HostCodec, ErrorReplyIsReportedAndDisconnects)
{
    codec.establishConnection();
    feed({0x81, 1, 1});
    ASSERT_TRUE(codec.isConnected());
    codec.setValue(58, 1);
    // An error reply is the code 0x80, an id, the command and a zero. Id 77 matches no request,
    // yet the error is reported, because errors are exempt from the sequence check.
    EXPECT_EQ(feed({0x80, 77, 4, 0}), 0) << "whatever its sequence id";
    EXPECT_EQ(listener.calls, std::vector<std::string>{"error 77 4"});
    EXPECT_FALSE(codec.isConnected());
    EXPECT_EQ(feed({0x80, 2}), 0) << "too short to name a command";
}

TEST_F(HostCodec, SequenceMismatchSendsErrorAndDisconnects)
{
    codec.establishConnection();
    feed({0x81, 1, 9});
    // The hub's id 9 was adopted, so this request carries 10 and the reply below, still with 9, is
    // stale.
    codec.getValue(1); // 10
    transport.sent.clear();
    EXPECT_EQ(feed({0x83, 9, 0, 1, 0, 0, 0, 5}), 0);
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_FALSE(codec.isConnected());
    ASSERT_EQ(transport.sent.size(), 1u);
    // The error carries the id that was expected, 10, followed by 1 and not by the code 3 of the
    // rejected reply.
    EXPECT_EQ(transport.sent[0], (Bytes{0x80, 10, 1, 0}));
}

TEST_F(HostCodec, RepliesDecodeTheirFields)
{
    // A reset and a ping before each reply make 1 the expected id. A failing ASSERT leaves just
    // this lambda, so the replies after it are still checked.
    auto expectTaken = [&](Bytes m, const char* call) {
        codec.resetConnection();
        codec.ping(); // sequence 1
        listener.calls.clear();
        EXPECT_EQ(feed(m), 1) << call;
        ASSERT_EQ(listener.calls.size(), 1u) << call;
        // Searching from position 0 only is a test for a prefix, so "ack" also accepts "ack 1".
        EXPECT_EQ(listener.calls[0].rfind(call, 0), 0u) << listener.calls[0];
    };
    expectTaken({0x82, 1}, "ack");
    // A reply has the request's code with the top bit set: 0x03 becomes 0x83. Id and value arrive
    // highest byte first.
    expectTaken({0x83, 1, 0x01, 0x02, 0xF1, 0xF2, 0xF3, 0xF4}, "value");
    EXPECT_EQ(listener.id, 0x0102);
    EXPECT_EQ(listener.value, 0xF1F2F3F4u);
    expectTaken(
        {0x85, 1, 6, 0x0A, 0x0B, 0x03, 0x02, 0x01, 0x00, 0x07, 0x06, 0x05, 0x04, 0x09, 0x08},
        "pipe");
    EXPECT_EQ(listener.id, 6);
    EXPECT_TRUE(listener.pipe == recordOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    expectTaken({0x87, 1, 4, 20}, "pipeline");
    EXPECT_EQ(listener.value, 20u);
    expectTaken({0x8B, 1, 0, 51, 3, 'a', 'b', 'c'}, "bytes");
    EXPECT_EQ(listener.data, (Bytes{'a', 'b', 'c'}));
    expectTaken({0x8B, 1, 0, 51, 2, 'a', 'b', 'c'}, "bytes"); // longer than announced is accepted
    EXPECT_EQ(listener.data, (Bytes{'a', 'b'}));
    expectTaken({0x93, 1, 0x01, 0x00, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88}, "mapping");
    EXPECT_EQ(listener.id, 256);
    EXPECT_EQ(valueOf(listener.mapping), 0x8182838485868788ull);
    expectTaken({0x95, 1, 127, 0x01, 0x02}, "table");
    EXPECT_EQ(listener.value, 0x0102u);
    expectTaken(
        {0x99, 1, 0xFE, 3, 0, 0, 0, 0, 0x80, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0, 0, 0},
        "micro -2 3");
    // Shifting 0x80 left by 24 as a signed int gives a negative number, and widening that to 64
    // bits would fill the upper half with ones. The second value has those ones for real, so both
    // cases are told apart.
    EXPECT_EQ(listener.first, 0x0000000080000001ull) << "byte 4 of 0x80 does not sign-extend";
    EXPECT_EQ(listener.second, 0xFFFFFFFF80000000ull);
    // The offset bytes 0x01 and 0x2C make 256 + 44 = 300.
    expectTaken({0x9A, 1, 0, 56, 0x01, 0x2C, 2, 'h', 'i'}, "bytesEx");
    EXPECT_EQ(listener.offset, 300);
    EXPECT_EQ(listener.data, (Bytes{'h', 'i'}));
}

TEST_F(HostCodec, RepliesOfTheWrongLengthAreDropped)
{
    // The full lengths are 2 bytes for an ack, 8 for a value, 15 for a pipe, 4 for a pipeline, 12
    // for a mapping, 5 for a table entry and 20 for microtuning. Replies with bytes need at least
    // their header of 5, or 7 with an offset.
    const Bytes cases[] = {
        {0x82, 1, 0},
        {0x83, 1, 0, 1, 0, 0, 0},
        {0x83, 1, 0, 1, 0, 0, 0, 0, 0},
        {0x85, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x87, 1, 1},
        {0x8B, 1, 0, 2},
        {0x93, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {0x95, 1, 1, 0},
        {0x99, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {0x9A, 1, 0, 1, 0, 0},
        {0x9D, 1, 0, 1, 0, 0, 0, 0}, // value-with-argument has no reply of its own
        {0xC0, 1, 0, 0},             // not a code of the protocol
    };
    for (const Bytes& m : cases) {
        codec.resetConnection();
        // Makes id 1 valid, so the sequence check cannot be what refuses the message.
        codec.ping();
        listener.calls.clear();
        EXPECT_EQ(feed(m), 0) << int(m[0]) << " length " << m.size();
        EXPECT_TRUE(listener.calls.empty()) << int(m[0]);
    }
    // A bytes reply announcing 10 bytes in a message of 12, and one announcing 251.
    codec.resetConnection();
    codec.ping();
    // Ten announced bytes need 5 + 10 = 15, and only 7 follow the header here.
    Bytes tenIn12 = {0x8B, 1, 0, 2, 10};
    tenIn12.resize(12, 'x');
    EXPECT_EQ(feed(tenIn12), 0);
    // All 251 bytes are present, so the size itself is refused: the message is 256 long, while 255
    // with 250 data bytes is accepted below.
    Bytes big = {0x8B, 1, 0, 2, 251};
    big.resize(5 + 251, 'x');
    EXPECT_EQ(feed(big), 0);
    Bytes most = {0x8B, 1, 0, 2, 250};
    most.resize(5 + 250, 'x');
    // Still answers the ping from before the two refusals, because a dropped message does not use
    // up the pending id.
    EXPECT_EQ(feed(most), 1);
    // The previous ping has been answered, so this one takes id 2, which the next message carries.
    codec.ping();
    Bytes bigEx = {0x9A, 2, 0, 56, 0, 0, 249};
    bigEx.resize(7 + 249, 'x');
    EXPECT_EQ(feed(bigEx), 0);
    EXPECT_TRUE(listener.calls.size() == 1);
}

TEST_F(HostCodec, DropsShortAndSequenceZeroMessagesAndClearsTheReplyBit)
{
    Bytes one = {0x81};
    EXPECT_EQ(codec.processReceived(one.data(), 1), 0);
    // No request was sent yet, so the codec's own id is 0 as well; without a rule against 0 this
    // ack would match it.
    EXPECT_EQ(feed({0x82, 0}), 0);
    codec.ping();
    Bytes ack = {0x82, 1};
    EXPECT_EQ(codec.processReceived(ack.data(), 2), 1);
    // The reply bit is cleared in the caller's buffer, so the caller must pass writable memory and
    // cannot reuse it as the original message.
    EXPECT_EQ(ack[0], 0x02);
    EXPECT_EQ(codec.processReceived(nullptr, 4), 0);
}

TEST_F(HostCodec, RequestWithoutCommandHandlerCallsNothing)
{
    codec.establishConnection();
    feed({0x81, 1, 5});
    transport.sent.clear();
    // Id 6 is the right next id after 5, so the sequence check passes and the request stops at the
    // absent handler. No error goes back either.
    EXPECT_EQ(feed({0x03, 6, 0, 1}), 0);
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_TRUE(transport.sent.empty());
    EXPECT_EQ(feed({0x01, 9}), 0) << "a connect request needs a command handler";
}

// --- device side -----------------------------------------------------------

namespace {

// Answers requests with fixed values and notes each call as text. The returned result tells the
// codec whether the command worked; false makes it send an error.
struct Handler : HubCom::ICommandHandler
{
    std::vector<std::string> calls;
    bool result = true;
    // Shared by both directions: the setBytes calls fill it and the getBytes calls send it back.
    Bytes data;
    uint64_t a = 0, b = 0;
    pipe_t pipe{};
    ParamMapping mapping{};
    bool note(const std::string& s)
    {
        calls.push_back(s);
        return result;
    }
    static std::string n(uint64_t v) { return std::to_string(v); }

    bool getValueEx(HubCom::IResponder& r, uint16_t id, uint32_t arg) override
    {
        // Replies only when it will also succeed, so a failing handler leaves the codec's error as
        // the frame sent. The value is arg + 1, which proves the argument arrived.
        if (result)
            r.sendGetValueResponse(id, arg + 1);
        return note("getValueEx " + n(id) + " " + n(arg));
    }
    bool getValue(HubCom::IResponder& r, uint16_t id) override
    {
        if (result)
            r.sendGetValueResponse(id, 0x01020304);
        return note("getValue " + n(id));
    }
    bool setValue(HubCom::IResponder& r, uint16_t id, uint32_t v) override
    {
        // The acknowledgement comes from the handler and not from the codec; handlers such as
        // setPipe below send none, and their table rows expect no reply.
        r.sendAck();
        return note("setValue " + n(id) + " " + n(v));
    }
    bool getPipe(HubCom::IResponder& r, uint8_t i) override
    {
        r.sendGetPipeResponse(i, recordOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
        return note("getPipe " + n(i));
    }
    bool setPipe(HubCom::IResponder&, uint8_t i, const pipe_t& p) override
    {
        pipe = p;
        return note("setPipe " + n(i));
    }
    bool setPipeParam(HubCom::IResponder&, uint8_t p, uint8_t i, uint32_t v) override
    {
        return note("setPipeParam " + n(p) + " " + n(i) + " " + n(v));
    }
    bool getPipeline(HubCom::IResponder& r, uint8_t h) override
    {
        r.sendGetPipelineResponse(h, 33);
        return note("getPipeline " + n(h));
    }
    bool setPipeline(HubCom::IResponder&, uint8_t h, uint8_t f) override
    {
        return note("setPipeline " + n(h) + " " + n(f));
    }
    bool setPipeOrder(HubCom::IResponder&, uint8_t i, uint8_t o) override
    {
        return note("setPipeOrder " + n(i) + " " + n(o));
    }
    bool getParamTableEntry(HubCom::IResponder& r, uint8_t t) override
    {
        r.sendGetParamTableEntryResponse(t, 0x0A0B);
        return note("getParamTableEntry " + n(t));
    }
    bool setParamTableEntry(HubCom::IResponder&, uint8_t t, uint16_t h) override
    {
        return note("setParamTableEntry " + n(t) + " " + n(h));
    }
    bool getParam(HubCom::IResponder& r, uint16_t i) override
    {
        r.sendGetParamResponse(i, mappingOf(0x1122334455667788ull));
        return note("getParam " + n(i));
    }
    bool setParam(HubCom::IResponder&, uint16_t i, ParamMapping m) override
    {
        mapping = m;
        return note("setParam " + n(i));
    }
    bool clearStuff(HubCom::IResponder&, uint8_t t) override { return note("clearStuff " + n(t)); }
    bool getBytes(HubCom::IResponder& r, uint16_t id) override
    {
        // The size is cut to one byte, so tests must keep data below 256; they use at most 215.
        r.sendGetBytesResponse(id, data.data(), uint8_t(data.size()));
        return note("getBytes " + n(id));
    }
    bool setBytes(HubCom::IResponder&, uint16_t id, const uint8_t* d, uint8_t c) override
    {
        data.assign(d, d + c);
        return note("setBytes " + n(id));
    }
    bool setBytes16(HubCom::IResponder&, uint16_t id, const uint8_t* d, uint16_t c) override
    {
        data.assign(d, d + c);
        return note("setBytes16 " + n(id));
    }
    bool getBytesEx(HubCom::IResponder& r, uint16_t id, uint16_t o) override
    {
        r.sendGetBytesExResponse(id, o, data.data(), uint8_t(data.size()));
        return note("getBytesEx " + n(id) + " " + n(o));
    }
    bool setBytesEx(HubCom::IResponder&, uint16_t id, uint16_t o, const uint8_t* d,
                    uint8_t c) override
    {
        data.assign(d, d + c);
        return note("setBytesEx " + n(id) + " " + n(o));
    }
    bool storageOp(HubCom::IResponder&, uint16_t op, uint32_t arg) override
    {
        return note("storageOp " + n(op) + " " + n(arg));
    }
    bool eraseFirmware(HubCom::IResponder&) override { return note("eraseFirmware"); }
    bool startFirmwareUpgrade(HubCom::IResponder&, uint32_t arg) override
    {
        return note("startFirmwareUpgrade " + n(arg));
    }
    bool writePage(HubCom::IResponder&, uint16_t arg) override
    {
        return note("writePage " + n(arg));
    }
    bool writeSignature(HubCom::IResponder&, uint16_t arg) override
    {
        return note("writeSignature " + n(arg));
    }
    bool reboot(HubCom::IResponder&, uint8_t mode) override { return note("reboot " + n(mode)); }
    bool writeMicrotuning(HubCom::IResponder&, int8_t i, uint64_t f, uint64_t s) override
    {
        a = f;
        b = s;
        return note("writeMicrotuning " + std::to_string(i));
    }
    bool readMicrotuning(HubCom::IResponder& r, int8_t x, int8_t y) override
    {
        r.sendReadMicroTuningResponse(x, y, 0x0102030405060708ull, 0x8000000000000000ull);
        return note("readMicrotuning " + std::to_string(x) + " " + std::to_string(y));
    }
};

class DeviceCodec : public ::testing::Test
{
protected:
    DeviceCodec()
    {
        device.setTransport(&transport);
        device.setCommandHandler(&handler);
    }
    // Sends a request with the next expected sequence id.
    uint8_t request(Bytes m)
    {
        // Overwrites the id that the test wrote, mostly a 0 as a placeholder. After 255 the
        // counter reaches 0 and is raised once more to 1, matching the codec's wrap.
        m[1] = ++seq == 0 ? ++seq : seq;
        // Leaves just the frames this request causes, so back() is its reply.
        transport.sent.clear();
        return device.processReceived(m.data(), uint16_t(m.size()));
    }

    CaptureTransport transport;
    Handler handler;
    HubCom device;
    uint8_t seq = 0;
};

} // namespace

TEST_F(DeviceCodec, ConnectRequestAnswersTheCurrentSequence)
{
    Bytes connect = {0x01, 77};
    // A connect request may carry any id. The reply repeats it and adds the device's current
    // sequence, still 0 here.
    EXPECT_EQ(device.processReceived(connect.data(), 2), 77);
    EXPECT_EQ(transport.sent.back(), (Bytes{0x81, 77, 0}));
    // A normal request moves the device's sequence to 1, which the second connect reply then
    // reports.
    request({0x03, 0, 0, 1});
    connect = {0x01, 200};
    device.processReceived(connect.data(), 2);
    EXPECT_EQ(transport.sent.back(), (Bytes{0x81, 200, 1})) << "exempt from the sequence check";
}

TEST_F(DeviceCodec, RequestsReachTheHandlerWithTheirArguments)
{
    struct Case
    {
        Bytes m;
        const char* call;
        Bytes reply;
    };
    // One device serves all rows, so their order matters: the id in each reply is the row's
    // position, from 1 up to 17 in the last.
    const Case cases[] = {
        {{0x03, 0, 0, 13}, "getValue 13", {0x83, 1, 0, 13, 1, 2, 3, 4}},
        {{0x1D, 0, 0, 43, 0, 0, 0, 7}, "getValueEx 43 7", {0x83, 2, 0, 43, 0, 0, 0, 8}},
        {{0x04, 0, 0, 12, 0, 0, 0, 1}, "setValue 12 1", {0x82, 3}},
        {{0x05, 0, 9}, "getPipe 9", {0x85, 4, 9, 0x0A, 0x0B, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8}},
        {{0x06, 0, 2, 0x0A, 0x0B, 3, 2, 1, 0, 7, 6, 5, 4, 9, 8}, "setPipe 2", {}},
        {{0x07, 0, 16}, "getPipeline 16", {0x87, 6, 16, 33}},
        {{0x15, 0, 5}, "getParamTableEntry 5", {0x95, 7, 5, 0x0A, 0x0B}},
        {{0x13, 0, 0, 3},
         "getParam 3",
         {0x93, 8, 0, 3, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}},
        {{0x19, 0, 0xFF, 1}, "readMicrotuning -1 1", {0x99, 9, 0xFF, 1, 1, 2, 3, 4, 5, 6,
                                                      7,    8, 0x80, 0, 0, 0, 0, 0, 0, 0}},
        {{0x17, 0, 4, 2, 0, 0, 1, 0}, "setPipeParam 4 2 256", {}},
        {{0x0D, 0, 0, 3, 0, 0, 0, 0}, "storageOp 3 0", {}},
        {{0x12, 0, 2}, "reboot 2", {}},
        {{0x18, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0, 9}, "writeMicrotuning 0", {}},
        {{0x1B, 0, 0, 40, 0, 8, 2, 'o', 'k'}, "setBytesEx 40 8", {}},
        {{0x1C, 0, 0, 17, 0, 2, 7, 7}, "setBytes16 17", {}},
        {{0x0C, 0, 0, 25, 1, 0x90}, "setBytes 25", {}},
        {{0x84, 0, 0, 18, 0, 0, 0, 3},
         "setValue 18 3",
         {0x82, 17}}, // a reply bit on a request-only code is ignored
    };
    for (const Case& c : cases) {
        handler.calls.clear();
        EXPECT_EQ(request(c.m), seq) << c.call;
        ASSERT_EQ(handler.calls.size(), 1u) << c.call;
        EXPECT_EQ(handler.calls[0], c.call);
        // An empty reply means that nothing is compared, not that nothing may be sent.
        if (!c.reply.empty()) {
            ASSERT_FALSE(transport.sent.empty()) << c.call;
            EXPECT_EQ(transport.sent.back(), c.reply) << c.call;
        }
    }
    // The setPipe row sent the fields in wire order; the handler must see them back in memory
    // order.
    EXPECT_TRUE(handler.pipe == recordOf({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(handler.b, 9u);
}

TEST_F(DeviceCodec, FailedHandlerSendsAnErrorNamingTheCommand)
{
    handler.result = false;
    // The id is returned as for any accepted message. The failure shows up just in the error
    // frame, which names command 3.
    EXPECT_EQ(request({0x03, 0, 0, 99}), 1) << "the message was taken";
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, 1, 3, 0}));
}

TEST_F(DeviceCodec, RequestWithCodeZeroIsCheckedAndRefused)
{
    EXPECT_EQ(request({0x00, 0}), 1) << "the message was taken";
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, 1, 0, 0})) << "refused, naming command 0";
    EXPECT_TRUE(handler.calls.empty());
    // Id 1 was used by the request before, so the device now expects 2 and says so in its error.
    Bytes stale = {0x00, 1};
    EXPECT_EQ(device.processReceived(stale.data(), 2), 0);
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, 2, 1, 0}))
        << "a code 0 request is sequence-checked like any other";
}

TEST_F(DeviceCodec, WrongLengthRequestsAreDropped)
{
    EXPECT_EQ(request({0x03, 0, 0}), 0);
    EXPECT_EQ(request({0x0C, 0, 0, 25, 5, 1, 2}), 0) << "fewer bytes than announced";
    EXPECT_EQ(request({0x9D, 0, 0, 43, 0, 0, 0, 7}), 0) << "value-with-argument has no reply form";
    // Added to the 6-byte header in 16 bits, 65535 would give 5, which this 8-byte message would
    // satisfy.
    EXPECT_EQ(request({0x1C, 0, 0, 17, 0xFF, 0xFF, 1, 2}), 0)
        << "a 16-bit count near 65535 must not wrap the length check";
    EXPECT_TRUE(handler.calls.empty());
}

TEST_F(DeviceCodec, SequenceMismatchOnTheDevice)
{
    request({0x03, 0, 0, 1}); // 1
    Bytes stale = {0x03, 1, 0, 1};
    EXPECT_EQ(device.processReceived(stale.data(), 4), 0);
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, 2, 1, 0}));
    // A stale id ends the connection on the device just as it does on the host.
    EXPECT_FALSE(device.isConnected());
}

TEST_F(DeviceCodec, BytesRepliesRespectTheSysExLimit)
{
    handler.data.assign(214, 'b');
    request({0x0B, 0, 0, 25});
    EXPECT_EQ(transport.sent.back().size(), 219u);
    // The handler still returns true, so the error comes from the oversized reply itself: 5 + 215
    // is 220, one above the limit. It names command 11, the getBytes request.
    handler.data.assign(215, 'b');
    request({0x0B, 0, 0, 25});
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, seq, 11, 0}));
    // The offset takes two more header bytes, so 7 + 212 reaches 219 here.
    handler.data.assign(212, 'e');
    request({0x1A, 0, 0, 56, 0, 0});
    EXPECT_EQ(transport.sent.back().size(), 219u);
    handler.data.assign(213, 'e');
    request({0x1A, 0, 0, 56, 0, 0});
    EXPECT_EQ(transport.sent.back(), (Bytes{0x80, seq, 26, 0}));
}

// Host and device codecs talk to each other end to end.
TEST(HubComLoop, HostAndDeviceAgree)
{
    // Delivers each frame at once. A host request thus runs the device, its handler and the host's
    // listener before it returns, so the host must have stored its sequence id before sending.
    struct Link : HubCom::ITransport
    {
        HubCom* peer = nullptr;
        bool send(const uint8_t* d, uint8_t n) override { return forward(d, n); }
        bool send16(const uint8_t* d, uint16_t n) override { return forward(d, n); }
        bool forward(const uint8_t* d, uint16_t n)
        {
            // A copy is needed because processReceived changes its buffer while the sender's bytes
            // are const.
            Bytes m(d, d + n);
            peer->processReceived(m.data(), n);
            return true;
        }
    } toDevice, toHost;
    HubCom host, device;
    Handler handler;
    RecordingListener listener;
    toDevice.peer = &device;
    toHost.peer = &host;
    host.setTransport(&toDevice);
    host.setListener(&listener);
    device.setTransport(&toHost);
    device.setCommandHandler(&handler);

    host.establishConnection();
    EXPECT_TRUE(host.isConnected());
    // 600 requests pass the wrap from 255 to 1 twice, so both ends have to skip 0 in the same way.
    for (int i = 0; i < 600; ++i) {
        listener.calls.clear();
        host.getValue(uint16_t(i % 61));
        ASSERT_EQ(listener.calls, std::vector<std::string>{"value"}) << i;
    }
    handler.data = {1, 2, 3};
    // 7 << 13 is 57344, which needs the top bit of the 16-bit offset and would turn negative if it
    // were handled as signed.
    host.getBytesEx(36, 7 << 13);
    EXPECT_EQ(listener.offset, 7 << 13);
    EXPECT_EQ(listener.data, handler.data);
    host.setParam(4, mappingOf(0xFEDCBA9876543210ull));
    // The handler sends nothing for setParam, so the value is read from the handler directly.
    EXPECT_EQ(valueOf(handler.mapping), 0xFEDCBA9876543210ull);
    // A sequence mismatch on either side would have cleared these flags, so they confirm the whole
    // exchange.
    EXPECT_TRUE(host.isConnected());
    EXPECT_TRUE(device.isConnected());
}
