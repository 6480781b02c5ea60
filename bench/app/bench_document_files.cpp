// A full preset (about 240 pipes) opened into the main window until the grid
// is painted, and saved from it, each beside a yardstick of the bare work
// that the flow cannot avoid: the document's own binary read, or write, on a
// buffer in memory. The window runs on the offscreen platform with its
// dialogs answered in code; the save goes through the file system (a
// temporary folder), including the commit of its save file.

#include "../../tests/editor/app/AppTestSupport.h"
#include "bench_presets.h"

#include "views/PipelineView.h"

#include "bench/support/editor_bench_main.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

struct Fixture
{
    Fixture()
    {
        editor.window->show();
        fillPipelines(*editor.window->document(), 15); // 240 pipes
        path = dir.filePath(QStringLiteral("full.tvp"));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        editor.window->document()->save(out);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
        file.close();
        image = bytes;
    }
    QTemporaryDir dir;
    EditorUnderTest editor;
    QString path;
    QByteArray image;
};

// Made on first use, ended before the application object.
std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

void OpenFullPresetToGridPainted(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    for (auto _ : state) {
        window.openDocumentFromFile(f.path);
        window.getPipelineView()->viewport()->repaint();
    }
    state.counters["pipes"] = window.document()->getUsedPipeCount() - 1;
}
BENCHMARK(OpenFullPresetToGridPainted)->Unit(benchmark::kMillisecond);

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

void SaveFullPreset(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    window.openDocumentFromFile(f.path);
    for (auto _ : state) {
        // A title that is a file: Save writes it without a dialog.
        window.saveDocument();
    }
    state.counters["bytes"] = double(QFile(f.path).size());
}
BENCHMARK(SaveFullPreset)->Unit(benchmark::kMillisecond);

void YardstickBinaryWrite(benchmark::State& state)
{
    Fixture& f = fixture();
    for (auto _ : state) {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        benchmark::DoNotOptimize(f.editor.window->document()->save(out));
    }
}
BENCHMARK(YardstickBinaryWrite)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    return runEditorBenchmarks(argc, argv, [] { g_fixture.reset(); });
}
