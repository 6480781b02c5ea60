#pragma once
// What the document benchmarks share: the owner of bare type models, the
// full preset they measure, and their main.

#include "document/PipelineModel.h"
#include "device/DummySync.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/models/ModelPipeFactory.h"
#include "pipes/IModelPipeOwner.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

#include <QBuffer>

#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <vector>

class BenchOwner : public IModelPipeOwner
{
public:
    const IPipeNameProvider* getPipeNameProvider() const override { return &names; }
    QString catalogParameterName(const midilib::pipe_t&) const override
    {
        return QStringLiteral("Custom");
    }
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return nullptr; }
    bool hasDelegateParent() const override { return false; }
    BasePipeNameProvider names;
};

// Rows of an Input and 16 modifiers of every type in turn, until the store
// is full: 15 rows, 255 pipes.
inline void fillFullPreset(PipelineModel& doc)
{
    std::vector<midilib::pipe_t> modifiers;
    for (const NamedRecord& r : factoryRecordsOfEveryType())
        if (!r.record.isEventSource() && r.record.getType() != midilib::PIPE_OUTPUT)
            modifiers.push_back(r.record);
    size_t next = 0;
    for (int row = 0; row < 15; ++row) {
        const QModelIndex input = doc.addNewPipe(
            midilib::MidiPipeFactory::createInput(uint8_t(row)), QModelIndex(), true);
        for (int column = 1; column <= 16; ++column)
            doc.addNewPipe(modifiers[next++ % modifiers.size()], doc.index(input.row(), column),
                           true);
    }
}

// Maps every mappable parameter of every pipe, one slot after another,
// until the mapping table is full; the number of mappings made.
inline int mapEveryParameter(PipelineModel& doc)
{
    BenchOwner owner;
    uint8_t slot = 0;
    int mappings = 0;
    for (int row = 0; row < doc.getTableModel().getRowCount(); ++row) {
        for (int column = 0; column < doc.getTableModel().getColumns(uint16_t(row)); ++column) {
            const uint8_t id = doc.getAt(doc.index(row, column));
            const QSharedPointer<BasePipe> model = createModelPipe(doc.getPipe(id), &owner);
            for (const IParam* param : model->getParams()) {
                if (!param || !param->isMappable() || !param->isEnabled(doc.getPipe(id))
                    || param->isLiveOnly())
                    continue;
                midilib::ParamMapping m = midilib::ParamMapping::fromU64(0);
                m.data[1] = id;
                m.data[3] = 127;
                m.data[5] = uint8_t(param->getParamIndex());
                if (doc.map(id, uint8_t(slot++ % 128), m) == 0)
                    return mappings;
                ++mappings;
            }
        }
    }
    return mappings;
}

// The full preset with every mappable parameter mapped until the mapping
// table is full, and its JSON text.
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
        fillFullPreset(doc);
        mappings = mapEveryParameter(doc);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        doc.saveJson(buffer, names, nullptr, nullptr, nullptr);
        text = buffer.data();
    }
};

inline MaximalPreset& preset()
{
    static MaximalPreset p;
    return p;
}

// The editor's application object offscreen, the pipe table and the value
// kinds, then the registered benchmarks.
inline int runDocumentBenchmarks(int argc, char** argv)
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
