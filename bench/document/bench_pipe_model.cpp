// The properties model: pointing it at a pipe (setModelData, a full row
// rebuild) for each pipe type with a tree view attached, where the largest
// type should stay under 16 ms (one frame); and a burst of 100 document
// signals within one event, which should cost one rebuild.

#include "document_bench.h"
#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"
#include "tests/support/midilib/type_records.h"

#include <QTreeView>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

pipe_t noteLookup(unsigned kind, unsigned degreeCount)
{
    pipe_t pipe = MidiPipeFactory::createDegreeToNote();
    midilib::pipeNLUSetType(pipe, static_cast<unsigned char>(kind));
    midilib::pipeNLUSetDegreeCount(pipe, static_cast<unsigned char>(degreeCount));
    return pipe;
}

pipe_t ccAtResolution(unsigned resolution)
{
    pipe_t pipe = MidiPipeFactory::createCC(true);
    midilib::pipeCCNRPNSetResolution(pipe, static_cast<unsigned char>(resolution));
    return pipe;
}

// The factory record of every type, then the forms that show the most rows:
// a 14-bit CC and the note lookups at their largest degree counts.
const std::vector<NamedRecord>& records()
{
    static const std::vector<NamedRecord> all = [] {
        std::vector<NamedRecord> r = factoryRecordsOfEveryType();
        r.push_back({"CC 14-bit", ccAtResolution(2)});
        r.push_back({"Note to Degree, 12 degrees", noteLookup(1, 12)});
        r.push_back({"Degree to Note, 15 degrees", noteLookup(2, 15)});
        return r;
    }();
    return all;
}

// A document with one pipe and a properties model with a tree view over it.
struct Panel
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    QTreeView view; // shown, so that the rows are laid out
    ParamDelegate* delegate = new ParamDelegate(&view);
    PipeModel model{nullptr, nullptr, nullptr, *delegate, names};
    uint8_t id = 0;

    explicit Panel(const pipe_t& pipe)
    {
        view.setModel(&model);
        view.resize(480, 640);
        view.show();
        const QModelIndex input =
            doc.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
        id = pipe.isEventSource()
                 ? doc.getAt(doc.addNewPipe(pipe, QModelIndex(), true))
                 : doc.getAt(doc.addNewPipe(pipe, doc.index(input.row(), 1), true));
    }
    ~Panel() { view.setModel(nullptr); }
    void show() { model.setModelData(id, &doc, nullptr, doc.getMappings().getMappableCount()); }
};

void BM_SetModelData(benchmark::State& state)
{
    const NamedRecord& record = records()[size_t(state.range(0))];
    Panel panel(record.record);
    if (panel.id == 0) {
        state.SkipWithError("the pipe was not added");
        return;
    }
    for (auto _ : state) {
        panel.show();
        panel.view.doItemsLayout();
    }
    state.SetLabel(record.name);
    state.counters["rows"] = panel.model.rowCount();
}
BENCHMARK(BM_SetModelData)
    ->Apply([](benchmark::internal::Benchmark* b) {
        for (size_t i = 0; i < records().size(); ++i)
            b->Arg(int(i));
    })
    ->Unit(benchmark::kMillisecond);

// 100 signals of the document about the shown CC pipe, then the event loop;
// argument 0 without the view listening, 1 with the shown view (which
// re-measures the redrawn rows on every dataChanged).
void BM_DocumentSignalBurst(benchmark::State& state)
{
    Panel panel(ccAtResolution(0));
    panel.show();
    if (state.range(0) == 0)
        panel.view.setModel(nullptr); // the model's work alone, without the view's
    int rebuilds = 0;
    QObject::connect(&panel.model, &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds; });
    const QModelIndex cell = panel.doc.getIndex(panel.id);
    unsigned resolution = 0;
    for (auto _ : state) {
        resolution ^= 1;
        pipe_t pipe = panel.doc.getPipe(panel.id);
        midilib::pipeCCNRPNSetResolution(pipe, static_cast<unsigned char>(resolution));
        panel.doc.onPipeChanged(panel.id, pipe); // one document dataChanged
        for (int i = 0; i < 33; ++i) {
            panel.model.onModelDataChanged(cell, cell);
            panel.model.onParamChanged(cell, 16);
            panel.model.onDocumentVersionChanged(panel.doc.version());
        }
        QCoreApplication::processEvents();
    }
    state.counters["rebuilds_per_burst"] =
        benchmark::Counter(double(rebuilds), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DocumentSignalBurst)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return runDocumentBenchmarks(argc, argv); }
