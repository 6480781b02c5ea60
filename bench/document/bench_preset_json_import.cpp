// Reading a full-capacity JSON preset (255 pipes, the mapping table full):
// loadJson and replacePresetJson (the local API's patch path) as the user
// flows, beside their parts on the same text: the parse, the schema pass,
// the per-pipe import of every pipe, and the binary snapshot written and
// loaded. Goal: each flow under 100 ms. Also a preset whose pipe type is a
// name of the local API's 8 MiB cap, refused at string speed: goal under
// 100 ms, as a description of that size.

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
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

struct Target
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    Target() { doc.setAnnotationSizeLimit(1024); }
};

bool loadInto(PipelineModel& doc, const QByteArray& text, QString* error)
{
    QBuffer buffer;
    buffer.setData(text);
    buffer.open(QIODevice::ReadOnly);
    return doc.loadJson(buffer, preset().names, nullptr, error, nullptr, nullptr);
}

void BM_LoadJsonFullPreset(benchmark::State& state)
{
    prewarmEmbeddedPresetSchemaCache();
    Target target;
    for (auto _ : state) {
        QString error;
        if (!loadInto(target.doc, preset().text, &error))
            state.SkipWithError(qPrintable(error));
    }
    state.counters["pipes"] = target.doc.getUsedPipeCount();
    state.counters["mappings"] = preset().mappings;
    state.counters["bytes"] = preset().text.size();
}
BENCHMARK(BM_LoadJsonFullPreset)->Unit(benchmark::kMillisecond);

// Each round replaces the preset with the other of two texts that differ in
// the description, so every round pushes its one command.
void BM_ReplacePresetJsonFullPreset(benchmark::State& state)
{
    prewarmEmbeddedPresetSchemaCache();
    Target target;
    target.stack.setUndoLimit(2);
    QJsonObject other = QJsonDocument::fromJson(preset().text).object();
    other.insert(QStringLiteral("description"), QStringLiteral("other"));
    const QByteArray texts[2] = {preset().text,
                                 QJsonDocument(other).toJson(QJsonDocument::Compact)};
    int round = 0;
    for (auto _ : state) {
        QBuffer buffer;
        buffer.setData(texts[round++ % 2]);
        buffer.open(QIODevice::ReadOnly);
        QString error;
        if (!target.doc.replacePresetJson(buffer, preset().names, nullptr, &error, nullptr))
            state.SkipWithError(qPrintable(error));
    }
}
BENCHMARK(BM_ReplacePresetJsonFullPreset)->Unit(benchmark::kMillisecond);

void BM_PartParse(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(QJsonDocument::fromJson(preset().text));
}
BENCHMARK(BM_PartParse)->Unit(benchmark::kMillisecond);

void BM_PartSchemaValidation(benchmark::State& state)
{
    prewarmEmbeddedPresetSchemaCache();
    const QJsonDocument document = QJsonDocument::fromJson(preset().text);
    for (auto _ : state)
        benchmark::DoNotOptimize(
            validatePresetDocumentAgainstEmbeddedSchema(document, nullptr, nullptr));
}
BENCHMARK(BM_PartSchemaValidation)->Unit(benchmark::kMillisecond);

void BM_PartPerPipeImport(benchmark::State& state)
{
    Target target;
    const QJsonArray rows = QJsonDocument::fromJson(preset().text).object().value("rows").toArray();
    for (auto _ : state) {
        for (const QJsonValue& row : rows) {
            const QJsonArray pipes = row.toObject().value("pipes").toArray();
            for (int p = 0; p < pipes.size(); ++p) {
                const QJsonObject pipe = pipes[p].toObject();
                pipe_t defaults;
                PipelineModel::defaultPipeFromJsonTypeName(pipe.value("type").toString(), defaults);
                pipe_t out;
                QHash<QString, ParamIndex> keys;
                QString error;
                benchmark::DoNotOptimize(PipeModel::importPipeJson(
                    0, &target.doc, nullptr, preset().names, defaults,
                    pipe.value("parameters").toObject(), out, &keys, &error, p == 0));
            }
        }
    }
}
BENCHMARK(BM_PartPerPipeImport)->Unit(benchmark::kMillisecond);

void BM_PartSnapshotWriteAndLoad(benchmark::State& state)
{
    Target target;
    for (auto _ : state) {
        QByteArray bytes;
        {
            QDataStream out(&bytes, QIODevice::WriteOnly);
            preset().doc.save(out);
        }
        QDataStream in(bytes);
        benchmark::DoNotOptimize(target.doc.load(in));
    }
}
BENCHMARK(BM_PartSnapshotWriteAndLoad)->Unit(benchmark::kMillisecond);

// One pipe whose type is 8 MiB long, and for comparison one comment of that
// size: both refused by the schema pass.
QByteArray presetWithLongText(bool asType)
{
    const QString text(8 * 1024 * 1024 - 256, QLatin1Char('R'));
    const QJsonObject row =
        asType ? QJsonObject{{"rowType", "pipeline"},
                             {"pipes", QJsonArray{QJsonObject{{"type", "Input"}},
                                                  QJsonObject{{"type", text}}}}}
               : QJsonObject{{"rowType", "comment"}, {"comment", text}, {"extra", 1}};
    return QJsonDocument(QJsonObject{{"version", 1}, {"rows", QJsonArray{row}}})
        .toJson(QJsonDocument::Compact);
}

void BM_RefuseLongText(benchmark::State& state)
{
    prewarmEmbeddedPresetSchemaCache();
    Target target;
    const QByteArray text = presetWithLongText(state.range(0) != 0);
    for (auto _ : state) {
        QString error;
        if (loadInto(target.doc, text, &error))
            state.SkipWithError("a long text was read");
    }
    state.SetLabel(state.range(0) != 0 ? "pipe type" : "comment");
    state.counters["bytes"] = text.size();
}
BENCHMARK(BM_RefuseLongText)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runDocumentBenchmarks(argc, argv); }
