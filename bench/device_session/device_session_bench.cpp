// Requests and wall time of whole-preset transfers and of single streamed
// edits, against the fake hub through the product's reader-thread link,
// with no and with 1 ms of latency per reply. With latency, "ratio" is the
// wall time over requests x latency: what the editor adds to the round trips.
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline_builder.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <memory>

using midilib::MIDI_MAPPING_LISTS;
using midilib::MIDI_PIPE_HEADS;
using midilib::MidiMappings;
using midilib::MidiPipeFactory;
using midilib::MidiPipelineBuilder;
using midilib::MidiPipes;
using midilib::PARAM_MAPPING_UNMAPPED;
using midilib::PARAM_MODE_SCALE;
using midilib::PARAM_TRIGGER_CC;
using midilib::ParamIndex;
using midilib::PIPE_TRANSPOSE;

namespace {

// Measures how many hub requests, and how much time, preset transfers and single edits take. Rig
// connects a session to a fake hub and owns the Preset that is sent. Each benchmark does its setup
// first, then notes the hub's request count and starts a WallTime just before its loop. report()
// turns the differences into per-iteration counters, so connecting and preparatory uploads are not
// counted.
struct Preset
{
    static constexpr unsigned PIPES = 128, MAPPINGS = 256;
    // The pipes object works directly on this array, which the edit benchmark also reads, so a
    // copied Preset would still refer to the original's storage.
    std::array<pipe_t, PIPES> pipeData{};
    std::array<ParamMapping, MAPPINGS> mappingData{};
    unsigned short table[MIDI_MAPPING_LISTS] = {};
    MidiPipes pipes;
    MidiMappings mappings;
    MidiPipelineBuilder builder;

    // 15 pipelines of an input, 6 transposers and an output; 2 mappings per transposer.
    Preset()
    {
        const unsigned char heads[MIDI_PIPE_HEADS] = {};
        for (auto& m : mappingData)
            m = ParamMapping::fromU64(PARAM_MAPPING_UNMAPPED);
        pipes.setPipeData(pipeData.data(), PIPES, heads, nullptr);
        mappings.setMappingsData(&pipes, mappingData.data(), MAPPINGS, table, nullptr);
        MidiPipelineBuilder::initializeNew(builder, &pipes);
        pipes.endChanges();
        // Each port makes 1 + 6 + 1 = 8 pipes, so 15 ports use 120 of the 128 entries. Passing the
        // last id back in chains each new pipe behind the previous one.
        for (uint8_t port = 0; port < 15; ++port) {
            uint8_t last = builder.addInput(port);
            for (int k = 0; k < 6; ++k)
                last = builder.insertNewPipe(last, MidiPipeFactory::createTranspose(int8_t(k + 1)));
            builder.insertNewPipe(last, MidiPipeFactory::createOutput(uint8_t(port + 1)));
        }
        // Pipe ids are found again by type, starting at 1 because 0 stands for no pipe. 90
        // transposers with 2 mappings each fill 180 of the 256 entries.
        for (unsigned i = 1; i < PIPES; ++i)
            if (pipeData[i].getType() == PIPE_TRANSPOSE)
                for (unsigned k = 0; k < 2; ++k) {
                    unsigned short prev = 0;
                    // The modulo keeps the number within 0 to 127, and k gives a pipe's two
                    // mappings different numbers: pipe 20 gets 140 % 128 = 12, then 13.
                    mappings.map(prev, uint8_t(i), uint8_t((i * 7 + k) % 128), uint8_t(k), 0,
                                 ParamIndex(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
                }
    }
};

struct Rig
{
    FakeCommAPI api;
    FakeHub hub{"TV-0000001"};
    TolvaneSync sync;
    // Declared after sync and so destroyed before it, which keeps the listener taken from sync
    // alive as long as these pipes.
    Preset preset;

    explicit Rig(unsigned latencyMs)
    {
        FakeHub::Profile p;
        p.hardware = fakewire::version(1, 0, 0);
        hub.setProfile(p);
        hub.attach(api);
        version_info_t hw, fw;
        HubComMode mode;
        sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port());
        // Comes after connect, so the connection itself runs without delay.
        addLatency(latencyMs);
    }

    // Zero adds no fault at all, which lets Rig(0) postpone the delay until its upload is done.
    void addLatency(unsigned ms)
    {
        if (ms)
            hub.addFault({FakeHub::Fault::Delay, -1, -1, ms});
    }

    // The preset goes up without latency; the replies that follow wait latencyMs.
    void uploadThenAddLatency(unsigned latencyMs)
    {
        int error = 0;
        sync.upload(preset.pipes, preset.mappings, error);
        addLatency(latencyMs);
    }
};

// Times the iterations on the wall clock, for the ratio.
struct WallTime
{
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
};

// `before` must be the request count taken just ahead of the loop.
void report(benchmark::State& state, Rig& rig, size_t before, const WallTime& wall)
{
    const double iterations = double(state.iterations());
    const double requests = double(rig.hub.requests().size() - before) / iterations;
    state.counters["requests"] = requests;
    // The benchmark argument is in milliseconds and wall time in seconds. With 1 ms, 50 requests
    // and 60 ms per iteration, the ratio is 0.06 / (50 x 0.001) = 1.2.
    const double latency = double(state.range(0)) / 1000.0;
    if (latency > 0 && requests > 0)
        state.counters["ratio"] = wall.seconds() / iterations / (requests * latency);
}

void BM_UploadFullPreset(benchmark::State& state)
{
    Rig rig(unsigned(state.range(0)));
    const size_t before = rig.hub.requests().size();
    const WallTime wall;
    for (auto _ : state) {
        int error = 0;
        if (!rig.sync.upload(rig.preset.pipes, rig.preset.mappings, error))
            state.SkipWithError("upload failed");
    }
    report(state, rig, before, wall);
}

void BM_DownloadFullPreset(benchmark::State& state)
{
    Rig rig(0);
    // Gives the hub a preset to send back.
    rig.uploadThenAddLatency(unsigned(state.range(0)));
    const size_t before = rig.hub.requests().size();
    const WallTime wall;
    for (auto _ : state) {
        int error = 0;
        if (!rig.sync.download(error, 255))
            state.SkipWithError("download failed");
    }
    report(state, rig, before, wall);
}

void BM_SingleStreamedEdit(benchmark::State& state)
{
    Rig rig(0);
    rig.uploadThenAddLatency(unsigned(state.range(0)));
    // Attached only after the upload, so from here on changes to the pipes are reported to the
    // session.
    rig.preset.pipes.setListener(rig.sync.getPipesListener());
    // Picks the pipe right after the head of pipeline 0, which is its first transposer.
    const uint8_t pipe = rig.preset.pipes.getPipeline(0)
                             ? rig.preset.pipeData[rig.preset.pipes.getPipeline(0)].getNext()
                             : 0;
    const size_t before = rig.hub.requests().size();
    const WallTime wall;
    int8_t n = 0;
    for (auto _ : state) {
        rig.preset.pipes.beginChanges();
        // Successive iterations set different values, since 23 is followed by 0 and the wrap of n
        // from 127 to -128 goes from 7 to -8.
        rig.preset.builder.setPipe(pipe, MidiPipeFactory::createTranspose(int8_t(++n % 24)));
        rig.preset.pipes.endChanges();
    }
    report(state, rig, before, wall);
}

} // namespace

BENCHMARK(BM_UploadFullPreset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFullPreset)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SingleStreamedEdit)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Lives in main so that it outlasts every Rig the benchmarks create.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
