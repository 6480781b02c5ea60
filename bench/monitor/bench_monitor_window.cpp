// The monitor under a hub streaming at full speed: 50,000 event groups in
// batches of 50, each batch through the probe-slot store, the event model,
// the filter proxy, the flat rows and the shown list (with its auto-scroll
// and the layout the next paint needs). Per-batch times of the first and the
// last 1,000 groups show whether the cost grows as the stores fill; the
// yardstick is the same batches into the bare store. Where wall times are
// noisy, the instructions of one batch (callgrind): over the first 1,000
// groups, and once the model is full on the batches where a tenth of the
// rows would go at once and on the others.
#include "bench/support/instruction_count.h"
#include "monitor/EventGroupStore.h"
#include "monitor/EventModel.h"
#include "monitor/EventMonitor.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

constexpr int kGroups = 50000;
constexpr int kGroupsPerBatch = 50;
constexpr int kBatches = kGroups / kGroupsPerBatch;
constexpr int kEdgeBatches = 1000 / kGroupsPerBatch;

// A note in and two notes out per group.
std::vector<ProbeDecoder::event_t> batchAt(int batch)
{
    std::vector<ProbeDecoder::event_t> events;
    for (int g = 0; g < kGroupsPerBatch; ++g) {
        const uint32_t ticks = uint32_t((batch * kGroupsPerBatch + g) * 3);
        for (int e = 0; e < 3; ++e) {
            ProbeDecoder::event_t event;
            event.ticks = ticks;
            event.type = ProbeDecoder::Event;
            event.direction = e == 0 ? ProbeDecoder::Incoming : ProbeDecoder::Outgoing;
            event.data0 = 0x643C9009u + uint32_t(e) * 0x100u;
            events.push_back(event);
        }
    }
    return events;
}

const std::vector<std::vector<ProbeDecoder::event_t>>& batches()
{
    static const auto all = [] {
        std::vector<std::vector<ProbeDecoder::event_t>> b;
        for (int i = 0; i < kBatches; ++i)
            b.push_back(batchAt(i));
        return b;
    }();
    return all;
}

double averageMs(const std::vector<double>& ms, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count; ++i)
        sum += ms[i];
    return sum / double(count);
}

void reportEdges(benchmark::State& state, const std::vector<double>& ms)
{
    state.counters["first1000_ms_per_batch"] = averageMs(ms, 0, kEdgeBatches);
    state.counters["last1000_ms_per_batch"] = averageMs(ms, ms.size() - kEdgeBatches, kEdgeBatches);
    const auto worst = std::max_element(ms.begin(), ms.end());
    state.counters["worst_ms"] = *worst;
    state.counters["worst_batch"] = double(worst - ms.begin());
    // Past the first batch, which also lays out and paints an empty window.
    state.counters["worst_after_first_ms"] = *std::max_element(ms.begin() + 1, ms.end());
}

// The store, model and shown monitor a hub's probe stream goes through.
struct MonitorFlow
{
    EventGroupStore store{
        EventGroupStoreConfig{EventGroupStoreConfig::Ring, EventModel::DefaultCapacity}};
    EventModel model;
    EventMonitor monitor;
    EventGroupMetadata metadata;

    MonitorFlow()
    {
        metadata.valid = 1;
        monitor.setModel(&model, nullptr);
        monitor.resize(600, 400);
        monitor.show();
        QApplication::processEvents();
    }
};

void feed(MonitorFlow& flow, int b)
{
    flow.store.addEvents(batches()[size_t(b)], &flow.metadata);
    flow.store.commitOpenGroup();
    flow.model.addEvents(batches()[size_t(b)], flow.metadata);
    // The paint the batch causes, with the view's delayed layout.
    flow.monitor.eventView()->viewport()->repaint();
    QApplication::processEvents();
}

// What the counts cover: one batch.
__attribute__((noinline)) void feedBatch(MonitorFlow& flow, int b) { feed(flow, b); }
constexpr const char* COUNTED = "*feedBatch(*";
// The model is full after this many batches; from then on every tenth batch
// is where a tenth of the rows would be dropped at once.
constexpr int kFullBatches = int(EventModel::DefaultCapacity) / kGroupsPerBatch;
constexpr int kTenth = kFullBatches / 10;

const bool g_countsRegistered = [] {
    // The first 1,000 groups, into an empty model.
    benchcount::registerScenario("first_batches", [](unsigned n) {
        MonitorFlow flow;
        for (unsigned b = 0; b < n; ++b)
            feedBatch(flow, int(b));
    });
    for (const bool onTenth : {true, false})
        benchcount::registerScenario(onTenth ? "tenth_batches" : "other_batches", [=](unsigned n) {
            MonitorFlow flow;
            int b = 0;
            for (; b < kFullBatches + kTenth; ++b)
                feed(flow, b);
            for (unsigned counted = 0; counted < n; ++b)
                if ((b % kTenth == 0) == onTenth) {
                    feedBatch(flow, b);
                    ++counted;
                } else {
                    feed(flow, b);
                }
        });
    return true;
}();

void BM_MonitorWindowFlow(benchmark::State& state)
{
    std::vector<double> ms(kBatches);
    for (auto _ : state) {
        MonitorFlow flow;
        QElapsedTimer timer;
        for (int b = 0; b < kBatches; ++b) {
            timer.start();
            feedBatch(flow, b);
            ms[size_t(b)] = double(timer.nsecsElapsed()) / 1e6;
        }
        benchmark::DoNotOptimize(flow.model.rowCount());
    }
    reportEdges(state, ms);
    for (const char* scenario : {"first_batches", "tenth_batches", "other_batches"}) {
        const bool first = scenario == std::string("first_batches");
        const double instructions =
            benchcount::instructionsPerEvent(scenario, COUNTED, first ? kEdgeBatches : 4);
        if (instructions >= 0)
            state.counters[std::string("Minstr_") + scenario] = instructions / 1e6;
    }
}
BENCHMARK(BM_MonitorWindowFlow)->Unit(benchmark::kMillisecond)->Iterations(1);

// Clear on a full monitor: every row goes at once, then the empty list is painted.
void BM_ClearFullMonitor(benchmark::State& state)
{
    std::unique_ptr<MonitorFlow> flow;
    for (auto _ : state) {
        state.PauseTiming();
        flow.reset();
        flow = std::make_unique<MonitorFlow>();
        for (int b = 0; b < kFullBatches + kTenth; ++b)
            feed(*flow, b);
        state.ResumeTiming();
        flow->model.clear();
        flow->monitor.eventView()->viewport()->repaint();
        QApplication::processEvents();
    }
}
BENCHMARK(BM_ClearFullMonitor)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_BareStoreYardstick(benchmark::State& state)
{
    std::vector<double> ms(kBatches);
    for (auto _ : state) {
        EventGroupStore store(
            EventGroupStoreConfig{EventGroupStoreConfig::Ring, EventModel::DefaultCapacity});
        EventGroupMetadata metadata;
        QElapsedTimer timer;
        for (int b = 0; b < kBatches; ++b) {
            timer.start();
            store.addEvents(batches()[size_t(b)], &metadata);
            store.commitOpenGroup();
            ms[size_t(b)] = double(timer.nsecsElapsed()) / 1e6;
        }
        benchmark::DoNotOptimize(store.size());
    }
    reportEdges(state, ms);
}
BENCHMARK(BM_BareStoreYardstick)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (benchcount::runRequestedCount(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
