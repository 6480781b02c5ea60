// Probe stream decoding speed, the whole-device backup (with its requests
// per stored preset) against a full and a lightly used fake hub at 0 and
// 1 ms per reply, and the requests a flashed page costs.
#include "device/ProbeEncoder.h"
#include "device/session/Synchronization.h"

#include "tests/support/device/fake_clock.h"
#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_hub.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline_builder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

using midilib::midi_event_t;

namespace {

// Stands in for the hub's resources with fixed answers: no microtuning, no port state, and 0 for
// every random number. Time moves only when the caller sets now, and both clocks return that same
// value, so the encoded stream is the same in every run.
struct Ticks : midilib::IMidiResourceManager
{
    struct None : midilib::IMidiRandomSource
    {
        unsigned int random() const override { return 0; }
    } none;
    unsigned short now = 0;
    const midilib::MidiMicrotuning* getMicrotuning(unsigned char) const override { return nullptr; }
    const midilib::IMidiRandomSource& getRandomSource() const override { return none; }
    unsigned short getTime320us() const override { return now; }
    unsigned short getTimeMs() const override { return now; }
    const uint32_t* getOutputPortState(unsigned char) const override { return nullptr; }
};

// About 1.2 MB of probe stream with counts: notes in and out, every few a new time.
std::vector<uint8_t> probeStream()
{
    Ticks ticks;
    std::vector<uint8_t> ring(1 << 16), stream;
    ProbeEncoder encoder;
    encoder.init(&ticks, ring.data(), ring.size());
    encoder.setReportOutputEventCount(true);
    for (uint32_t i = 0; stream.size() < 1200000; ++i) {
        // Three events in a row share one time: i = 0, 1 and 2 give 0, and i = 3 gives 1. The cast
        // lets the time wrap after 65535.
        ticks.now = uint16_t(i / 3);
        // Both fields land on bits that are zero in the base, so the OR cannot mix them with it: i
        // = 18 gives 0x40129209.
        const midi_event_t in =
            midi_event_t::fromUint(0x40009009u | (i % 100) << 16 | (i % 16) << 8);
        // The additions stay inside the byte that holds i % 100, as its largest value is 99 + 5 =
        // 104. For i = 18 the outputs are 0x40149209 and 0x40179209.
        const midi_event_t out[2] = {midi_event_t::fromUint(in.toUint() + (2u << 16)),
                                     midi_event_t::fromUint(in.toUint() + (5u << 16))};
        encoder.onEventProcessedByPipe(3, in, out, 2, nullptr, 0);
        // Checked after each event, so pending passes 30000 by no more than one event's report:
        // under half of the 65536-byte ring, and within the uint16_t length given to consume. The
        // stream grows only here, so the outer loop ends right after a drain.
        if (encoder.pending() > 30000) {
            std::vector<uint8_t> chunk(encoder.pending());
            // consume returns how much it really wrote, and the chunk is cut to that before it is
            // appended.
            chunk.resize(encoder.consume(chunk.data(), uint16_t(chunk.size())));
            stream.insert(stream.end(), chunk.begin(), chunk.end());
        }
    }
    return stream;
}

void BM_ProcessProbeStream(benchmark::State& state)
{
    const std::vector<uint8_t> stream = probeStream();
    TolvaneSync sync;
    size_t events = 0;
    // Connected without a context object, the lambda runs directly inside the emitting call, so
    // events is up to date once processProbeStream returns.
    QObject::connect(&sync, &TolvaneSync::probedEvents,
                     [&](const std::vector<ProbeDecoder::event_t>& e) { events += e.size(); });
    for (auto _ : state) {
        // Each pass replays the stream from its first byte, so the session is reset first rather
        // than carrying on from the end of the last pass.
        sync.resetProbeSession(true);
        // In the monitor's chunks of at most 200 bytes, decoded after each.
        for (size_t at = 0; at < stream.size(); at += 200) {
            sync.appendProbeStream(stream.data() + at, std::min<size_t>(200, stream.size() - at));
            sync.processProbeStream();
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    state.counters["events"] = double(events) / double(state.iterations());
}

// A filled fake hub with a session already connected to it. The members are destroyed in reverse
// order, sync first, while the hub and the api it is attached to still exist; keep them declared
// in this order.
struct BackupRig
{
    FakeCommAPI api;
    FakeHub hub{"TV-0000001"};
    TolvaneSync sync;

    // Eight stored presets of `pipelines` pipelines of 8 pipes each (15 fill
    // the hub), names, descriptions, comments, microtunings.
    explicit BackupRig(int pipelines)
    {
        hub.attach(api);
        for (int n = 0; n < FakeHub::PRESET_COUNT; ++n) {
            FakeHub::Preset& p = hub.preset(n);
            midilib::MidiPipes store;
            std::vector<midilib::pipe_t> records(128);
            unsigned char heads[midilib::MIDI_PIPE_HEADS] = {};
            // The store works in these lent buffers. Whatever the builder makes is therefore found
            // in records afterwards, and the loops below copy it into the hub's preset.
            store.setPipeData(records.data(), 128, heads, nullptr);
            midilib::MidiPipelineBuilder builder;
            midilib::MidiPipelineBuilder::initializeNew(builder, &store);
            store.endChanges();
            for (uint8_t port = 0; port < pipelines; ++port) {
                uint8_t last = builder.addInput(port);
                // Each insert goes after the pipe the last one returned, which keeps the chain in
                // order: input, transposes by 1 to 6, output. At 8 pipes a pipeline, 15 pipelines
                // take 120 of the 128 records and 2 take 16.
                for (int k = 0; k < 6; ++k)
                    last = builder.insertNewPipe(
                        last, midilib::MidiPipeFactory::createTranspose(int8_t(k + 1)));
                builder.insertNewPipe(last,
                                      midilib::MidiPipeFactory::createOutput(uint8_t(port + 1)));
            }
            for (unsigned i = 0; i < 128; ++i)
                std::memcpy(p.pipes[i].data(), records[i].data, 12);
            for (unsigned h = 0; h < midilib::MIDI_PIPE_HEADS; ++h)
                p.heads[h] = store.getPipeline(uint8_t(h));
            p.stored = true;
            // The letter follows the preset number ('a' for 0, 'b' for 1), so no two presets have
            // the same texts.
            p.description.assign(200, uint8_t('a' + n));
            for (auto& name : p.portNames)
                name.assign(12, uint8_t('A' + n));
            Annotations comments;
            // The preset number sits in the low byte of the comment's key and the counter above
            // it: counter 3 of preset 5 gives 0x0305.
            for (quint16 key = 0; key < 4; ++key)
                comments.set(quint16(key << 8 | n),
                             QStringLiteral("comment %1 of preset %2").arg(key).arg(n));
            const QByteArray bytes = comments.serialize(1024);
            p.comments.assign(bytes.begin(), bytes.end());
        }
        for (int slot = 0; slot < FakeHub::MICROTUNING_COUNT; ++slot)
            hub.microtuning(slot).values.assign(25, 32768u * 100);
        version_info_t hw, fw;
        HubComMode mode;
        // Connecting comes last, when the hub is completely filled. Its requests also fall before
        // the benchmarks note their starting count, so they are not charged to a backup.
        sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_NORMAL, hub.port(), hub.port());
    }
};

// Reports the requests per iteration and, with a delay set, the elapsed time divided by what the
// delays alone would take. One iteration with 500 requests at 1 ms that lasts 0.6 s gives 0.6 /
// 0.5 = 1.2. Without a delay the divisor would be zero, so the ratio is left out.
void ratio(benchmark::State& state, size_t requests, double seconds)
{
    const double perIteration = double(requests) / double(state.iterations());
    state.counters["requests"] = perIteration;
    if (state.range(0) > 0)
        state.counters["ratio"] =
            seconds / double(state.iterations()) / (perIteration * double(state.range(0)) / 1000);
}

// The whole backup, and its requests per stored preset: everything from
// the first preset's download to the last preset's comments. Arguments:
// latency per reply (ms), pipelines per preset.
void BM_RetrieveDump(benchmark::State& state)
{
    BackupRig rig(int(state.range(1)));
    // The delay is added after the rig has connected, so connecting is not slowed by it.
    if (state.range(0))
        rig.hub.addFault({FakeHub::Fault::Delay, -1, -1, unsigned(state.range(0))});
    const size_t before = rig.hub.requests().size();
    size_t presetRequests = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const size_t first = rig.hub.requests().size();
        const TolvaneDump dump = rig.sync.retrieveDump();
        if (!dump.valid || dump.incomplete)
            state.SkipWithError("retrieve failed");
        // The microtunings follow the presets: their first scale read ends the presets' part.
        size_t end = first;
        // Counts requests up to the first whose leading byte is 25. With first = 40 and that
        // request at index 200, 160 are added; if there is none, the scan stops at the end of the
        // list and counts them all.
        while (end < rig.hub.requests().size() && rig.hub.requests()[end][0] != 25)
            ++end;
        presetRequests += end - first;
    }
    ratio(state, rig.hub.requests().size() - before,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    state.counters["requests_per_preset"] =
        double(presetRequests) / double(state.iterations()) / FakeHub::PRESET_COUNT;
}

void BM_ImportDump(benchmark::State& state)
{
    BackupRig rig(int(state.range(1)));
    // The dump comes from the same hub, before the delay is added and before the counting starts,
    // so only the import is measured. It writes back what the hub already holds.
    const TolvaneDump dump = rig.sync.retrieveDump();
    if (state.range(0))
        rig.hub.addFault({FakeHub::Fault::Delay, -1, -1, unsigned(state.range(0))});
    const size_t before = rig.hub.requests().size();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // Both sets are new and empty for each import, so nothing carries over from an earlier
        // pass.
        std::set<uint8_t> presets, microtunings;
        if (rig.sync.importDump(presets, microtunings, dump) != 0)
            state.SkipWithError("import failed");
    }
    ratio(state, rig.hub.requests().size() - before,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

// Requests per flashed page, against 2 per chunk + 1 (index, data, then the page write).
void BM_FlashRequestsPerPage(benchmark::State& state)
{
    const uint32_t chunk = uint32_t(state.range(0));
    std::vector<uint8_t> file = {0x5A, 0x46, 0x57, 0, 2, 0, 0, 0,    1, 0,
                                 0,    0,    16,   0, 0, 0, 0, 0x11, 1, 0};
    // Keeps the 20 bytes listed above and fills the rest with 0x42: 16 bytes, then ten pages of
    // 1024. The division by 10.0 and the 1024 in the last counter depend on these sizes and must
    // change with them.
    file.resize(20 + 16 + 10 * 1024, 0x42);
    double perPage = 0;
    for (auto _ : state) {
        // Clock, hub and session are built anew for each flash, so each one starts from a fresh
        // bootloader. The api and the session share the one clock and so agree on the time.
        FakeClock clock(1);
        FakeCommAPI api(clock);
        FakeHub hub("TV-0000001", FakeHub::Profile::bootloaderMode());
        // Set before the session connects, so the chunk size under test is in place from its first
        // request.
        hub.setValue(41, chunk);
        hub.attach(api);
        TolvaneSync sync(clock, SessionLink::DIRECT);
        version_info_t hw, fw;
        HubComMode mode;
        sync.connect(hw, fw, mode, TolvaneSync::PURPOSE_FIRMWARE_UPDATE, hub.port(), hub.port());
        const size_t before = hub.requests().size();
        if (!sync.flashFirmware(file.data(), file.size()))
            state.SkipWithError("flash failed");
        int pageRequests = 0;
        bool pages = false;
        for (size_t i = before; i < hub.requests().size(); ++i) {
            // Once a request starting with 17 has been seen, pages stays true and counting begins.
            // Requests starting with 17 or 18 are left out, and so are those starting with 4 whose
            // fourth byte is 18. After the first 17, leading bytes 30, 31, 18 would add 2.
            pages |= hub.requests()[i][0] == 17; // after the signature's confirmation
            pageRequests += pages && hub.requests()[i][0] != 17 && hub.requests()[i][0] != 18
                            && !(hub.requests()[i][0] == 4 && hub.requests()[i][3] == 18);
        }
        perPage = pageRequests / 10.0;
    }
    state.counters["requests_per_page"] = perPage;
    // The expected value beside the measured one: chunks of 64 bytes give 2 * 16 + 1 = 33 requests
    // a page, chunks of 256 give 2 * 4 + 1 = 9.
    state.counters["two_per_chunk_plus_one"] = 2.0 * 1024 / chunk + 1;
}

} // namespace

BENCHMARK(BM_ProcessProbeStream)->Unit(benchmark::kMillisecond);
// Four runs: each delay (0 and 1 ms) with 15 and with 2 pipelines per preset. One iteration each,
// so the counters describe a single whole backup.
BENCHMARK(BM_RetrieveDump)
    ->ArgsProduct({{0, 1}, {15, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportDump)
    ->ArgsProduct({{0, 1}, {15, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FlashRequestsPerPage)->Arg(64)->Arg(256)->Iterations(1);
