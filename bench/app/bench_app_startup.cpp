// The editor from process start to the first paint of its main window, in one
// process: the program is started with TOLVANE_EDITOR_STARTUP_TRACE, notes the
// monotonic clock at each start-up step, prints the steps at its first paint
// and quits. The time counts from just before the start here, so it holds the
// process launch and the loading of its libraries too. No network: settings
// and state folders are temporary, and the update check and the parameter
// browser's snapshot run after the first paint.
//
// The counters give each step's share (milliseconds, averaged): launch (start
// to main), libraries, application, catalog, diagnostics, font_and_style,
// window, dpi, show and paint (show to first paint).

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// "startup <step> <ns>" lines in the order the program wrote them.
std::vector<std::pair<std::string, long long>> parseTrace(const QByteArray& output)
{
    std::vector<std::pair<std::string, long long>> steps;
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "startup")
            steps.emplace_back(fields[1].toStdString(), fields[2].toLongLong());
    }
    return steps;
}

void ProcessStartToFirstPaint(benchmark::State& state)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), home.path());
    env.insert(QStringLiteral("TOLVANE_MCP_STATE_DIR"), home.path() + QStringLiteral("/mcp"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TOLVANE_EDITOR_STARTUP_TRACE"), QStringLiteral("1"));

    std::map<std::string, double> stepMs;
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        const long long started = monotonicNs();
        process.start(QStringLiteral(TV_EDITOR_PROGRAM), QStringList());
        if (!process.waitForFinished(20000)) {
            process.kill();
            process.waitForFinished();
            state.SkipWithError("the editor did not quit at its first paint");
            return;
        }
        const auto steps = parseTrace(process.readAllStandardOutput());
        if (steps.empty() || steps.back().first != "first_paint") {
            state.SkipWithError("the editor printed no start-up trace");
            return;
        }
        state.SetIterationTime((steps.back().second - started) / 1e9);
        long long previous = started;
        for (const auto& [name, ns] : steps) {
            const std::string key = name == "main"          ? "launch"
                                    : name == "first_paint" ? "paint"
                                                            : name;
            stepMs[key] += (ns - previous) / 1e6;
            previous = ns;
        }
    }
    for (const auto& [name, total] : stepMs)
        state.counters[name + "_ms"] =
            benchmark::Counter(total, benchmark::Counter::kAvgIterations);
}
BENCHMARK(ProcessStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
