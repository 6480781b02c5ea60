// Opening the AI-tools dialog until its table is filled, with the real
// tolvane-mcp-config and six configured tools, beside the utility's own
// check and manual runs (the bare work). Also reports the longest stretch
// the UI thread went without handling its 1 ms timer.
#include "account_ui/McpConfigDialog.h"
#include "foundation/EditorApp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

namespace {

// Folders that stand for installed tools, in a temporary home. The constructor changes this
// process's own environment, which the dialog and every utility run started later inherit.
struct SixTools
{
    QTemporaryDir home;
    QTemporaryDir programs;
    SixTools()
    {
        for (const char* dir :
             {".cursor", ".gemini", ".codex", ".config/Claude", ".config/Code/User", ".claude"})
            QDir(home.path()).mkpath(QString::fromLatin1(dir));
        QFile claude(home.filePath(QStringLiteral(".claude.json")));
        claude.open(QIODevice::WriteOnly);
        claude.write("{}");
        claude.close();
        qputenv("HOME", home.path().toUtf8());
        // An inherited value of one of these could point outside the temporary home, so they go
        // before the install runs.
        for (const char* name :
             {"XDG_CONFIG_HOME", "CODEX_HOME", "COPILOT_HOME", "CLAUDE_CONFIG_DIR"})
            qunsetenv(name);
        // The link gives the built program the file name that utility() starts, alone in a folder
        // the dialog's locator can be given.
        QFile::link(QStringLiteral(TV_MCP_CONFIG_PROGRAM), utility());
        run({QStringLiteral("install")});
    }
    QString utility() const { return programs.filePath(QStringLiteral("tolvane-mcp-config")); }
    void run(const QStringList& arguments) const
    {
        QProcess process;
        process.start(utility(), arguments);
        process.waitForFinished(30000);
    }
};

// Built on first use and shared by both benchmarks, so the install runs once per process.
SixTools& tools()
{
    static SixTools t;
    return t;
}

void BM_DialogOpenToFilledTable(benchmark::State& state)
{
    // Taken before the loop, which keeps the set-up and install out of the timing.
    const QString dir = tools().programs.path();
    qint64 longestGap = 0;
    for (auto _ : state) {
        McpConfigDialog dialog(true, nullptr);
        dialog.setUtilityLocator([dir] { return tolvaneMcpConfigUtilityPathIn(dir); });
        QElapsedTimer sinceTick;
        QTimer tick;
        tick.setInterval(1);
        // restart() returns the milliseconds since the previous tick: a handler that blocks for 40
        // ms shows up as a gap of about 40 at the next tick.
        QObject::connect(&tick, &QTimer::timeout,
                         [&] { longestGap = std::max(longestGap, sinceTick.restart()); });
        // Started before show(), so the first gap includes the time spent showing the dialog.
        sinceTick.start();
        tick.start();
        dialog.show();
        auto* table = dialog.findChild<QTableWidget*>(QStringLiteral("toolsTable"));
        // An empty table keeps the loop going even while the dialog is not busy.
        while (dialog.isBusy() || table->rowCount() == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        tick.stop();
        if (table->rowCount() != 6)
            state.SkipWithError("not six tools");
    }
    state.counters["longest_ui_gap_ms"] = double(longestGap);
}
BENCHMARK(BM_DialogOpenToFilledTable)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UtilityCheckAndManual(benchmark::State& state)
{
    for (auto _ : state) {
        tools().run({QStringLiteral("check")});
        tools().run({QStringLiteral("manual")});
    }
}
BENCHMARK(BM_UtilityCheckAndManual)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin when the application object is constructed, so this comes
    // first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
