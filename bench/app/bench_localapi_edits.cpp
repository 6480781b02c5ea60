// The local API's guarded add-pipe and add-mapping on a 200-pipe preset,
// each beside the document's bare change at the same place. Every
// iteration undoes its change, in the flow and in the yardstick alike, so
// the preset stays at 200 pipes.

#include "localapi/LocalApiPipeEdits.h"
#include "localapi/LocalApiRowEdits.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"

#include <QJsonArray>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

using midilib::MidiPipeFactory;

namespace {

// 20 rows of an Input and nine Transposes, one mapping on each row's
// second pipe.
struct Preset
{
    // Builds the whole document before any timing starts; each benchmark function makes its own
    // Preset, so none sees another's edits.
    Preset() : doc(nullptr, &stack, 256, 256, nullptr, nullptr, sync, nullptr)
    {
        // Ports repeat after 16 rows: rows 16 to 19 take ports 0 to 3 again.
        for (int row = 0; row < 20; ++row) {
            doc.addNewPipe(MidiPipeFactory::createInput(uint8_t(row % 16)), QModelIndex(), true);
            // Starts at 1 because the row's Input holds column 0. Ten pipes in each of 20 rows
            // make the 200.
            for (int column = 1; column < 10; ++column)
                doc.addNewPipe(MidiPipeFactory::createTranspose(int8_t(column)),
                               doc.index(row, column), true);
            unsigned short previous = 0;
            doc.getMappings().map(previous, doc.getAt(doc.index(row, 1)), uint8_t(row), 0, 0,
                                  midilib::PARAM_BYPASS, midilib::PARAM_MODE_TOGGLE,
                                  midilib::PARAM_TRIGGER_CC, false);
        }
        // Drops the building steps from the undo history, so an undo in a benchmark loop can only
        // take back that loop's own change, never a pipe or mapping of the preset.
        stack.clear();
        // The used count includes the store's entry 0.
        if (doc.getUsedPipeCount() != 201) {
            std::fprintf(stderr, "the preset has %d pipes, not 200\n",
                         int(doc.getUsedPipeCount()) - 1);
            // Stops the program here, since timings from a preset of another size could not be
            // compared.
            std::abort();
        }
    }
    // Takes the body by value, so the shared constants below stay without a revision. The version
    // is read afresh for each request, as earlier edits may have changed it. The copy and the
    // insertion run inside the timed loops.
    QJsonObject request(QJsonObject body) const
    {
        body.insert(QStringLiteral("expectedRevision"), qint64(doc.version()));
        return body;
    }
    // The stack and the sync must stay declared above doc, which is constructed with them: members
    // are built in this order and destroyed in reverse, so both outlive the document.
    QUndoStack stack;
    DummySync sync;
    BasePipeNameProvider names;
    PipelineModel doc;
};

// Row 10, column 5 and -4 semitones are the values BM_BareAddPipe uses; change them in both places
// together.
const QJsonObject ADD_PIPE{{"address", QJsonArray{QJsonArray{10, 5}}},
                           {"type", "Transpose"},
                           {"parameters", QJsonObject{{"semitones", -4}}}};
// The same pipe and slot 64 as in BM_BareAddMapping. The preset maps only column 1, so this pipe
// starts with no mapping.
const QJsonObject ADD_MAPPING{{"address", QJsonArray{QJsonArray{10, 5}}},
                              {"mapping", QJsonObject{{"slot", 64},
                                                      {"parameter", "semitones"},
                                                      {"port", "MIDI B"},
                                                      {"channel", 3},
                                                      {"range", QJsonArray{0, 127}},
                                                      {"mode", "Scale"},
                                                      {"source", "CC"}}}};

void BM_LocalApiAddPipe(benchmark::State& state)
{
    Preset preset;
    for (auto _ : state) {
        int status = 0;
        const QJsonObject answer = LocalApiRowEdits::applyLocalApiAddPipeToModel(
            preset.doc, preset.request(ADD_PIPE), status, preset.sync, nullptr, preset.names);
        if (status != 200)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(answer);
        // Runs inside the timed loop, as in the yardstick. After a refusal that left nothing on
        // the stack it does nothing.
        preset.stack.undo();
    }
}

// Yardstick: the document's own insertion of the same record.
void BM_BareAddPipe(benchmark::State& state)
{
    Preset preset;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preset.doc.addNewPipe(MidiPipeFactory::createTranspose(-4),
                                                       preset.doc.index(10, 5), false));
        preset.stack.undo();
    }
}

void BM_LocalApiAddMapping(benchmark::State& state)
{
    Preset preset;
    for (auto _ : state) {
        int status = 0;
        const QJsonObject answer = LocalApiPipeEdits::applyLocalApiAddPipeMappingToModel(
            preset.doc, preset.request(ADD_MAPPING), status, nullptr, preset.names);
        if (status != 200)
            state.SkipWithError("refused");
        benchmark::DoNotOptimize(answer);
        preset.stack.undo();
    }
}

// Yardstick: the document's own mapping of the same parameter.
void BM_BareAddMapping(benchmark::State& state)
{
    Preset preset;
    // Looked up once: the loop only adds and undoes a mapping, so the pipe stays where it is.
    const uint8_t pipe = preset.doc.getAt(preset.doc.index(10, 5));
    // Built once outside the loop, so the yardstick times the document's change alone, while the
    // flow reads its JSON mapping on every call.
    midilib::ParamMapping mapping = midilib::ParamMapping::fromU64(0);
    mapping.data[0] = 0x12;
    mapping.data[3] = 127;
    for (auto _ : state) {
        benchmark::DoNotOptimize(preset.doc.map(pipe, 64, mapping));
        preset.stack.undo();
    }
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before the application object, because Qt picks its platform plugin while
    // constructing it.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    midilib::midilib_init();
    registerValueKinds();
    // TV_BENCH_ITERATIONS fixes the iteration count, for instruction counts
    // under callgrind: the counts then divide by a known number of calls.
    const int fixed = qEnvironmentVariableIntValue("TV_BENCH_ITERATIONS");
    // Registered at run time rather than by the BENCHMARK macro, as the iteration count is known
    // only once the environment has been read.
    const std::pair<const char*, void (*)(benchmark::State&)> benchmarks[] = {
        {"BM_LocalApiAddPipe", BM_LocalApiAddPipe},
        {"BM_BareAddPipe", BM_BareAddPipe},
        {"BM_LocalApiAddMapping", BM_LocalApiAddMapping},
        {"BM_BareAddMapping", BM_BareAddMapping},
    };
    for (const auto& entry : benchmarks) {
        auto* registered = benchmark::RegisterBenchmark(entry.first, entry.second);
        registered->Unit(benchmark::kMicrosecond);
        // An unset or non-numeric variable reads as 0, which leaves the count to the library; 1000
        // makes each benchmark run exactly 1000 iterations.
        if (fixed > 0)
            registered->Iterations(fixed);
    }
    // Has to precede the run, since it reads the command-line flags, such as the filter, that
    // choose what runs.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
