// The per-pipe JSON of a JSON save and load: export and import of the type
// with the most keys (Transform) and of every pipe of a full 255-pipe preset,
// each beside a yardstick that does the bare work (the type model's values
// converted, without the view-less properties model, the staging store or the
// key-by-key passes). Goal: under 35 us per pipe each way, so that a 255-pipe
// JSON save stays under 10 ms.

#include "document_bench.h"
#include "device/DummySync.h"
#include "device/HeapPipes.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipes/PipeJsonValues.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

struct Document
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    std::vector<uint8_t> ids;

    // Rows of an Input and 16 modifiers of every type in turn, until the
    // store is full: 15 rows, 255 pipes.
    void fill()
    {
        fillFullPreset(doc);
        for (int row = 0; row < doc.getTableModel().getRowCount(); ++row)
            for (int column = 0; column < doc.getTableModel().getColumns(uint16_t(row)); ++column)
                if (const uint8_t id = doc.getAt(doc.index(row, column)))
                    ids.push_back(id);
    }
};

// The bare export: the model's exported values by key.
// Not inlined, so that instruction counts can name it.
[[gnu::noinline]] QJsonObject bareExport(const pipe_t& pipe, BenchOwner& owner)
{
    const QSharedPointer<BasePipe> model = createModelPipe(pipe, &owner);
    QJsonObject parameters;
    QString error;
    for (const IParam* param : model->getParams()) {
        if (!param || param->isLiveOnly() || !param->isEnabled(pipe)
            || (param->getFlags() & PARAM_FLAG_NOT_JSON_EXPORTABLE))
            continue;
        const QVariant value = param->getEditValue(pipe);
        if (jsonValueKindOf(value) == JsonValueKind::Button || !value.isValid())
            continue;
        parameters.insert(param->getJsonKey(pipe),
                          exportParameterValue(value, pipe, *param, &error));
    }
    return parameters;
}

// The bare import: each key converted and set in one pass on a store that
// is already there.
[[gnu::noinline]] void bareImport(midilib::MidiPipelineBuilder& builder, HeapPipes& store,
                                  uint8_t id, const QJsonObject& parameters, BenchOwner& owner)
{
    const QSharedPointer<BasePipe> model = createModelPipe(store.at(id), &owner);
    QString error;
    for (const IParam* param : model->getParams()) {
        if (!param)
            continue;
        const auto it = parameters.constFind(param->getJsonKey(store.at(id)));
        if (it == parameters.constEnd())
            continue;
        const pipe_t pipe = store.at(id);
        QVariant value;
        if (!importParameterValue(it.value(), param->getEditValue(pipe), pipe, *param, &value,
                                  &error))
            continue;
        for (const update_t::Pair& change : param->getParamUpdate(pipe, value).params)
            if (const auto index = toPipeLibraryParamIndex(change.first))
                builder.setPipeParam(id, *index, change.second, nullptr, nullptr);
    }
}

const pipe_t TRANSFORM = MidiPipeFactory::createTransform();

void BM_ExportTransform(benchmark::State& state)
{
    Document d;
    QString error;
    for (auto _ : state) {
        QJsonObject parameters;
        QJsonArray mappings;
        if (!PipeModel::exportPipeJson(0, &d.doc, nullptr, d.names, TRANSFORM, parameters,
                                       &mappings, nullptr, &error))
            state.SkipWithError("export failed");
        benchmark::DoNotOptimize(parameters);
    }
}
BENCHMARK(BM_ExportTransform)->Unit(benchmark::kMicrosecond);

void BM_ExportTransformYardstick(benchmark::State& state)
{
    BenchOwner owner;
    for (auto _ : state)
        benchmark::DoNotOptimize(bareExport(TRANSFORM, owner));
    state.counters["keys"] = bareExport(TRANSFORM, owner).size();
}
BENCHMARK(BM_ExportTransformYardstick)->Unit(benchmark::kMicrosecond);

void BM_ImportTransform(benchmark::State& state)
{
    Document d;
    QJsonObject parameters;
    QString error;
    PipeModel::exportPipeJson(0, &d.doc, nullptr, d.names, TRANSFORM, parameters, nullptr, nullptr,
                              &error);
    const pipe_t base = MidiPipeFactory::createTransform();
    for (auto _ : state) {
        pipe_t out{};
        if (!PipeModel::importPipeJson(0, &d.doc, nullptr, d.names, base, parameters, out, nullptr,
                                       &error, false))
            state.SkipWithError("import failed");
        benchmark::DoNotOptimize(out);
    }
    state.counters["keys"] = parameters.size();
}
BENCHMARK(BM_ImportTransform)->Unit(benchmark::kMicrosecond);

void BM_ImportTransformYardstick(benchmark::State& state)
{
    BenchOwner owner;
    const QJsonObject parameters = bareExport(TRANSFORM, owner);
    HeapPipes store(256, 0);
    midilib::MidiPipelineBuilder builder;
    midilib::MidiPipelineBuilder::initializeNew(builder, &store);
    const uint8_t input = builder.addPipe(0, MidiPipeFactory::createInput(0));
    const uint8_t id = builder.addPipe(input, TRANSFORM);
    for (auto _ : state) {
        bareImport(builder, store, id, parameters, owner);
        benchmark::DoNotOptimize(store.at(id));
    }
}
BENCHMARK(BM_ImportTransformYardstick)->Unit(benchmark::kMicrosecond);

// Every pipe of a full preset as the JSON save exports it; time per pipe.
void BM_ExportPreset255(benchmark::State& state)
{
    Document d;
    d.fill();
    QString error;
    for (auto _ : state)
        for (const uint8_t id : d.ids) {
            QJsonObject parameters;
            QJsonArray mappings;
            if (!PipeModel::exportPipeJson(id, &d.doc, nullptr, d.names, d.doc.getPipe(id),
                                           parameters, &mappings, nullptr, &error))
                state.SkipWithError("export failed");
            benchmark::DoNotOptimize(parameters);
        }
    state.SetItemsProcessed(int64_t(state.iterations() * d.ids.size()));
    state.counters["pipes"] = double(d.ids.size());
    state.counters["us_per_pipe"] = benchmark::Counter(double(d.ids.size()) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportPreset255)->Unit(benchmark::kMillisecond);

void BM_ExportPreset255Yardstick(benchmark::State& state)
{
    Document d;
    d.fill();
    BenchOwner owner;
    for (auto _ : state)
        for (const uint8_t id : d.ids)
            benchmark::DoNotOptimize(bareExport(d.doc.getPipe(id), owner));
    state.counters["us_per_pipe"] = benchmark::Counter(double(d.ids.size()) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ExportPreset255Yardstick)->Unit(benchmark::kMillisecond);

// Every pipe of the preset built back from its JSON onto its type's
// factory record, as the JSON load does.
void BM_ImportPreset255(benchmark::State& state)
{
    Document d;
    d.fill();
    struct Item
    {
        pipe_t base;
        QJsonObject parameters;
        bool head;
    };
    std::vector<Item> items;
    QString error;
    for (const uint8_t id : d.ids) {
        const pipe_t pipe = d.doc.getPipe(id);
        Item item{pipe, {}, pipe.isEventSource()};
        PipeModel::exportPipeJson(id, &d.doc, nullptr, d.names, pipe, item.parameters, nullptr,
                                  nullptr, &error);
        items.push_back(item);
    }
    for (auto _ : state)
        for (const Item& item : items) {
            pipe_t out{};
            QHash<QString, ParamIndex> keys;
            if (!PipeModel::importPipeJson(0, &d.doc, nullptr, d.names, item.base, item.parameters,
                                           out, &keys, &error, item.head))
                state.SkipWithError("import failed");
            benchmark::DoNotOptimize(out);
        }
    state.counters["us_per_pipe"] = benchmark::Counter(double(items.size()) * 1e-6,
                                                       benchmark::Counter::kIsIterationInvariantRate
                                                           | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ImportPreset255)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runDocumentBenchmarks(argc, argv); }
