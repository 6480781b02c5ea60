// Pipe icons and tooltips: what a repaint of the pipeline view costs once
// the icons exist, what the first build of an icon costs, and a tooltip of
// every type.
//   build/bench/pipes/editors/bench_pipe_editors

#include "pipes/editors/PipeIconCache.h"
#include "pipes/editors/PipeIconEngine.h"
#include "pipes/editors/PipeTooltips.h"
#include "pipes/PipeNameProvider.h"

#include "foundation/catalog/IParameterCatalog.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_impl.h"

#include <QApplication>
#include <QPixmapCache>

#include <benchmark/benchmark.h>

using midilib::pipe_t;

namespace {

// Times icon requests, icon rendering and tooltips for pipes that carry nothing but a type code.
// Icons are requested through pipe2pix with a name provider that supplies the caption: a fixed one
// to ask for the same icon again, a counting one to ask for new ones. The rendering benchmarks
// then take the cache's last id and draw through a PipeIconEngine. All of this relies on main
// having created the application and initialised the icon cache before the benchmarks run.
pipe_t pipeOf(unsigned code)
{
    pipe_t p{};
    p.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(code);
    return p;
}

// A new caption on every call, so every icon is built afresh.
class CountingProvider : public BasePipeNameProvider
{
public:
    // Mutable because getPipeText is const. It is raised before use, so the first caption is PORT
    // 1.
    mutable unsigned next = 0;
    QString getPipeText(pipe_t, bool) const override
    {
        return QStringLiteral("PORT %1").arg(++next);
    }
};

// A catalog that finds nothing: both lookups return false and leave their output argument
// untouched, so the tooltips are built without a product from it.
class NoCatalog : public IParameterCatalog
{
public:
    bool product(quint16, ProductIdentity&) const override { return false; }
    bool resolve(const ProductIdentity&, quint16&) const override { return false; }
    QString loadError() const override { return QString(); }
};

void BM_IconAskedAgain(benchmark::State& state)
{
    const BasePipeNameProvider provider;
    const pipe_t pipe = pipeOf(5);
    // An untimed first request, so the loop asks only for an icon that has been requested before.
    pipe2pix(pipe, false, &provider);
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe2pix(pipe, false, &provider));
}
BENCHMARK(BM_IconAskedAgain);

void BM_IconBuiltFirstTime(benchmark::State& state)
{
    const CountingProvider provider;
    const pipe_t pipe = pipeOf(31);
    for (auto _ : state)
        benchmark::DoNotOptimize(pipe2pix(pipe, false, &provider));
}
BENCHMARK(BM_IconBuiltFirstTime)->Unit(benchmark::kMicrosecond);

void BM_PixmapRepaint(benchmark::State& state)
{
    pipe2pix(pipeOf(6), false, nullptr);
    // lastId() is read straight after pipe2pix; another icon request in between could make the
    // engine draw a different icon.
    PipeIconEngine engine(PipeIconCache::instance()->lastId());
    // Draws once untimed with exactly the size, mode and state used in the loop. A different value
    // in either place would put a first render into the measurement.
    engine.pixmap(QSize(64, 80), QIcon::Normal, QIcon::Off);
    for (auto _ : state)
        benchmark::DoNotOptimize(engine.pixmap(QSize(64, 80), QIcon::Normal, QIcon::Off));
}
BENCHMARK(BM_PixmapRepaint);

void BM_PixmapFirstRender(benchmark::State& state)
{
    pipe2pix(pipeOf(7), false, nullptr);
    PipeIconEngine engine(PipeIconCache::instance()->lastId());
    int size = 16;
    for (auto _ : state) {
        // Sizes from 16 to 128 in turn; cleared so each one renders again.
        QPixmapCache::clear();
        benchmark::DoNotOptimize(engine.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off));
        // Goes back to 16 after 128, a cycle of 113 sizes.
        size = size >= 128 ? 16 : size + 1;
    }
}
BENCHMARK(BM_PixmapFirstRender)->Unit(benchmark::kMicrosecond);

void BM_TooltipEveryType(benchmark::State& state)
{
    const BasePipeNameProvider provider;
    const NoCatalog catalog;
    std::vector<pipe_t> pipes;
    // Codes 1 to 63, so one iteration makes 63 tooltips, and the item rate below counts single
    // tooltips.
    for (unsigned code = 1; code < 64; ++code)
        pipes.push_back(pipeOf(code));
    for (auto _ : state)
        for (const pipe_t& p : pipes)
            benchmark::DoNotOptimize(pipe2tooltip(p, nullptr, provider, false, &catalog));
    state.SetItemsProcessed(state.iterations() * int64_t(pipes.size()));
}
BENCHMARK(BM_TooltipEveryType)->Unit(benchmark::kMicrosecond);

} // namespace

// Written out instead of BENCHMARK_MAIN() because pixmaps need a living QApplication.
int main(int argc, char** argv)
{
    // Has to come before the QApplication, which picks its platform plugin when constructed;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    midilib::midilib_init();
    // Must precede the benchmarks, two of which pass pipe2pix a null provider.
    PipeIconCache::instance()->init(new BasePipeNameProvider);
    // QApplication has already taken its own options out of argc and argv; the benchmark library
    // parses what is left.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
