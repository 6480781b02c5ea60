// The client against a fake service on 127.0.0.1: taxonomies, details,
// downloads, and what a hostile or broken service can make it do.
#include "sharing/loopcellar/ServiceHttp.h"
#include "loopcellar_fixture.h"
#include "tests/support/http/self_signed_certificate.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

using namespace loopcellar;
using lctest::LoopcellarServiceTest;
using nlohmann::json;
using tvtest::FakeResponse;

namespace {

TEST(LoopcellarClient, UserAgentNamesApplicationOrganisationAndLibrary)
{
    // The slash in the application name becomes an underscore, so the first slash in the result is
    // the one before the version.
    Client client("Tolvane/Editor", version_t{1, 17, 0, ""}, "Zubrik");
    EXPECT_EQ(client.userAgent(), std::string("Tolvane_Editor/1.17.0 ['Zubrik'] ") + PLATFORM
                                      + " (libloopcellar: 0.9.0-Release)");
}

TEST(LoopcellarClient, WithoutAServiceNothingIsRequested)
{
    setLoopcellarHost("");
    Client client("TolvaneEditor", version_t{1, 17, 0, ""}, "Zubrik");
    EXPECT_EQ(client.init(nullptr), RESULT_REQUEST_FAILED);
    EXPECT_FALSE(client.isInitialised());
    std::vector<uint8_t> bytes;
    // The codes differ by kind: a download address that can't be accepted is unexpected, while
    // init and a query report a failed request.
    EXPECT_EQ(client.download(bytes, "https://example.invalid/x"), RESULT_UNEXPECTED);
    EXPECT_EQ(client.startQuery(QueryParams()).next(), RESULT_REQUEST_FAILED);
}

TEST_F(LoopcellarServiceTest, InitReadsFourMultiPageTaxonomies)
{
    // At 30 entries a page, 65 make pages of 30, 30 and 5, which accounts for the hit count and
    // the last query string checked below.
    serveTaxonomy("categories", lctest::taxonomyJson(1, 65)); // three pages
    json platforms = lctest::taxonomyJson(100, 3);
    // Ids 100 and 102 share the name "Tolvane", and 101 has it in lower case. The first exact
    // match wins, so the lookup gives 100, and "TOLVANE" finds nothing.
    platforms[0]["name"] = "Tolvane";
    platforms[1]["name"] = "tolvane";
    platforms[2]["name"] = "Tolvane";
    serveTaxonomy("platforms", platforms);
    serveTaxonomy("states", lctest::taxonomyJson(200, 1));
    serveTaxonomy("licenses", lctest::taxonomyJson(300, 30));

    auto client = makeClient();
    // Before init the lookup has no platforms to search and must answer INVALID_ID.
    EXPECT_EQ(client->getPlatformIdByName("Tolvane"), INVALID_ID);
    ASSERT_EQ(client->init(nullptr), 0);
    EXPECT_EQ(client->categories().size(), 65u);
    EXPECT_EQ(client->categories().back().id, 65);
    EXPECT_EQ(client->licenses().size(), 30u);
    EXPECT_EQ(client->getPlatformIdByName("Tolvane"), 100);
    EXPECT_EQ(client->getPlatformIdByName("TOLVANE"), INVALID_ID);
    EXPECT_EQ(m_service.hits("GET", "/api/alpha/categories/"), 3);
    EXPECT_EQ(m_service.lastRequest("GET", "/api/alpha/categories/").query, "page=3&per_page=30");
    const tvtest::FakeRequest request = m_service.lastRequest("GET", "/api/alpha/licenses/");
    EXPECT_EQ(request.header("User-Agent"), client->userAgent());
    EXPECT_EQ(request.header("Accept-Encoding"), "gzip, deflate");

    // Initialised for good: a second init fetches nothing.
    const int before = m_service.hits();
    EXPECT_EQ(client->init(nullptr), 0);
    EXPECT_EQ(m_service.hits(), before);
}

// One way of serving taxonomies and the result that init must give for it. The serve function runs
// on top of a full good set and replaces one route, that of the states.
struct InitCase
{
    const char* name;
    std::function<void(LoopcellarServiceTest&)> serve;
    result_t result;
};

TEST_F(LoopcellarServiceTest, RefusesTaxonomiesItCannotTrust)
{
    // A reply that fails as a request, by its status or by lacking the total header, gives
    // RESULT_REQUEST_FAILED. One that arrives but has unusable contents gives RESULT_UNEXPECTED:
    // in "pages one entry short", 40 entries come under a total of 41. Digits before letters still
    // count, so "12abc" is 12 and matches its 12 entries.
    const InitCase cases[] = {
        {"total 0", [](auto& t) { t.serveTaxonomy("states", json::array(), "0", "0"); },
         RESULT_UNEXPECTED},
        {"pages one entry short",
         [](auto& t) { t.serveTaxonomy("states", lctest::taxonomyJson(1, 40), "41", "2"); },
         RESULT_UNEXPECTED},
        {"a number where an entry is",
         [](auto& t) {
             json list = lctest::taxonomyJson(1, 4);
             // The list still has the announced four entries, so the count is right and the type
             // of this one is what gets refused.
             list[2] = 7;
             t.serveTaxonomy("states", list, "4", "1");
         },
         RESULT_UNEXPECTED},
        {"total header absent",
         [](auto& t) { t.serveTaxonomy("states", lctest::taxonomyJson(1, 2), "", "1"); },
         RESULT_REQUEST_FAILED},
        {"total with letters counts its digits",
         [](auto& t) { t.serveTaxonomy("states", lctest::taxonomyJson(1, 12), "12abc", "1"); }, 0},
        {"a total no taxonomy has",
         [](auto& t) {
             // Twenty digits, above 18446744073709551615, the largest unsigned 64-bit value, so
             // the total can't be held in such an integer.
             t.serveTaxonomy("states", lctest::taxonomyJson(1, 2), "99999999999999999999", "1");
         },
         RESULT_UNEXPECTED},
        {"more pages than such a total needs",
         [](auto& t) { t.serveTaxonomy("states", lctest::taxonomyJson(1, 2), "2", "1000000"); },
         RESULT_UNEXPECTED},
        {"server error",
         [](auto& t) {
             t.m_service.route("GET", "/api/alpha/states/", FakeResponse::text(500, "x"));
         },
         RESULT_REQUEST_FAILED},
        {"not JSON",
         [](auto& t) {
             auto r = FakeResponse::text(200, "<html>");
             // Without these headers the case would end as "total header absent" does, and the
             // body would not be what decides it.
             r.headers = {{"X-WP-Total", "1"}, {"X-WP-TotalPages", "1"}};
             t.m_service.route("GET", "/api/alpha/states/", r);
         },
         RESULT_UNEXPECTED},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the good routes back, so that what the previous case served doesn't carry over.
        serveTaxonomies();
        c.serve(*this);
        // Each case needs a new client, since one that has initialised fetches nothing again and
        // would not see the changed route.
        auto client = makeClient();
        EXPECT_EQ(client->init(nullptr), c.result);
        EXPECT_EQ(client->isInitialised(), c.result == 0);
        if (c.result != 0) {
            EXPECT_TRUE(client->categories().empty()); // no list is replaced by a failed init
        }
    }
}

TEST_F(LoopcellarServiceTest, AFailedInitCanBeRepeated)
{
    serveTaxonomies();
    // The other lists are good, yet init must fail as a whole. Repeating it on the same client has
    // to work once this route answers.
    m_service.route("GET", "/api/alpha/licenses/", FakeResponse::text(503, "busy"));
    auto client = makeClient();
    EXPECT_EQ(client->init(""), RESULT_REQUEST_FAILED);
    serveTaxonomies();
    EXPECT_EQ(client->init(""), 0);
    EXPECT_EQ(client->getPlatformIdByName("Tolvane"), 7);
}

TEST_F(LoopcellarServiceTest, DetailsOfAListRecord)
{
    Patch listRecord;
    listRecord.id = 12;
    listRecord.title = "From the list";
    m_service.route("GET", "/api/alpha/patches/12",
                    FakeResponse::json(200, lctest::detailJson().dump()));
    auto client = makeClient();
    PatchExtended detail;
    // The result joins two sources: the title comes from the list record and the revision from the
    // detail reply.
    ASSERT_EQ(client->fetchPatchExtendedInfo(detail, listRecord), 0);
    EXPECT_EQ(detail.title, "From the list");
    EXPECT_EQ(detail.revision, "3");

    m_service.route("GET", "/api/alpha/patches/12", FakeResponse::text(404, "gone"));
    // A marker value: the failed call must leave the caller's record as it was.
    detail.revision = "kept";
    EXPECT_EQ(client->fetchPatchExtendedInfo(detail, listRecord), RESULT_REQUEST_FAILED);
    EXPECT_EQ(detail.revision, "kept");
}

// For result 0 the response body is expected in the caller's buffer, for any other code an empty
// buffer.
struct DownloadCase
{
    const char* name;
    FakeResponse response;
    result_t result;
};

TEST_F(LoopcellarServiceTest, DownloadsOnlyTwoHundredsFromTheService)
{
    // 503 has a code of its own, so a caller can tell a service that is unavailable for now from a
    // file that isn't there. The oversized body is one byte above MAX_DOWNLOAD_SIZE.
    const DownloadCase cases[] = {
        {"file", FakeResponse::text(200, "TVP bytes"), 0},
        {"empty file", FakeResponse::text(200, ""), 0},
        {"not found", FakeResponse::text(404, "no"), RESULT_UNEXPECTED},
        {"unavailable", FakeResponse::text(503, "later"), RESULT_UNAVAILABLE},
        {"server error page is not a preset", FakeResponse::text(500, "<html>error</html>"),
         RESULT_UNEXPECTED},
        {"over the size cap", FakeResponse::text(200, std::string(MAX_DOWNLOAD_SIZE + 1, 'x')),
         RESULT_UNEXPECTED},
    };
    auto client = makeClient();
    for (const DownloadCase& c : cases) {
        SCOPED_TRACE(c.name);
        m_service.route("GET", "/files/a.tvp", c.response);
        // The old contents make it visible that a failed download empties the buffer and a good
        // one replaces it instead of appending.
        std::vector<uint8_t> bytes{1, 2, 3};
        // The query is sent with the request, as checked after the loop, while the fragment isn't
        // part of it.
        EXPECT_EQ(client->download(bytes, m_service.url("/files/a.tvp?v=2#top")), c.result);
        if (c.result == 0)
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.response.body);
        else
            EXPECT_TRUE(bytes.empty());
    }
    EXPECT_EQ(m_service.lastRequest("GET", "/files/a.tvp").query, "v=2");
}

TEST_F(LoopcellarServiceTest, DownloadsNothingOffTheServicesOrigin)
{
    auto client = makeClient();
    const std::string origin = m_service.baseUrl();
    const std::string port = std::to_string(m_service.port());
    // The addresses depart from the origin in different ways: a longer host, another host, scheme
    // or port, a user name, characters that don't belong in a request line, or no origin at all.
    // The first begins with the origin's full text, so a plain prefix comparison would accept it.
    for (const std::string& address :
         {origin + ".evil/x", "http://127.0.0.2:" + port + "/x", "https://127.0.0.1:" + port + "/x",
          "http://127.0.0.1:" + std::to_string(m_service.port() + 1) + "/x",
          "http://user@127.0.0.1:" + port + "/x", "ftp://127.0.0.1:" + port + "/x", origin + "/a b",
          origin + "/a\r\nX: y", std::string("/x"), std::string("")}) {
        SCOPED_TRACE(address);
        std::vector<uint8_t> bytes;
        EXPECT_EQ(client->download(bytes, address), RESULT_UNEXPECTED);
    }
    // The addresses are refused before a request is made, so the service has seen nothing.
    EXPECT_EQ(m_service.hits(), 0);
}

TEST_F(LoopcellarServiceTest, RedirectsAreFollowedOnlyOnTheOrigin)
{
    auto redirect = [](std::string to) {
        FakeResponse r = FakeResponse::empty(302);
        r.headers = {{"Location", to}};
        return r;
    };
    // The chain covers both forms of Location: /a redirects to a relative path and /b to a full
    // address on the same origin.
    m_service.route("GET", "/a", redirect("/b"));
    m_service.route("GET", "/b", redirect(m_service.url("/c")));
    m_service.route("GET", "/c", FakeResponse::text(200, "final"));
    m_service.route("GET", "/away", redirect("http://127.0.0.2:1/x"));
    m_service.route("GET", "/loop", redirect("/loop"));

    auto client = makeClient();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(client->download(bytes, m_service.url("/a")), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "final");
    // A redirect off the origin gets the code of a refused address, not the RESULT_DOWNLOAD_FAILED
    // of a connection that broke.
    EXPECT_EQ(client->download(bytes, m_service.url("/away")), RESULT_UNEXPECTED);
    EXPECT_EQ(client->download(bytes, m_service.url("/loop")), RESULT_DOWNLOAD_FAILED);
    // The first request plus MAX_REDIRECTS followed ones; the redirect after those ends the
    // download.
    EXPECT_EQ(m_service.hits("GET", "/loop"), MAX_REDIRECTS + 1);
}

TEST_F(LoopcellarServiceTest, AnAnnouncedLengthOverTheCapIsNotReceived)
{
    FakeResponse huge = FakeResponse::text(200, "");
    huge.chunks = {std::string(1 << 20, 'x')};
    // Announces 2^40 bytes, which is 1 TiB, over a body of one 1 MiB chunk. The refusal has to
    // rest on the header, since the announced amount never arrives.
    huge.headers = {{"Content-Length", std::to_string(uint64_t(1) << 40)}};
    m_service.route("GET", "/big", huge);
    auto client = makeClient();
    std::vector<uint8_t> bytes;
    EXPECT_EQ(client->download(bytes, m_service.url("/big")), RESULT_UNEXPECTED);
}

TEST_F(LoopcellarServiceTest, StalledRepliesEndAtTheReadTimeout)
{
    FakeResponse stalled = FakeResponse::text(200, "late");
    stalled.delay = std::chrono::milliseconds(3000);
    m_service.route("GET", "/slow", stalled);
    // The second value, 300 ms, is the read limit, a tenth of the 3 s that the service waits
    // before it answers.
    setTimeouts({std::chrono::milliseconds(1000), std::chrono::milliseconds(300)});
    auto client = makeClient();
    std::vector<uint8_t> bytes;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->download(bytes, m_service.url("/slow")), RESULT_DOWNLOAD_FAILED);
    // The bound lies below the 3 s delay, so a client that sat through it fails here even with the
    // right code.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
}

// A service that sends a byte every 25 ms: each read is quick, the whole
// reply takes 10 s. Every request ends at its deadline instead, with the
// failure of a broken connection.
TEST_F(LoopcellarServiceTest, TrickledRepliesEndAtTheirRequestsDeadline)
{
    using std::chrono::milliseconds;
    const auto trickled = [](std::string body) {
        FakeResponse r = FakeResponse::json(200, std::move(body));
        // Trailing spaces leave a JSON document valid, so the pace of the reply is what makes
        // these requests fail. 400 bytes at 25 ms each make up the 10 s.
        r.body.resize(400, ' ');
        r.trickle = milliseconds(25);
        r.headers = {{"X-WP-Total", "1"}, {"X-WP-TotalPages", "1"}};
        return r;
    };
    FakeResponse unsized = FakeResponse::text(200, "");
    // One-byte chunks without an announced length: the client gets no size from which it could
    // extend the deadline.
    unsized.chunks.assign(400, "x");
    unsized.chunkDelay = milliseconds(25);
    m_service.route("GET", "/api/alpha/categories/", trickled(lctest::taxonomyJson(1, 1).dump()));
    m_service.route("GET", "/api/alpha/patches/",
                    trickled(json::array({lctest::patchJson(1)}).dump()));
    m_service.route("GET", "/api/alpha/patches/1", trickled(lctest::detailJson().dump()));
    m_service.route("GET", "/art.png", trickled("PNG"));
    m_service.route("GET", "/f.tvp", trickled("TVP"));
    m_service.route("GET", "/unsized.tvp", unsized);
    // 400 bytes at 1000 a second: the file's deadline is 0.6 s.
    setTimeouts(
        {milliseconds(5000), milliseconds(5000), milliseconds(200), milliseconds(200), 1000});
    auto client = makeClient();
    Patch listRecord;
    listRecord.id = 1;
    std::vector<uint8_t> bytes;
    PatchExtended detail;

    const struct
    {
        const char* name;
        std::function<result_t()> request;
        result_t result;
    } cases[] = {
        {"taxonomy page", [&] { return client->init(nullptr); }, RESULT_REQUEST_FAILED},
        {"query page", [&] { return client->startQuery(QueryParams()).next(); },
         RESULT_REQUEST_FAILED},
        {"detail record", [&] { return client->fetchPatchExtendedInfo(detail, listRecord); },
         RESULT_REQUEST_FAILED},
        {"artwork",
         [&] { return client->download(bytes, m_service.url("/art.png"), RequestKind::Artwork); },
         RESULT_DOWNLOAD_FAILED},
        {"file of announced size", [&] { return client->download(bytes, m_service.url("/f.tvp")); },
         RESULT_DOWNLOAD_FAILED},
        {"file without a size",
         [&] { return client->download(bytes, m_service.url("/unsized.tvp")); },
         RESULT_DOWNLOAD_FAILED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Downloads start with a filled buffer to show that a failure empties it. The other
        // requests don't touch the buffer, so it is cleared for them and the check after the
        // request holds for both kinds.
        bytes = {1, 2, 3};
        if (c.result != RESULT_DOWNLOAD_FAILED)
            bytes.clear();
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(c.request(), c.result);
        // Five seconds lies well between the 0.6 s worked out above and the 10 s of a full reply,
        // which leaves room for a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000))
            << "the reply ran its course";
        EXPECT_TRUE(bytes.empty());
    }
    // The failed requests leave nothing half done: the client is still uninitialised and the
    // detail record keeps its id of 0.
    EXPECT_FALSE(client->isInitialised());
    EXPECT_EQ(detail.id, 0);
}

// Nothing at all for 3 s, within the read time-out: the deadline shuts the
// connection itself, with no byte to notice it by.
TEST_F(LoopcellarServiceTest, AnAnswerWithheldPastTheDeadlineEndsAtTheDeadline)
{
    using std::chrono::milliseconds;
    FakeResponse withheld = FakeResponse::json(200, "[]");
    withheld.delay = milliseconds(3000);
    withheld.headers = {{"X-WP-Total", "0"}, {"X-WP-TotalPages", "0"}};
    m_service.route("GET", "/api/alpha/patches/", withheld);
    m_service.route("GET", "/art.png", withheld);
    // The read limit of 5 s is longer than the 3 s delay, so it can't be what ends these requests;
    // the 200 ms deadlines have to.
    setTimeouts({milliseconds(5000), milliseconds(5000), milliseconds(200), milliseconds(200)});
    auto client = makeClient();
    std::vector<uint8_t> bytes;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client->startQuery(QueryParams()).next(), RESULT_REQUEST_FAILED);
    EXPECT_EQ(client->download(bytes, m_service.url("/art.png"), RequestKind::Artwork),
              RESULT_DOWNLOAD_FAILED);
    // Sitting through both delays would take 2 * 3 = 6 s, so the bound holds only if the deadlines
    // cut in.
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(5000));
}

// The deadline of a file grows with the length its reply announces: past
// the page deadline, within the time its length takes at the set rate.
TEST_F(LoopcellarServiceTest, AFilesDeadlineGrowsWithItsAnnouncedLength)
{
    using std::chrono::milliseconds;
    FakeResponse file = FakeResponse::text(200, std::string(20, 'p'));
    // 20 bytes at 20 ms each take about 0.4 s: past the base of 0.1 s, but well within the 2.1 s
    // that the announced length allows.
    file.trickle = milliseconds(20);
    m_service.route("GET", "/f.tvp", file);
    m_service.route("GET", "/art.png", file);
    // 20 bytes at 10 a second: 2 s on top of the page's 0.1 s.
    setTimeouts({milliseconds(5000), milliseconds(5000), milliseconds(100), milliseconds(100), 10});
    auto client = makeClient();
    std::vector<uint8_t> bytes;
    ASSERT_EQ(client->download(bytes, m_service.url("/f.tvp")), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), file.body);
    // An artwork's deadline is its own, whatever its length.
    EXPECT_EQ(client->download(bytes, m_service.url("/art.png"), RequestKind::Artwork),
              RESULT_DOWNLOAD_FAILED);
}

TEST(LoopcellarTls, VerifiesTheServiceAgainstTheCaBundle)
{
    tvtest::FakeHttpService service(tvtest::FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(service.start());
    service.route("GET", "/art.png", FakeResponse::text(200, "png"));
    setLoopcellarHost(service.baseUrl());
    // The process id in the name keeps test processes that run at the same time from overwriting
    // each other's certificate.
    const std::string caPath = (std::filesystem::temp_directory_path()
                                / ("loopcellar-ca-" + std::to_string(getpid()) + ".crt"))
                                   .string();
    ASSERT_TRUE(service.writeCertificate(caPath));
    // The destructor removes the certificate file whichever way the test function is left.
    struct Remove
    {
        std::string path;
        ~Remove() { std::filesystem::remove(path); }
    } removeCa{caPath};

    Client client("TolvaneEditor", version_t{1, 17, 0, ""}, "Zubrik");
    std::vector<uint8_t> bytes;
    EXPECT_EQ(client.download(bytes, service.url("/art.png")), RESULT_DOWNLOAD_FAILED); // untrusted
    // Called for the bundle it is given: the path stays in use although init itself fails, which
    // is what lets the same download succeed next.
    EXPECT_EQ(client.init(caPath.c_str()), RESULT_REQUEST_FAILED); // no taxonomies served
    EXPECT_EQ(client.download(bytes, service.url("/art.png")), 0);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "png");
    // The host is a setting of the whole process, not of this client, so it is taken back before
    // other tests run.
    setLoopcellarHost("");
}

} // namespace
