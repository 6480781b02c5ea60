#pragma once
// What the document benchmarks share: the owner of bare type models, the
// full preset they measure, and their main.

#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/IModelPipeOwner.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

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
