// The insert preview of a full preset (240 pipes) from the file chosen to the
// preview's first paint: the file read into a detached document, the window
// built over it and painted, then closed. Beside it the yardstick: the
// document's own binary read of the same bytes, the work the flow cannot
// avoid. "first_paint_ms" is the mean time from the start of the flow to the
// end of the window's first paint.

#include "../../tests/editor/app/AppTestSupport.h"
#include "bench_presets.h"

#include "app/InsertPreview.h"

#include "bench/support/editor_bench_main.h"

#include <QDataStream>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// Paints the preview once it is shown and closes it: the user's first look.
class PaintingDialogs : public QuietDialogs
{
public:
    QElapsedTimer* clock = nullptr;
    double paintedMs = 0;
    void presentWindow(QWidget& window) override
    {
        window.show();
        window.repaint();
        paintedMs += clock->nsecsElapsed() / 1e6;
        window.close();
    }
};

struct Fixture
{
    Fixture()
    {
        auto d = std::make_unique<PaintingDialogs>();
        dialogs = d.get();
        editor.window->setDialogs(std::move(d));
        editor.window->setGeometry(0, 0, 1280, 900);
        editor.window->show();
        QUndoStack stack;
        std::unique_ptr<PipelineModel> doc(editor.window->createDetachedPipelineModel(&stack));
        fillPipelines(*doc, 15); // 240 pipes
        pipes = doc->getUsedPipeCount() - 1;
        QDataStream out(&image, QIODevice::WriteOnly);
        doc->save(out);
        path = dir.filePath(QStringLiteral("full.tvp"));
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(image);
    }
    QTemporaryDir dir;
    EditorUnderTest editor;
    PaintingDialogs* dialogs = nullptr;
    QString path;
    QByteArray image;
    int pipes = 0;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void InsertPreviewOfFullPresetToFirstPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    QElapsedTimer clock;
    f.dialogs->clock = &clock;
    f.dialogs->paintedMs = 0;
    for (auto _ : state) {
        clock.start();
        benchmark::DoNotOptimize(f.editor.window->insertFlows().createInsertPreviewModelFromFile(
            f.path, IModelDataProvider::SCENARIO_MAIN_WINDOW, IModelDataProvider::REASON_APPEND,
            QStringLiteral("full")));
    }
    state.counters["pipes"] = f.pipes;
    state.counters["first_paint_ms"] = f.dialogs->paintedMs / double(state.iterations());
}
BENCHMARK(InsertPreviewOfFullPresetToFirstPaint)->Unit(benchmark::kMillisecond);

void YardstickBinaryRead(benchmark::State& state)
{
    Fixture& f = fixture();
    QUndoStack stack;
    for (auto _ : state) {
        std::unique_ptr<PipelineModel> doc(f.editor.window->createDetachedPipelineModel(&stack));
        QDataStream in(f.image);
        benchmark::DoNotOptimize(doc->load(in));
    }
}
BENCHMARK(YardstickBinaryRead)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runEditorBenchmarks(argc, argv, [] { g_fixture.reset(); });
}
