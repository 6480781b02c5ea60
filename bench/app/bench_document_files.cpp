// A full preset (about 240 pipes) opened into the main window until the grid
// is painted, and saved from it, each beside a yardstick of the bare work
// that the flow cannot avoid: the document's own binary read, or write, on a
// buffer in memory. The window runs on the offscreen platform with its
// dialogs answered in code; the save goes through the file system (a
// temporary folder), including the commit of its save file.
//
// File > Open of the same preset as ".tvp" and ".json", of a 32-pipe
// ".json", and of a 240-pipe ".json" of every modifier type with every
// mappable parameter mapped until the table is full: from the action until
// the title names the file, and until the window's last paint (the event
// loop runs on for 400 ms after the open; the iteration time is that of the
// last paint), beside the bare parse of the JSON texts.

#include "../../tests/editor/app/AppTestSupport.h"
#include "bench_presets.h"
#include "../document/document_bench.h"

#include "views/PipelineView.h"

#include "bench/support/editor_bench_main.h"

#include <QAction>
#include <QBuffer>
#include <QDataStream>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

// The open dialog answers with the file a benchmark names.
class OpenDialogs : public QuietDialogs
{
public:
    QString getOpenFileName(QWidget*, const QString&, const QString&, const QString&,
                            QString*) override
    {
        return path;
    }
    QString path;
};

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    file.close();
}

QByteArray jsonOf(const PipelineModel& doc)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    doc.saveJson(buffer, BasePipeNameProvider(), nullptr, nullptr, nullptr);
    return buffer.data();
}

struct Fixture
{
    Fixture()
    {
        auto owned = std::make_unique<OpenDialogs>();
        dialogs = owned.get();
        editor.window->setDialogs(std::move(owned));
        editor.window->show();
        PipelineModel& doc = *editor.window->document();
        // 32 pipes: two inputs with 15 transposers each.
        for (uint8_t port = 0; port < 2; ++port) {
            const QModelIndex at =
                doc.addNewPipe(midilib::MidiPipeFactory::createInput(port), QModelIndex(), true);
            for (int k = 0; k < 15; ++k)
                doc.addNewPipe(midilib::MidiPipeFactory::createTranspose(int8_t(k + 1)),
                               doc.index(at.row(), k + 1), true);
        }
        smallJsonPath = dir.filePath(QStringLiteral("small.json"));
        writeFile(smallJsonPath, jsonOf(doc));
        editor.window->newDocument();
        fillPipelines(*editor.window->document(), 15); // 240 pipes
        path = dir.filePath(QStringLiteral("full.tvp"));
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        editor.window->document()->save(out);
        writeFile(path, bytes);
        image = bytes;
        json = jsonOf(*editor.window->document());
        jsonPath = dir.filePath(QStringLiteral("full.json"));
        writeFile(jsonPath, json);
        openAction = editor.window->findChild<QAction*>(QStringLiteral("actionOpen"));

        // 15 rows of an input and 15 modifiers of every type in turn, mapped.
        QUndoStack stack;
        DummySync sync;
        PipelineModel mixed(nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr);
        std::vector<midilib::pipe_t> modifiers;
        for (const NamedRecord& r : factoryRecordsOfEveryType())
            if (!r.record.isEventSource() && r.record.getType() != midilib::PIPE_OUTPUT)
                modifiers.push_back(r.record);
        size_t next = 0;
        for (uint8_t port = 0; port < 15; ++port) {
            const QModelIndex input =
                mixed.addNewPipe(midilib::MidiPipeFactory::createInput(port), QModelIndex(), true);
            for (int column = 1; column <= 15; ++column)
                mixed.addNewPipe(modifiers[next++ % modifiers.size()],
                                 mixed.index(input.row(), column), true);
        }
        mixedMappings = mapEveryParameter(mixed);
        mixedJson = jsonOf(mixed);
        mixedJsonPath = dir.filePath(QStringLiteral("mixed.json"));
        writeFile(mixedJsonPath, mixedJson);
    }
    QTemporaryDir dir;
    EditorUnderTest editor;
    OpenDialogs* dialogs = nullptr;
    QAction* openAction = nullptr;
    QString path;
    QString jsonPath;
    QString smallJsonPath;
    QString mixedJsonPath;
    QByteArray image;
    QByteArray json;
    QByteArray mixedJson;
    int mixedMappings = 0;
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

const QString& openedFile(Fixture& f, int which)
{
    switch (which) {
    case 0: return f.path;
    case 1: return f.jsonPath;
    case 2: return f.smallJsonPath;
    default: return f.mixedJsonPath;
    }
}

// Open through the action until the window's title names the file.
void FileOpenToTitle(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    f.dialogs->path = openedFile(f, int(state.range(0)));
    const QString name = QFileInfo(f.dialogs->path).fileName();
    for (auto _ : state) {
        f.openAction->trigger();
        if (!window.windowTitle().contains(name))
            state.SkipWithError("the title does not name the file");
        state.PauseTiming();
        window.newDocument();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
}
BENCHMARK(FileOpenToTitle)
    ->ArgName("file")
    ->DenseRange(0, 3)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// Paints of the window's widgets, timed from the open.
class PaintRecorder : public QObject
{
public:
    explicit PaintRecorder(QWidget* window) : m_window(window) { qApp->installEventFilter(this); }
    ~PaintRecorder() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && watched->isWidgetType()
            && static_cast<QWidget*>(watched)->window() == m_window) {
            last = clock.nsecsElapsed();
            ++paints;
        }
        return false;
    }
    QElapsedTimer clock;
    qint64 last = 0;
    int paints = 0;

private:
    QWidget* m_window;
};

// Open through the action, then the event loop for 400 ms: the iteration
// time is the open's start to the window's last paint.
void FileOpenToLastPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    f.dialogs->path = openedFile(f, int(state.range(0)));
    int paints = 0;
    for (auto _ : state) {
        PaintRecorder recorder(&window);
        recorder.clock.start();
        f.openAction->trigger();
        QEventLoop loop;
        QTimer::singleShot(400, &loop, &QEventLoop::quit);
        loop.exec();
        state.SetIterationTime(double(recorder.last) / 1e9);
        paints = recorder.paints;
        window.newDocument();
        QCoreApplication::processEvents();
    }
    state.counters["paints"] = paints;
}
BENCHMARK(FileOpenToLastPaint)
    ->ArgName("file")
    ->DenseRange(0, 3)
    ->UseManualTime()
    ->Iterations(7)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void YardstickJsonParse(benchmark::State& state)
{
    Fixture& f = fixture();
    const QByteArray& text = state.range(0) == 3 ? f.mixedJson : f.json;
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(text).isObject());
    state.counters["bytes"] = text.size();
    if (state.range(0) == 3)
        state.counters["mappings"] = f.mixedMappings;
}
BENCHMARK(YardstickJsonParse)->ArgName("file")->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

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
