// A tool call through tolvane-mcp against the real editor, beside its floor
// done bare in the same run. The editor (tolvane-editor, offscreen, in a
// fresh home) runs for the whole benchmark with its local API on; the
// tool is tolvane_list_probe_slots, a GET of "/api/v1/probe-slots".
//
// - ToolCallThroughServer: tolvane-mcp started once, each pass one
//   tools/call line written to its stdin and its answer line read back
//   (TOLVANE_BENCH_MCP names another server program, say one built from
//   other source).
// - ToolCallInProcess: the same request handled by the server's code in
//   this process, from the parsed line to the written answer.
// - ResourceReadThroughServer: a resources/read line of
//   tolvane-mcp://document-snapshot the same way (GET
//   "/api/v1/document-snapshot").
// - The floor of each: what every editor call must do, done bare with
//   cpp-httplib: the discovery read, GET "/healthz" on a new connection,
//   then the route's GET on another.
//
// Each iteration is one tool call and one floor call, in alternating order;
// the counters are the medians of the calls (tool_us, floor_us) and the
// median of the ratios of each pair (ratio).
#include "bench/support/fresh_home.h"
#include "bench/support/median.h"
#include "mcp_server/editor_client.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

namespace {

const char ROUTE[] = "/api/v1/probe-slots";
const QByteArray TOOL_CALL =
    R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"tolvane_list_probe_slots","arguments":{}}})";
const char RESOURCE_ROUTE[] = "/api/v1/document-snapshot";
const QByteArray RESOURCE_READ =
    R"({"jsonrpc":"2.0","id":4,"method":"resources/read","params":{"uri":"tolvane-mcp://document-snapshot"}})";

double nowUs()
{
    return std::chrono::duration<double, std::micro>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

__attribute__((noinline)) bool floorCall(const char* path = ROUTE)
{
    TolvaneMcpCurrentEditor record;
    if (!readOwnedCurrentEditor(record))
        return false;
    const std::string base = record.baseUrl.toStdString();
    httplib::Client health(base);
    const httplib::Result alive = health.Get("/healthz");
    httplib::Client route(base);
    const httplib::Headers headers{{AUTH_HEADER, record.authToken.toStdString()}};
    const httplib::Result result = route.Get(path, headers);
    return alive && alive->status == 200 && result && result->status == 200
           && !result->body.empty();
}

// The editor in a fresh home of its own, until its local API answers.
struct RealEditor
{
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env;

    bool start()
    {
        env = freshHomeEnvironment(home.path(), QStringLiteral("offscreen"));
        // This process reads the same discovery file.
        qputenv("TOLVANE_MCP_STATE_DIR", (home.path() + QStringLiteral("/mcp")).toUtf8());
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(TV_EDITOR_PROGRAM), QStringList());
        if (!process.waitForStarted(10000))
            return false;
        for (int i = 0; i < 200; ++i) {
            if (floorCall())
                return true;
            QThread::msleep(50);
        }
        return false;
    }

    ~RealEditor()
    {
        if (process.state() != QProcess::NotRunning) {
            process.terminate();
            if (!process.waitForFinished(15000)) {
                process.kill();
                process.waitForFinished();
            }
        }
    }
};

RealEditor* s_editor = nullptr;

QByteArray readLine(QProcess& process)
{
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return QByteArray();
    }
    return process.readLine();
}

void report(benchmark::State& state, const std::vector<double>& tool,
            const std::vector<double>& floor)
{
    std::vector<double> ratios;
    for (size_t i = 0; i < tool.size(); ++i)
        ratios.push_back(tool[i] / floor[i]);
    state.counters["tool_us"] = median(tool);
    state.counters["floor_us"] = median(floor);
    state.counters["ratio"] = median(ratios);
}

template <typename Call>
void pairs(benchmark::State& state, Call&& toolCall, const char* floorRoute = ROUTE)
{
    std::vector<double> tool, floor;
    bool toolFirst = true;
    for (auto _ : state) {
        double toolUs = 0, floorUs = 0;
        for (int turn = 0; turn < 2; ++turn) {
            const bool isTool = (turn == 0) == toolFirst;
            const double started = nowUs();
            const bool ok = isTool ? toolCall() : floorCall(floorRoute);
            (isTool ? toolUs : floorUs) = nowUs() - started;
            if (!ok) {
                state.SkipWithError(isTool ? "the tool call failed" : "the floor call failed");
                return;
            }
        }
        toolFirst = !toolFirst;
        tool.push_back(toolUs);
        floor.push_back(floorUs);
        state.SetIterationTime(toolUs / 1e6);
    }
    report(state, tool, floor);
}

// tolvane-mcp started and initialised, each pass `request` written and its
// answer line checked for `success`, beside the floor of `floorRoute`.
void throughServer(benchmark::State& state, const QByteArray& request, const char* success,
                   const char* floorRoute)
{
    QProcess server;
    server.setProcessEnvironment(s_editor->env);
    const QString other = qEnvironmentVariable("TOLVANE_BENCH_MCP");
    server.start(other.isEmpty() ? QStringLiteral(TOLVANE_MCP_PROGRAM) : other, QStringList());
    server.write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
        "\n");
    if (readLine(server).isEmpty()) {
        state.SkipWithError("no initialize answer");
        return;
    }
    server.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                 "\n");
    const QByteArray line = request + '\n';
    pairs(
        state,
        [&] {
            server.write(line);
            const QByteArray answer = readLine(server);
            return answer.contains(success);
        },
        floorRoute);
    server.closeWriteChannel();
    if (!server.waitForFinished(10000))
        server.kill();
}

void ToolCallThroughServer(benchmark::State& state)
{
    throughServer(state, TOOL_CALL, "\"isError\":false", ROUTE);
}
BENCHMARK(ToolCallThroughServer)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5);

void ResourceReadThroughServer(benchmark::State& state)
{
    throughServer(state, RESOURCE_READ, "\\\"revision\\\":", RESOURCE_ROUTE);
}
BENCHMARK(ResourceReadThroughServer)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5);

// The request handled by the server's code in this process, from the
// parsed line to the written answer, beside the floor of `floorRoute`.
void inProcess(benchmark::State& state, const QByteArray& line, const char* success,
               const char* floorRoute)
{
    QByteArray written;
    setMessageSink([&written](const QByteArray& answer) { written = answer; });
    SessionState session;
    QJsonObject request;
    QString error;
    parseJsonObject(line, request, error);
    pairs(
        state,
        [&] {
            written.clear();
            handleJsonRpcRequest(request, session);
            return written.contains(success);
        },
        floorRoute);
    setMessageSink(MessageSink());
}

void ToolCallInProcess(benchmark::State& state)
{
    inProcess(state, TOOL_CALL, "\"isError\":false", ROUTE);
}
BENCHMARK(ToolCallInProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5);

void ResourceReadInProcess(benchmark::State& state)
{
    inProcess(state, RESOURCE_READ, "\\\"revision\\\":", RESOURCE_ROUTE);
}
BENCHMARK(ResourceReadInProcess)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Iterations(400)
    ->Repetitions(5);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RealEditor editor;
    if (!editor.start()) {
        std::fprintf(stderr, "the editor's local API did not answer\n");
        return 1;
    }
    s_editor = &editor;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    s_editor = nullptr;
    return 0;
}
