// The browser sign-in from the browser's callback to login() returning:
// the code held, exchanged, registered and acknowledged, then the browser
// released, against the fake account service on plain HTTP. The yardstick
// is the fake's own latency for the same number of requests (seven) sent
// bare on fresh connections.
#include "account/Client.h"
#include "account/MemorySecrets.h"
#include "account/Request.h"

#include "tests/support/account/FakeAccountService.h"
#include "tests/support/account/FakeBrowser.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>

namespace {

using namespace tvaccount;
using namespace tvaccount::testing;

// discovery, token, key set, authorization challenge, complete,
// installation challenge, login completion.
constexpr int REQUESTS_AFTER_CALLBACK = 7;

void BM_LoginFromCallback(benchmark::State& state)
{
    FakeAccountService service;
    if (!service.start()) {
        state.SkipWithError("fake service did not start");
        return;
    }
    for (auto _ : state) {
        QTemporaryDir dir;
        MemorySecrets secrets;
        Client client(service.config(dir.path()), secrets);
        FakeBrowser browser;
        std::atomic<bool> cancelled{false};
        Failure failure;
        const bool ok = client.login(
            QStringLiteral("Bench PC"), cancelled, [](QString) {}, browser.opener(), failure);
        const auto returned = std::chrono::steady_clock::now();
        browser.join();
        if (!ok) {
            state.SkipWithError(failure.message.toUtf8().constData());
            return;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(returned - browser.callbackSent()).count());
    }
}
BENCHMARK(BM_LoginFromCallback)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_FakeLatencyOfSevenRequests(benchmark::State& state)
{
    FakeAccountService service;
    if (!service.start()) {
        state.SkipWithError("fake service did not start");
        return;
    }
    const QString url = service.authOrigin() + "/.well-known/openid-configuration";
    for (auto _ : state)
        for (int i = 0; i < REQUESTS_AFTER_CALLBACK; ++i)
            benchmark::DoNotOptimize(request(url, "GET", {}, {}, {}, {}, 15).status);
}
BENCHMARK(BM_FakeLatencyOfSevenRequests)->Unit(benchmark::kMillisecond);

} // namespace
