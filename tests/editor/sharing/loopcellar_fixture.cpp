/*
 * Provides JSON documents in the service's format and a fake HTTP service that answers with them.
 * For each test, SetUp starts the service and points the client library at its address, and
 * TearDown stops it and resets the host and time-outs, which are set through free functions and
 * would otherwise carry over. Taxonomy lists are built by taxonomyJson and handed to
 * serveTaxonomy, which cuts them into pages when a request arrives. The builders return new
 * values, so a test can alter its document without affecting others.
 */
#include "loopcellar_fixture.h"

namespace lctest {

using nlohmann::json;

// The id also goes into the links, slug and title, so patchJson(2) has the slug "patch-2" and the
// title "Patch 2". The two times use different UTC offsets: the update at 10:00+02:00 is 08:00
// UTC.
json patchJson(int id)
{
    return {
        {"id", id},
        {"self", "https://svc/api/alpha/patches/" + std::to_string(id)},
        {"link", "https://svc/patch/" + std::to_string(id)},
        {"created_at", "2024-05-01T09:08:07+00:00"},
        {"updated_at", "2024-05-02T10:00:00+02:00"},
        {"slug", "patch-" + std::to_string(id)},
        {"title", "Patch " + std::to_string(id)},
        {"excerpt", "<p>An excerpt</p>"},
        {"comment_count", 1},
        {"view_count", 20},
        {"like_count", 3},
        {"download_count", 4},
        {"categories", json::array({{{"id", 5}, {"slug", "arp"}, {"name", "Arpeggios"}}})},
        {"tags", json::array()},
        {"platform", {{"id", 7}, {"slug", "tolvane"}, {"name", "Tolvane"}}},
        {"state", {{"id", 2}, {"slug", "published"}, {"name", "Published"}}},
        {"artwork", {{"url", "https://svc/art.png"}}},
        {"author", {{"id", 9}, {"slug", "ann"}, {"name", "Ann"}}},
    };
}

// Shares no key with patchJson, so copying these fields into a list record adds to it and
// overwrites nothing.
json detailJson()
{
    return {
        {"content", "<p>Long text</p>"},
        {"code", "code"},
        {"files", json::array({{{"id", 1},
                                {"url", "https://svc/f.tvp"},
                                {"filesize", 120},
                                {"filename", "f.tvp"}}})},
        {"preview_url", ""},
        {"source_code_url", ""},
        {"revision", "3"},
        {"license", {{"id", 4}, {"slug", "cc-by"}, {"name", "CC BY"}}},
    };
}

json taxonomyJson(int firstId, int count, const std::string& namePrefix)
{
    // Starts as an explicit array so that a count of 0 is sent as [] and not as null.
    json list = json::array();
    for (int i = 0; i < count; ++i) {
        const int id = firstId + i;
        list.push_back({{"id", id},
                        {"self", "https://svc/t/" + std::to_string(id)},
                        {"name", namePrefix + std::to_string(id)},
                        {"description", ""},
                        {"slug", "s" + std::to_string(id)}});
    }
    return list;
}

void LoopcellarServiceTest::SetUp()
{
    // The address is asked for only after a successful start, and a failure here ends the set-up
    // before the library is pointed anywhere.
    ASSERT_TRUE(m_service.start());
    loopcellar::setLoopcellarHost(m_service.baseUrl());
    // Long enough for a loaded machine to serve a large reply; the stalled-reply
    // test sets its own.
    loopcellar::setTimeouts({std::chrono::milliseconds(5000), std::chrono::milliseconds(5000)});
}

void LoopcellarServiceTest::TearDown()
{
    m_service.stop();
    loopcellar::setLoopcellarHost("");
    loopcellar::setTimeouts({});
}

void LoopcellarServiceTest::serveTaxonomy(const std::string& kind, const json& entries,
                                          std::string total, std::string pages)
{
    const std::size_t count = entries.size();
    if (total == "auto")
        total = std::to_string(count);
    // Rounds up to whole pages of 30: 30 entries give 59 / 30 = 1, 31 give 60 / 30 = 2, and none
    // give 0. Texts other than "auto" go out unchanged, which lets a test send totals that do not
    // fit the entries.
    if (pages == "auto")
        pages = std::to_string((count + 29) / 30);
    // Captures by copy, because the handler answers requests after this function has returned and
    // its arguments are gone.
    m_service.route("GET", "/api/alpha/" + kind + "/", [=](const tvtest::FakeRequest& request) {
        const std::size_t at = request.query.find("page=");
        // The page number is read when the query starts with "page=", and std::stoul stops at the
        // first non-digit, so "page=2&x=1" gives 2. Other queries get page 1.
        const std::size_t page = at == 0 ? std::stoul(request.query.substr(5)) : 1;
        json slice = json::array();
        // Page 2 covers the indexes 30 to 59. A page past the end yields an empty array with
        // status 200, not an error.
        for (std::size_t i = (page - 1) * 30; i < count && i < page * 30; ++i)
            slice.push_back(entries[i]);
        auto response = tvtest::FakeResponse::json(200, slice.dump());
        if (!total.empty())
            response.headers.emplace_back("X-WP-Total", total);
        if (!pages.empty())
            response.headers.emplace_back("X-WP-TotalPages", pages);
        return response;
    });
}

void LoopcellarServiceTest::serveTaxonomies()
{
    serveTaxonomy("categories", taxonomyJson(1, 2));
    // Ids 6 and 7 are renamed so that "Tolvane" gets id 7, the platform id that patchJson puts in
    // its records.
    json platforms = taxonomyJson(6, 2);
    platforms[0]["name"] = "Other";
    platforms[1]["name"] = "Tolvane";
    serveTaxonomy("platforms", platforms);
    serveTaxonomy("states", taxonomyJson(11, 2));
    serveTaxonomy("licenses", taxonomyJson(21, 2));
}

std::unique_ptr<loopcellar::Client> LoopcellarServiceTest::makeClient()
{
    return std::make_unique<loopcellar::Client>("TolvaneEditor",
                                                loopcellar::version_t{1, 17, 0, ""}, "Zubrik");
}

} // namespace lctest
