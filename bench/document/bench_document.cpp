// Building a pipeline pipe by pipe and undoing and redoing the removal of
// all of it: the time per pipe at 255 pipes should stay within twice that
// at 32 (no cost that grows with the square of the pipeline). The undo
// benchmarks also report instructions (callgrind, when valgrind is
// installed): per pipe for the removal, per undo and redo for one parameter
// change in the middle of the pipeline; both should stay flat from 32 to 255. Saving and
// loading a full preset (255 pipes, a full mapping table) should each take
// under 5 ms; a verified pipe change copies and checks the whole store.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"

#include "bench/support/instruction_count.h"

#include <QDataStream>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

using midilib::MidiPipeFactory;

namespace {

// One Input pipeline of `pipes` pipes, each added through the document.
void buildPipeline(benchmark::State& state, PipelineModel& doc, int pipes)
{
    doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
    for (int column = 1; column < pipes; ++column)
        doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(0, column), true);
    if (doc.getTableModel().getColumns(0) != pipes)
        state.SkipWithError("the pipeline was not built");
}

void reportPerPipe(benchmark::State& state, int pipes)
{
    state.counters["per_pipe"] = benchmark::Counter(
        double(pipes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_AddPipesOneByOne(benchmark::State& state)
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

// What the undo counts measure: one undo and one redo.
__attribute__((noinline)) void undoAndRedo(QUndoStack& stack)
{
    stack.undo();
    stack.redo();
}
constexpr const char* COUNTED = "*undoAndRedo(*";

// A document of one pipeline of `pipes` pipes whose last command is the
// removal of the whole pipeline, or a change of one parameter of the pipe
// in its middle.
struct UndoCase
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr};
    bool ready = false;

    UndoCase(benchmark::State* state, int pipes, bool oneParameter)
    {
        doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        for (int column = 1; column < pipes; ++column)
            doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(0, column), true);
        ready = doc.getTableModel().getColumns(0) == pipes;
        if (ready && oneParameter) {
            const uint8_t pipe = doc.getAt(doc.index(0, pipes / 2));
            ready = doc.modifyPipe(pipe, doc.getPipe(pipe), 1, 5, false, nullptr);
        } else if (ready) {
            doc.removePipe(doc.index(0, 0));
        }
        if (!ready && state)
            state->SkipWithError("the document was not built");
    }
};

std::string scenario(bool oneParameter, int pipes)
{
    return (oneParameter ? "parameter_" : "removal_") + std::to_string(pipes);
}

const bool g_countsRegistered = [] {
    for (const bool oneParameter : {false, true})
        for (const int pipes : {32, 255})
            benchcount::registerScenario(scenario(oneParameter, pipes), [=](unsigned n) {
                UndoCase c(nullptr, pipes, oneParameter);
                if (!c.ready)
                    std::exit(1);
                for (unsigned i = 0; i < n; ++i)
                    undoAndRedo(c.stack);
            });
    return true;
}();

void BM_UndoRedoPipelineRemoval(benchmark::State& state)
{
    const int pipes = int(state.range(0));
    UndoCase c(&state, pipes, false);
    if (!c.ready)
        return;
    for (auto _ : state)
        undoAndRedo(c.stack);
    reportPerPipe(state, pipes);
    const double instructions =
        benchcount::instructionsPerEvent(scenario(false, pipes), COUNTED, 4);
    if (instructions >= 0)
        state.counters["instr/pipe"] = instructions / pipes;
}
BENCHMARK(BM_UndoRedoPipelineRemoval)->Arg(32)->Arg(255)->Unit(benchmark::kMillisecond);

// Undo and redo of one parameter change: one pipe's work, whatever the
// pipeline's length.
void BM_UndoRedoOneParameter(benchmark::State& state)
{
    const int pipes = int(state.range(0));
    UndoCase c(&state, pipes, true);
    if (!c.ready)
        return;
    for (auto _ : state)
        undoAndRedo(c.stack);
    const double instructions =
        benchcount::instructionsPerEvent(scenario(true, pipes), COUNTED, 50);
    if (instructions >= 0)
        state.counters["instr/undo_redo"] = instructions;
}
BENCHMARK(BM_UndoRedoOneParameter)->Arg(32)->Arg(255)->Unit(benchmark::kMicrosecond);

constexpr uint16_t FULL_MAPPINGS = 256;

// 255 pipes in one pipeline and every mapping entry in use.
void fillPreset(benchmark::State& state, PipelineModel& doc)
{
    buildPipeline(state, doc, 255);
    midilib::ParamMapping mapping = midilib::ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    mapping.data[3] = 127;
    mapping.data[5] = 1;
    for (unsigned i = 0; !doc.getMappings().isFull(); ++i) {
        unsigned short prev = 0;
        mapping.data[0] = uint8_t(i / 128);
        if (doc.getMappings().map(prev, doc.getAt(doc.index(0, int(1 + i % 254))), uint8_t(i % 128),
                                  mapping)
            == 0)
            break;
    }
    if (!doc.getMappings().isFull())
        state.SkipWithError("the mapping table is not full");
}

QByteArray savedPreset(const PipelineModel& doc)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    doc.save(out);
    return bytes;
}

void BM_SaveFullPreset(benchmark::State& state)
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 256, FULL_MAPPINGS, nullptr, nullptr, sync, nullptr);
    fillPreset(state, doc);
    for (auto _ : state)
        benchmark::DoNotOptimize(savedPreset(doc));
}
BENCHMARK(BM_SaveFullPreset)->Unit(benchmark::kMillisecond);

void BM_LoadFullPreset(benchmark::State& state)
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 256, FULL_MAPPINGS, nullptr, nullptr, sync, nullptr);
    fillPreset(state, doc);
    const QByteArray bytes = savedPreset(doc);
    PipelineModel target(nullptr, &stack, 256, FULL_MAPPINGS, nullptr, nullptr, sync, nullptr);
    for (auto _ : state) {
        QDataStream in(bytes);
        if (!target.load(in))
            state.SkipWithError("the preset did not load");
    }
}
BENCHMARK(BM_LoadFullPreset)->Unit(benchmark::kMillisecond);

void BM_VerifiedPipeChange(benchmark::State& state)
{
    QUndoStack stack;
    stack.setUndoLimit(8);
    DummySync sync;
    PipelineModel doc(nullptr, &stack, 256, FULL_MAPPINGS, nullptr, nullptr, sync, nullptr);
    fillPreset(state, doc);
    const uint8_t pipe = doc.getAt(doc.index(0, 128));
    uint32_t value = 0;
    for (auto _ : state) {
        if (!doc.modifyPipe(pipe, doc.getPipe(pipe), 1, ++value % 12, true, nullptr))
            state.SkipWithError("the change was refused");
    }
}
BENCHMARK(BM_VerifiedPipeChange)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    if (benchcount::runRequestedCount(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
