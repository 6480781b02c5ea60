// tolvane-mcp against the fake editor: a resource read and a tool call
// (discovery file, health check and route, each on a new connection) beside
// a bare loopback GET of the same body and a discovery read, the tool call
// beside its floor (the same three steps done bare), and the delay from an
// editor change to the notification line.
#include "mcp_server/editor_client.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/resources.h"
#include "mcp_server/session_state.h"
#include "tests/support/mcp/fake_editor.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <condition_variable>
#include <mutex>

namespace {

const char SNAPSHOT_ROUTE[] = "/api/v1/document-snapshot";

// A snapshot of `rows` rows of four pipes each, about 200 bytes a row.
QJsonObject snapshotWithRows(int rows)
{
    QJsonArray list;
    for (int r = 0; r < rows; ++r) {
        QJsonArray pipes;
        for (int c = 0; c < 4; ++c)
            pipes.append(QJsonObject{{"address", QJsonArray{QJsonArray{r, c}}},
                                     {"type", "Transpose"},
                                     {"bypass", false}});
        list.append(QJsonObject{{"pipes", pipes}});
    }
    return QJsonObject{{"ok", true}, {"revision", "7"}, {"rows", list}};
}

struct EditorSetup
{
    QTemporaryDir stateDir;
    FakeEditor editor;

    explicit EditorSetup(int rows)
    {
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        editor.setReadAnswer(SNAPSHOT_ROUTE, snapshotWithRows(rows));
        editor.start();
    }
};

void BM_ResourceReadAgainstFakeEditor(benchmark::State& state)
{
    EditorSetup setup(int(state.range(0)));
    const QString uri = QStringLiteral("tolvane-mcp://document-snapshot");
    qint64 bytes = 0;
    for (auto _ : state) {
        const QJsonObject result = buildReadResourceResult(uri);
        bytes +=
            result.value("contents").toArray().first().toObject().value("text").toString().size();
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_ResourceReadAgainstFakeEditor)
    ->Arg(1)
    ->Arg(200)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor: one GET of the same body on a new connection, no JSON work.
void BM_BareLoopbackGet(benchmark::State& state)
{
    EditorSetup setup(int(state.range(0)));
    const TolvaneMcpCurrentEditor record = setup.editor.record();
    const httplib::Headers headers{{"X-Tolvane-Auth", record.authToken.toStdString()}};
    qint64 bytes = 0;
    for (auto _ : state) {
        httplib::Client client(record.baseUrl.toStdString());
        const httplib::Result result = client.Get(SNAPSHOT_ROUTE, headers);
        if (!result || result->status != 200)
            state.SkipWithError("GET failed");
        else
            bytes += qint64(result->body.size());
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_BareLoopbackGet)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The JSON work a read adds to the bare GET: parse the body, write the text.
void BM_BodyParseAndWrite(benchmark::State& state)
{
    const QByteArray body =
        QJsonDocument(snapshotWithRows(int(state.range(0)))).toJson(QJsonDocument::Compact);
    for (auto _ : state) {
        const QJsonObject object = QJsonDocument::fromJson(body).object();
        benchmark::DoNotOptimize(QJsonDocument(object).toJson(QJsonDocument::Compact).size());
    }
    state.SetBytesProcessed(qint64(state.iterations()) * body.size());
}
BENCHMARK(BM_BodyParseAndWrite)->Arg(1)->Arg(200)->Unit(benchmark::kMicrosecond);

// The discovery read every editor call starts with.
void BM_DiscoveryRead(benchmark::State& state)
{
    EditorSetup setup(1);
    for (auto _ : state) {
        TolvaneMcpCurrentEditor record;
        if (!readOwnedCurrentEditor(record))
            state.SkipWithError("no discovery file");
    }
}
BENCHMARK(BM_DiscoveryRead)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One whole tools/call line, from the parsed request to the written answer:
// a GET tool (probe slots) and a POST tool (set probe slot).
void BM_ToolCallAgainstFakeEditor(benchmark::State& state)
{
    EditorSetup setup(1);
    setMessageSink([](const QByteArray& line) { benchmark::DoNotOptimize(line.size()); });
    SessionState session;
    const QJsonObject get =
        QJsonDocument::fromJson(
            R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"tolvane_list_probe_slots","arguments":{}}})")
            .object();
    const QJsonObject post =
        QJsonDocument::fromJson(
            R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tolvane_set_probe_slot","arguments":{"slot":1,"pipe":[[0,0]]}}})")
            .object();
    const QJsonObject& request = state.range(0) == 0 ? get : post;
    for (auto _ : state)
        handleJsonRpcRequest(request, session);
    setMessageSink(MessageSink());
    state.SetLabel(state.range(0) == 0 ? "GET tool" : "POST tool");
}
BENCHMARK(BM_ToolCallAgainstFakeEditor)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

// The floor of a tool call: what every editor call must do, done bare with
// cpp-httplib in the same run — the discovery read, GET "/healthz" on a new
// connection, then the route on another (GET, or POST with the same body).
// One floor call; out of line so that callgrind can count it alone
// (--toggle-collect), as it can handleJsonRpcRequest for the tool call.
__attribute__((noinline)) bool toolCallFloor(bool post, const std::string& body)
{
    TolvaneMcpCurrentEditor record;
    if (!readOwnedCurrentEditor(record))
        return false;
    const std::string base = record.baseUrl.toStdString();
    httplib::Client health(base);
    const httplib::Result alive = health.Get("/healthz");
    httplib::Client route(base);
    const httplib::Headers headers{{"X-Tolvane-Auth", record.authToken.toStdString()}};
    const httplib::Result result =
        post ? route.Post("/api/v1/probe-slots", headers, body, "application/json")
             : route.Get("/api/v1/probe-slots", headers);
    return alive && alive->status == 200 && result && result->status == 200
           && !result->body.empty();
}

void BM_ToolCallFloor(benchmark::State& state)
{
    EditorSetup setup(1);
    const bool post = state.range(0) == 1;
    const std::string body = R"({"pipe":[[0,0]],"slot":1})";
    for (auto _ : state) {
        if (!toolCallFloor(post, body))
            state.SkipWithError("request failed");
    }
    state.SetLabel(post ? "POST tool" : "GET tool");
}
BENCHMARK(BM_ToolCallFloor)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// From the editor's journal entry to the written notifications/resources/updated line.
void BM_ChangeToNotification(benchmark::State& state)
{
    EditorSetup setup(1);
    std::mutex mutex;
    std::condition_variable written;
    int updates = 0;
    setMessageSink([&](const QByteArray& line) {
        if (line.contains("notifications/resources/updated")) {
            std::lock_guard<std::mutex> lock(mutex);
            ++updates;
            written.notify_all();
        }
    });
    SessionState session;
    subscribeResource(session, QStringLiteral("tolvane-mcp://status"));
    setup.editor.waitForWaitingPolls(1, 10000);
    bool connected = false;
    for (auto _ : state) {
        int before;
        {
            std::lock_guard<std::mutex> lock(mutex);
            before = updates;
        }
        connected = !connected;
        setup.editor.changeStatus(QJsonObject{{"connected", connected}});
        std::unique_lock<std::mutex> lock(mutex);
        if (!written.wait_for(lock, std::chrono::seconds(10), [&] { return updates > before; }))
            state.SkipWithError("no notification");
        state.PauseTiming();
        lock.unlock();
        setup.editor.waitForWaitingPolls(1, 10000);
        state.ResumeTiming();
    }
    shutDownResourceWatcher(session);
    setMessageSink(MessageSink());
}
BENCHMARK(BM_ChangeToNotification)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
