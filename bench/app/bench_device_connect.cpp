// Connect to a fake hub through the main window's Connect command (the
// chooser's scan, the connect, the download of the live preset) until the
// grid of the downloaded preset is painted, with 1 ms of latency per reply.
// "ratio" is the wall time over requests x 1 ms: what the editor adds to the
// round trips. Beside it the yardstick: the bare session's connect and
// download of the same preset at the same latency.

#include "../../tests/editor/app/AppTestSupport.h"
#include "bench_presets.h"
#include "../../tests/support/device/fake_comm_api.h"
#include "../../tests/support/device/fake_hub.h"

#include "dialogs/TolvaneSelectDialog.h"
#include "views/PipelineView.h"

#include "bench/support/editor_bench_main.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

constexpr unsigned kLatencyMs = 1;

struct Fixture
{
    Fixture()
    {
        hub.attach(api);
        editor.window->hubConnection().setCommApi(api);
        editor.window->show();
        // A live preset of 15 pipelines of an input and 7 modifiers each.
        editor.window->connectDevice();
        fillPipelines(*editor.window->document(), 7);
        editor.window->session().setModified(false);
        editor.window->setPipelineModified(false);
        editor.window->session().disconnect();
        hub.addFault({FakeHub::Fault::Delay, -1, -1, kLatencyMs});
    }
    FakeCommAPI api{IDeviceClock::system()};
    FakeHub hub{"TV-0000001"};
    EditorUnderTest editor;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture()
{
    if (!g_fixture)
        g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

struct Measure
{
    Measure(benchmark::State& s, FakeHub& h) : state(s), hub(h), before(h.requests().size()) {}
    void pause() { wall += std::chrono::steady_clock::now() - start; }
    void resume() { start = std::chrono::steady_clock::now(); }
    void report()
    {
        const double iterations = double(state.iterations());
        const double requests = double(hub.requests().size() - before - excluded) / iterations;
        state.counters["requests"] = requests;
        state.counters["ratio"] = std::chrono::duration<double>(wall).count() / iterations
                                  / (requests * kLatencyMs / 1000.0);
    }
    benchmark::State& state;
    FakeHub& hub;
    size_t before;
    size_t excluded = 0; // requests of the untimed disconnects
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration wall{};
};

void ConnectToFirstPaint(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    Measure m(state, f.hub);
    for (auto _ : state) {
        m.resume();
        window.connectDevice();
        window.getPipelineView()->viewport()->repaint();
        m.pause();
        state.PauseTiming();
        const size_t at = f.hub.requests().size();
        window.session().disconnect();
        m.excluded += f.hub.requests().size() - at;
        state.ResumeTiming();
    }
    if (window.session().getStatus() != TolvaneSync::STATUS_NOT_CONNECTED
        || window.document()->getUsedPipeCount() < 100)
        state.SkipWithError("the connect did not download the preset");
    state.counters["pipes"] = window.document()->getUsedPipeCount() - 1;
    m.report();
}
BENCHMARK(ConnectToFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void YardstickSessionConnectAndDownload(benchmark::State& state)
{
    Fixture& f = fixture();
    TolvaneSync sync;
    Measure m(state, f.hub);
    for (auto _ : state) {
        m.resume();
        version_info_t hardware, firmware;
        HubComMode mode = HCM_APPLICATION;
        sync.connect(hardware, firmware, mode, TolvaneSync::PURPOSE_NORMAL, f.hub.port(),
                     f.hub.port());
        int error = 0;
        benchmark::DoNotOptimize(sync.download(error, 255));
        m.pause();
        state.PauseTiming();
        const size_t at = f.hub.requests().size();
        sync.disconnect();
        m.excluded += f.hub.requests().size() - at;
        state.ResumeTiming();
    }
    m.report();
}
BENCHMARK(YardstickSessionConnectAndDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

// The part of the connect the yardstick does not do: the chooser's scan.
void ChooserScan(benchmark::State& state)
{
    Fixture& f = fixture();
    Measure m(state, f.hub);
    for (auto _ : state) {
        m.resume();
        TolvaneSelectDialog chooser(nullptr, f.api, std::string(), true);
        TolvaneFinder::Tolvane hub;
        benchmark::DoNotOptimize(chooser.getDevice(hub));
        m.pause();
        f.api.close(f.hub.handle());
    }
    m.report();
}
BENCHMARK(ChooserScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The local API's connect of a hub whose preset differs from the open
// document, confirmed: the fresh scan, the connect, the download into JSON,
// the comparison and the replacement ("applied"). Called on the window as
// the route's hand-off does; the hand-off itself is measured with the
// server. The scan sleeps 8 ms per probed port and after connecting.
void LocalApiConnectApplied(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    Measure m(state, f.hub);
    const QJsonObject request{{"serial", "TV-0000001"}, {"confirmReplace", true}};
    bool applied = true;
    for (auto _ : state) {
        state.PauseTiming();
        window.setPipelineModified(false);
        window.newDocument();
        state.ResumeTiming();
        m.resume();
        int status = 200;
        const QJsonObject answer =
            window.localApiOperations().applyLocalApiConnect(request, status);
        m.pause();
        applied = applied && answer.value("state").toString() == QLatin1String("applied");
        state.PauseTiming();
        const size_t at = f.hub.requests().size();
        window.session().disconnect();
        m.excluded += f.hub.requests().size() - at;
        state.ResumeTiming();
    }
    if (!applied || window.document()->getUsedPipeCount() < 100)
        state.SkipWithError("the connect did not apply the hub's preset");
    state.counters["ports"] = double(f.api.getDevices().size());
    m.report();
}
BENCHMARK(LocalApiConnectApplied)->Unit(benchmark::kMillisecond)->UseRealTime();

// One probe-event read of 50 groups (of 120 stored), beside the bare copy
// of the same groups out of the store.
void ProbeEventRead50(benchmark::State& state)
{
    Fixture& f = fixture();
    tolvane_editor& window = *f.editor.window;
    std::vector<ProbeDecoder::event_t> events;
    for (uint32_t i = 0; i < 240; ++i)
        events.push_back({i, ProbeDecoder::Event,
                          uint16_t(i % 2 ? ProbeDecoder::Outgoing : ProbeDecoder::Incoming),
                          0x00403C99u, 0});
    window.clearStoredProbeHistory();
    ProbeBatchMetadata metadata;
    metadata.slot = 1;
    metadata.lastSequence = events.size();
    window.onProbedEventsWithMetadata(metadata, events);
    QCoreApplication::processEvents();
    if (window.probeEventFeed().probeStore(1).committedSize() < 100)
        state.SkipWithError("the store was not filled");
    for (auto _ : state) {
        QString error;
        benchmark::DoNotOptimize(
            window.localApiOperations().buildLocalApiProbeEvents(1, 0, 50, error));
    }
}
BENCHMARK(ProbeEventRead50)->Unit(benchmark::kMicrosecond);

void YardstickStoreCopy50(benchmark::State& state)
{
    tolvane_editor& window = *fixture().editor.window;
    for (auto _ : state)
        benchmark::DoNotOptimize(window.probeEventFeed().probeStore(1).committedGroupsSince(0, 50));
}
BENCHMARK(YardstickStoreCopy50)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    return runEditorBenchmarks(argc, argv, [] { g_fixture.reset(); });
}
