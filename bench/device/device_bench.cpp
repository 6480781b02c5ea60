/*
 * Times the steps a packet goes through between a device and the thread that takes it: serial
 * framing, the SysEx coding, SerialAPI emptying a burst, and CommTransport handing a packet to a
 * waiting thread. The two codecs run on plain buffers; the two transports run against in-memory
 * fakes, so no driver or cable adds to the times. Payloads and frames are built before the timed
 * loops, and byte rates count payload bytes, not what framing adds.
 */
#include "device/transport/comm_transport.h"
#include "device/transport/serial_api.h"
#include "device/transport/serial_frame.h"

#include "tests/support/device/fake_comm_api.h"
#include "tests/support/device/fake_wire.h"
#include "tests/support/device/memory_serial_backend.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

// 31 is odd, so i * 31 + 7 modulo 256 takes each byte value once before it repeats: 7, 38, and so
// on to 255 at i = 8, then 30. Payloads of 256 bytes or more thus hold every value a codec may
// have to treat specially.
std::vector<uint8_t> payload(size_t n)
{
    std::vector<uint8_t> p(n);
    for (size_t i = 0; i < n; ++i)
        p[i] = uint8_t(i * 31 + 7);
    return p;
}

void BM_FrameEncode(benchmark::State& state)
{
    const auto p = payload(size_t(state.range(0)));
    std::vector<uint8_t> out;
    out.reserve(p.size() + 4);
    for (auto _ : state) {
        // clear() keeps the capacity, so the loop times framing rather than allocation.
        out.clear();
        appendSerialFrame(out, p.data(), p.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameEncode)->Arg(8)->Arg(64)->Arg(1023);

void BM_FrameDecode(benchmark::State& state)
{
    const auto p = payload(size_t(state.range(0)));
    std::vector<uint8_t> frame;
    appendSerialFrame(frame, p.data(), p.size());
    std::vector<uint8_t> buffer;
    uint8_t out[1024];
    for (auto _ : state) {
        // The buffer is refilled for each pass because takeSerialFrame may change it; this copy is
        // part of the measured time.
        buffer = frame;
        benchmark::DoNotOptimize(takeSerialFrame(buffer, out, sizeof out));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_FrameDecode)->Arg(8)->Arg(64)->Arg(1023);

void BM_SysExRoundTrip(benchmark::State& state)
{
    const auto p = payload(219);
    // Lengths are passed as uint8_t, so 255 is the largest buffer these calls can be told of; 219
    // payload bytes leave 36 for what the encoding adds.
    uint8_t frame[255], back[255], count;
    for (auto _ : state) {
        const uint8_t n = encodeToSysEx(p.data(), 219, frame, 255);
        benchmark::DoNotOptimize(decodeFromSysEx(frame, n, &count, back, 255));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * 219);
}
BENCHMARK(BM_SysExRoundTrip);

// SerialAPI::recv over the in-memory backend: 100 packets arrive in one
// burst, then are taken one per call.
void BM_SerialRecvThroughput(benchmark::State& state)
{
    auto backend = std::make_unique<MemorySerialBackend>();
    auto dev = backend->addPort("/dev/ttyACM0", "TV-0000001");
    SerialAPI api(std::move(backend));
    _Handle* h = reinterpret_cast<_Handle*>(uintptr_t(1));
    api.open(h);
    std::vector<uint8_t> burst;
    const auto p = payload(size_t(state.range(0)));
    for (int i = 0; i < 100; ++i)
        appendSerialFrame(burst, p.data(), p.size());
    uint8_t out[1024];
    for (auto _ : state) {
        dev->pushToHost(burst);
        int got = 0;
        // A recv that returns 0 or less is simply tried again, so a pass ends once 100 packets are
        // out and the next burst starts with none of them left over.
        while (got < 100)
            if (api.recv(h, out, sizeof out) > 0)
                ++got;
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * 100);
    state.SetBytesProcessed(int64_t(state.iterations()) * 100 * state.range(0));
}
BENCHMARK(BM_SerialRecvThroughput)->Arg(8)->Arg(64)->Arg(250);

// From the device pushing one packet to the taking thread returning it from
// waitAndRecv: the reader thread's wake-up and hand-over.
void BM_ReaderToWaiterLatency(benchmark::State& state)
{
    FakeCommAPI api;
    _Handle* h = api.plug("TV-0000001", nullptr);
    api.open(h);
    CommTransport transport(CommHandle(&api, h), CommHandle());
    const auto frame = fakewire::frame(payload(16));
    uint8_t out[64];
    for (auto _ : state) {
        api.pushToHost(h, frame);
        if (transport.waitAndRecv(out, sizeof out, 1000) != 16)
            state.SkipWithError("packet lost");
    }
}
// Part of the work is done on another thread while this one sleeps, so wall time, not this
// thread's CPU time, has to set the result.
BENCHMARK(BM_ReaderToWaiterLatency)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
