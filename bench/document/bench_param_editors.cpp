// The properties view's value editors and previews. A dragged value must
// follow the hand: from a key press in an open editor to the preview heard
// by the hub session, and a commit with its undo command, each under 2 ms;
// an LFO preview repaint under 16 ms (one frame) for the default record,
// with the worst case (synced, slowest rate, 128 Hz: 786,432 samples) beside
// it. Each user flow runs beside a yardstick that does the bare document
// work of the same change.

#include "device/DummySync.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"
#include "pipes/editors/PipePreviews.h"
#include "pipes/properties/ParamDelegate.h"
#include "pipes/properties/PipeModel.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QTreeView>
#include <QUndoStack>

#include <benchmark/benchmark.h>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Counts what the hub session is sent: one bracket per preview or commit.
struct SessionCounter : midilib::MidiPipes::IListener
{
    long brackets = 0;
    void onPipeChange(unsigned char, pipe_t, pipe_t) override {}
    void onPipeParamChange(unsigned char, midilib::ParamIndex, unsigned int) override {}
    void onPipelineChange(unsigned char, unsigned char) override {}
    void onPipeOrderChange(unsigned char, unsigned char) override {}
    void onClearPipes() override {}
    void onBeginChanges() override { ++brackets; }
    void onEndChanges() override {}
};

// A document with a CC LFO shown in a properties view.
struct Panel
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 512, nullptr, nullptr, sync, nullptr};
    BasePipeNameProvider names;
    QTreeView view;
    ParamDelegate* delegate = new ParamDelegate(&view);
    PipeModel model{nullptr, nullptr, nullptr, *delegate, names};
    SessionCounter session;
    uint8_t id = 0;
    QModelIndex cell;

    // `kind`: the meta type of the value cell to edit.
    explicit Panel(int kind)
    {
        view.setItemDelegate(delegate);
        view.setModel(&model);
        view.resize(480, 640);
        view.show();
        id = doc.getAt(doc.addNewPipe(MidiPipeFactory::createLFO(), QModelIndex(), true));
        model.setModelData(id, &doc, nullptr, doc.getMappings().getMappableCount());
        doc.setMidiPipesListener(&session);
        for (int r = 0; r < model.rowCount() && !cell.isValid(); ++r) {
            const QModelIndex at = model.index(r, 1);
            if (at.data(Qt::EditRole).userType() == kind && (at.flags() & Qt::ItemIsEditable)
                && !(at.data(PipeModel::ParamFlagsRole).toUInt() & PARAM_FLAG_NO_LIVE_PREVIEW))
                cell = at;
        }
    }
    ~Panel()
    {
        doc.setMidiPipesListener(nullptr);
        view.setModel(nullptr);
    }
    QAbstractSpinBox* open()
    {
        view.setCurrentIndex(cell);
        view.edit(cell);
        auto* spin = qobject_cast<QAbstractSpinBox*>(view.indexWidget(cell));
        if (spin)
            spin->setFocus();
        return spin;
    }
};

int kindOf(int64_t arg)
{
    registerValueKinds();
    return arg == 0 ? qMetaTypeId<IntegerValue>() : qMetaTypeId<RealValue>();
}

const char* kindName(int64_t arg) { return arg == 0 ? "Depth (integer)" : "Rate (real)"; }

void key(QWidget* widget, int k)
{
    QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, k, Qt::NoModifier);
    QApplication::sendEvent(widget, &release);
}

// A key press in an open spin box until the preview reaches the session.
void BM_KeyToPreview(benchmark::State& state)
{
    Panel panel(kindOf(state.range(0)));
    QAbstractSpinBox* spin = panel.cell.isValid() ? panel.open() : nullptr;
    if (!spin) {
        state.SkipWithError("no editor");
        return;
    }
    bool up = true;
    const long before = panel.session.brackets;
    for (auto _ : state) {
        key(spin, up ? Qt::Key_Up : Qt::Key_Down);
        up = !up;
    }
    state.SetLabel(kindName(state.range(0)));
    state.counters["previews_per_key"] = benchmark::Counter(double(panel.session.brackets - before),
                                                            benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_KeyToPreview)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Yardstick: the same preview as the document's own call.
void BM_PreviewYardstick(benchmark::State& state)
{
    Panel panel(kindOf(0));
    const pipe_t base = panel.doc.getPipe(panel.id);
    const auto param =
        midilib::ParamIndex(panel.cell.siblingAtColumn(0).data(PipeModel::ParamIndexRole).toInt());
    uint32_t value = 10;
    const long before = panel.session.brackets;
    for (auto _ : state) {
        value ^= 1;
        panel.doc.modifyPipe(panel.id, base, {PipelineModel::ParamChange(param, value)}, true,
                             false, nullptr);
    }
    state.counters["previews_per_call"] = benchmark::Counter(
        double(panel.session.brackets - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PreviewYardstick)->Unit(benchmark::kMicrosecond);

// Open an editor, one key, Return: the commit with its undo command; then
// the undo, so that every round starts from the same record.
void BM_EditorCommitAndUndo(benchmark::State& state)
{
    Panel panel(kindOf(state.range(0)));
    if (!panel.cell.isValid()) {
        state.SkipWithError("no cell");
        return;
    }
    for (auto _ : state) {
        QAbstractSpinBox* spin = panel.open();
        key(spin, Qt::Key_Up);
        key(spin, Qt::Key_Return);
        QCoreApplication::processEvents(); // the view commits and closes from the event loop
        panel.stack.undo();
    }
    state.SetLabel(kindName(state.range(0)));
    state.counters["undo_steps"] = panel.stack.count();
}
BENCHMARK(BM_EditorCommitAndUndo)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Yardstick: the document's commit of the same change, and its undo.
void BM_CommitYardstick(benchmark::State& state)
{
    Panel panel(kindOf(0));
    const pipe_t base = panel.doc.getPipe(panel.id);
    const auto param =
        midilib::ParamIndex(panel.cell.siblingAtColumn(0).data(PipeModel::ParamIndexRole).toInt());
    const int steps = panel.stack.index();
    for (auto _ : state) {
        panel.doc.modifyPipe(panel.id, base, {PipelineModel::ParamChange(param, 65)}, false, false,
                             nullptr);
        panel.stack.undo();
    }
    panel.stack.redo();
    state.counters["undo_steps_made"] = panel.stack.index() - steps;
}
BENCHMARK(BM_CommitYardstick)->Unit(benchmark::kMicrosecond);

pipe_t lfoRecord(int64_t arg)
{
    pipe_t pipe = MidiPipeFactory::createLFO();
    if (arg == 1) { // the worst case
        midilib::pipeLFOSetSyncOn(pipe, true);
        midilib::pipeLFOSetRate(pipe, 0x7FFF);
        midilib::pipeLFOSetResolution(pipe, midilib::LFO_RESOLUTION_128HZ);
    }
    return pipe;
}

// A repaint of the LFO preview at the pane's size.
void BM_LfoPreviewRepaint(benchmark::State& state)
{
    const pipe_t pipe = lfoRecord(state.range(0));
    LFOPreview preview(nullptr, pipe, false);
    preview.resize(400, 260);
    QImage image(preview.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        preview.render(&image);
    state.SetLabel(state.range(0) == 0 ? "default record" : "synced, slowest, 128 Hz");
    state.counters["samples"] =
        double(LFOPreview::samplePoints(pipe, false, preview.seeds(), 400, 260).size());
}
BENCHMARK(BM_LfoPreviewRepaint)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Yardstick: the sampling alone, without drawing.
void BM_LfoSampling(benchmark::State& state)
{
    const pipe_t pipe = lfoRecord(state.range(0));
    const LFOPreview::Seeds seeds{1, 2, 3, 4};
    for (auto _ : state)
        benchmark::DoNotOptimize(LFOPreview::samplePoints(pipe, false, seeds, 400, 260));
}
BENCHMARK(BM_LfoSampling)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EqualizerPreviewRepaint(benchmark::State& state)
{
    pipe_t pipe = MidiPipeFactory::createEqualizer();
    midilib::pipeEqualizerSetKind(pipe, static_cast<unsigned char>(state.range(0)));
    EqualizerPreview preview(nullptr, pipe);
    preview.resize(400, 260);
    QImage image(preview.size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state)
        preview.render(&image);
}
BENCHMARK(BM_EqualizerPreviewRepaint)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond);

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
