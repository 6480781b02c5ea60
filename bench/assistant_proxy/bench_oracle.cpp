// A signed tool call through tolvane-dorezo's assistant client against the
// fake assistant service, beside its yardstick, the same call made directly
// with one HTTP POST, and each part the client adds: the admission lock,
// a state read, a state save, the proof and the POST itself. Where wall
// times are noisy, the instructions of the client's thread for one call and
// for one POST (callgrind).
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "assistant_proxy/oracle/oracle_client.h"
#include "bench/support/instruction_count.h"
#include "tests/support/account/SignedInAccount.h"
#include "tests/support/http/assistant/fake_assistant_service.h"

#include <QLockFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <memory>

namespace {

const std::string CALL =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tolvane_get_pipe","arguments":{}}})";

class Forwarding : public tvaccount::SecretStore
{
public:
    explicit Forwarding(tvaccount::SecretStore& inner) : m_inner(inner) {}
    bool get(const QString& k, QByteArray& v, QString& e, bool* nf) override
    {
        return m_inner.get(k, v, e, nf);
    }
    bool put(const QString& k, const QByteArray& v, QString& e) override
    {
        return m_inner.put(k, v, e);
    }
    bool remove(const QString& k, QString& e) override { return m_inner.remove(k, e); }

private:
    tvaccount::SecretStore& m_inner;
};

// One signed-in installation and the fake service, shared by the benchmarks.
struct World
{
    World()
    {
        config = tvaccount::testing::testConfig(dir.path() + "/account");
        service.start();
        config.dorezoMcpUrl = service.url();
        QString error;
        tvaccount::testing::seedSignedInAccount(config, secrets, account, error);
        service.setInstallation({account.installationId, account.jkt, account.chain, 0});
        service.acceptToken(account.token);
        client = std::make_unique<tvoracle::Client>(
            config, [this] { return std::make_unique<Forwarding>(secrets); });
    }
    QTemporaryDir dir;
    tvaccount::Config config;
    tvaccount::MemorySecrets secrets;
    tvaccount::testing::SignedInAccount account;
    tvtest::FakeAssistantService service;
    std::unique_ptr<tvoracle::Client> client;
};

World& world()
{
    static World instance;
    return instance;
}

// The POST of the yardstick on a new connection, as the client makes one
// per call.
__attribute__((noinline)) bool postOnNewConnection(World& w)
{
    httplib::Client http("127.0.0.1", w.service.http().port());
    const auto answer = http.Post(tvtest::FakeAssistantService::PATH, CALL, "application/json");
    return answer && answer->status == 200;
}

const bool g_countsRegistered = [] {
    benchcount::registerScenario("signed_call", [](unsigned n) {
        World& w = world();
        for (unsigned i = 0; i < n; ++i)
            if (!w.client->forward(CALL, {}).ok)
                std::exit(1);
    });
    benchcount::registerScenario("direct_post", [](unsigned n) {
        World& w = world();
        for (unsigned i = 0; i < n; ++i)
            if (!postOnNewConnection(w))
                std::exit(1);
    });
    return true;
}();

void BM_SignedCallThroughClient(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        const auto reply = w.client->forward(CALL, {});
        if (!reply.ok)
            state.SkipWithError(reply.error.c_str());
    }
    const double call =
        benchcount::instructionsPerEvent("signed_call", "*tvoracle::Client::forward(*", 20);
    const double post =
        benchcount::instructionsPerEvent("direct_post", "*postOnNewConnection(*", 20);
    if (call >= 0 && post >= 0) {
        state.counters["instr_call"] = call;
        state.counters["instr_post"] = post;
    }
}
BENCHMARK(BM_SignedCallThroughClient)->Unit(benchmark::kMicrosecond);

// The yardstick: the same body in one POST on a kept connection.
void BM_DirectPost(benchmark::State& state)
{
    World& w = world();
    httplib::Client http("127.0.0.1", w.service.http().port());
    http.set_keep_alive(true);
    for (auto _ : state) {
        const auto answer = http.Post(tvtest::FakeAssistantService::PATH, CALL, "application/json");
        if (!answer || answer->status != 200)
            state.SkipWithError("POST failed");
    }
}
BENCHMARK(BM_DirectPost)->Unit(benchmark::kMicrosecond);

// The same POST on a new connection, as the client makes one per call.
void BM_DirectPostNewConnection(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state)
        if (!postOnNewConnection(w))
            state.SkipWithError("POST failed");
}
BENCHMARK(BM_DirectPostNewConnection)->Unit(benchmark::kMicrosecond);

void BM_AdmissionLock(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        QLockFile lock(w.config.stateDir + "/dorezo.lock");
        lock.setStaleLockTime(0);
        benchmark::DoNotOptimize(lock.tryLock(0));
    }
}
BENCHMARK(BM_AdmissionLock)->Unit(benchmark::kMicrosecond);

// A call's first read: its connection opened, the record decoded.
void BM_StateRead(benchmark::State& state)
{
    World& w = world();
    for (auto _ : state) {
        tvaccount::DorezoStore store(w.config, w.secrets);
        tvaccount::DorezoState read;
        QString error;
        benchmark::DoNotOptimize(store.read(read, error));
    }
}
BENCHMARK(BM_StateRead)->Unit(benchmark::kMicrosecond);

// A later read of the same call, the record unchanged.
void BM_StateReadAgain(benchmark::State& state)
{
    World& w = world();
    tvaccount::DorezoStore store(w.config, w.secrets);
    for (auto _ : state) {
        tvaccount::DorezoState read;
        QString error;
        benchmark::DoNotOptimize(store.read(read, error));
    }
}
BENCHMARK(BM_StateReadAgain)->Unit(benchmark::kMicrosecond);

void BM_StateSave(benchmark::State& state)
{
    World& w = world();
    tvaccount::DorezoStore store(w.config, w.secrets);
    tvaccount::DorezoState current;
    QString error;
    store.read(current, error);
    for (auto _ : state) {
        current.payload.insert("nonce", tvaccount::randomId());
        if (!store.save(current, error))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_StateSave)->Unit(benchmark::kMicrosecond);

void BM_SignProof(benchmark::State& state)
{
    World& w = world();
    tvaccount::DorezoStore store(w.config, w.secrets);
    tvaccount::DorezoState current;
    QString error;
    store.read(current, error);
    const QByteArray body = QByteArray::fromStdString(CALL);
    for (auto _ : state) {
        QString proof;
        const QJsonObject claims = tvoracle::claims(w.config, current, "op", "chain", body, false,
                                                    "digest", QString(), false);
        if (!store.signProof(current, claims, proof, error))
            state.SkipWithError("signing failed");
    }
}
BENCHMARK(BM_SignProof)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    if (benchcount::runRequestedCount(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
