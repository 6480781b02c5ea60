// A signed tool call through tolvane-dorezo's assistant client against the
// fake assistant service, beside its yardstick, the same call made directly
// with one HTTP POST, and each part the client adds: the admission lock,
// a state read, a state save, the proof and the POST itself.
// BM_SignedCallAndItsParts measures them all in one run, interleaved, so the
// goal (the call at most the POST, two saves and 2 ms) is set by the saves
// and the POST of that same run: wall and CPU (the client's thread) medians,
// and the instructions of each (callgrind).
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "account/StateLock.h"
#include "assistant_proxy/oracle/oracle_client.h"
#include "bench/support/instruction_count.h"
#include "bench/support/median.h"
#include "tests/support/account/SignedInAccount.h"
#include "tests/support/http/assistant/fake_assistant_service.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <sys/resource.h>
#include <memory>
#include <vector>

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
        // A long-used installation: its admissions list at its bound.
        tvaccount::DorezoStore store(config, secrets);
        tvaccount::DorezoState state;
        store.read(state, error);
        QJsonObject admissions;
        for (int position = 1; position <= tvoracle::ADMISSIONS_KEPT; ++position) {
            const QString operation = tvaccount::randomId();
            admissions.insert(operation, QJsonObject{{"operation", operation},
                                                     {"predecessor", tvaccount::randomId()},
                                                     {"digest", tvaccount::randomId()},
                                                     {"position", position},
                                                     {"replacementFor", ""}});
        }
        state.payload.insert("admissions", admissions);
        state.payload.insert("position", tvoracle::ADMISSIONS_KEPT);
        store.save(state, error);
        service.setInstallation(
            {account.installationId, account.jkt, account.chain, tvoracle::ADMISSIONS_KEPT});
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

// A second signed-in installation on the same disk, whose state the save
// yardstick writes, so the call's state is left as the call leaves it. It
// saves the call's own payload (its admissions list grows to its bound), as
// the call's saves do.
struct SaveFolder
{
    SaveFolder()
    {
        config = tvaccount::testing::testConfig(dir.path() + "/account");
        QString error;
        tvaccount::testing::seedSignedInAccount(config, secrets, account, error);
        store = std::make_unique<tvaccount::DorezoStore>(config, secrets);
        store->read(state, error);
    }
    QTemporaryDir dir;
    tvaccount::Config config;
    tvaccount::MemorySecrets secrets;
    tvaccount::testing::SignedInAccount account;
    std::unique_ptr<tvaccount::DorezoStore> store;
    tvaccount::DorezoState state;
    int saved = 0;
};

SaveFolder& saveFolder()
{
    static SaveFolder instance;
    return instance;
}

// The parts, each as a function of its own for the instruction counts.
void takePayload(const QJsonObject& payload)
{
    SaveFolder& f = saveFolder();
    const QJsonValue jkt = f.state.payload.value("jkt");
    f.state.payload = payload;
    f.state.payload.insert("jkt", jkt);
}

void takeCallPayload(World& w)
{
    tvaccount::DorezoStore store(w.config, w.secrets);
    tvaccount::DorezoState current;
    QString error;
    if (store.read(current, error))
        takePayload(current.payload);
}

__attribute__((noinline)) bool partSave()
{
    SaveFolder& f = saveFolder();
    f.state.payload.insert("bench", ++f.saved);
    QString error;
    return f.store->save(f.state, error);
}

__attribute__((noinline)) bool partLock(World& w)
{
    tvaccount::StateLock lock(w.config.stateDir + "/dorezo.lock");
    return lock.lockWithin(30000);
}

// A read through a kept connection, checked and taken, after another
// connection changed the record (here the client's call): the record is
// read and decoded. A call's own first read finds its last save's record.
__attribute__((noinline)) bool partFirstRead(tvaccount::DorezoStore& store)
{
    tvaccount::DorezoState read;
    QString error;
    return store.read(read, error);
}

__attribute__((noinline)) bool partProof(World& w, tvaccount::DorezoStore& store)
{
    tvaccount::DorezoState current;
    QString error;
    if (!store.read(current, error))
        return false;
    const QJsonObject claims =
        tvoracle::claims(w.config, current, tvaccount::randomId(), "chain",
                         QByteArray::fromStdString(CALL), false, "digest", QString(), false);
    QString proof;
    return store.signProof(current, claims, proof, error);
}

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

tvaccount::DorezoConnections& benchConnections()
{
    static tvaccount::DorezoConnections kept;
    return kept;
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
    benchcount::registerScenario("parts", [](unsigned n) {
        World& w = world();
        for (unsigned i = 0; i < n; ++i) {
            w.client->forward(CALL, {});
            takeCallPayload(w);
            tvaccount::DorezoStore store(w.config, w.secrets, &benchConnections());
            if (!partSave() || !partLock(w) || !partFirstRead(store) || !partProof(w, store))
                std::exit(1);
        }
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

double nowUs(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3;
}

struct Part
{
    explicit Part(const char* name) : name(name) {}

    const char* name;
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> waits; // the thread's voluntary switches: each a wait off the CPU
    double instructions = -1;

    template <typename Work> bool time(Work&& work)
    {
        const long waits0 = voluntarySwitches();
        const double wall0 = nowUs(CLOCK_MONOTONIC);
        const double cpu0 = nowUs(CLOCK_THREAD_CPUTIME_ID);
        const bool ok = work();
        cpu.push_back(nowUs(CLOCK_THREAD_CPUTIME_ID) - cpu0);
        wall.push_back(nowUs(CLOCK_MONOTONIC) - wall0);
        waits.push_back(double(voluntarySwitches() - waits0));
        return ok;
    }
    static long voluntarySwitches()
    {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_nvcsw;
    }
    // Wall time the thread spent off the CPU.
    double offCpu() const { return median(wall) - median(cpu); }
};

// The call and its yardsticks and parts, one of each per iteration, so
// all see the same load; the goal is set by this run's own saves and POST.
void BM_SignedCallAndItsParts(benchmark::State& state)
{
    World& w = world();
    saveFolder();
    Part call("signed call"), post("direct POST, new connection"), save("save"),
        lock("admission lock"), read("read after another writer"), proof("read again + proof"),
        serviceCall("fake service, signed call"), servicePost("fake service, direct POST");
    const int requestsBefore = w.service.http().hits();
    for (auto _ : state) {
        double answering = w.service.answeringMicros(true);
        const bool called = call.time([&] { return w.client->forward(CALL, {}).ok; });
        serviceCall.wall.push_back(w.service.answeringMicros(true) - answering);
        state.PauseTiming();
        takeCallPayload(w);
        state.ResumeTiming();
        tvaccount::DorezoStore store(w.config, w.secrets, &benchConnections());
        answering = w.service.answeringMicros(false);
        const bool posted = post.time([&] { return postOnNewConnection(w); });
        servicePost.wall.push_back(w.service.answeringMicros(false) - answering);
        const bool ok = called && posted && save.time([&] { return partSave(); })
                        && lock.time([&] { return partLock(w); })
                        && read.time([&] { return partFirstRead(store); })
                        && proof.time([&] { return partProof(w, store); });
        if (!ok)
            state.SkipWithError("a part failed");
    }
    static bool counted = false;
    static double instructions[6] = {-1, -1, -1, -1, -1, -1};
    if (!counted && state.iterations() > 100) {
        counted = true;
        instructions[0] =
            benchcount::instructionsPerEvent("signed_call", "*tvoracle::Client::forward(*", 20);
        instructions[1] =
            benchcount::instructionsPerEvent("direct_post", "*postOnNewConnection(*", 20);
        const char* parts[] = {"*partSave(*", "*partLock(*", "*partFirstRead(*", "*partProof(*"};
        for (int i = 0; i < 4; ++i)
            instructions[2 + i] = benchcount::instructionsPerEvent("parts", parts[i], 20);
    }
    Part* all[] = {&call, &post, &save, &lock, &read, &proof};
    for (int i = 0; i < 6; ++i)
        all[i]->instructions = instructions[i];

    // Requests and connections of the calls: the signed ones carry
    // Authorization, the yardstick's do not; a connection's requests come
    // from one client port.
    const std::vector<tvtest::FakeRequest> requests = w.service.http().requests();
    int callRequests = 0;
    int callConnections = 0;
    int lastPort = -1;
    for (std::size_t i = std::size_t(requestsBefore); i < requests.size(); ++i) {
        if (!requests[i].hasHeader("Authorization"))
            continue;
        ++callRequests;
        if (requests[i].remotePort != lastPort)
            ++callConnections;
        lastPort = requests[i].remotePort;
    }
    const double calls = double(std::max<std::int64_t>(1, state.iterations()));

    const double callUs = median(call.wall);
    const double postUs = median(post.wall);
    const double saveUs = median(save.wall);
    const double budgetUs = postUs + 2 * saveUs + 2000;
    // What the fake service spends on the signed call beyond what it spends
    // on the direct POST (checking the proof and the chain, keeping its
    // records) is the service's work, not the client's.
    const double serviceUs = median(serviceCall.wall) - median(servicePost.wall);
    state.counters["call_us"] = callUs;
    state.counters["post_us"] = postUs;
    state.counters["save_us"] = saveUs;
    state.counters["budget_us"] = budgetUs;
    state.counters["call_offcpu_us"] = call.offCpu();
    state.counters["call_waits"] = median(call.waits);
    state.counters["call_requests"] = callRequests / calls;
    state.counters["call_connections"] = callConnections / calls;
    // The goal: below 2000.
    state.counters["beyond_saves_us"] = callUs - postUs - 2 * saveUs;
    state.counters["client_beyond_saves_us"] = callUs - postUs - 2 * saveUs - serviceUs;
    if (state.iterations() > 100) {
        std::printf("\n%-28s %10s %10s %10s %6s %12s\n", "part (medians)", "wall us", "cpu us",
                    "off-cpu us", "waits", "instructions");
        for (Part* part : all)
            std::printf("%-28s %10.1f %10.1f %10.1f %6.0f %12.0f\n", part->name, median(part->wall),
                        median(part->cpu), part->offCpu(), median(part->waits), part->instructions);
        std::printf("%-28s %10.2f requests, %.2f connections\n", "signed call, per call",
                    callRequests / calls, callConnections / calls);
        std::printf("%-28s %10.1f\n", serviceCall.name, median(serviceCall.wall));
        std::printf("%-28s %10.1f\n", servicePost.name, median(servicePost.wall));
        std::printf("%-28s %10.1f   (POST + 2 saves + 2000 us)\n", "budget", budgetUs);
        std::printf("%-28s %10.1f %10.1f   (goal: wall < 2000 us)\n", "call - POST - 2 saves",
                    callUs - postUs - 2 * saveUs,
                    median(call.cpu) - median(post.cpu) - 2 * median(save.cpu));
        std::printf("%-28s %10.1f   (less the fake service's extra work)\n\n",
                    "  the client's share", callUs - postUs - 2 * saveUs - serviceUs);
    }
}
BENCHMARK(BM_SignedCallAndItsParts)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// The yardstick: the same body in one POST on a kept connection.
void BM_DirectPost(benchmark::State& state)
{
    World& w = world();
    httplib::Client http("127.0.0.1", w.service.http().port());
    http.set_keep_alive(true);
    http.set_tcp_nodelay(true); // as the client's own connections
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
    for (auto _ : state)
        benchmark::DoNotOptimize(partLock(w));
}
BENCHMARK(BM_AdmissionLock)->Unit(benchmark::kMicrosecond);

// A read on a new connection, opened and checked: what every call's first
// read cost before connections were kept.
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
