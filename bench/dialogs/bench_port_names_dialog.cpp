// Opening the port names dialog with all 32 names set and the icon preview
// drawn, until it is shown and laid out, beside the bare work: 32 line
// edits with their texts in a widget shown the same way, and one preview
// icon rendered.
#include "dialogs/PortNamesDialog.h"
#include "dialogs/PortPreview.h"
#include "foundation/EditorApp.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipes/PipeNameProvider.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QGridLayout>
#include <QLineEdit>
#include <QWidget>

#include <benchmark/benchmark.h>

namespace {

class AllNames : public BasePipeNameProvider
{
public:
    QString getPortName(Source* used, PortDir dir, uint8_t port, Source desired) const override
    {
        if (desired == SRC_EFFECTIVE_DEFAULT || desired == SRC_DEFAULT) {
            if (used)
                *used = SRC_DEFAULT;
            return QStringLiteral("DEFAULT %1 %2").arg(dir).arg(port);
        }
        if (used)
            *used = SRC_PRESET;
        return QStringLiteral("PRESET NAME %1 %2").arg(dir).arg(port);
    }
};

void openPortNamesDialog(IPipeNameProvider& names)
{
    PortNamesDialog dialog(nullptr, names, false, false, 3);
    dialog.show();
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(dialog.height());
}

void BM_OpenPortNamesDialog(benchmark::State& state)
{
    AllNames names;
    for (auto _ : state)
        openPortNamesDialog(names);
}
BENCHMARK(BM_OpenPortNamesDialog)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Yardstick32EditsAndOneIcon(benchmark::State& state)
{
    for (auto _ : state) {
        QWidget widget;
        auto* grid = new QGridLayout(&widget);
        for (int id = 0; id < 32; ++id) {
            auto* edit = new QLineEdit(&widget);
            edit->setText(QStringLiteral("PRESET NAME %1").arg(id));
            grid->addWidget(edit, id % 8, id / 8);
        }
        QGraphicsScene scene;
        auto* view = new QGraphicsView(&scene, &widget);
        grid->addWidget(view, 0, 4);
        showPortPreview(scene, *view, widget, 3, QStringLiteral("PRESET NAME 0 3"));
        widget.show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(widget.height());
    }
}
BENCHMARK(BM_Yardstick32EditsAndOneIcon)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    EditorApp app(argc, argv);
    midilib::midilib_init();
    // The process's first dialog loads fonts and styles; neither side pays it.
    AllNames warmUp;
    openPortNamesDialog(warmUp);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
