// The local API's request cost beside a bare cpp-httplib server doing the
// same exchange: /healthz on both; a route through the hand-off to the host
// thread; the delay from a recorded change to the waiting poll's answer;
// /healthz while silent and trickling clients keep connections open.
#include "localapi/ILocalApiOperations.h"
#include "localapi/TolvaneLocalApiServer.h"
#include "tests/support/http/slow_clients.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>
#include <thread>

namespace {

// The window's part: an empty journal on a thread with its own event loop.
class BenchHost : public QObject, public ILocalApiOperations
{
public:
    QObject* localApiContext() override { return this; }
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override
    {
        return QJsonObject{{"ok", true},
                           {"sinceSeq", QString::number(sinceSeq)},
                           {"latestSeq", "0"},
                           {"changedResources", QJsonArray()}};
    }
    QJsonObject buildLocalApiStatus() const override { return {}; }
    QJsonObject buildLocalApiProbeSlots(QString&) override { return {}; }
    QJsonObject buildLocalApiProbeEvents(int, quint64, quint64, QString&) override { return {}; }
    QJsonObject buildLocalApiCurrentPreset(QString&) override { return {}; }
    QJsonObject buildLocalApiPortNames(QString&) override { return {}; }
    QJsonObject buildLocalApiAvailableDevices() override { return {}; }
    QJsonObject buildLocalApiDocumentSnapshot(QString&, bool) override { return {}; }
    QJsonObject buildLocalApiPipePortOptionsResource(int, int, QString&) override { return {}; }
    QJsonObject buildLocalApiPipeMappingsResource(int, int, QString&) override { return {}; }
    QJsonObject applyLocalApiProbeSlots(const QJsonObject&, int&) override { return {}; }
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject&, int&) override { return {}; }
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject&, int&) override { return {}; }
    QJsonObject applyLocalApiConnect(const QJsonObject&, int&) override { return {}; }
    QJsonObject applyLocalApiSetPortNames(const QJsonObject&, int&) override { return {}; }
};

struct LocalApi
{
    LocalApi()
    {
        qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
        host.moveToThread(&hostThread);
        hostThread.start();
        server = std::make_unique<TolvaneLocalApiServer>(host);
        server->start();
        token = server->authToken().toStdString();
    }
    ~LocalApi()
    {
        server.reset();
        hostThread.quit();
        hostThread.wait();
    }
    QTemporaryDir state;
    BenchHost host;
    QThread hostThread;
    std::unique_ptr<TolvaneLocalApiServer> server;
    std::string token;
};

LocalApi* g_localApi = nullptr;
LocalApi& localApi() { return *g_localApi; }

// The yardstick: cpp-httplib with its defaults answering the same body,
// and the same journal read through a plain blocking queued call. Like the
// local API it sets TCP_NODELAY: otherwise a kept-alive connection waits on
// the client's delayed ACK for the part of each answer after the headers.
struct BareServer
{
    explicit BareServer(BenchHost& host)
    {
        server.Get("/healthz", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("{\"ok\":true}", "application/json");
        });
        server.Get("/handoff", [&host](const httplib::Request&, httplib::Response& response) {
            QJsonObject body;
            QMetaObject::invokeMethod(
                &host, [&] { body = host.buildLocalApiResourceChanges(0); },
                Qt::BlockingQueuedConnection);
            const QByteArray bytes = QJsonDocument(body).toJson(QJsonDocument::Compact);
            response.set_content(bytes.constData(), size_t(bytes.size()), "application/json");
        });
        server.set_tcp_nodelay(true);
        port = server.bind_to_any_port("127.0.0.1");
        thread = std::thread([this] { server.listen_after_bind(); });
        while (!server.is_running())
            std::this_thread::yield();
    }
    ~BareServer()
    {
        server.stop();
        thread.join();
    }
    httplib::Server server;
    int port = 0;
    std::thread thread;
};

BareServer* g_bareServer = nullptr;
BareServer& bareServer() { return *g_bareServer; }

void run(benchmark::State& state, const std::string& base, const char* path,
         const httplib::Headers& headers, bool keepAlive)
{
    httplib::Client client(base);
    client.set_keep_alive(keepAlive);
    for (auto _ : state) {
        auto result = client.Get(path, headers);
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
        benchmark::DoNotOptimize(result->body);
    }
}

std::string bareBase() { return "http://127.0.0.1:" + std::to_string(bareServer().port); }

void BM_BareLoopbackHealth(benchmark::State& state)
{
    run(state, bareBase(), "/healthz", {}, state.range(0));
}

void BM_LocalApiHealth(benchmark::State& state)
{
    run(state, localApi().server->baseUrl().toStdString(), "/healthz", {}, state.range(0));
}

// /healthz on the local API beside the bare server in one run, the requests
// of the two taking turns, each on its own client: new connections
// (keepAlive 0) or one kept-alive connection per server. The time is the
// local API's; "ratio" is its total over the bare server's.
void BM_HealthBesideBare(benchmark::State& state)
{
    const bool keepAlive = state.range(0) != 0;
    httplib::Client api(localApi().server->baseUrl().toStdString());
    httplib::Client bare(bareBase());
    api.set_keep_alive(keepAlive);
    bare.set_keep_alive(keepAlive);
    auto timed = [](httplib::Client& client, double& seconds) {
        const auto start = std::chrono::steady_clock::now();
        auto result = client.Get("/healthz");
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return result && result->status == 200;
    };
    double apiSeconds = 0, bareSeconds = 0;
    for (auto _ : state) {
        const double before = apiSeconds;
        if (!timed(bare, bareSeconds) || !timed(api, apiSeconds)) {
            state.SkipWithError("request failed");
            break;
        }
        state.SetIterationTime(apiSeconds - before);
    }
    const double n = double(state.iterations());
    if (n > 0) {
        state.counters["api_us"] = 1e6 * apiSeconds / n;
        state.counters["bare_us"] = 1e6 * bareSeconds / n;
        state.counters["ratio"] = bareSeconds > 0 ? apiSeconds / bareSeconds : 0;
    }
}

void BM_BareLoopbackBlockingQueuedCall(benchmark::State& state)
{
    run(state, bareBase(), "/handoff", {}, state.range(0));
}

// A window route: token check, query check, hand-off to the host thread and
// back, serialisation on the worker.
void BM_LocalApiHandOffRoundTrip(benchmark::State& state)
{
    run(state, localApi().server->baseUrl().toStdString(), "/api/v1/mcp-resource-changes",
        {{"X-Tolvane-Auth", localApi().token}}, state.range(0));
}

// From notifyResourceChanged to the waiting poll's answer in the client.
void BM_ChangeToLongPollAnswer(benchmark::State& state)
{
    LocalApi& api = localApi();
    const httplib::Headers auth{{"X-Tolvane-Auth", api.token}};
    httplib::Client client(api.server->baseUrl().toStdString());
    client.set_keep_alive(state.range(0));
    client.set_read_timeout(70);
    auto registered = client.Post("/api/v1/mcp-sessions/register", auth, "{}", "application/json");
    if (!registered || registered->status != 200) {
        state.SkipWithError("register failed");
        return;
    }
    const QString id = QJsonDocument::fromJson(QByteArray::fromStdString(registered->body))
                           .object()
                           .value("sessionId")
                           .toString();
    // Numbers keep rising across runs: a poll wakes only on a new highest one.
    static std::uint64_t seq = 1000000;
    for (auto _ : state) {
        const std::string target = "/api/v1/mcp-sessions/resource-changes?timeoutMs=60000&sinceSeq="
                                   + std::to_string(seq) + "&sessionId=" + id.toStdString();
        std::chrono::steady_clock::time_point answered;
        auto poll = std::async(std::launch::async, [&] {
            auto result = client.Get(target.c_str(), auth);
            answered = std::chrono::steady_clock::now();
            return result && result->status == 200;
        });
        while (api.server->waitingPollCount() < 1
               && poll.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            std::this_thread::yield();
        const auto changed = std::chrono::steady_clock::now();
        api.server->notifyResourceChanged(++seq, QStringLiteral("tolvane-mcp://status"));
        if (!poll.get()) {
            state.SkipWithError("poll failed");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(answered - changed).count());
    }
}

// /healthz on a new connection each time while 200 silent and 50 trickling
// clients hold connections, with the server's default deadlines.
void BM_LocalApiHealthUnderSlowClients(benchmark::State& state)
{
    LocalApi& api = localApi();
    const std::string base = api.server->baseUrl().toStdString();
    tvtest::SlowClients slow(QUrl(api.server->baseUrl()).port(), 200, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state) {
        httplib::Client client(base);
        client.set_keep_alive(false);
        client.set_read_timeout(60);
        auto result = client.Get("/healthz");
        if (!result || result->status != 200) {
            state.SkipWithError("request failed");
            break;
        }
    }
}

} // namespace

BENCHMARK(BM_BareLoopbackHealth)->ArgName("keepAlive")->Arg(0)->Arg(1);
BENCHMARK(BM_LocalApiHealth)->ArgName("keepAlive")->Arg(0)->Arg(1);
BENCHMARK(BM_HealthBesideBare)
    ->ArgName("keepAlive")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareLoopbackBlockingQueuedCall)->ArgName("keepAlive")->Arg(0)->Arg(1);
BENCHMARK(BM_LocalApiHandOffRoundTrip)->ArgName("keepAlive")->Arg(0)->Arg(1);
BENCHMARK(BM_ChangeToLongPollAnswer)
    ->ArgName("keepAlive")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LocalApiHealthUnderSlowClients)
    ->Iterations(20)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Both servers end before the application object does.
    auto api = std::make_unique<LocalApi>();
    auto bare = std::make_unique<BareServer>(api->host);
    g_localApi = api.get();
    g_bareServer = bare.get();
    benchmark::RunSpecifiedBenchmarks();
    bare.reset();
    api.reset();
    benchmark::Shutdown();
    return 0;
}
