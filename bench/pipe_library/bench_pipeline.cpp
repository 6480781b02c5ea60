// Store, builder, verifier and mapping table on the largest presets.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace midilib;

namespace {

// Times edits, loads and lookups at the largest sizes: an insert and remove pair in a nearly full
// store, MidiPipeline::load on two long layouts, and a parameter lookup in a full mapping table.
// FullStore joins one slot array, the store over it and a builder on that store, so pipes placed
// through the builder are what load later reads. All filling happens before the timed loops. The
// load benchmarks check the pipeline's last error afterwards and report an error instead of a time
// for a rejected store.
struct FullStore
{
    // Must stay ahead of store: members are initialised in declaration order, and store takes
    // pipes.data().
    std::vector<pipe_t> pipes = std::vector<pipe_t>(256);
    MidiPipes store{pipes.data(), 256, nullptr, nullptr};
    MidiPipelineBuilder builder;
    FullStore() { MidiPipelineBuilder::initializeNew(builder, &store); }
};

// 254 of 256 slots used: Inputs on every port with Transposes behind them.
void BM_InsertRemoveNearlyFull(benchmark::State& state)
{
    FullStore s;
    unsigned char in[16];
    for (unsigned char port = 0; port < 16; ++port)
        in[port] = s.builder.addInput(port);
    // The bound is the builder's own count, so this ends only if each insert really takes a slot.
    for (unsigned i = 0; s.builder.getUsedPipeCount() < 254; ++i)
        s.builder.insertNewPipe(in[i % 16], MidiPipeFactory::createTranspose(1));
    const unsigned char left = in[3];
    for (auto _ : state) {
        // The pair leaves the count where it was, so every iteration meets the same fill level.
        const unsigned char added = s.builder.insertNewPipe(left, MidiPipeFactory::createDelay());
        benchmark::DoNotOptimize(added);
        s.builder.removePipe(left, added);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertRemoveNearlyFull);

// One chain of 255 event sources: every element walks the rest of the chain
// for the loop check.
void BM_VerifyLongChain(benchmark::State& state)
{
    FullStore s;
    for (unsigned i = 1; i < 256; ++i)
        s.builder.insertNewPipe(0, MidiPipeFactory::createLFO());
    MidiPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(MidiPipeline::load(pipeline, &s.store, nullptr, nullptr, nullptr));
    if (pipeline.getLastError() != 0)
        state.SkipWithError("store does not verify");
}
BENCHMARK(BM_VerifyLongChain);

// One Input with a 254-pipe pipeline ending in a virtual Output.
void BM_VerifyLongPipeline(benchmark::State& state)
{
    FullStore s;
    const unsigned char in = s.builder.addInput(8);
    // Added first: the Transposes then go in directly after the Input and push the Output along,
    // keeping it last.
    s.builder.at(in).addOutput(9);
    while (s.builder.getUsedPipeCount() < 256)
        s.builder.insertNewPipe(in, MidiPipeFactory::createTranspose(1));
    MidiPipeline pipeline;
    for (auto _ : state)
        benchmark::DoNotOptimize(MidiPipeline::load(pipeline, &s.store, nullptr, nullptr, nullptr));
    if (pipeline.getLastError() != 0)
        state.SkipWithError("store does not verify");
}
BENCHMARK(BM_VerifyLongPipeline);

// A full table of 1024 entries over all 128 numbers.
void BM_GetPipeParamsFullTable(benchmark::State& state)
{
    std::vector<ParamMapping> entries(1024);
    std::vector<unsigned short> heads(128);
    std::vector<unsigned char> cache(1024);
    MidiMappings mappings(nullptr, nullptr, entries.data(), 1024, heads.data(), cache.data());
    unsigned short prev;
    // Pipe numbers repeat every 200 entries, so pipe 17 gets i = 16, 216, 416, 616, 816 and 1016,
    // with parameters 16, 36 and 56 twice each.
    for (unsigned i = 0; !mappings.isFull(); ++i)
        mappings.map(prev, static_cast<unsigned char>(1 + i % 200),
                     static_cast<unsigned char>(i % 128), 0, static_cast<unsigned char>(i % 16),
                     static_cast<ParamIndex>(i % 60), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
    for (auto _ : state)
        benchmark::DoNotOptimize(mappings.getPipeParams(17));
    state.SetItemsProcessed(state.iterations() * 1023);
}
BENCHMARK(BM_GetPipeParamsFullTable);

} // namespace
