// The editor from process start to the first paint of its main window, in one
// process: the program is started with TOLVANE_EDITOR_STARTUP_TRACE, notes the
// monotonic clock at each start-up step, prints the steps at its first paint
// and quits. The time counts from just before the start here, so it holds the
// process launch and the loading of its libraries too. No network: settings
// and state folders are temporary, and the update check and the parameter
// browser's snapshot run after the first paint.
//
// Where xvfb-run is installed the benchmark runs itself again under it, so
// both programs paint on an X server (platform "xcb" in the label) as users
// see them; elsewhere they paint offscreen. Each iteration also starts the
// yardsticks, a bare Qt Widgets window of the editor's size
// (bench_app_minimal_window), on the same display: one of Qt's defaults, and
// one with the editor's raster-only widgets (no GL libraries under X, about
// half the default window's time there). TOLVANE_BENCH_EDITOR names another
// editor program to start instead, say one built from other source.
//
// Two cases: a second start (a home a first start has filled) and a first
// run (a fresh empty home for every start). The counters give each step's
// share (milliseconds, averaged): launch (start to main), libraries,
// application, catalog, diagnostics, font_and_style, window, dpi, show and
// paint (show to first paint); editor_ms the whole, minimal_ms and raster_ms
// the yardsticks' (medians), ratio and ratio_raster the medians of editor /
// yardstick per iteration.

#include "bench/support/fresh_home.h"
#include "bench/support/median.h"
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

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

const char UNDER_XVFB[] = "TOLVANE_BENCH_UNDER_XVFB";

QString editorProgram()
{
    const QString other = qEnvironmentVariable("TOLVANE_BENCH_EDITOR");
    return other.isEmpty() ? QStringLiteral(TV_EDITOR_PROGRAM) : other;
}

// One traced start: the steps and the window size the program printed; false
// when it did not quit at its first paint or printed no trace.
struct TracedStart
{
    long long started = 0;
    std::vector<std::pair<std::string, long long>> steps;
    int width = 0, height = 0;
    double ms() const { return (steps.back().second - started) / 1e6; }
};

bool startTraced(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& env, TracedStart& run)
{
    QProcess process;
    process.setProcessEnvironment(env);
    run.started = monotonicNs();
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    const QByteArray output = process.readAllStandardOutput();
    run.steps = parseTrace(output);
    for (const QByteArray& line : output.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 3 && fields[0] == "window") {
            run.width = fields[1].toInt();
            run.height = fields[2].toInt();
        }
    }
    return !run.steps.empty() && run.steps.back().first == "first_paint";
}

QProcessEnvironment startEnvironment(const QString& home, bool x)
{
    return freshHomeEnvironment(home, x ? QStringLiteral("xcb") : QStringLiteral("offscreen"));
}

// Argument 0: a second start, the settings and state a first start left in
// the same home; 1: a first run, each start in a fresh empty home.
void ProcessStartToFirstPaint(benchmark::State& state)
{
    const bool firstRun = state.range(0) == 1;
    const bool x = !qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsSet(UNDER_XVFB);
    const QString platform = x ? QStringLiteral("xcb") : QStringLiteral("offscreen");
    std::unique_ptr<QTemporaryDir> home = std::make_unique<QTemporaryDir>();
    if (!firstRun) {
        // The first start that leaves what a second one finds.
        QProcessEnvironment env = startEnvironment(home->path(), x);
        env.insert(QStringLiteral("TOLVANE_EDITOR_STARTUP_TRACE"), QStringLiteral("1"));
        TracedStart ignored;
        if (!startTraced(editorProgram(), {}, env, ignored)) {
            state.SkipWithError("the editor printed no start-up trace");
            return;
        }
    }

    std::map<std::string, double> stepMs;
    std::vector<double> editorRuns, minimalRuns, rasterRuns, ratios, rasterRatios;
    for (auto _ : state) {
        if (firstRun)
            home = std::make_unique<QTemporaryDir>();
        const QProcessEnvironment env = startEnvironment(home->path(), x);
        QProcessEnvironment editorEnv = env;
        editorEnv.insert(QStringLiteral("TOLVANE_EDITOR_STARTUP_TRACE"), QStringLiteral("1"));
        TracedStart editor, minimal, raster;
        if (!startTraced(editorProgram(), {}, editorEnv, editor)) {
            state.SkipWithError("the editor printed no start-up trace");
            return;
        }
        const QStringList size{QString::number(editor.width), QString::number(editor.height)};
        if (!startTraced(QStringLiteral(TV_MINIMAL_WINDOW_PROGRAM), size, env, minimal)
            || !startTraced(QStringLiteral(TV_MINIMAL_WINDOW_PROGRAM),
                            size + QStringList{QStringLiteral("--raster")}, env, raster)) {
            state.SkipWithError("the minimal window printed no start-up trace");
            return;
        }
        state.SetIterationTime(editor.ms() / 1e3);
        editorRuns.push_back(editor.ms());
        minimalRuns.push_back(minimal.ms());
        rasterRuns.push_back(raster.ms());
        ratios.push_back(editor.ms() / minimal.ms());
        rasterRatios.push_back(editor.ms() / raster.ms());
        long long previous = editor.started;
        for (const auto& [name, ns] : editor.steps) {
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
    // Medians: one slow start on the shared machine moves no figure.
    state.counters["editor_ms"] = median(editorRuns);
    state.counters["minimal_ms"] = median(minimalRuns);
    state.counters["raster_ms"] = median(rasterRuns);
    state.counters["ratio"] = median(ratios);
    state.counters["ratio_raster"] = median(rasterRatios);
    state.SetLabel(platform.toStdString() + (firstRun ? " first run" : " second start"));
}
BENCHMARK(ProcessStartToFirstPaint)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

int main(int argc, char** argv)
{
    // Once, this process again under a virtual X server of its own.
    if (!std::getenv(UNDER_XVFB)) {
        setenv(UNDER_XVFB, "1", 1);
        std::vector<char*> args = {const_cast<char*>("xvfb-run"), const_cast<char*>("-a"),
                                   const_cast<char*>("-s"),
                                   const_cast<char*>("-screen 0 1920x1080x24")};
        args.insert(args.end(), argv, argv + argc);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        // Not installed: offscreen.
    }
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
