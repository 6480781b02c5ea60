// Times, versions, header values and the query-string builder.
#include "sharing/loopcellar/api_common.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace loopcellar;

namespace {

// Checks the text conversions of the Loopcellar API: ISO 8601 times in both directions, versions,
// header values and query strings. Where a conversion fails, the tests look at the output argument
// as well as the result, because the converters differ: a failed time gives -1, a failed count
// gives 0 and a failed version leaves its target alone. This constant is the instant that the
// readable time texts must yield.
constexpr int64_t MAY_1_2024_090807 = 1714554487; // 2024-05-01T09:08:07Z

struct TimeCase
{
    const char* name;
    const char* text;
    result_t result;
    int64_t time;
};

TEST(LoopcellarTime, TextsAreReadAsUtcSeconds)
{
    // An offset is subtracted: 11:08:07+02:00 and 04:08:07-05:00 both become 09:08:07 UTC. After a
    // fraction it is not applied, so 09:08:07.250+02:00 stays 09:08:07 instead of becoming
    // 07:08:07.
    const TimeCase cases[] = {
        {"zero offset", "2024-05-01T09:08:07+00:00", 0, MAY_1_2024_090807},
        {"positive offset is earlier in UTC", "2024-05-01T11:08:07+02:00", 0, MAY_1_2024_090807},
        {"negative offset", "2024-05-01T04:08:07-05:00", 0, MAY_1_2024_090807},
        {"leading blanks", "  2024-05-01T09:08:07+00:00", 0, MAY_1_2024_090807},
        {"fraction ignores the offset", "2024-05-01T09:08:07.250+02:00", 0, MAY_1_2024_090807},
        {"plain Z is UTC", "2024-05-01T09:08:07Z", 0, MAY_1_2024_090807},
        {"fraction and Z", "2024-05-01T09:08:07.5Z", 0, MAY_1_2024_090807},
        {"no zone at all", "2024-05-01T09:08:07", RESULT_UNEXPECTED, -1},
        {"too short with another letter", "2024-05-01T09:08:07X", RESULT_UNEXPECTED, -1},
        {"a word", "yesterday at noon, roughly", RESULT_UNEXPECTED, -1},
        {"empty", "", RESULT_UNEXPECTED, -1},
        {"bad offset keeps the time", "2024-05-01T09:08:07+xx:yy", 0, MAY_1_2024_090807},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // 42 is not an expected time in the table, so a converter that leaves the output unwritten
        // fails the check.
        int64_t time = 42;
        EXPECT_EQ(ISO8601ToTimestamp(time, c.text, std::strlen(c.text)), c.result);
        EXPECT_EQ(time, c.time);
    }
}

TEST(LoopcellarTime, WritesTwentyCharacterUtcTexts)
{
    // Twenty characters and the terminating zero.
    char buffer[21];
    ASSERT_EQ(timestampToISO8601(buffer, MAY_1_2024_090807), 0);
    EXPECT_STREQ(buffer, "2024-05-01T09:08:07Z");
    ASSERT_EQ(timestampToISO8601(buffer, FOREVER), 0);
    EXPECT_STREQ(buffer, "9999-12-31T23:59:59Z");
    // One second after the text of FOREVER. A five-digit year would not fit the buffer, and the
    // failure must also wipe the text of the call before.
    EXPECT_EQ(timestampToISO8601(buffer, 253402300800), RESULT_UNEXPECTED); // year 10000
    EXPECT_STREQ(buffer, "");

    int64_t back = 0;
    ASSERT_EQ(timestampToISO8601(buffer, 1), 0);
    EXPECT_EQ(ISO8601ToTimestamp(back, buffer, std::strlen(buffer)), 0);
    EXPECT_EQ(back, 1);
}

TEST(LoopcellarVersion, ReadsAndWritesVersions)
{
    version_t v;
    ASSERT_EQ(version_t::fromString(v, "1.17.0-beta"), 0);
    EXPECT_EQ(v.major, 1);
    EXPECT_EQ(v.minor, 17);
    EXPECT_EQ(v.patch, 0);
    EXPECT_EQ(v.suffix, "beta");
    EXPECT_EQ(v.toString(), "1.17.0-beta");
    EXPECT_EQ((version_t{1, 17, 0, ""}).toString(), "1.17.0");
    // 65535 is the largest number a part can hold, and 65536 is refused below. What follows a plus
    // sign is dropped, while a suffix after a hyphen is kept.
    ASSERT_EQ(version_t::fromString(v, "65535.0.2+build"), 0);
    EXPECT_EQ(v.toString(), "65535.0.2");

    const version_t before{3, 4, 5, "rc"};
    for (const char* bad : {"1.17", "1.65536.0", "v1.2.3", "", "1..2", "1.2.x"}) {
        SCOPED_TRACE(bad);
        // A fresh copy for each text, so that a partial write shows up in the case that caused it.
        version_t target = before;
        EXPECT_EQ(version_t::fromString(target, bad), RESULT_UNEXPECTED);
        EXPECT_EQ(target.toString(), "3.4.5-rc");
    }
}

TEST(LoopcellarHeaders, CountsTakeTheLeadingDigits)
{
    unsigned long value = 7;
    EXPECT_TRUE(convertHeaderValue(value, "12abc"));
    EXPECT_EQ(value, 12u);
    // Without a leading digit the conversion fails and still overwrites the 12 with 0.
    EXPECT_FALSE(convertHeaderValue(value, "abc"));
    EXPECT_EQ(value, 0u);
    std::string text;
    EXPECT_TRUE(convertHeaderValue(text, "as is"));
    EXPECT_EQ(text, "as is");
}

TEST(LoopcellarQueryString, NamesAndValuesAlternate)
{
    QueryStringBuilder builder("/api/alpha/categories/");
    EXPECT_EQ(builder.str(), "/api/alpha/categories/");
    // The first name is joined with a question mark, later ones with an ampersand, and each value
    // with an equals sign.
    builder << "page" << 2u << "per_page" << std::string("30");
    EXPECT_EQ(builder.str(), "/api/alpha/categories/?page=2&per_page=30");
}

} // namespace
