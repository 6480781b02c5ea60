// The JSON preset of a maximal document (255 pipes, the mapping table
// full): the schema's one compile, validation and saveJson, each beside the
// bare JSON work of the same text (a parse, a compact write). Goals: compile
// under 50 ms, validation and writing under 10 ms each.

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
#include <QJsonDocument>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

class Owner : public IModelPipeOwner
{
public:
    const IPipeNameProvider* getPipeNameProvider() const override { return &names; }
    QString catalogParameterName(const pipe_t&) const override { return QStringLiteral("Custom"); }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }
    BasePipeNameProvider names;
};

struct MaximalPreset
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    QByteArray text;
    int mappings = 0;

    MaximalPreset()
    {
        std::vector<pipe_t> modifiers;
        for (const NamedRecord& r : factoryRecordsOfEveryType())
            if (!r.record.isEventSource() && r.record.getType() != midilib::PIPE_OUTPUT)
                modifiers.push_back(r.record);
        size_t next = 0;
        for (int row = 0; row < 15; ++row) {
            const QModelIndex input = doc.addNewPipe(MidiPipeFactory::createInput(uint8_t(row)), QModelIndex(), true);
            for (int column = 1; column <= 16; ++column)
                doc.addNewPipe(modifiers[next++ % modifiers.size()], doc.index(input.row(), column), true);
        }
        // Every mappable parameter of every pipe, until the table is full.
        Owner owner;
        uint8_t slot = 0;
        for (int row = 0; row < doc.getTableModel().getRowCount(); ++row) {
            for (int column = 0; column < doc.getTableModel().getColumns(uint16_t(row)); ++column) {
                const uint8_t id = doc.getAt(doc.index(row, column));
                const QSharedPointer<BasePipe> model = createModelPipe(doc.getPipe(id), &owner);
                for (const IParam* param : model->getParams()) {
                    if (!param || !param->isMappable() || !param->isEnabled(doc.getPipe(id)) || param->isLiveOnly())
                        continue;
                    midilib::ParamMapping m = midilib::ParamMapping::fromU64(0);
                    m.data[1] = id;
                    m.data[3] = 127;
                    m.data[5] = uint8_t(param->getParamIndex());
                    if (doc.map(id, uint8_t(slot++ % 128), m) == 0)
                        goto full;
                    ++mappings;
                }
            }
        }
    full:
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        doc.saveJson(buffer, names, nullptr, nullptr, nullptr);
        text = buffer.data();
    }
};

MaximalPreset& preset()
{
    static MaximalPreset p;
    return p;
}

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

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    midilib::midilib_init();
    PipeModel::registerMetaTypes();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
