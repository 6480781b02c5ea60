// The timed and note pipes under the engine: a preset of every time-based type
// run by processTicks, one tick (320 microseconds) per call, as a multiple of
// real time (3125 ticks a second); and events through ten pipes with timed
// and note types in the chain.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <vector>

using namespace midilib;

namespace {

// Counts what is written, and by code index number (0x09 note-on, 0x0B
// Control Change, 0x0F a single byte such as a clock).
struct CountingTransport : IMidiEventTransport
{
    unsigned long events = 0;
    unsigned long byCin[16] = {};
    void writeEvent(midi_event_t e) override
    {
        ++events;
        ++byCin[e.cin() & 0x0F];
    }
};

// Both clocks move with the ticks delivered.
struct MovingClock : IMidiResourceManager
{
    Xoshiro128StarStarRNG rng;
    unsigned long ticks = 0;
    MovingClock()
    {
        const unsigned int seed[4] = {1, 2, 3, 4};
        rng.setSeed(seed);
    }
    const MidiMicrotuning* getMicrotuning(unsigned char) const override { return nullptr; }
    const IMidiRandomSource& getRandomSource() const override { return rng; }
    unsigned short getTime320us() const override { return static_cast<unsigned short>(ticks); }
    unsigned short getTimeMs() const override
    {
        return static_cast<unsigned short>(ticks * 32 / 100);
    }
    const uint32_t* getOutputPortState(unsigned char) const override { return nullptr; }
};

// A store of pipelines laid out by hand, time-based pipes joined to chain 16.
struct Preset
{
    std::vector<pipe_t> pipes = std::vector<pipe_t>(64);
    std::vector<PipeWorkingMemory> memories = std::vector<PipeWorkingMemory>(64);
    std::vector<midi_event_t> ring = std::vector<midi_event_t>(256);
    MidiPipes store{pipes.data(), 64, nullptr, memories.data()};
    MidiEventQueue queue{ring.data(), 256};
    MovingClock resources;
    OutputPortState ports;
    MidiPipeline pipeline;
    CountingTransport out;
    unsigned next = 1;
    unsigned char lastOfChain[MIDI_PIPE_HEADS] = {};

    Preset()
    {
        midilib_init();
        ports.reset();
    }
    // A pipeline: an event source or Input of `port` (16 for other sources) first.
    void add(unsigned char head, std::initializer_list<pipe_t> line)
    {
        const unsigned first = next;
        for (const pipe_t& p : line) {
            pipes[next] = p;
            pipes[next].data[PIPE_BYTE_NEXT] = static_cast<unsigned char>(next + 1);
            if (pipes[next].isTimeBased() && next != first) {
                pipes[next].data[2] = 0;
                link(MIDI_PIPE_OTHER_HEAD, next);
            }
            ++next;
        }
        pipes[next - 1].data[PIPE_BYTE_NEXT] = 0;
        link(head, first);
    }
    bool load(benchmark::State& state)
    {
        if (MidiPipeline::load(pipeline, &store, nullptr, &resources, &ports) == 0)
            return true;
        state.SkipWithError("store does not verify");
        return false;
    }

private:
    // Appends `index` to chain `head` (linked through byte 2).
    void link(unsigned head, unsigned index)
    {
        if (lastOfChain[head] == 0)
            store.setPipeline(static_cast<unsigned char>(head), static_cast<unsigned char>(index),
                              false);
        else
            pipes[lastOfChain[head]].data[2] = static_cast<unsigned char>(index);
        lastOfChain[head] = static_cast<unsigned char>(index);
    }
};

midi_event_t note(unsigned char port, unsigned i)
{
    return i & 1 ? midi_make_event(port, 8, 0x80, static_cast<unsigned char>(40 + i % 40), 0)
                 : midi_make_event(port, 9, 0x90, static_cast<unsigned char>(40 + i % 40), 100);
}

pipe_t freeDelay()
{
    pipe_t p = MidiPipeFactory::createDelay();
    pipeDelaySetSynced(p, false);
    pipeDelaySetDelay(p, 1000);
    pipeDelaySetRepetitions(p, 3);
    return p;
}

pipe_t freeNoteLength()
{
    pipe_t p = MidiPipeFactory::createNoteLength();
    pipeNoteLengthSetSynced(p, false);
    pipeNoteLengthSetLength(p, 250);
    return p;
}

// Clock -> Arpeggiator -> Delay -> Note Length -> Output on port 0, two LFOs,
// and a Note Repeater, Chance and Dispatcher line; chords held on both
// lines. With `externalClock` the MIDI clock also comes in from port 0, 48
// clocks a second, so the clocked pipes step whatever the Clock sends.
void timedPreset(benchmark::State& state, bool externalClock)
{
    Preset p;
    pipe_t arp = MidiPipeFactory::createArpeggiator();
    pipeArpeggiatorSetOctaveRange(arp, 2);
    pipeArpeggiatorSetType(arp, ARP_UP_AND_DOWN);
    p.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createBPM(true), arp, freeDelay(),
              freeNoteLength(), MidiPipeFactory::createOutput(1)});
    p.add(MIDI_PIPE_OTHER_HEAD, {MidiPipeFactory::createLFO(), MidiPipeFactory::createOutput(2)});
    p.add(MIDI_PIPE_OTHER_HEAD, {MidiPipeFactory::createLFO(), MidiPipeFactory::createOutput(3)});
    p.add(1, {MidiPipeFactory::createInput(1), MidiPipeFactory::createNoteRepeater(),
              MidiPipeFactory::createChance(), MidiPipeFactory::createDispatcher(),
              MidiPipeFactory::createOutput(4)});
    if (!p.load(state))
        return;
    for (unsigned char n : {60, 64, 67, 71}) {
        p.pipeline.process(p.out, p.queue, midi_make_event(0, 9, 0x90, n, 100));
        p.pipeline.process(p.out, p.queue, midi_make_event(1, 9, 0x90, n, 100));
    }
    for (auto _ : state) {
        ++p.resources.ticks;
        if (externalClock && p.resources.ticks % 65 == 0) // 3125 / 48
            p.pipeline.process(p.out, p.queue, midi_make_event(0, 15, 0xF8));
        p.pipeline.processTicks(p.out, p.queue, 1);
    }
    benchmark::DoNotOptimize(p.out.events);
    state.counters["x_realtime"] = benchmark::Counter(
        static_cast<double>(state.iterations()) / 3125, benchmark::Counter::kIsRate);
    const auto perSecond = [&](unsigned long n) {
        return static_cast<double>(n) * 3125 / static_cast<double>(state.iterations());
    };
    state.counters["events_per_s_of_music"] = perSecond(p.out.events);
    // Which pipes the events come from: the Clock's clocks, the arpeggiated
    // notes and the LFOs' controllers.
    state.counters["clocks_per_s"] = perSecond(p.out.byCin[0x0F]);
    state.counters["note_ons_per_s"] = perSecond(p.out.byCin[0x09]);
    state.counters["ccs_per_s"] = perSecond(p.out.byCin[0x0B]);
}

void BM_TimedPresetTicks(benchmark::State& state) { timedPreset(state, false); }
BENCHMARK(BM_TimedPresetTicks);

void BM_TimedPresetTicksExternalClock(benchmark::State& state) { timedPreset(state, true); }
BENCHMARK(BM_TimedPresetTicksExternalClock);

// Input, eight modifiers of which six are timed or note pipes, Output: the
// per-event cost of ten pipes as in BM_EngineEightModifiers.
void BM_EngineEightModifiersTimed(benchmark::State& state)
{
    Preset p;
    pipe_t randomizer = MidiPipeFactory::createRandomizer();
    pipeRandomizerSetPositive(randomizer, 3);
    pipe_t chance = MidiPipeFactory::createChance();
    pipeChanceSetChance(chance, 100);
    p.add(0, {MidiPipeFactory::createInput(0), MidiPipeFactory::createTranspose(2),
              MidiPipeFactory::createSustain(), chance, randomizer,
              MidiPipeFactory::createDispatcher(), freeDelay(), freeNoteLength(),
              MidiPipeFactory::createVelocityAmp(300), MidiPipeFactory::createOutput(1)});
    if (!p.load(state))
        return;
    unsigned i = 0;
    for (auto _ : state) {
        if ((i & 63) == 0) {
            ++p.resources.ticks;
            p.pipeline.processTicks(p.out, p.queue, 1);
        }
        p.pipeline.process(p.out, p.queue, note(0, i++));
    }
    benchmark::DoNotOptimize(p.out.events);
    state.SetItemsProcessed(state.iterations());
    state.counters["written"] =
        static_cast<double>(p.out.events) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_EngineEightModifiersTimed);

} // namespace
