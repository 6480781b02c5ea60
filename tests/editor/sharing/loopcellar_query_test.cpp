// Paged patch queries against a fake service.
#include "loopcellar_fixture.h"

#include <gtest/gtest.h>

using namespace loopcellar;
using lctest::LoopcellarServiceTest;
using nlohmann::json;
using tvtest::FakeResponse;

namespace {

// The two paging headers are passed as texts, apart from the body, so that a test can let them
// disagree with it or with each other.
FakeResponse page(const json& patches, const std::string& total, const std::string& pages)
{
    FakeResponse r = FakeResponse::json(200, patches.dump());
    r.headers = {{"X-WP-Total", total}, {"X-WP-TotalPages", pages}};
    return r;
}

// The ids run from first to first + count - 1, which lets a test tell from an id which page it
// came from.
json patches(int first, int count)
{
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(lctest::patchJson(first + i));
    return list;
}

TEST(LoopcellarQuery, WithoutStateThereIsNothing)
{
    Query query;
    EXPECT_FALSE(query.isValid());
    // A default-constructed query is usable but empty: next() reports an error code, and the
    // getters answer without a state to read from.
    EXPECT_EQ(query.next(), RESULT_NO_STATE);
    EXPECT_FALSE(query.hasMore());
    EXPECT_TRUE(query.isLastPage());
    EXPECT_TRUE(query.getPatches().empty());
    // getParams() returns a pointer because there may be nothing to point to, so callers have to
    // check it.
    EXPECT_EQ(query.getParams(), nullptr);
}

TEST_F(LoopcellarServiceTest, PagesUntilTheLastAndThenAsksNoMore)
{
    std::vector<std::string> asked;
    m_service.route("GET", "/api/alpha/patches/", [&](const tvtest::FakeRequest& request) {
        asked.push_back(request.query);
        // The number is read behind the last equals sign, which relies on page being the last
        // parameter of the query.
        const int n = std::stoi(request.query.substr(request.query.rfind('=') + 1));
        // Five items at two a page: page 1 has ids 10 and 11, page 2 has 20 and 21, and page 3
        // only 30.
        return page(patches(n * 10, n < 3 ? 2 : 1), "5", "3");
    });
    auto client = makeClient();
    QueryParams params;
    params.setItemsPerPage(2).setIncludePlatformIds({7});
    Query query = client->startQuery(params);
    // Changed after startQuery() to show that the query works on its own copy of the parameters.
    params.setSearchString("later changes do not count");
    ASSERT_TRUE(query.isValid());
    // Before the first next() no totals are known, so hasMore() is false. A loop has to call
    // next() once before it tests hasMore().
    EXPECT_FALSE(query.hasMore());

    EXPECT_EQ(query.next(), 2);
    EXPECT_TRUE(query.hasMore());
    EXPECT_EQ(query.getTotalItemCount(), 5u);
    EXPECT_EQ(query.next(), 2);
    // True after the second of three pages, while one page is still to be fetched, so it must not
    // be read as the end of the data.
    EXPECT_TRUE(query.isLastPage());
    EXPECT_EQ(query.next(), 1);
    EXPECT_EQ(query.getPatches().front().id, 30);
    EXPECT_FALSE(query.hasMore());
    // A call past the end returns 0 and clears the patches. The list of requests below has no
    // fourth entry, so it is answered without the service.
    EXPECT_EQ(query.next(), 0);
    EXPECT_TRUE(query.getPatches().empty());
    EXPECT_EQ(asked, (std::vector<std::string>{"per_page=2&platforms=7&page=1",
                                               "per_page=2&platforms=7&page=2",
                                               "per_page=2&platforms=7&page=3"}));
    EXPECT_FALSE(query.getParams()->isSet(QueryParams::SEARCH));
}

TEST_F(LoopcellarServiceTest, AFailedPageIsAskedForAgain)
{
    std::vector<std::string> asked;
    int calls = 0;
    // The broken page carries its paging headers like the others.
    m_service.route("GET", "/api/alpha/patches/", [&](const tvtest::FakeRequest& request) {
        asked.push_back(request.query.substr(request.query.rfind('&') + 1));
        FakeResponse r = page(patches(++calls, 3), "9", "3");
        // Only the body is broken. Good headers on a bad page must not move the query on to the
        // next one.
        if (calls == 3)
            r.body = "not json";
        return r;
    });
    auto client = makeClient();
    Query query = client->startQuery(QueryParams().setItemsPerPage(3));
    EXPECT_EQ(query.next(), 3);
    EXPECT_EQ(query.next(), 3);
    EXPECT_EQ(query.next(), RESULT_BAD_JSON);
    // The same call simply repeats page 3, since the page number advances only after a page has
    // been read.
    EXPECT_EQ(query.next(), 3);
    EXPECT_EQ(asked, (std::vector<std::string>{"page=1", "page=2", "page=3", "page=3"}));
}

struct TotalsCase
{
    const char* name;
    std::string total;
    std::string pages;
    result_t result;
};

TEST_F(LoopcellarServiceTest, PagingHeadersMustAgree)
{
    const TotalsCase cases[] = {
        {"five items on no page", "5", "0", RESULT_UNEXPECTED},
        {"no items on two pages", "0", "2", RESULT_UNEXPECTED},
        {"no match", "0", "0", 0},
        {"total absent", "", "1", RESULT_REQUEST_FAILED},
        {"pages absent", "3", "", RESULT_REQUEST_FAILED},
        {"a total no service has", "18446744073709551615", "1", RESULT_UNEXPECTED},
        {"more pages than are believable", "5", "99999999999", RESULT_UNEXPECTED},
    };
    // The body is an empty array in each case, so the headers alone decide the result.
    for (const TotalsCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeResponse r = FakeResponse::json(200, "[]");
        // An empty entry leaves the header out altogether, which gives a different error from a
        // header that is there but contradicts the other.
        if (!c.total.empty())
            r.headers.emplace_back("X-WP-Total", c.total);
        if (!c.pages.empty())
            r.headers.emplace_back("X-WP-TotalPages", c.pages);
        m_service.route("GET", "/api/alpha/patches/", r);
        auto client = makeClient();
        // At 2^62 items a page, four pages already make 2^64, which wraps to 0 in 64 bits.
        // Multiplying pages by page size without a check would therefore go wrong on these
        // headers.
        Query query = client->startQuery(QueryParams().setItemsPerPage(uint64_t(1) << 62));
        EXPECT_EQ(query.next(), c.result);
        // Totals that were refused must not be left behind for the views to show.
        EXPECT_EQ(query.getTotalItemCount(), 0u);
    }
}

TEST_F(LoopcellarServiceTest, APageOverTheSizeCapIsRefused)
{
    // The string alone has MAX_JSON_BODY bytes, and its quotes and brackets put the body four
    // bytes over the cap. It is well-formed JSON, so the size is what refuses it, with
    // RESULT_UNEXPECTED rather than RESULT_BAD_JSON.
    m_service.route("GET", "/api/alpha/patches/",
                    page(json::array({std::string(MAX_JSON_BODY, 'x')}), "1", "1"));
    auto client = makeClient();
    Query query = client->startQuery(QueryParams());
    EXPECT_EQ(query.next(), RESULT_UNEXPECTED);
}

} // namespace
