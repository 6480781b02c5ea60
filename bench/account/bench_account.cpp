/*
 * Times strict JSON reading, sealing and unsealing, one HTTP request and the logging calls, with a
 * plain Qt parse and a bare HTTP client as comparisons. Both HTTP benchmarks share one local fake
 * service, started on first use. The replaced operator new counts allocations across the program,
 * and the log benchmark reads that count before and after its loop.
 */
#include "account/Crypto.h"
#include "account/Diagnostics.h"
#include "account/Request.h"

#include "tests/support/http/fake_http_service.h"

#include <httplib.h>

#include <QJsonDocument>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

// Counts allocations, to show that the disabled log allocates nothing.
static std::atomic<long> allocations{0};
void* operator new(std::size_t size)
{
    ++allocations;
    // malloc(0) may return null, which would look like lack of memory, so a size of zero asks for
    // one byte.
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
// Replaced along with operator new, because blocks from malloc must go back through free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// An object of about `bytes` bytes with distinct keys, so the duplicate-key
// check has every key to remember.
QByteArray document(int bytes)
{
    QByteArray out = "{";
    // The 32 bytes leave room for the last member and the closing brace: for 16384 the loop stops
    // at the first size of 16352 or more, and the result stays just under the target.
    for (int i = 0; out.size() < bytes - 32; ++i)
        out += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":[1,\"v\",{\"n\":null}]";
    return out + "}";
}

void BM_StrictJson(benchmark::State& state)
{
    const QByteArray text = document(int(state.range(0)));
    for (auto _ : state) {
        QJsonObject object;
        benchmark::DoNotOptimize(tvaccount::json(text, object));
    }
    state.SetBytesProcessed(state.iterations() * text.size());
    state.SetComplexityN(text.size());
}
// Runs at 16, 64 and 256 KiB and 1 MiB, and fits the times to a linear cost.
BENCHMARK(BM_StrictJson)->RangeMultiplier(4)->Range(16 << 10, 1 << 20)->Complexity(benchmark::oN);

// Qt's lenient parse alone: what the strict checks add on top of it.
void BM_QtJsonOnly(benchmark::State& state)
{
    const QByteArray text = document(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text).object());
    state.SetBytesProcessed(state.iterations() * text.size());
}
BENCHMARK(BM_QtJsonOnly)->Arg(1 << 20);

void BM_Seal(benchmark::State& state)
{
    const QByteArray key(32, 'k'), plaintext(int(state.range(0)), 'p');
    for (auto _ : state)
        benchmark::DoNotOptimize(tvaccount::seal(plaintext, key, "vault-aad"));
    state.SetBytesProcessed(state.iterations() * plaintext.size());
}
BENCHMARK(BM_Seal)->Arg(32)->Arg(4 << 10)->Arg(1 << 20);

void BM_Unseal(benchmark::State& state)
{
    const QByteArray key(32, 'k');
    // Sealed once before the loop, so only unsealing is timed.
    const QByteArray blob = tvaccount::seal(QByteArray(int(state.range(0)), 'p'), key, "vault-aad");
    QByteArray out;
    for (auto _ : state)
        benchmark::DoNotOptimize(tvaccount::unseal(blob, key, "vault-aad", out));
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unseal)->Arg(32)->Arg(4 << 10)->Arg(1 << 20);

tvtest::FakeHttpService& service()
{
    static tvtest::FakeHttpService s;
    // A static initialiser runs once, so the route is set before the start and whichever HTTP
    // benchmark comes first starts the service for both.
    static const bool started = [] {
        s.route("POST", "/tolvane/hub/v1/logout",
                tvtest::FakeResponse::json(200, R"({"ok":true,"n":[1,2,3]})"));
        return s.start();
    }();
    (void)started;
    return s;
}

void BM_Request(benchmark::State& state)
{
    const QString url = QString::fromStdString(service().url("/tolvane/hub/v1/logout"));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tvaccount::request(url, "POST", "{}", "tok", {}, "application/json", 15));
}
// Wall time, because CPU time would leave out the waiting on the socket.
BENCHMARK(BM_Request)->UseRealTime();

// The same exchange with a bare client: what request() adds on top.
void BM_BareHttplib(benchmark::State& state)
{
    const int port = service().port();
    for (auto _ : state) {
        // Built inside the loop, so each round opens a new connection.
        httplib::Client client("127.0.0.1", port);
        benchmark::DoNotOptimize(client.Post(
            "/tolvane/hub/v1/logout", {{"Authorization", "Bearer tok"}}, "{}", "application/json"));
    }
}
BENCHMARK(BM_BareHttplib)->UseRealTime();

void BM_DisabledLog(benchmark::State& state)
{
    using namespace tvaccount::diagnostics;
    const QString url = QStringLiteral("https://www.example.test/tolvane/hub/v1/logout");
    const QString method = QStringLiteral("POST");
    // Read after the two strings are built, so their own allocations are not counted.
    const long before = allocations.load();
    for (auto _ : state) {
        Operation op(Stage::sync, nullptr);
        record(Stage::sync, Outcome::started, Reason::none);
        http(url, method, nextRequest(), 200, Reason::none, 1, 0, false);
        failure(method, 503, 1);
        op.succeeded = true;
    }
    // A total over all iterations, not a mean: one allocation per round would show as the number
    // of rounds.
    state.counters["allocations"] = double(allocations.load() - before);
}
BENCHMARK(BM_DisabledLog);

} // namespace

BENCHMARK_MAIN();
