// The properties model: pointing it at a pipe (setModelData, a full row
// rebuild) for each pipe type with a tree view attached, where the largest
// type should stay under 16 ms (one frame); and a burst of 100 document
// signals within one event, which should cost one rebuild.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"

#include <QTreeView>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <functional>
#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

struct Record
{
    const char* name;
    pipe_t pipe;
};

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

// One record of every type code; the CC pipes at the resolution that shows
// the most rows.
const std::vector<Record>& records()
{
    using F = MidiPipeFactory;
    static const signed char intervals[] = {4, 7};
    static const unsigned char map[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    static const std::vector<Record> all = {
        {"Input", F::createInput(0)},
        {"Output", F::createOutput(1)},
        {"Note Remap", F::createNoteRemap(0, 127, 0, 127)},
        {"Filter", F::createFilterType(3)},
        {"Transpose", F::createTranspose(2)},
        {"Velocity Amp", F::createVelocityAmp(100)},
        {"Channel Remap", F::createChannelRemap(0, 15, 0, 15)},
        {"Tempo Divider", F::createTempoDivider(2)},
        {"Sync Delay", F::createTempoDelay(1)},
        {"Harmonizer", F::createHarmonizer(intervals, 2)},
        {"Scale Remap", F::createScaleRemap(0, map)},
        {"Micro Scale", F::createMicroScale(0, 2, 0xFFFF)},
        {"Clock", F::createBPM(true)},
        {"CC LFO", F::createLFO()},
        {"Sustain", F::createSustain()},
        {"Channel Filter", F::createFilterChannels(0xFFFF)},
        {"CC Remap", F::createCCRemap(0, 127, 0, 127)},
        {"Limiter", F::createLimiter()},
        {"Transform", F::createTransform()},
        {"Dispatcher", F::createDispatcher()},
        {"Chance", F::createChance()},
        {"Randomizer", F::createRandomizer()},
        {"Equalizer", F::createEqualizer()},
        {"Rescale", F::createRescale()},
        {"Note Range Filter", F::createFilterRangeNote()},
        {"CC Range Filter", F::createFilterRangeCC()},
        {"Channel Range Filter", F::createFilterChannelsRange(0xFFFF)},
        {"Note Repeater", F::createNoteRepeater()},
        {"Arpeggiator", F::createArpeggiator()},
        {"Delay", F::createDelay()},
        {"Note Length", F::createNoteLength()},
        {"Sync Delay Ms", F::createSyncShiftMs()},
        {"CC Table", F::createCCBank(true)},
        {"CC 14-bit", ccAtResolution(2)},
        {"CC RPN", F::createCCNRPN(false, true)},
        {"CC NRPN", F::createCCNRPN(true, true)},
        {"Note to Degree", noteLookup(1, 12)},
        {"Degree to Note", noteLookup(2, 15)},
    };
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
    const Record& record = records()[size_t(state.range(0))];
    Panel panel(record.pipe);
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
BENCHMARK(BM_SetModelData)->DenseRange(0, 37)->Unit(benchmark::kMillisecond);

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
