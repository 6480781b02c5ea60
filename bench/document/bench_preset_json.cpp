// The JSON preset of a maximal document (255 pipes, the mapping table
// full): the schema's one compile, validation and saveJson, each beside the
// bare JSON work of the same text (a parse, a compact write). Goals: compile
// under 50 ms, validation at most 4× the bare parse, saveJson at most 3× the
// bare write.

#include "document_bench.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "document/json/EmbeddedPresetSchema.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

#include <QBuffer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// First in registration order, so it is the process's one compile.
void BM_SchemaCompileOnce(benchmark::State& state)
{
    for (auto _ : state) {
        if (!prewarmEmbeddedPresetSchemaCache())
            state.SkipWithError("the schema did not compile");
    }
}
BENCHMARK(BM_SchemaCompileOnce)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ValidateMaximalPreset(benchmark::State& state)
{
    const QJsonDocument document = QJsonDocument::fromJson(preset().text);
    for (auto _ : state) {
        QString error;
        if (!validatePresetDocumentAgainstEmbeddedSchema(document, &error, nullptr))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["pipes"] = preset().doc.getUsedPipeCount();
    state.counters["mappings"] = preset().mappings;
    state.counters["bytes"] = preset().text.size();
}
BENCHMARK(BM_ValidateMaximalPreset)->Unit(benchmark::kMillisecond);

// A refusal: the same preset with a type name no pipe has on its last pipe,
// which the full check finds, and reports from that row alone.
void BM_ValidateRefusedMaximalPreset(benchmark::State& state)
{
    QJsonObject root = QJsonDocument::fromJson(preset().text).object();
    QJsonArray rows = root.value(QStringLiteral("rows")).toArray();
    QJsonObject row = rows.last().toObject();
    QJsonArray pipes = row.value(QStringLiteral("pipes")).toArray();
    QJsonObject last = pipes.last().toObject();
    last.insert(QStringLiteral("type"), QStringLiteral("No Such Type"));
    pipes[pipes.size() - 1] = last;
    row.insert(QStringLiteral("pipes"), pipes);
    rows[rows.size() - 1] = row;
    root.insert(QStringLiteral("rows"), rows);
    const QJsonDocument document(root);
    for (auto _ : state) {
        QString error;
        QJsonObject report;
        if (validatePresetDocumentAgainstEmbeddedSchema(document, &error, &report))
            state.SkipWithError("the broken preset passed");
    }
}
BENCHMARK(BM_ValidateRefusedMaximalPreset)->Unit(benchmark::kMillisecond);

void BM_BareParseOfTheSameText(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(preset().text).isObject());
}
BENCHMARK(BM_BareParseOfTheSameText)->Unit(benchmark::kMillisecond);

void BM_SaveJsonMaximalPreset(benchmark::State& state)
{
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        if (!preset().doc.saveJson(buffer, preset().names, nullptr, nullptr, nullptr))
            state.SkipWithError("the save failed");
    }
}
BENCHMARK(BM_SaveJsonMaximalPreset)->Unit(benchmark::kMillisecond);

void BM_BareCompactWriteOfTheSameDocument(benchmark::State& state)
{
    const QJsonDocument document = QJsonDocument::fromJson(preset().text);
    for (auto _ : state)
        benchmark::DoNotOptimize(document.toJson(QJsonDocument::Compact).size());
}
BENCHMARK(BM_BareCompactWriteOfTheSameDocument)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runDocumentBenchmarks(argc, argv); }
