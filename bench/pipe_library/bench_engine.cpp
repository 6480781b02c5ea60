// The event engine: events through a pipeline of modifiers (beside the same
// changes made by plain code), virtual-port feedback, mappings on one
// controller, and the port writer and reader.
// The engine benchmarks report, beside the wall time, the instructions per
// event inside MidiPipeline::process counted under callgrind ("instr/event",
// when valgrind is installed); `midilib_bench --count=<scenario>:<events>`
// runs one scenario's events alone, for callgrind by hand.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include "bench/support/instruction_count.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

using namespace midilib;

namespace {

struct CountingTransport : IMidiEventTransport
{
    unsigned long events = 0;
    void writeEvent(midi_event_t) override { ++events; }
};

struct Resources : IMidiResourceManager
{
    Xoshiro128StarStarRNG rng;
    const MidiMicrotuning* getMicrotuning(unsigned char) const override { return nullptr; }
    const IMidiRandomSource& getRandomSource() const override { return rng; }
    unsigned short getTime320us() const override { return 0; }
    unsigned short getTimeMs() const override { return 0; }
    const uint32_t* getOutputPortState(unsigned char) const override { return nullptr; }
};

struct Engine
{
    std::vector<pipe_t> pipes = std::vector<pipe_t>(64);
    std::vector<PipeWorkingMemory> memories = std::vector<PipeWorkingMemory>(64);
    std::vector<ParamMapping> entries = std::vector<ParamMapping>(128);
    std::vector<unsigned short> heads = std::vector<unsigned short>(MIDI_MAPPING_LISTS);
    std::vector<unsigned char> cache = std::vector<unsigned char>(128);
    std::vector<midi_event_t> ring = std::vector<midi_event_t>(256);
    MidiPipes store{pipes.data(), 64, nullptr, memories.data()};
    MidiMappings mappings{&store, nullptr, entries.data(), 128, heads.data(), cache.data()};
    MidiEventQueue queue{ring.data(), 256};
    Resources resources;
    OutputPortState ports;
    MidiPipeline pipeline;
    CountingTransport out;
    MidiPipelineBuilder builder{&store};
    unsigned next = 1;

    Engine() { midilib_init(); }
    void add(unsigned char port, std::initializer_list<pipe_t> line)
    {
        const unsigned first = next;
        for (const pipe_t& p : line) {
            pipes[next] = p;
            pipes[next].data[PIPE_BYTE_NEXT] = static_cast<unsigned char>(next + 1);
            ++next;
        }
        pipes[next - 1].data[PIPE_BYTE_NEXT] = 0;
        store.setPipeline(port, static_cast<unsigned char>(first), false);
    }
    bool load()
    {
        mappings.setBuilder(&builder);
        return MidiPipeline::load(pipeline, &store, &mappings, &resources, &ports) == 0;
    }
};

midi_event_t note(unsigned i)
{
    return i & 1 ? midi_make_event(0, 8, 0x80, static_cast<unsigned char>(40 + i % 40), 0)
                 : midi_make_event(0, 9, 0x90, static_cast<unsigned char>(40 + i % 40), 100);
}

// Input, eight modifiers that pass the events, Output.
void eightModifiers(Engine& e)
{
    pipe_t limiter = MidiPipeFactory::createLimiter();
    pipeRescaleLimiterSetAny(limiter, true);
    e.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(2),
              MidiPipeFactory::createVelocityAmp(300),
              MidiPipeFactory::createNoteRemap(0, 127, 0, 127),
              MidiPipeFactory::createChannelRemap(0, 15, 0, 15),
              MidiPipeFactory::createCCRemap(0, 127, 0, 127),
              MidiPipeFactory::createFilterType(1u << MIDI_CLASS_CLOCK),
              MidiPipeFactory::createFilterChannels(0x8000), limiter,
              MidiPipeFactory::createOutput(1)});
}

// Input straight to Output: the engine's fixed cost per event.
void inputOutput(Engine& e)
{
    e.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
}

// Port 0 writes to virtual port 9, whose pipeline writes to port 1.
void virtualFeedback(Engine& e)
{
    e.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(1),
              MidiPipeFactory::createOutput(9)});
    e.add(9, {MidiPipeFactory::createInput(9), MidiPipeFactory::createTranspose(1),
              MidiPipeFactory::createOutput(1)});
}

// 64 mappings of CC 7 to the factors of 64 Velocity Amps; every event changes them.
void sixtyFourMappings(Engine& e)
{
    e.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createOutput(1)});
    unsigned short prev = 0;
    for (unsigned i = 0; i < 64 && e.next < 64; ++i) {
        const unsigned char pipe = static_cast<unsigned char>(e.next++);
        e.pipes[pipe] = MidiPipeFactory::createVelocityAmp(256);
        e.mappings.map(prev, pipe, 7, 0, 0, static_cast<ParamIndex>(1), PARAM_MODE_SCALE,
                       PARAM_TRIGGER_CC, false);
    }
}

midi_event_t controlChange(unsigned i)
{
    return midi_make_event(0, 0x0B, 0xB0, 7, static_cast<unsigned char>(i & 0x7F));
}

using Build = void (*)(Engine&);
using Events = midi_event_t (*)(unsigned);

// What every engine benchmark counts: the whole of one event's processing.
constexpr const char* COUNTED = "midilib::MidiPipeline::process(*";
constexpr unsigned COUNTED_EVENTS = 20000;

// The count run of a scenario: its events alone, under callgrind.
template <Build build, Events events> void countScenario(unsigned n)
{
    Engine e;
    build(e);
    if (!e.load())
        std::exit(1);
    for (unsigned i = 0; i < n; ++i)
        e.pipeline.process(e.out, e.queue, events(i));
}

template <Build build, Events events>
void runScenario(benchmark::State& state, const char* scenario)
{
    Engine e;
    build(e);
    if (!e.load()) {
        state.SkipWithError("store does not verify");
        return;
    }
    unsigned i = 0;
    for (auto _ : state)
        e.pipeline.process(e.out, e.queue, events(i++));
    benchmark::DoNotOptimize(e.out.events);
    state.SetItemsProcessed(state.iterations());
    state.counters["written"] =
        static_cast<double>(e.out.events) / static_cast<double>(state.iterations());
    const double instructions = benchcount::instructionsPerEvent(scenario, COUNTED, COUNTED_EVENTS);
    if (instructions >= 0)
        state.counters["instr/event"] = instructions;
}

#define ENGINE_SCENARIO(Name, build, events)                                                       \
    const bool Name##Registered =                                                                  \
        benchcount::registerScenario(#Name, countScenario<build, events>);                         \
    void BM_##Name(benchmark::State& state) { runScenario<build, events>(state, #Name); }          \
    BENCHMARK(BM_##Name)

ENGINE_SCENARIO(EngineEightModifiers, eightModifiers, note);
ENGINE_SCENARIO(EngineInputOutput, inputOutput, note);
ENGINE_SCENARIO(EngineVirtualFeedback, virtualFeedback, note);
ENGINE_SCENARIO(MappingsSixtyFourOnOneController, sixtyFourMappings, controlChange);

// The yardstick of BM_EngineEightModifiers: what its pipes do to these
// notes, written out as plain code with no engine around it: the Input's port
// test and note state, the transposition, the velocity scaling, the class and
// channel filters, the Output's port.
struct BareWork
{
    MidiNoteState notes{};
    CountingTransport out;
};

__attribute__((noinline)) void bareEightModifiers(BareWork& w, midi_event_t event)
{
    const unsigned cin = event.cin();
    if (midi_get_port(event) != 0 || cin == 15 || (event.data(0) & 0x0F) == 15)
        return;
    const bool note = cin == 8 || cin == 9;
    if (note)
        w.notes.setNoteVelocity(event.data(1), event.data(0) & 0x0F,
                                cin == 9 ? event.data(2) : 0);
    if (note || cin == 10) {
        const unsigned transposed = event.data(1) + 2u;
        if (transposed > 127)
            return;
        event = event.withData(1, static_cast<uint8_t>(transposed));
    }
    if (note) {
        const unsigned scaled = event.data(2) * 300u;
        event = event.withData(2, static_cast<uint8_t>(scaled >= 32768 ? 127 : scaled / 256));
    }
    w.out.writeEvent(event.withEventByte(static_cast<uint8_t>(cin | 1u << 4)));
}

const bool bareCountRegistered = benchcount::registerScenario("BareEightModifiers", [](unsigned n) {
    BareWork w;
    for (unsigned i = 0; i < n; ++i)
        bareEightModifiers(w, note(i));
    benchmark::DoNotOptimize(w.out.events);
});

void BM_BareEightModifiers(benchmark::State& state)
{
    BareWork w;
    unsigned i = 0;
    for (auto _ : state)
        bareEightModifiers(w, note(i++));
    benchmark::DoNotOptimize(w.out.events);
    state.SetItemsProcessed(state.iterations());
    const double instructions = benchcount::instructionsPerEvent(
        "BareEightModifiers", "*bareEightModifiers*", COUNTED_EVENTS);
    if (instructions >= 0)
        state.counters["instr/event"] = instructions;
}
BENCHMARK(BM_BareEightModifiers);

// Packets of two sources through a port queue and back.
void BM_WriterReaderPackets(benchmark::State& state)
{
    std::vector<MidiQueueEntry_t> data(256);
    MidiQueue queue(data.data(), data.size());
    MidiWriter writer(queue);
    MidiReader reader(queue);
    midi_event_t e;
    unsigned i = 0;
    for (auto _ : state) {
        writer.write(static_cast<unsigned char>(i & 1), note(i));
        ++i;
        reader.read(e);
        benchmark::DoNotOptimize(e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriterReaderPackets);

} // namespace
