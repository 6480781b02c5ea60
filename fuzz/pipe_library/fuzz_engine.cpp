// The event engine on random stores: raw records as in fuzz_verify, or
// pipelines laid out from the input (Input, modifiers of any type with random
// parameter bytes, Output; the time-based ones joined to the chain of
// ticks), with a random mapping table and working memories, under random
// events (raw, or the notes, clocks and transport messages the timed and
// note pipes act on), ticks, parameter and mapped changes and probes. No assertion may fire, no read may leave the arrays, every call
// must end. The rest of the input runs MidiWriter and MidiReader on random
// packets of several sources.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace midilib;

namespace {

// Once the input runs out, byte() returns 0 and leaves the pointer alone, so code that draws a
// fixed number of bytes stays defined on short input. Loops that must end on exhaustion test
// empty() themselves.
struct Input
{
    const uint8_t* data;
    size_t size;
    uint8_t byte() { return size ? (--size, *data++) : 0; }
    bool empty() const { return size == 0; }
};

struct NullTransport : IMidiEventTransport
{
    void writeEvent(midi_event_t) override {}
};

struct Resources : IMidiResourceManager
{
    Xoshiro128StarStarRNG rng;
    // Both clocks return this one counter, and it moves only when the driver's tick step adds to
    // it, so a replayed input sees the same times.
    unsigned short now = 0;
    float cents[3] = {100, 250, 1200};
    MidiMicrotuning tuning = {3, cents};
    uint32_t states[256] = {};
    // Odd slots get the three-entry tuning and even slots get null, so callers meet both answers.
    const MidiMicrotuning* getMicrotuning(unsigned char slot) const override
    {
        return slot & 1 ? &tuning : nullptr;
    }
    const IMidiRandomSource& getRandomSource() const override { return rng; }
    unsigned short getTime320us() const override { return now; }
    unsigned short getTimeMs() const override { return now; }
    // Masking the port to 0-15 keeps the offset at 240 at most, which leaves sixteen words inside
    // the 256-word array.
    const uint32_t* getOutputPortState(unsigned char port) const override
    {
        return states + (port & 15) * 16;
    }
};

// Checks that the spans of every report lie in the queue and add up.
struct CheckingProbe : IPipeProbeListener
{
    // Summing a bit of each reported event forces a read of the whole span, so under a memory
    // checker a span that leaves the queue is caught.
    unsigned long seen = 0;
    void check(const midi_event_t* a, unsigned long n1, const midi_event_t* b, unsigned long n2)
    {
        for (unsigned long i = 0; i < n1; ++i)
            seen += a[i].toUint() & 1;
        for (unsigned long i = 0; i < n2; ++i)
            seen += b[i].toUint() & 1;
        // The second span must be null exactly when its count is 0; a count without a pointer, or
        // a pointer without a count, stops the run.
        if ((n2 != 0) != (b != nullptr))
            std::abort();
    }
    void setActiveSlot(unsigned char slot) override
    {
        // The driver also offers slot 4 to setPipeProbe, so this check catches an out-of-range
        // slot that was accepted there.
        if (slot > 3)
            std::abort();
    }
    void onEventProcessedByPipe(unsigned char, midi_event_t, const midi_event_t* a,
                                unsigned long n1, const midi_event_t* b, unsigned long n2) override
    {
        check(a, n1, b, n2);
    }
    void onTicksProcessedByPipe(unsigned char, const midi_event_t* a, unsigned long n1,
                                const midi_event_t* b, unsigned long n2) override
    {
        check(a, n1, b, n2);
    }
    void onMappingProcessedByPipe(unsigned char, midi_event_t, const midi_event_t* a,
                                  unsigned long n1, const midi_event_t* b,
                                  unsigned long n2) override
    {
        check(a, n1, b, n2);
    }
    void onParamChangeProcessedByPipe(unsigned char, ParamIndex, unsigned int,
                                      const midi_event_t* a, unsigned long n1,
                                      const midi_event_t* b, unsigned long n2) override
    {
        check(a, n1, b, n2);
    }
    void onMappedEventDiscarded(unsigned char, midi_event_t) override {}
};

// Lays out pipelines: port, number of modifiers, then each modifier's type
// and ten parameter bytes, then the Output's destination. Time-based
// modifiers join chain 16, as the builder links them.
void layOut(Input& in, std::vector<pipe_t>& pipes, unsigned char* heads)
{
    // Record 0 stays zeroed, because index 0 means "no link" in the heads and in the two local
    // tables below.
    unsigned next = 1;
    const unsigned count = static_cast<unsigned>(pipes.size());
    unsigned char lastOfChain[MIDI_PIPE_HEADS] = {};
    unsigned char lastTimed = 0;
    // A line takes at most six records: an Input, four modifiers and an Output. The test keeps all
    // six inside the store; with 8 records and next = 1 one line fits in slots 1-6, and a second
    // is refused.
    for (unsigned line = in.byte() % 8; line != 0 && next + 6 < count; --line) {
        const unsigned char port = in.byte() % 16;
        const unsigned first = next;
        pipes[next++] = MidiPipeFactory::createInput(port);
        for (unsigned m = in.byte() % 5; m != 0; --m) {
            pipe_t p = {};
            for (unsigned b = 0; b < 10; ++b)
                p.data[b] = in.byte();
            // The low six bits become a value from 0 to 39 while the top two bits stay random.
            // Drawing 45 and 0x80 in that order of operands gives 5 | 0x80 = 0x85.
            p.data[PIPE_BYTE_FLAGS] =
                static_cast<unsigned char>((in.byte() % 40) | (in.byte() & 0xC0));
            // The link is set in the preceding record, so it must be written before next is
            // advanced.
            pipes[next - 1].data[PIPE_BYTE_NEXT] = static_cast<unsigned char>(next);
            if (p.isTimeBased()) {
                // For a timed pipe data[2] is the link to the next timed pipe. The random
                // parameter byte has to be cleared, or the last one would point at an arbitrary
                // record instead of ending the chain.
                p.data[2] = 0;
                // Timed pipes are chained across all lines and ports in slot order. With timed
                // pipes in slots 2 and 5, the head becomes 2, record 2 links to 5, and record 5
                // ends the chain.
                if (lastTimed == 0)
                    heads[MIDI_PIPE_OTHER_HEAD] = static_cast<unsigned char>(next);
                else
                    pipes[lastTimed].data[2] = static_cast<unsigned char>(next);
                lastTimed = static_cast<unsigned char>(next);
            }
            pipes[next++] = p;
        }
        pipes[next - 1].data[PIPE_BYTE_NEXT] = static_cast<unsigned char>(next);
        pipes[next++] = MidiPipeFactory::createOutput(in.byte() % 16);
        // Lines on the same port are joined through data[2] of their Inputs. If port 3 gets lines
        // starting at slots 1 and 4, its head is 1 and record 1 links to 4.
        if (lastOfChain[port] == 0)
            heads[port] = static_cast<unsigned char>(first);
        else
            pipes[lastOfChain[port]].data[2] = static_cast<unsigned char>(first);
        lastOfChain[port] = static_cast<unsigned char>(first);
    }
}

// An event the timed and note pipes act on, from two input bytes.
// An event the timed and note pipes act on, from three input bytes.
midi_event_t musicalEvent(Input& in)
{
    const uint8_t kind = in.byte(), value = in.byte();
    const unsigned char port = in.byte() % 16;
    const unsigned char channel = kind >> 5 & 3;
    // Only the 24 notes 48-71 occur, so offs and aftertouch often meet a note that an earlier
    // event started.
    const unsigned char note = static_cast<unsigned char>(48 + value % 24);
    switch (kind % 12) {
    case 0:
    case 1:
        // Setting the low bit keeps the velocity above 0, since MIDI treats a Note On with
        // velocity 0 as a Note Off.
        return midi_make_event(port, 9, static_cast<unsigned char>(0x90 | channel), note,
                               value | 1);
    case 2:
    case 3: return midi_make_event(port, 8, static_cast<unsigned char>(0x80 | channel), note, 0);
    case 4:
    case 5: return midi_make_event(port, 15, 0xF8);
    // The three results are Start, Continue and Stop; value 5 gives 0xFA + 2, which is Stop.
    case 6: return midi_make_event(port, 15, static_cast<unsigned char>(0xFA + value % 3));
    // The song position is split into seven-bit halves, low half first: value 200 becomes 72 and
    // 1.
    case 7: return midi_make_event(port, 3, 0xF2, value & 0x7F, value >> 7);
    case 8:
        return midi_make_event(port, 0x0A, static_cast<unsigned char>(0xA0 | channel), note, value);
    case 9:
        return midi_make_event(port, 0x0E, static_cast<unsigned char>(0xE0 | channel), value, 64);
    case 10: return midi_make_event(port, 0x0B, static_cast<unsigned char>(0xB0 | channel), 123, 0);
    default:
        return value & 1 ? midi_make_internal_all_notes_off()
                         : midi_make_internal_notes_off(channel);
    }
}

// Writer, reader and batch reader share one queue of 2 to 41 entries, with reads, batch calls and
// resets in any order. Each turn uses at least one byte, so the loop ends with the input.
void runPorts(Input& in)
{
    std::vector<MidiQueueEntry_t> data(2 + in.byte() % 40, 0);
    MidiQueue queue(data.data(), data.size());
    MidiWriter writer(queue);
    MidiReader reader(queue);
    MidiBatchReader batch(reader);
    midi_event_t out[16];
    while (!in.empty()) {
        const uint8_t op = in.byte();
        midi_event_t e;
        switch (op % 8) {
        case 0: reader.read(e); break;
        case 1: batch.update(); break;
        case 2: batch.consume(in.byte() % 16, in.byte() % 4, op & 0x80); break;
        case 3: batch.getEvents(out, 16, in.byte() % 16, op & 0x80); break;
        case 4:
            // One side is reset while the other keeps its state; the top bit of op picks which, so
            // 0x84 resets the writer and 0x04 the reader.
            if (op & 0x80)
                writer.reset();
            else
                reader.reset();
            break;
        // Operations 5 to 7 write, and the high nibble picks the source: 0x35 writes for source 3.
        default:
            e.setHeader(in.byte());
            e.setData(0, in.byte());
            e.setData(1, in.byte());
            e.setData(2, in.byte());
            writer.write(op >> 4, e);
            break;
        }
    }
}

} // namespace

// The first byte holds four switches: bit 0 lays out pipelines instead of raw records, bit 1
// supplies working memories, bit 2 fills and attaches the mapping table, and bit 3 continues with
// a store the pipeline reports an error for. Mode 5 means laid-out pipes with mappings and no
// memories.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    static const bool initialised = (midilib_init(), true);
    (void)initialised;
    Input in{bytes, size};
    const uint8_t mode = in.byte();
    // Laid-out stores have 8 to 63 records, enough for one full line; raw stores have 1 to 256.
    const unsigned count = (mode & 1) ? 8u + in.byte() % 56 : in.byte() + 1u;
    std::vector<pipe_t> pipes(count);
    unsigned char heads[MIDI_PIPE_HEADS] = {};
    if (mode & 1) {
        std::memset(pipes.data(), 0, count * sizeof(pipe_t));
        layOut(in, pipes, heads);
    } else {
        for (unsigned char& h : heads)
            h = in.byte();
        for (pipe_t& p : pipes)
            for (unsigned char& b : p.data)
                b = in.byte();
    }
    std::vector<PipeWorkingMemory> memories(count);
    MidiPipes store(pipes.data(), static_cast<unsigned short>(count), heads,
                    (mode & 2) ? memories.data() : nullptr);

    const unsigned mappingCount = 1u + in.byte() % 40;
    std::vector<ParamMapping> entries(mappingCount);
    std::vector<unsigned short> mappingHeads(MIDI_MAPPING_LISTS);
    std::vector<unsigned char> cache(mappingCount);
    for (unsigned i = 1; i < mappingCount && (mode & 4); ++i) {
        ParamMapping& m = entries[i];
        m.data[0] = in.byte() & 0x1F; // ports 0-1
        m.data[1] = in.byte();        // pipe
        m.data[2] = in.byte();
        m.data[3] = in.byte();
        m.data[4] = in.byte();
        m.data[5] = in.byte() % 24;
        // Links may pass the end of the table by up to two: with 10 entries they run from 0 to 11,
        // so walks have to cope with 10 and 11.
        const unsigned short link = static_cast<unsigned short>(in.byte() % (mappingCount + 2));
        m.data[6] = static_cast<unsigned char>(link);
        m.data[7] = static_cast<unsigned char>(link >> 8);
        mappingHeads[in.byte() % 8] = static_cast<unsigned short>(i);
    }
    Resources resources;
    const uint32_t seed[4] = {1, 2, 3, 4};
    resources.rng.setSeed(seed);
    MidiMappings mappings(&store, &resources, entries.data(),
                          static_cast<unsigned short>(mappingCount), mappingHeads.data(),
                          cache.data());
    OutputPortState ports;
    ports.reset();
    MidiPipeline pipeline(&store, (mode & 4) ? &mappings : nullptr, &resources, &ports);
    if (pipeline.getLastError() != 0 && (mode & 8) == 0)
        return 0;

    CheckingProbe probe;
    std::vector<midi_event_t> ring(2 + in.byte() % 40);
    MidiEventQueue queue(ring.data(), ring.size());
    NullTransport out;
    for (unsigned steps = 0; steps < 200 && !in.empty(); ++steps) {
        const uint8_t op = in.byte();
        // Without this test 0xFF would count as a tick step, since 255 % 7 is 3.
        if (op == 0xFF)
            break; // the rest drives the port queues
        switch (op % 7) {
        case 6: pipeline.process(out, queue, musicalEvent(in)); break;
        case 0:
        case 1:
        case 2: {
            midi_event_t e;
            e.setHeader(static_cast<uint8_t>(in.byte() & ((mode & 1) ? 0xFF : 0x1F)));
            e.setData(0, in.byte());
            e.setData(1, in.byte() & 0x7F);
            e.setData(2, in.byte() & 0x7F);
            pipeline.process(out, queue, e);
            break;
        }
        case 3:
            // Time advances before the ticks are processed, so the pipes see the new time; the
            // cast lets the counter wrap at 16 bits.
            resources.now = static_cast<unsigned short>(resources.now + in.byte());
            pipeline.processTicks(out, queue, in.byte());
            break;
        case 4: {
            const unsigned char pipe = static_cast<unsigned char>(in.byte() % count);
            const unsigned char param = in.byte() % 24;
            // A set top bit in op adds a second byte, widening the value from 8 to 16 bits.
            const unsigned int value = in.byte() | (op & 0x80 ? unsigned(in.byte()) << 8 : 0u);
            pipeline.setPipeParam(out, queue, pipe, static_cast<ParamIndex>(param), value);
            break;
        }
        default:
            pipeline.setPipeProbe(in.byte() % 5, static_cast<unsigned char>(in.byte() % count),
                                  &probe);
            break;
        }
    }
    runPorts(in);
    return 0;
}
