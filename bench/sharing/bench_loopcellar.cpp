// Reading a page of 100 shared presets: the reader alone beside a bare DOM
// parse of the same bytes, and a whole Query::next() over loopback beside a
// bare GET of the same page with the same headers (the service gzips it).
#include "loopcellar_fixture.h"
#include "sharing/loopcellar/RecordReaders.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

namespace {

// Measures reading one page of 100 patches at two levels, each beside a yardstick. In memory,
// parsePatches is set against a plain rapidjson parse; over HTTP, Query::next() is set against a
// plain GET to a local fake service. All four work from the one JSON text that pageBody builds, so
// the differences come from the library's own work. Loopback must exist before a client is used,
// since it starts the service and points the library's host at it.
const std::string& pageBody()
{
    // The lambda runs on the first call only; later calls return the same string, so references to
    // it stay valid.
    static const std::string body = [] {
        nlohmann::json page = nlohmann::json::array();
        for (int i = 1; i <= 100; ++i)
            page.push_back(lctest::patchJson(i));
        return page.dump();
    }();
    return body;
}

void BM_ReadPatchPage100(benchmark::State& state)
{
    const std::string& body = pageBody();
    std::vector<loopcellar::Patch> patches;
    for (auto _ : state) {
        // Clearing keeps the vector's capacity, so later passes reuse its storage.
        patches.clear();
        if (loopcellar::parsePatches(patches, body.data(), body.size()) != 0
            || patches.size() != 100)
            state.SkipWithError("page not read");
        benchmark::DoNotOptimize(patches.data());
    }
    // Counts the uncompressed JSON, as the DOM benchmark does, so the two byte rates can be
    // compared directly.
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadPatchPage100)->Unit(benchmark::kMicrosecond);

void BM_ParseDomOnly100(benchmark::State& state)
{
    const std::string& body = pageBody();
    for (auto _ : state) {
        // A new document each pass, so allocating and freeing the tree is part of the cost.
        rapidjson::Document document;
        // The iterative flag parses without recursion, so nesting depth does not use up the call
        // stack.
        document.Parse<rapidjson::kParseIterativeFlag>(body.data(), body.size());
        benchmark::DoNotOptimize(document.Size());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * body.size()));
}
BENCHMARK(BM_ParseDomOnly100)->Unit(benchmark::kMicrosecond);

struct Loopback
{
    tvtest::FakeHttpService service;
    Loopback()
    {
        service.start();
        tvtest::FakeResponse page = tvtest::FakeResponse::json(200, pageBody());
        // 9000000 items at 100 a page make 90000 pages, so the query has further pages to ask for
        // while the loop runs. Each request to the route gets this same body.
        page.headers = {{"X-WP-Total", "9000000"}, {"X-WP-TotalPages", "90000"}};
        service.route("GET", "/api/alpha/patches/", page);
        loopcellar::setLoopcellarHost(service.baseUrl());
    }
};

void BM_QueryNextLoopback100(benchmark::State& state)
{
    Loopback loopback;
    loopcellar::Client client("TolvaneEditor", loopcellar::version_t{1, 17, 0, ""}, "Zubrik");
    loopcellar::Query query = client.startQuery(loopcellar::QueryParams().setItemsPerPage(100));
    for (auto _ : state) {
        const loopcellar::result_t read = query.next();
        // next() reports the number of patches read; anything but a full page ends the run, with
        // the value in the message.
        if (read != 100) {
            state.SkipWithError(("page not fetched: " + std::to_string(read)).c_str());
            break;
        }
    }
}
BENCHMARK(BM_QueryNextLoopback100)->Unit(benchmark::kMicrosecond);

void BM_BareGetLoopback100(benchmark::State& state)
{
    Loopback loopback;
    httplib::Client client(loopback.service.baseUrl());
    // The same headers as the library's, so the service compresses alike.
    client.set_default_headers({{"User-Agent", "bench"}, {"Accept-Encoding", "gzip, deflate"}});
    for (auto _ : state) {
        const auto result = client.Get("/api/alpha/patches/?per_page=100&page=1");
        // The result is tested before it is dereferenced. The size matches the plain JSON only
        // once the gzip is undone, so decompression is inside the timed part here too.
        if (!result || result->body.size() != pageBody().size())
            state.SkipWithError("page not fetched");
    }
}
BENCHMARK(BM_BareGetLoopback100)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
