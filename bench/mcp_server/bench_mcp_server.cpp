// tolvane-mcp speed: process start to the initialize answer, a tools/list
// round trip over stdio, and the in-process cost of the answers.
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"
#include "mcp_server/tool_catalogue.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// The newline at the end closes the message: over stdio each JSON-RPC message is one line, so a
// server reading by lines would otherwise keep waiting for the rest.
const QByteArray INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
    "\n";
const QByteArray TOOLS_LIST = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"
                              "\n";

// An empty result means only failure: a line that did arrive still carries its newline, so even a
// blank one has size 1.
QByteArray readLine(QProcess& process)
{
    // One wake-up may bring just part of a long answer, hence the loop. The 10 seconds apply to
    // each wait, not to the whole line.
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(10000))
            return QByteArray();
    }
    return process.readLine();
}

void startServer(QProcess& process, const QTemporaryDir& stateDir)
{
    // setProcessEnvironment replaces the child's whole environment, so the copy starts from this
    // process's own and changes one variable.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), stateDir.path());
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TOLVANE_MCP_PROGRAM), QStringList());
}

void BM_StartToInitializeAnswer(benchmark::State& state)
{
    QTemporaryDir stateDir;
    for (auto _ : state) {
        QProcess process;
        startServer(process, stateDir);
        process.write(INITIALIZE);
        if (readLine(process).isEmpty())
            state.SkipWithError("no initialize answer");
        // Shutdown is kept out of the figure. The wait has to come before timing resumes, because
        // QProcess's destructor kills a child that is still running and waits for it, and that
        // destructor runs inside the timed part.
        state.PauseTiming();
        process.closeWriteChannel();
        process.waitForFinished(10000);
        state.ResumeTiming();
    }
}
// The work happens in the child, which this process's CPU time would not show, so wall time is
// used.
BENCHMARK(BM_StartToInitializeAnswer)->Unit(benchmark::kMillisecond)->UseRealTime();

// Round trips of tools/list to a started server.
void toolsListRoundTrips(benchmark::State& state, QProcess& process)
{
    // The handshake stays outside the loop, so process start is not counted. The caller must have
    // called start() on the process already.
    process.write(INITIALIZE);
    if (readLine(process).isEmpty()) {
        state.SkipWithError("no initialize answer");
        return;
    }
    // A notification has no id and gets no answer; a readLine here would find nothing and run into
    // its timeout.
    process.write(R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
                  "\n");
    qint64 bytes = 0;
    for (auto _ : state) {
        process.write(TOOLS_LIST);
        const QByteArray answer = readLine(process);
        if (answer.isEmpty())
            state.SkipWithError("no tools/list answer");
        bytes += answer.size();
    }
    state.SetBytesProcessed(bytes);
    process.closeWriteChannel();
    process.waitForFinished(10000);
}

void BM_ToolsListRoundTrip(benchmark::State& state)
{
    // Declared before the process, so it is destroyed after it and the directory outlives the
    // server using it.
    QTemporaryDir stateDir;
    QProcess process;
    startServer(process, stateDir);
    toolsListRoundTrips(state, process);
}
BENCHMARK(BM_ToolsListRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Baseline: the official SDK's server answering the same catalogue (needs
// node and the SDK client test's packages, `scripts/prepare-tests`).
void BM_ToolsListRoundTripSdkReference(benchmark::State& state)
{
    const QString sdk = QStringLiteral(TOLVANE_MCP_SDK_DIR);
    if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty()
        || !QFileInfo::exists(sdk)) {
        state.SkipWithError("node or the MCP SDK packages are missing");
        return;
    }
    QTemporaryDir dir;
    QFile result(dir.filePath(QStringLiteral("tools-list.json")));
    if (!result.open(QIODevice::WriteOnly) || result.write(toolsListResultJson()) < 0) {
        state.SkipWithError("could not write the catalogue");
        return;
    }
    // Closing flushes QFile's buffer, so node finds the complete catalogue when it opens the file
    // by name.
    result.close();
    QProcess process;
    process.start(QStringLiteral("node"),
                  {QStringLiteral(TOLVANE_MCP_SDK_SERVER), sdk, result.fileName()});
    toolsListRoundTrips(state, process);
}
BENCHMARK(BM_ToolsListRoundTripSdkReference)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The answer as built for every request before, and as sent now.
void BM_ToolsListInProcessRebuilt(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            QJsonDocument(buildToolsListResult()).toJson(QJsonDocument::Compact));
}
BENCHMARK(BM_ToolsListInProcessRebuilt)->Unit(benchmark::kMicrosecond);

// One request line parsed, dispatched and answered, in process.
void BM_DispatchInProcess(benchmark::State& state, const char* request)
{
    // Answers go to this sink instead of stdout, so no pipe cost is included.
    setMessageSink([](const QByteArray& line) { benchmark::DoNotOptimize(line.size()); });
    SessionState session;
    const QByteArray line(request);
    for (auto _ : state) {
        // Both are new in each pass, so nothing parsed earlier carries over.
        QJsonObject message;
        QString error;
        parseJsonObject(line, message, error);
        handleJsonRpcRequest(message, session);
    }
    // The sink would stay set after this function returns, so an empty one replaces it.
    setMessageSink(MessageSink());
}
BENCHMARK_CAPTURE(BM_DispatchInProcess, toolsList,
                  R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})")
    ->Unit(benchmark::kMicrosecond);
// With almost nothing to answer, ping shows roughly the bare cost of parsing and dispatch, to set
// against toolsList.
BENCHMARK_CAPTURE(BM_DispatchInProcess, ping, R"({"jsonrpc":"2.0","id":7,"method":"ping"})")
    ->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // No event loop is run: the benchmarks rely on QProcess's blocking waitFor calls, which work
    // without exec().
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
