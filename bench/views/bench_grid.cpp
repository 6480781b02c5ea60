// The grid's two frame-bound jobs, each beside a yardstick doing the bare
// work in the same run: painting a full grid (255 pipes in 16 rows) against
// painting the same 255 icons straight into an image, and dropping a copy
// of a 32-pipe pipeline with its undo against adding the 32 pipes one by
// one and undoing them. Goal: each under 16 ms (one frame).

#include "device/DummySync.h"
#include "document/PipeDragData.h"
#include "document/PipelineModel.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_factory.h"
#include "views/PipelineView.h"

#include <QImage>
#include <QMimeData>
#include <QPainter>
#include <QUndoStack>

#include <benchmark/benchmark.h>

#include <memory>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

constexpr int kRows = 16;
constexpr int kFullStore = 255;

// One pipeline document with its own undo stack, built anew by each benchmark. The order of the
// members matters: doc is given the stack and sync, so they are constructed before it and
// destroyed after it.
struct Document
{
    QUndoStack stack;
    DummySync sync;
    PipelineModel doc{nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr};

    // Adds a row holding `pipes` pipes, one input followed by `pipes` - 1 transposes, and returns
    // its row in the model. The input is always added, so even 0 gives a row of one pipe.
    int addRow(int pipes)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(uint8_t(0)), QModelIndex(), true);
        // The row of the returned index is looked up in the table and turned back into an index,
        // and the row of that index places the remaining pipes.
        const int row = doc.getIndex(doc.getTableModel().getAt(uint16_t(at.row()), 0)).row();
        for (int c = 1; c < pipes; ++c)
            doc.addNewPipe(MidiPipeFactory::createTranspose(1), doc.index(row, c), true);
        return row;
    }
};

void fillGrid(Document& d)
{
    int left = kFullStore;
    for (int r = 0; r < kRows; ++r) {
        // Dividing what is left by the rows still to fill uses up all pipes without a remainder:
        // the first row gets 255 / 16 = 15, and the other 15 rows get 240 / 15 = 16 each.
        const int pipes = left / (kRows - r);
        d.addRow(pipes);
        left -= pipes;
    }
}

void BM_PaintFullGrid(benchmark::State& state)
{
    Document d;
    fillGrid(d);
    PipelineView view;
    view.setSelectionBehavior(QAbstractItemView::SelectItems);
    view.setPipelineModel(&d.doc);
    view.resize(1920, 1600);
    view.show();
    // Handles the events that showing the view has queued, so that they are not part of the first
    // timed frame.
    QCoreApplication::processEvents();
    if (d.doc.getUsedPipeCount() != kFullStore + 1)
        state.SkipWithError("the grid is not full");
    // The image takes the size of the viewport, which can be smaller than the view's 1920 x 1600.
    QImage image(view.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        view.viewport()->render(&image);
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_PaintFullGrid)->Unit(benchmark::kMillisecond);

void BM_YardstickPaint255Icons(benchmark::State& state)
{
    Document d;
    fillGrid(d);
    std::vector<QIcon> icons;
    // The icons are fetched before the timed loop, so the yardstick measures painting without the
    // model lookups.
    for (int r = 0; r < kRows; ++r)
        for (int c = 0; c < d.doc.getTableModel().getColumns(uint16_t(r)); ++c)
            icons.push_back(d.doc.index(r, c).data(Qt::DecorationRole).value<QIcon>());
    QImage image(1920, 1600, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        int i = 0;
        for (const QIcon& icon : icons) {
            icon.paint(&painter, QRect((i % 30) * 64, (i / 30) * 80, 64, 80));
            ++i;
        }
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_YardstickPaint255Icons)->Unit(benchmark::kMillisecond);

void BM_DropPipelineAndUndo(benchmark::State& state)
{
    Document d;
    const int row = d.addRow(32);
    std::unique_ptr<QMimeData> data(d.doc.mimeData({d.doc.index(row, 0)}));
    // The drop copies all 32 pipes.
    d.doc.dropMimeData(data.get(), Qt::CopyAction, -1, -1, d.doc.index(1, 0));
    // A trial drop outside the timing proves that one index in the mime data brings the whole row.
    // It is undone below, so the timed loop starts with the source row alone.
    if (d.doc.getTableModel().getRowCount() != 2 || d.doc.getTableModel().getColumns(1) != 32)
        state.SkipWithError("the drop did not copy the pipeline");
    d.stack.undo();
    for (auto _ : state) {
        // The undo at the end of each pass removes the copy, so this is 1 every time and the drop
        // goes to the row just past the last.
        const int rows = d.doc.getTableModel().getRowCount();
        if (!d.doc.dropMimeData(data.get(), Qt::CopyAction, -1, -1, d.doc.index(rows, 0)))
            state.SkipWithError("the drop was refused");
        d.stack.undo();
    }
}
BENCHMARK(BM_DropPipelineAndUndo)->Unit(benchmark::kMillisecond);

void BM_YardstickAdd32PipesAndUndo(benchmark::State& state)
{
    Document d;
    d.addRow(32);
    for (auto _ : state) {
        const int rows = d.doc.getTableModel().getRowCount();
        // The macro makes one undo step of the input and the 31 transposes. Without it the single
        // undo() would take back only the last pipe, and the document would grow with every pass.
        d.doc.beginUndoMacro(QModelIndex());
        d.doc.addNewPipe(MidiPipeFactory::createInput(0), d.doc.index(rows, 0), true);
        for (int c = 1; c < 32; ++c)
            d.doc.addNewPipe(MidiPipeFactory::createTranspose(1), d.doc.index(rows, c), true);
        d.doc.endUndoMacro(QModelIndex());
        d.stack.undo();
    }
}
BENCHMARK(BM_YardstickAdd32PipesAndUndo)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so this has to
    // come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
