// Bytes per second of MidiToUsb and UsbToMidi over a mixed MIDI stream.
#include "pipe_library/midi_usb.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace midilib;

namespace {

// Notes with running status, controllers, clocks, a pitch bend and SysEx.
std::vector<unsigned char> mixedStream()
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 256; ++i) {
        const unsigned char note = static_cast<unsigned char>(36 + i % 48);
        // Five bytes carry two note-ons: the second pair has no status byte and relies on the 0x90
        // before it. The highest note is 36 + 47 + 4 = 87, within the 7-bit data range.
        bytes.insert(bytes.end(), {0x90, note, 0x64, static_cast<unsigned char>(note + 4), 0x50});
        bytes.push_back(0xF8);
        bytes.insert(bytes.end(), {0xB0, 0x07, static_cast<unsigned char>(i & 0x7F)});
        bytes.insert(bytes.end(), {0xE0, 0x00, 0x40});
        // Sixteen of the 256 rounds add a 22-byte SysEx. With 15 bytes in every round, the stream
        // is 3840 + 352 = 4192 bytes.
        if (i % 16 == 0) {
            bytes.push_back(0xF0);
            for (int k = 0; k < 20; ++k)
                bytes.push_back(static_cast<unsigned char>(k));
            bytes.push_back(0xF7);
        }
        bytes.insert(bytes.end(), {0x80, note, 0x00});
    }
    return bytes;
}

std::vector<midi_event_t> toPackets(const std::vector<unsigned char>& bytes)
{
    std::vector<midi_event_t> packets;
    // One converter has to see the whole stream in order, because running status and SysEx depend
    // on earlier bytes.
    MidiToUsb conv(4);
    for (unsigned char b : bytes) {
        midi_event_t out[2];
        // n is the number of packets this byte completed. It is 0 in the middle of a message, and
        // the insert below then adds nothing.
        const int n = conv.process(b, out);
        packets.insert(packets.end(), out, out + n);
    }
    return packets;
}

void BM_MidiToUsb(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = mixedStream();
    // Kept across iterations. The stream starts with a status byte and ends on a complete
    // note-off, so no message straddles the restart.
    MidiToUsb conv(4);
    for (auto _ : state) {
        // Folding every packet into one value keeps the conversion from being optimised away;
        // unsigned overflow just wraps.
        unsigned int sum = 0;
        for (unsigned char b : bytes) {
            midi_event_t out[2];
            const int n = conv.process(b, out);
            for (int k = 0; k < n; ++k)
                sum += out[k].toUint();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_MidiToUsb);

void BM_UsbToMidiProcessEx(benchmark::State& state)
{
    const std::vector<unsigned char> bytes = mixedStream();
    const std::vector<midi_event_t> packets = toPackets(bytes);
    UsbToMidi conv;
    int64_t written = 0;
    for (auto _ : state) {
        // A USB MIDI packet holds at most three MIDI bytes after its header byte.
        unsigned char out[3];
        for (midi_event_t e : packets) {
            written += conv.processEx(e, out);
            benchmark::DoNotOptimize(out);
        }
    }
    // The total already spans all iterations, and counts MIDI bytes put out, not the four bytes of
    // each packet.
    state.SetBytesProcessed(written);
    state.counters["packets/s"] = benchmark::Counter(
        double(state.iterations()) * double(packets.size()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UsbToMidiProcessEx);

void BM_UsbToMidiPlain(benchmark::State& state)
{
    // Converted before timing starts, so only the way back to bytes is measured.
    const std::vector<midi_event_t> packets = toPackets(mixedStream());
    int64_t written = 0;
    for (auto _ : state) {
        unsigned char out[3];
        for (midi_event_t e : packets) {
            // The static call needs no converter object, unlike processEx above; both run over the
            // same packets, so their rates compare directly.
            written += UsbToMidi::process(e, out);
            benchmark::DoNotOptimize(out);
        }
    }
    state.SetBytesProcessed(written);
}
BENCHMARK(BM_UsbToMidiPlain);

} // namespace

BENCHMARK_MAIN();
