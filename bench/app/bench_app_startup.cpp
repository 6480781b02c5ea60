// Start-up of the editor up to the first paint of its main window, without
// network: the update check and the picker snapshot run later.
//  - ProcessToExit: the program's launch, Qt and library set-up and the
//    command line, ended at the first step that may fail (--nrpndb error).
//  - WindowToFirstPaint: construction, DPI and show until the first paint
//    event, split into its three steps as counters.

#include "app/EditorStartup.h"
#include "app/tolvane_editor.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/ValueKinds.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

class FirstPaint : public QObject
{
public:
    bool painted = false;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

void ProcessToExit(benchmark::State& state)
{
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    for (auto _ : state) {
        QProcess process;
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TV_EDITOR_PROGRAM),
                      {QStringLiteral("--nrpndb=/nonexistent.db")});
        process.waitForFinished(10000);
    }
}
BENCHMARK(ProcessToExit)->Unit(benchmark::kMillisecond)->Iterations(10);

void WindowToFirstPaint(benchmark::State& state)
{
    double construct = 0, dpi = 0, paint = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto* window = new tolvane_editor;
        static_cast<EditorApp*>(qApp)->setEditorWnd(window);
        const qint64 t1 = clock.nsecsElapsed();
        window->winId();
        window->initDpi();
        const qint64 t2 = clock.nsecsElapsed();
        FirstPaint watcher;
        window->installEventFilter(&watcher);
        window->show();
        while (!watcher.painted)
            QCoreApplication::processEvents();
        const qint64 t3 = clock.nsecsElapsed();
        construct += t1 / 1e6;
        dpi += (t2 - t1) / 1e6;
        paint += (t3 - t2) / 1e6;
        state.PauseTiming();
        window->removeEventFilter(&watcher);
        static_cast<EditorApp*>(qApp)->setEditorWnd(nullptr);
        delete window;
        EditorApp::getSettings()->clear();
        state.ResumeTiming();
    }
    state.counters["construct_ms"] =
        benchmark::Counter(construct, benchmark::Counter::kAvgIterations);
    state.counters["dpi_ms"] = benchmark::Counter(dpi, benchmark::Counter::kAvgIterations);
    state.counters["show_to_paint_ms"] =
        benchmark::Counter(paint, benchmark::Counter::kAvgIterations);
}
BENCHMARK(WindowToFirstPaint)->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    midilib::midilib_init();
    QCoreApplication::setAttribute(Qt::AA_DisableHighDpiScaling);
    registerValueKinds();
    initEditorResources();
    EditorApp app(argc, argv);
    app.setOrganizationName(QStringLiteral("Zubrik"));
    app.setApplicationName(QStringLiteral("tolvane-editor-bench"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path());
    app.setProperty("editorUiTestMode", true);
    tolvane_editor::setConfigUtilityLocator([] { return QString(); });
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
