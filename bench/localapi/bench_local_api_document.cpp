// The local API's document operations on a maximal preset (255 pipes, the
// mapping table full with 511 mappings, comments) as the window's thread
// runs them: the snapshot with and without port options beside the bare
// JSON export, and a patch that changes the description (export,
// per-operation patch, trial import, replacement, snapshot) beside the bare
// replacement of the same text.
// Goals: snapshot under 10 ms, patch under 100 ms.

#include "../document/document_bench.h"

#include "app/LocalApiDocumentReads.h"
#include "app/tolvane_editor.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// The mapping table of a preset holds this many mappings.
constexpr int FULL_TABLE = 511;

struct MappedPreset
{
    QUndoStack stack;
    DummySync sync;
    // Room for the whole mapping table, the case of a dense preset.
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    int mappings = 0;

    MappedPreset()
    {
        doc.setAnnotationSizeLimit(1024);
        fillFullPreset(doc);
        mappings = mapEveryParameter(doc);
        for (uint16_t key = 0; key < 8; ++key)
            doc.getTableModel().setAnnotation(uint16_t(key * 256),
                                              QStringLiteral("Section %1 of the preset").arg(key));
        stack.clear();
    }
};

MappedPreset& mapped()
{
    static MappedPreset p;
    return p;
}

void BM_SnapshotWithoutPortOptions(benchmark::State& state)
{
    MappedPreset& p = mapped();
    if (p.mappings != FULL_TABLE) {
        state.SkipWithError("the mapping table is not full");
        return;
    }
    for (auto _ : state) {
        QString error;
        const QJsonObject snapshot = buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QStringLiteral("bench"), QJsonValue::Null, false, error);
        if (!error.isEmpty())
            state.SkipWithError(error.toUtf8().constData());
        benchmark::DoNotOptimize(snapshot);
    }
    state.counters["pipes"] = p.doc.getUsedPipeCount() - 1;
    state.counters["mappings"] = p.mappings;
}
BENCHMARK(BM_SnapshotWithoutPortOptions)->Unit(benchmark::kMillisecond);

void BM_SnapshotWithPortOptions(benchmark::State& state)
{
    MappedPreset& p = mapped();
    if (p.mappings != FULL_TABLE) {
        state.SkipWithError("the mapping table is not full");
        return;
    }
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QStringLiteral("bench"), QJsonValue::Null, true, error));
    }
}
BENCHMARK(BM_SnapshotWithPortOptions)->Unit(benchmark::kMillisecond);

// Yardstick: the JSON export of the same document, parsed back.
void BM_YardstickExportJson(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        p.doc.saveJson(buffer, p.names, nullptr, nullptr, nullptr);
        benchmark::DoNotOptimize(QJsonDocument::fromJson(buffer.data()));
    }
}
BENCHMARK(BM_YardstickExportJson)->Unit(benchmark::kMillisecond);

// The whole patch as the window runs it: the change, then the snapshot the
// answer carries. Alternate texts so that every iteration changes.
void BM_PatchDescriptionEndToEnd(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        const QString next = p.doc.getDescription() == QLatin1String("Take A")
                                 ? QStringLiteral("Take B")
                                 : QStringLiteral("Take A");
        const QJsonObject body{
            {"expectedRevision", int(p.doc.version())},
            {"patch", QJsonArray{QJsonObject{
                          {"op", "replace"}, {"path", "/description"}, {"value", next}}}}};
        int status = 0;
        const QJsonObject answer = tolvane_editor::applyLocalApiApplyPresetPatchToModel(
            p.doc, nullptr, p.names, body, status);
        if (status != 200 || !answer.value("wouldChange").toBool()) {
            state.SkipWithError(QJsonDocument(answer).toJson().constData());
            break;
        }
        QString error;
        benchmark::DoNotOptimize(buildLocalApiDocumentSnapshotOfModel(
            &p.doc, nullptr, p.names, QString(), QJsonValue::Null, false, error));
        state.PauseTiming();
        p.stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PatchDescriptionEndToEnd)->Unit(benchmark::kMillisecond);

// An empty patch: export, trial import and comparison, no change.
void BM_PatchEmpty(benchmark::State& state)
{
    MappedPreset& p = mapped();
    for (auto _ : state) {
        int status = 0;
        benchmark::DoNotOptimize(tolvane_editor::applyLocalApiApplyPresetPatchToModel(
            p.doc, nullptr, p.names,
            {{"expectedRevision", int(p.doc.version())}, {"patch", QJsonArray()}}, status));
    }
}
BENCHMARK(BM_PatchEmpty)->Unit(benchmark::kMillisecond);

// Yardstick: the bare replacement with the patched text.
void BM_YardstickReplacePresetJson(benchmark::State& state)
{
    MappedPreset& p = mapped();
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    p.doc.saveJson(out, p.names, nullptr, nullptr, nullptr);
    QJsonObject preset = QJsonDocument::fromJson(out.data()).object();
    for (auto _ : state) {
        preset.insert("description", p.doc.getDescription() == QLatin1String("Bare A")
                                         ? QStringLiteral("Bare B")
                                         : QStringLiteral("Bare A"));
        QBuffer in;
        in.setData(QJsonDocument(preset).toJson(QJsonDocument::Compact));
        in.open(QIODevice::ReadOnly);
        if (!p.doc.replacePresetJson(in, p.names, nullptr, nullptr, nullptr)) {
            state.SkipWithError("the replacement failed");
            break;
        }
        state.PauseTiming();
        p.stack.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_YardstickReplacePresetJson)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runDocumentBenchmarks(argc, argv); }
