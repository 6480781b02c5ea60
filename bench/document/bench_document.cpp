// Building a pipeline pipe by pipe and undoing and redoing the removal of
// all of it: the time per pipe at 255 pipes should stay within twice that
// at 32 (no cost that grows with the square of the pipeline).

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"

#include <QUndoStack>

#include <benchmark/benchmark.h>

using midilib::MidiPipeFactory;

namespace {

// One Input pipeline of `pipes` pipes, each added through the document.
void buildPipeline(benchmark::State &state, PipelineModel &doc, int pipes)
{
    doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    for (int column = 1; column < pipes; ++column)
        doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(0, column), true);
    if (doc.getTableModel().getColumns(0) != pipes)
        state.SkipWithError("the pipeline was not built");
}

void reportPerPipe(benchmark::State &state, int pipes)
{
    state.counters["per_pipe"] =
        benchmark::Counter(double(pipes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AddPipesOneByOne(benchmark::State &state)
{
    const int pipes = int(state.range(0));
    for (auto _ : state) {
        QUndoStack stack;
        DummySync sync;
        PipelineModel doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr);
        buildPipeline(state, doc, pipes);
    }
    reportPerPipe(state, pipes);
}
BENCHMARK(BM_AddPipesOneByOne)->Arg(32)->Arg(255)->Unit(benchmark::kMillisecond);

void BM_UndoRedoPipelineRemoval(benchmark::State &state)
{
    const int pipes = int(state.range(0));
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr);
    buildPipeline(state, doc, pipes);
    doc.removePipe(doc.index(0, 0));
    for (auto _ : state) {
        stack.undo();
        stack.redo();
    }
    reportPerPipe(state, pipes);
}
BENCHMARK(BM_UndoRedoPipelineRemoval)->Arg(32)->Arg(255)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
