// Query parameters, their encodings and the patch list's request path.
#include "sharing/loopcellar/QueryParams.h"
#include "sharing/loopcellar/Records.h"

#include <gtest/gtest.h>

using namespace loopcellar;

namespace {

TEST(LoopcellarEncoding, TextsArePercentEncodedByteByByte)
{
    // Letters, digits and * ! ( ) - . _ stay as they are. Everything else becomes lower-case hex,
    // one escape per byte, so a two-byte UTF-8 character gives two. The tilde is escaped as well,
    // although RFC 3986 does not require it.
    const std::pair<const char*, const char*> cases[] = {
        {"a b&c", "a%20b%26c"},
        {"\xc3\xa9", "%c3%a9"},
        {"~", "%7e"},
        {"*!()-._", "*!()-._"},
        {"Az09", "Az09"},
        {"\"#$%'+,/:;<=>?@[\\]^`{|}",
         "%22%23%24%25%27%2b%2c%2f%3a%3b%3c%3d%3e%3f%40%5b%5c%5d%5e%60%7b%7c%7d"},
        // Control characters and DEL never reach the request line as they are.
        {"a\r\nHost: evil\tx\x7f", "a%0d%0aHost%3a%20evil%09x%7f"},
    };
    for (const auto& [text, encoded] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(url_encode(std::string(text)), encoded);
        std::string back;
        // Decoding the expected text, not the encoder's output, tests the two directions
        // independently.
        ASSERT_TRUE(url_decode(back, encoded));
        EXPECT_EQ(back, text);
    }
    // The length is given because a string built from the bare literal would end at the NUL.
    EXPECT_EQ(url_encode(std::string("a\0b", 3)), "a%00b");
}

TEST(LoopcellarEncoding, DecodingKeepsWhatIsNotAnEscape)
{
    std::string out;
    // Incomplete or non-hex escapes are copied unchanged and still count as success. A plus sign
    // stays a plus and does not become a space, and hex digits may be of either case.
    for (const auto& [text, decoded] : std::initializer_list<std::pair<const char*, const char*>>{
             {"100%", "100%"}, {"%4", "%4"}, {"%zz1", "%zz1"}, {"a+b", "a+b"}, {"%4A%4a", "JJ"}}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(url_decode(out, text));
        EXPECT_EQ(out, decoded);
    }
}

TEST(LoopcellarEncoding, ListsJoinWithEncodedCommas)
{
    EXPECT_EQ(url_encode(QueryParams::Ids{1, 2, 3}), "1%2c2%2c3");
    EXPECT_EQ(url_encode(QueryParams::Ids{-4}), "-4");
    EXPECT_EQ(url_encode(QueryParams::Ids{}), "");
    // A comma inside a text is encoded just like the separator, so {"a,b"} comes back as two
    // texts, as the next lines show. A text with a comma does not survive the round trip.
    EXPECT_EQ(url_encode(QueryParams::Texts{"a,b"}), "a%2cb");

    QueryParams::Texts slugs;
    url_decode(slugs, "a%2cb");
    EXPECT_EQ(slugs, (QueryParams::Texts{"a", "b"}));
    url_decode(slugs, "");
    // An empty text decodes to a list with one empty entry, not to an empty list, and replaces
    // what the list held before.
    EXPECT_EQ(slugs, (QueryParams::Texts{""}));

    QueryParams::Ids ids;
    url_decode(ids, "1,x,3,,4y");
    // An id counts only if the whole piece is a number, so x, the empty piece and 4y are dropped
    // without an error, and 4y is not read as 4.
    EXPECT_EQ(ids, (QueryParams::Ids{1, 3}));
    // 4294967297 is 2^32 + 1, so its lower 32 bits are 1.
    url_decode(ids, "4294967297");
    EXPECT_EQ(ids, (QueryParams::Ids{1})); // cut to 32 bits
}

TEST(LoopcellarQueryParams, NamesAndValuesFromText)
{
    EXPECT_EQ(QueryParams::stringToParamName("tags_exclude"), 19);
    EXPECT_EQ(QueryParams::stringToParamName("per_page"), 0);
    // A prefix of a real name does not match, and unknown names give -1.
    EXPECT_EQ(QueryParams::stringToParamName("tag"), -1);
    EXPECT_STREQ(QueryParams::paramNameToString(QueryParams::ORDERBY), "orderby");
    EXPECT_STREQ(QueryParams::paramNameToString(QueryParams::Param(20)), "");
    // Going through every index and back finds a name table that has fallen out of step with the
    // enum.
    for (int i = 0; i < QueryParams::PARAM_COUNT; ++i)
        EXPECT_EQ(
            QueryParams::stringToParamName(QueryParams::paramNameToString(QueryParams::Param(i))),
            i);

    QueryParams p;
    // Names of values are case-sensitive, and a refused value leaves the parameter unset.
    EXPECT_FALSE(p.setParamFromString(QueryParams::ORDER, "DESC"));
    EXPECT_FALSE(p.isSet(QueryParams::ORDER));
    EXPECT_TRUE(p.setParamFromString(QueryParams::ORDER, "desc"));
    EXPECT_EQ(p.getOrder(), QueryParams::DESC);
    // The whole text has to be a number, so 5x is refused instead of being read as 5.
    EXPECT_FALSE(p.setParamFromString(QueryParams::PER_PAGE, "5x"));
    EXPECT_FALSE(p.setParamFromString(QueryParams::PER_PAGE, ""));
    EXPECT_TRUE(p.setParamFromString(QueryParams::PER_PAGE, "25"));
    EXPECT_EQ(p.getItemsPerPage(), 25u);
    // A date needs its time and the closing Z.
    EXPECT_FALSE(p.setParamFromString(QueryParams::BEFORE, "2024-05-01"));
    EXPECT_TRUE(p.setParamFromString(QueryParams::AFTER, "2024-05-01T09:08:07Z"));
    EXPECT_EQ(p.paramValueToString(QueryParams::AFTER), "2024-05-01T09:08:07Z");
    EXPECT_FALSE(p.setParamFromString(QueryParams::ORDERBY, "popularity"));
    EXPECT_TRUE(p.setParamFromString(QueryParams::ORDERBY, "like_count"));
    EXPECT_EQ(p.paramValueToString(QueryParams::ORDERBY), "like_count");
    // The value is percent-decoded on its way in, so callers must pass it in its encoded form.
    EXPECT_TRUE(p.setParamFromString(QueryParams::SEARCH, "a%20b"));
    EXPECT_STREQ(p.getSearchString(), "a b");
    EXPECT_FALSE(p.setParamFromString(QueryParams::Param(20), "1"));
    EXPECT_EQ(p.paramValueToString(QueryParams::TAGS), "");
}

TEST(LoopcellarQueryParams, EqualityCoversEveryValueAndTheMask)
{
    QueryParams a, b;
    EXPECT_TRUE(a == b);
    // Both objects have the same parameter set here, so only comparing the values can tell them
    // apart.
    a.setIncludeTagIds({1});
    b.setIncludeTagIds({2});
    EXPECT_FALSE(a == b);
    b = a;
    EXPECT_TRUE(a == b);
    QueryParams c;
    // The reverse case: the values agree and only the mask of set parameters differs.
    c.setItemsPerPage(10); // the default value, but now set
    EXPECT_FALSE(c == QueryParams());
}

struct PathCase
{
    const char* name;
    QueryParams params;
    const char* path;
};

TEST(LoopcellarQueryParams, PatchListPathsInTheirFixedOrder)
{
    // A parameter that was set is written even when its value is empty, while an unset one is left
    // out. The exceptions are per_page, which appears with its default of 10, and an upper date of
    // FOREVER. In the last case 1714554487 becomes 2024-05-01T09:08:07Z with its colons unescaped,
    // while the line break in the search text is escaped.
    const PathCase cases[] = {
        {"defaults", QueryParams(), "/api/alpha/patches/?per_page=10"},
        {"page size and platform", QueryParams().setItemsPerPage(5).setIncludePlatformIds({7}),
         "/api/alpha/patches/?per_page=5&platforms=7"},
        {"empty category list still written", QueryParams().setIncludeCategoryIds({}),
         "/api/alpha/patches/?per_page=10&categories="},
        {"empty search still written", QueryParams().setSearchString(""),
         "/api/alpha/patches/?per_page=10&search="},
        {"unbounded before left out", QueryParams().setBefore(FOREVER),
         "/api/alpha/patches/?per_page=10"},
        {"excluded states only", QueryParams().setExcludeStateIds({4, 9}),
         "/api/alpha/patches/?per_page=10&states_exclude=4%2c9"},
        {"order of keys does not follow the order of calls",
         QueryParams()
             .setExcludeTagIds({3})
             .setOrderBy(QueryParams::ORDERBY_MODIFIED)
             .setOrder(QueryParams::DESC)
             .setSearchString("a b&c\r\n")
             .setAfter(1714554487)
             .setItemsPerPage(5),
         "/api/alpha/patches/?per_page=5&search=a%20b%26c%0d%0a&after=2024-05-01T09:08:07Z&order=desc"
         "&orderby=modified&tags_exclude=3"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(buildGetPatchesQuery(c.params), c.path);
    }
    // FOREVER still has a text form, so it is the path builder that leaves it out, not the
    // conversion.
    EXPECT_EQ(QueryParams().setBefore(FOREVER).paramValueToString(QueryParams::BEFORE),
              "9999-12-31T23:59:59Z");
}

} // namespace
