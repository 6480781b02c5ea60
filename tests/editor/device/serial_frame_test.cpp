/*
 * Pins down, byte for byte, two ways of carrying a payload: a binary frame for a serial stream and
 * a SysEx message made of 7-bit bytes. Both end in the same pair of check bytes derived from
 * Fletcher-16, so that sum is tested first. The serial tests append frames to a byte buffer, and
 * takeSerialFrame consumes them from its front; the SysEx tests pass arrays from encodeToSysEx to
 * decodeFromSysEx. Fixed vectors hold the formats still, and round trips cover the lengths
 * between.
 */
#include "device/transport/serial_frame.h"

#include <gtest/gtest.h>

#include <string>

using Bytes = std::vector<uint8_t>;

TEST(Fletcher16, StandardChecksumAndBothWidths)
{
    EXPECT_EQ(fletcher16(nullptr, uint16_t(0)), 0);
    const std::string abcde = "abcde";
    const auto* p = reinterpret_cast<const uint8_t*>(abcde.data());
    // The byte sum 495 is 240 (0xF0) modulo 255; the sum of the running sums, 1475, is 200 (0xC8)
    // and goes in the high byte.
    EXPECT_EQ(fletcher16(p, uint16_t(5)), 0xC8F0); // published Fletcher-16 of "abcde"
    EXPECT_EQ(fletcher16(p, uint32_t(5)), 0xC8F0);
    const std::string abcdef = "abcdef";
    EXPECT_EQ(fletcher16(reinterpret_cast<const uint8_t*>(abcdef.data()), uint16_t(6)), 0x2057);
}

TEST(SerialFrame, EmptyPayloadIsLengthZeroAndFFFF)
{
    Bytes out;
    ASSERT_TRUE(appendSerialFrame(out, nullptr, 0));
    // With both sums zero, c0 = 255 - 0 and c1 = 255 - (255 mod 255), so the check bytes are 0xFF,
    // not 0x00.
    EXPECT_EQ(out, (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    uint8_t buf[4];
    // An incomplete frame also returns 0; the emptied buffer is what shows that an empty frame was
    // taken.
    EXPECT_EQ(takeSerialFrame(out, buf, sizeof buf), 0);
    EXPECT_TRUE(out.empty());
}

TEST(SerialFrame, CheckBytesZeroTheChecksumAndCover1023Bytes)
{
    Bytes payload(1023);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 37 + 11);
    Bytes frame;
    ASSERT_TRUE(appendSerialFrame(frame, payload.data(), payload.size()));
    ASSERT_EQ(frame.size(), 1027u);
    EXPECT_EQ(frame[0], 0x03);
    EXPECT_EQ(frame[1], 0xFF);
    // The sum skips the two length bytes and covers the payload with its check bytes, which are
    // chosen to bring both sums to zero.
    EXPECT_EQ(fletcher16(frame.data() + 2, uint32_t(1025)), 0);

    Bytes tooLong(1024);
    Bytes none;
    EXPECT_FALSE(appendSerialFrame(none, tooLong.data(), tooLong.size()));
    EXPECT_TRUE(none.empty());
}

TEST(SerialFrame, HandWrittenVector)
{
    // "abc": s1 = 39, s2 = 76, c0 = 255 - 115 = 140, c1 = 255 - 179 = 76.
    const uint8_t abc[] = {'a', 'b', 'c'};
    Bytes frame;
    appendSerialFrame(frame, abc, 3);
    EXPECT_EQ(frame, (Bytes{0x00, 0x03, 'a', 'b', 'c', 0x8C, 0x4C}));
}

TEST(SerialFrame, TakeHandlesPartialBadAndOversizeFrames)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    Bytes two;
    appendSerialFrame(two, abc, 3);
    appendSerialFrame(two, abc, 2);
    uint8_t buf[8];

    Bytes partial(two.begin(), two.begin() + 6);
    EXPECT_EQ(takeSerialFrame(partial, buf, sizeof buf), 0);
    EXPECT_EQ(partial.size(), 6u);

    Bytes bad = two;
    bad[6] ^= 0x01; // c1 of the first frame
    // A bad checksum drops just that frame: its length field still tells where the next one
    // begins.
    EXPECT_EQ(takeSerialFrame(bad, buf, sizeof buf), -1);
    EXPECT_EQ(takeSerialFrame(bad, buf, sizeof buf), 2);
    EXPECT_TRUE(bad.empty());

    Bytes big = two;
    EXPECT_EQ(takeSerialFrame(big, buf, 2), -1);
    EXPECT_TRUE(big.empty()) << "a frame too large for the caller discards everything buffered";
}

TEST(SysEx, AbcVectorRoundTrip)
{
    const uint8_t abc[] = {'a', 'b', 'c'};
    uint8_t out[16] = {};
    EXPECT_EQ(bytesNeededInSysEx(3), 8);
    ASSERT_EQ(encodeToSysEx(abc, 3, out, sizeof out), 8);
    // Payload and check bytes 0x8C 0x4C make 40 bits, cut from the top into groups of 7: 'a' is
    // 01100001, giving 0110000 = 0x30, and its last bit starts the next group, 1011000 = 0x58. Two
    // zero bits pad the sixth group.
    EXPECT_EQ(Bytes(out, out + 8), (Bytes{0xF0, 0x30, 0x58, 0x4C, 0x38, 0x62, 0x30, 0xF7}));

    uint8_t count = 0;
    uint8_t back[8] = {};
    ASSERT_TRUE(decodeFromSysEx(out, 8, &count, back, sizeof back));
    EXPECT_EQ(count, 3);
    EXPECT_EQ(Bytes(back, back + 3), Bytes(abc, abc + 3));
}

TEST(SysEx, SizeLimitAround255Bytes)
{
    // 219 + 2 check bytes are 1768 bits, so 253 groups plus 2 markers make 255. One more byte
    // needs 256, too much for a uint8_t length.
    EXPECT_EQ(bytesNeededInSysEx(219), 255);
    EXPECT_EQ(bytesNeededInSysEx(220), 256);
    Bytes data(220, 0x5A);
    uint8_t out[255];
    EXPECT_EQ(encodeToSysEx(data.data(), 219, out, 255), 255);
    EXPECT_EQ(out[0], 0xF0);
    EXPECT_EQ(out[254], 0xF7);
    for (int i = 1; i < 254; ++i)
        ASSERT_LT(out[i], 0x80);
    EXPECT_EQ(encodeToSysEx(data.data(), 220, out, 255), 0);
    EXPECT_EQ(encodeToSysEx(data.data(), 0, out, 255), 0);

    uint8_t count;
    uint8_t back[255];
    // Decodes the 219-byte message again, so the two refused calls must have left out untouched.
    EXPECT_TRUE(decodeFromSysEx(out, 255, &count, back, sizeof back));
    EXPECT_EQ(count, 219);
    EXPECT_EQ(Bytes(back, back + 219), Bytes(data.begin(), data.begin() + 219));
}

TEST(SysEx, RoundTripEveryLength)
{
    for (unsigned n = 1; n <= 219; ++n) {
        Bytes data(n);
        for (unsigned i = 0; i < n; ++i)
            data[i] = uint8_t(i * 73 + n);
        uint8_t out[255], back[255], count = 0;
        const uint8_t len = encodeToSysEx(data.data(), uint8_t(n), out, 255);
        ASSERT_EQ(len, bytesNeededInSysEx(uint16_t(n))) << n;
        ASSERT_TRUE(decodeFromSysEx(out, len, &count, back, 255)) << n;
        ASSERT_EQ(count, n);
        ASSERT_EQ(Bytes(back, back + n), data);
    }
}

TEST(SysEx, DecodeRejectsBadInputCleanly)
{
    const uint8_t abc[] = {0xF0, 0x30, 0x58, 0x4C, 0x38, 0x62, 0x30, 0xF7};
    uint8_t count = 99, back[8];

    struct Case
    {
        Bytes in;
        const char* why;
    };
    // The count is not sent but follows from the length: 6 groups are 42 bits, 5 whole bytes, less
    // 2 check bytes = 3. Two groups give 1 byte, and 1 - 2 would wrap.
    const Case cases[] = {
        {{}, "empty"},
        {{0xF0}, "one byte"},
        {{0xF0, 0xF7}, "markers only"},
        {{0xF0, 0x00, 0xF7}, "three bytes"},
        {{0xF0, 0x00, 0x00, 0xF7}, "four bytes: the count would underflow"},
    };
    for (const Case& c : cases) {
        count = 99;
        // An empty vector may have a null data(), so abc is passed to test length 0 by itself.
        EXPECT_FALSE(decodeFromSysEx(c.in.empty() ? abc : c.in.data(), uint8_t(c.in.size()), &count,
                                     back, sizeof back))
            << c.why;
        EXPECT_LE(count, 99) << c.why;
        if (!c.in.empty()) {
            EXPECT_EQ(count, 0) << c.why;
        }
    }

    Bytes noStart(abc, abc + 8);
    noStart[0] = 0xF1;
    EXPECT_FALSE(decodeFromSysEx(noStart.data(), 8, &count, back, sizeof back));
    Bytes noEnd(abc, abc + 8);
    noEnd[7] = 0x00;
    EXPECT_FALSE(decodeFromSysEx(noEnd.data(), 8, &count, back, sizeof back));
    Bytes corrupt(abc, abc + 8);
    // Turns 'b' into 'f' while markers and length still fit, so the checksum has to catch it.
    corrupt[2] ^= 0x01;
    EXPECT_FALSE(decodeFromSysEx(corrupt.data(), 8, &count, back, sizeof back));
    EXPECT_FALSE(decodeFromSysEx(abc, 8, &count, back, 2)) << "count above capacity";
    EXPECT_EQ(count, 3) << "the count is stored before the other tests";
    EXPECT_FALSE(decodeFromSysEx(abc, 8, nullptr, back, sizeof back));
    EXPECT_FALSE(decodeFromSysEx(nullptr, 8, &count, back, sizeof back));
}
