/*
 * Checks the text form of a serial from both directions: a type prefix with its dash, then base-32
 * digits holding 35 bits, of which the low 32 are the seed and the three above them the sub. One
 * table drives decode and fromString together, so the two have to agree on what is accepted and
 * what it means. The later tests cover lengths, raw device bytes, encoding, ordering, copying and
 * generation. They share no state, so their order does not matter.
 */
#include "pipe_library/serial_num.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using namespace midilib;

namespace {
// One input with the result expected from both parsers. In the table below ok is true exactly
// where canonical is not null, so both columns state the same verdict.
struct DecodeCase
{
    const char* text;
    bool ok;
    SerialNum::DeviceType type;
    // Bits 32 to 34 of the decoded digits, so 0 to 7.
    unsigned char sub;
    unsigned int seed;
    const char* canonical; // text that fromString stores; null when it fails
};
} // namespace

TEST(SerialNum, DecodeAndNormalise)
{
    using S = SerialNum;
    const DecodeCase cases[] = {
        {"TV-0000001", true, S::DEVICE_TV, 0, 1, "TV-0000001"},
        {"QD-0000002", true, S::DEVICE_QD, 0, 2, "QD-0000002"},
        {"QDM-0000001", true, S::DEVICE_QDM, 0, 1, "QDM-0000001"},
        {"RK-000000Z", true, S::DEVICE_RK, 0, 31, "RK-000000Z"},
        {"TV2-ZZZZZZZ", true, S::DEVICE_TV2, 7, 0xFFFFFFFFu, "TV2-ZZZZZZZ"},
        {"WN-0000010", true, S::DEVICE_WN, 0, 32, "WN-0000010"},
        {"tv-0abcdef", true, S::DEVICE_TV, 0,
         (10u << 25) | (11u << 20) | (12u << 15) | (13u << 10) | (14u << 5) | 15u, "TV-0ABCDEF"},
        {"TV-OOOOOOL", true, S::DEVICE_TV, 0, 1, "TV-0000001"},
        {"TV-iIlLoO0", true, S::DEVICE_TV, 0, (1u << 30) | (1u << 25) | (1u << 20) | (1u << 15),
         "TV-1111000"},
        {"TV-4000000", true, S::DEVICE_TV, 1, 0, "TV-4000000"}, // bit 32: sub 1, seed 0
        {"TV-01234567", true, S::DEVICE_TV, 0,
         (1u << 30) | (2u << 25) | (3u << 20) | (4u << 15) | (5u << 10) | (6u << 5) | 7u,
         "TV-1234567"},
        {"tv-0000000", true, S::DEVICE_TV, 0, 0, "TV-0000000"},
        {"TV-1234", false, S::DEVICE_NONE, 0, 0, nullptr},     // too short for its type
        {"TV-12345678", false, S::DEVICE_NONE, 0, 0, nullptr}, // 40 bits
        {"TV-U000000", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"TV-000000u", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"TV-000 001", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"XX-0000000", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"TV20000000", false, S::DEVICE_NONE, 0, 0, nullptr}, // TV2 needs its dash
        {"QDM0000000", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"TV-", false, S::DEVICE_NONE, 0, 0, nullptr},
        {"", false, S::DEVICE_NONE, 0, 0, nullptr},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Start values that a skipped write would leave behind: 9 does not fit in three sub bits
        // and is no row's seed.
        SerialNum::DeviceType type = SerialNum::DEVICE_QD;
        unsigned char sub = 9;
        unsigned int seed = 9;
        EXPECT_EQ(SerialNum::decode(c.text, std::strlen(c.text), type, sub, seed), c.ok);
        if (c.ok) {
            EXPECT_EQ(type, c.type);
            EXPECT_EQ(sub, c.sub);
            EXPECT_EQ(seed, c.seed);
        } else {
            // A refused text must still write type and seed, so the caller does not find its old
            // values there.
            EXPECT_EQ(type, SerialNum::DEVICE_NONE);
            EXPECT_EQ(seed, 0u);
        }
        const SerialNum s = SerialNum::fromString(c.text);
        if (c.canonical) {
            EXPECT_STREQ(s.c_str(), c.canonical);
            EXPECT_EQ(s.getDeviceType(), c.type);
            EXPECT_EQ(s.getSub(), c.sub);
            EXPECT_EQ(s.getSeed(), c.seed);
            // Decoding and validity differ: TV-4000000 and tv-0000000 are read without error, yet
            // their seed is 0, which makes the serial invalid.
            EXPECT_EQ(s.isValid(), c.seed != 0);
        } else {
            EXPECT_STREQ(s.c_str(), "");
            EXPECT_EQ(s.getDeviceType(), SerialNum::DEVICE_NONE);
            EXPECT_FALSE(s.isValid());
        }
    }
}

TEST(SerialNum, LengthLimits)
{
    SerialNum::DeviceType type;
    unsigned char sub;
    unsigned int seed;
    // The length must cover the type's whole text.
    EXPECT_FALSE(SerialNum::decode("TV-0000001", 9, type, sub, seed));
    EXPECT_TRUE(SerialNum::decode("TV-0000001", 10, type, sub, seed));
    // QDM and its dash take four characters, so with seven digits the text needs 11.
    EXPECT_FALSE(SerialNum::decode("QDM-0000001", 10, type, sub, seed));
    // Digits past the given length are not read.
    EXPECT_TRUE(SerialNum::decode("TV-0000001Z", 10, type, sub, seed));
    // Read as an eighth digit, the Z would have made the seed 1 * 32 + 31 = 63.
    EXPECT_EQ(seed, 1u);
    // fromString: at most 11 characters.
    EXPECT_TRUE(SerialNum::fromString("TV-00000001").isValid());
    // Twelve characters: the spare leading zero that a two-letter type has room for is too much
    // after TV2.
    EXPECT_FALSE(SerialNum::fromString("TV2-00000001").isValid());
    EXPECT_FALSE(SerialNum::fromString(nullptr).isValid());
    EXPECT_EQ(SerialNum::fromString("TV-0000001").size(), 10u);
    EXPECT_EQ(SerialNum::fromString("TV2-0000001").size(), 11u);
    EXPECT_EQ(SerialNum().size(), 0u);
}

TEST(SerialNum, FromDeviceBytes)
{
    std::vector<unsigned char> bytes = {'T', 'V', '-', '0', '0', '0', '0', '0', '0', '1', 0, 0};
    SerialNum s = SerialNum::fromVector(bytes);
    EXPECT_TRUE(s.isValid());
    EXPECT_STREQ(s.c_str(), "TV-0000001");

    bytes.resize(10); // no terminator: padded with zeros
    EXPECT_STREQ(SerialNum::fromVector(bytes).c_str(), "TV-0000001");

    // Twelve bytes is an accepted length, as the first vector shows, so this one fails on its
    // content.
    const std::vector<unsigned char> twelve(12, 'A');
    EXPECT_FALSE(SerialNum::fromVector(twelve).isValid());
    // The same text as the first vector with one more zero, so the length alone causes the
    // refusal.
    std::vector<unsigned char> thirteen = {'T', 'V', '-', '0', '0', '0', '0',
                                           '0', '0', '1', 0,   0,   0};
    EXPECT_FALSE(SerialNum::fromVector(thirteen).isValid());
    EXPECT_FALSE(SerialNum::fromVector({}).isValid());
}

TEST(SerialNum, EncodeAndDigits)
{
    char out[12];
    // The fill makes a missing terminator visible; 12 bytes hold the longest text of 11 characters
    // and its zero.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(SerialNum::encode(out, SerialNum::DEVICE_TV2, 7, 0xFFFFFFFFu), 11u);
    EXPECT_STREQ(out, "TV2-ZZZZZZZ");
    // The shorter text is written over the longer one, so it must put its own terminator where the
    // last Z stood.
    EXPECT_EQ(SerialNum::encode(out, SerialNum::DEVICE_TV, 0, 1), 10u);
    EXPECT_STREQ(out, "TV-0000001");

    std::memset(out, 'x', sizeof out);
    // A sub of 8 needs a fourth bit, which 35 bits have no room for. A refusal returns 0 and
    // leaves the buffer as it was.
    EXPECT_EQ(SerialNum::encode(out, SerialNum::DEVICE_TV, 8, 1), 0u);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(SerialNum::encode(out, SerialNum::DEVICE_NONE, 0, 1), 0u);
    EXPECT_EQ(SerialNum::encode(out, static_cast<SerialNum::DeviceType>(7), 0, 1), 0u);
    EXPECT_EQ(out[0], 'x');

    char digits[8];
    ASSERT_TRUE(SerialNum::base32enc(0x7FFFFFFFFull, digits));
    EXPECT_STREQ(digits, "ZZZZZZZ");
    // The 1 is the fourth digit from the right and counts 32 * 32 * 32 = 32768; the Z adds 31.
    ASSERT_TRUE(SerialNum::base32enc(32ull * 32 * 32 + 31, digits));
    EXPECT_STREQ(digits, "000100Z");

    unsigned long long value = 0;
    EXPECT_TRUE(SerialNum::base32dec(value, "000100Z"));
    EXPECT_EQ(value, 32ull * 32 * 32 + 31);
    EXPECT_TRUE(SerialNum::base32dec(value, "0ZZZZZZZ"));
    EXPECT_EQ(value, 0x7FFFFFFFFull);
    EXPECT_FALSE(SerialNum::base32dec(value, "1ZZZZZZZ")); // the eighth digit would pass 35 bits
    EXPECT_FALSE(SerialNum::base32dec(value, "12U"));

    unsigned char index = 0;
    EXPECT_TRUE(SerialNum::char2value(index, '7'));
    EXPECT_EQ(index, 7);
    EXPECT_TRUE(SerialNum::char2value(index, 'a'));
    EXPECT_EQ(index, 10);
    // The index is not the digit's value: Z gives 61 here, while a final Z adds 31 when a serial
    // is decoded.
    EXPECT_TRUE(SerialNum::char2value(index, 'Z'));
    EXPECT_EQ(index, 61);
    EXPECT_FALSE(SerialNum::char2value(index, 'U'));
    EXPECT_FALSE(SerialNum::char2value(index, 'u'));
    EXPECT_FALSE(SerialNum::char2value(index, '-'));
    // Where char is signed this byte is negative, so it must not be used as a table index
    // unchecked.
    EXPECT_FALSE(SerialNum::char2value(index, char(0xC3)));
}

TEST(SerialNum, CompareByTypeSubAndSeed)
{
    // The largest TV value still sorts before the smallest QD one, because the type is compared
    // first.
    const SerialNum tvHigh = SerialNum::fromString("TV-ZZZZZZZ");
    const SerialNum qdLow = SerialNum::fromString("QD-0000001");
    EXPECT_LT(tvHigh, qdLow);
    EXPECT_GT(qdLow, tvHigh);
    // The left side has seed 0xFFFFFFFF and the right side seed 0, so sub has to outweigh the
    // seed.
    EXPECT_LT(SerialNum::fromString("TV-3ZZZZZZ"),
              SerialNum::fromString("TV-4000000")); // sub 0 < 1
    EXPECT_LE(tvHigh, tvHigh);
    EXPECT_GE(tvHigh, tvHigh);

    // The text does not take part.
    const SerialNum a(SerialNum::DEVICE_TV, 0, 5, "anything", 8);
    const SerialNum b(SerialNum::DEVICE_TV, 0, 5, "else", 4);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, SerialNum(SerialNum::DEVICE_TV, 0, 6, "anything", 8));
}

TEST(SerialNum, ConstructionAndCopy)
{
    // This constructor takes the fields as given and does not decode the text, which here is no
    // serial at all.
    const SerialNum raw(SerialNum::DEVICE_TV, 3, 77, "ABCDEFGHIJKLMNOP", 16);
    EXPECT_STREQ(raw.c_str(), "ABCDEFGHIJK"); // 11 bytes and a terminator
    SerialNum copy(raw);
    EXPECT_STREQ(copy.c_str(), "ABCDEFGHIJK");
    EXPECT_EQ(copy.getSub(), 3);
    EXPECT_EQ(copy.getSeed(), 77u);
    SerialNum assigned;
    assigned = raw;
    EXPECT_EQ(assigned, raw);
    // Equality ignores the text, so the text needs a check of its own.
    EXPECT_STREQ(assigned.c_str(), raw.c_str());

    const SerialNum empty;
    EXPECT_FALSE(empty.isValid());
    EXPECT_STREQ(empty.c_str(), "");
    EXPECT_FALSE(SerialNum(SerialNum::DEVICE_TV, 8, 1, "", 0).isValid());
}

TEST(SerialNum, Generate)
{
    const SerialNum a = SerialNum::generate(SerialNum::DEVICE_TV, 0);
    ASSERT_TRUE(a.isValid());
    // Parsing the generated text again proves that it carries the same type, sub and seed as the
    // object.
    EXPECT_EQ(SerialNum::fromString(a.c_str()), a);
    EXPECT_EQ(std::string(a.c_str()).substr(0, 3), "TV-");

    const SerialNum b = SerialNum::generate(SerialNum::DEVICE_TV2, 7);
    ASSERT_TRUE(b.isValid());
    EXPECT_EQ(b.getSub(), 7);
    EXPECT_EQ(SerialNum::fromString(b.c_str()), b);

    // Generation reports a bad type or sub through an invalid serial.
    EXPECT_FALSE(SerialNum::generate(SerialNum::DEVICE_NONE, 0).isValid());
    EXPECT_FALSE(SerialNum::generate(static_cast<SerialNum::DeviceType>(7), 0).isValid());
    EXPECT_FALSE(SerialNum::generate(SerialNum::DEVICE_TV, 8).isValid());
}
