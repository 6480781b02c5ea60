/*
 * Checks the text helpers by comparing them with fixed strings: base64 in the url alphabet, ISO
 * 8601 times, random identifiers and version numbers. Most tests walk a table or loop over sizes
 * and fill the outputs with junk first, so that a write left out on failure shows up. The failure
 * contracts differ and are pinned down here: base64 keeps what it decoded so far, the time
 * functions leave an empty text, and a version stays unchanged.
 */
#include "pipe_library/zubrik_utils.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

using namespace zubrik;

namespace {
// Stops at the first zero byte, so it suits plain text expectations and not binary ones.
std::vector<unsigned char> bytes(const char* text)
{
    return std::vector<unsigned char>(text, text + std::strlen(text));
}

// For a refused text, decoded holds the bytes that were already written before the bad character.
struct DecodeCase
{
    const char* text;
    bool ok;
    const char* decoded;
};
} // namespace

TEST(Base64, Encode)
{
    EXPECT_EQ(base64_encode("abc", 3, true), "YWJj");
    EXPECT_EQ(base64_encode("ab", 2, true), "YWI=");
    EXPECT_EQ(base64_encode("ab", 2, false), "YWI");
    EXPECT_EQ(base64_encode("a", 1, true), "YQ==");
    EXPECT_EQ(base64_encode("a", 1, false), "YQ");
    EXPECT_EQ(base64_encode("", 0, true), "");
    // The 24 bits split into 62, 63, 62, 63, the two values where the url alphabet differs from
    // the standard one.
    const unsigned char high[3] = {0xFB, 0xFF, 0xBF};
    EXPECT_EQ(base64_encode(high, 3, true), "-_-_"); // the url alphabet

    // The predicted length counts the padding; ten sizes cover the three possible remainders
    // several times.
    for (unsigned long n = 0; n < 10; ++n) {
        std::string data(n, 'x');
        EXPECT_EQ(base64_encode(data.data(), n, true).size(), base64_encoded_length(n)) << n;
    }
    EXPECT_EQ(base64_decoded_length(4), 3u);
    // 22 characters carry 132 bits, which is 16 whole bytes and four spare bits.
    EXPECT_EQ(base64_decoded_length(22), 16u);
}

TEST(Base64, Decode)
{
    const DecodeCase cases[] = {
        {"YWJj", true, "abc"},
        {"YWI", true, "ab"},
        {"YWI=", true, "ab"},
        {"YQ", true, "a"},
        {"YQ==", true, "a"},
        {"YWI=YQ", true, "aba"}, // padding ends only its own group
        {"YQ=xYQ", true, "aa"},  // a fourth character after "=" is not looked at
        {"", true, ""},
        {"YW+j", false, "a"}, // the standard alphabet is refused
        {"YW/j", false, "a"},
        {"YWJ*", false, "a"}, // an invalid fourth keeps the group's second byte out
        {"Y", false, ""},
        {"=QQQ", false, ""},
        {"Y=QQ", false, ""},
        {"YWJjY", false, "abc"},
    };
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.text);
        // Old content must be replaced, not appended to, even when the text is refused.
        std::vector<unsigned char> out = {1, 2, 3};
        EXPECT_EQ(base64_decode(out, c.text, std::strlen(c.text)), c.ok);
        EXPECT_EQ(out, bytes(c.decoded));
    }

    // Round trip of every byte value, with and without padding.
    std::vector<unsigned char> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    for (bool pad : {true, false}) {
        // Modulo 3 these sizes leave 2, 0 and 1, so each way of ending the last group is tried.
        for (size_t n : {size_t(254), size_t(255), size_t(256)}) {
            const std::string text = base64_encode(all.data(), n, pad);
            std::vector<unsigned char> back;
            ASSERT_TRUE(base64_decode(back, text.data(), text.size()));
            EXPECT_EQ(back, std::vector<unsigned char>(all.begin(), all.begin() + n));
        }
    }
}

TEST(IsoTime, Texts)
{
    // 24 characters and the terminator.
    char text[25];
    EXPECT_TRUE(timestampToISO8601WithMsUTC(text, 1500));
    EXPECT_STREQ(text, "1970-01-01T00:00:01.500Z");
    // The 7 milliseconds must be padded to three digits.
    EXPECT_TRUE(timestampToISO8601WithMsUTC(text, 1718454045007LL));
    EXPECT_STREQ(text, "2024-06-15T12:20:45.007Z");
    // A whole second before the epoch has no millisecond remainder, so it can be written.
    EXPECT_TRUE(timestampToISO8601WithMsUTC(text, -1000));
    EXPECT_STREQ(text, "1969-12-31T23:59:59.000Z");
    // Before the epoch with a millisecond part there is no three-digit form.
    EXPECT_FALSE(timestampToISO8601WithMsUTC(text, -1));
    EXPECT_STREQ(text, "");

    char shortText[21];
    EXPECT_TRUE(timestampToISO8601UTC(shortText, -1)); // truncated toward zero
    EXPECT_STREQ(shortText, "1970-01-01T00:00:00Z");
    EXPECT_TRUE(timestampToISO8601UTC(shortText, 1718454045999LL));
    EXPECT_STREQ(shortText, "2024-06-15T12:20:45Z");
    // A five-digit year does not fit.
    EXPECT_FALSE(timestampToISO8601UTC(shortText, 253402300800000LL));
    EXPECT_FALSE(timestampToISO8601WithMsUTC(text, 253402300800000LL));
}

// Whatever the reason for a false answer, the text is empty and terminated,
// so a caller that prints it anyway prints nothing stale.
TEST(IsoTime, FalseLeavesAnEmptyText)
{
    // The second row lies about 982 years before 1970, so its year has three digits.
    const struct
    {
        const char* name;
        long long milliseconds;
    } rows[] = {
        {"five-digit year", 253402300800000LL},
        {"three-digit year", -31000000000000LL},
        {"far before the epoch", -62200000000000000LL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        char shortText[21];
        // Without the fill, an untouched buffer might happen to start with a zero and pass.
        std::memset(shortText, 'x', sizeof shortText);
        EXPECT_FALSE(timestampToISO8601UTC(shortText, row.milliseconds));
        EXPECT_STREQ(shortText, "");
        char text[25];
        std::memset(text, 'x', sizeof text);
        EXPECT_FALSE(timestampToISO8601WithMsUTC(text, row.milliseconds));
        EXPECT_STREQ(text, "");
    }
}

TEST(IsoTime, NowIsTheWallClock)
{
    const long long now = Time::now();
    // The bound also fixes the unit, as a count of seconds would be a thousand times too small.
    EXPECT_GT(now, 1700000000000LL); // after November 2023
    EXPECT_LE(now, Time::now());
}

TEST(Uuid, RandomIdentifiers)
{
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const uuid_t id = uuid_t::gen();
        EXPECT_EQ(id.bytes[6] >> 4, 4);      // version 4
        EXPECT_EQ(id.bytes[8] & 0xC0, 0x80); // RFC 4122 variant
        const std::string text = id.toString(uuid_t::BASE64URL);
        // 16 bytes are 128 bits, so 22 characters without padding.
        EXPECT_EQ(text.size(), 22u);
        EXPECT_EQ(text.find('='), std::string::npos);
        // A repeated identifier would not enlarge the set, and the count after the loop would fall
        // short of 50.
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 50u);

    uuid_t fixed;
    for (int i = 0; i < 16; ++i)
        fixed.bytes[i] = static_cast<uint8_t>(i);
    // Format 0 gives unpadded base64 of the 16 bytes; format 1 gives an empty text.
    EXPECT_EQ(fixed.toString(0), "AAECAwQFBgcICQoLDA0ODw");
    EXPECT_EQ(fixed.toString(1), "");
}

TEST(Version, ParseAndFormat)
{
    // Both dots are required but the last number is not: "1.2." parses with patch 0, while "1.2"
    // is refused. Text after the patch counts as a label only behind a dash. Each number has to
    // fit 16 bits, so 65535 passes and 70000 does not.
    const struct
    {
        const char* text;
        bool ok;
        unsigned major, minor, patch;
        const char* label;
    } rows[] = {
        {"1.17.0", true, 1, 17, 0, ""},
        {"1.17.0-beta2", true, 1, 17, 0, "beta2"},
        {"1.2.", true, 1, 2, 0, ""},
        {"1.2.3 trailing", true, 1, 2, 3, ""},
        {"65535.65535.65535-rc", true, 65535, 65535, 65535, "rc"},
        {"1.2.3-", true, 1, 2, 3, ""},
        {"v1.2.3", false, 0, 0, 0, ""},
        {"1.2", false, 0, 0, 0, ""},
        {"70000.0.0", false, 0, 0, 0, ""},
        {"1.70000.0", false, 0, 0, 0, ""},
        {"1.0.70000", false, 0, 0, 0, ""},
        {"1-2.3", false, 0, 0, 0, ""},
        {"", false, 0, 0, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        version_t v;
        // Marks that must survive a failed parse and be overwritten by a successful one.
        v.major = 9;
        v.label = "keep";
        EXPECT_EQ(version_t::fromString(v, row.text), row.ok);
        if (!row.ok) {
            EXPECT_EQ(v.major, 9); // unchanged on failure
            EXPECT_EQ(v.label, "keep");
            continue;
        }
        EXPECT_EQ(v.major, row.major);
        EXPECT_EQ(v.minor, row.minor);
        EXPECT_EQ(v.patch, row.patch);
        EXPECT_EQ(v.label, row.label);
    }
    version_t v;
    EXPECT_FALSE(version_t::fromString(v, nullptr));
    ASSERT_TRUE(version_t::fromString(v, "1.17.0-beta2"));
    EXPECT_EQ(v.toString(), "1.17.0-beta2");
    // The same object is parsed again, so the earlier label must be cleared or it would reappear
    // in the text.
    ASSERT_TRUE(version_t::fromString(v, "1.17.0"));
    EXPECT_EQ(v.toString(), "1.17.0");
    // The longest numbers keep the dash before the label.
    ASSERT_TRUE(version_t::fromString(v, "65535.65535.65535-rc1"));
    EXPECT_EQ(v.toString(), "65535.65535.65535-rc1");
}
