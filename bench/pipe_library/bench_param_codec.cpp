// Parameter codec on the editor's path: views read every parameter of the
// selected pipe per repaint, edits write one.

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipes.h"

#include <benchmark/benchmark.h>

#include <vector>

using namespace midilib;

namespace {

// Code 0 is skipped, so the record for code c sits at position c - 1, zeroed apart from the bytes
// set here.
std::vector<pipe_t> oneRecordPerType()
{
    std::vector<pipe_t> records;
    for (unsigned code = 1; code < PIPE_TYPE_COUNT; ++code) {
        pipe_t p = {};
        p.data[10] = static_cast<unsigned char>(code);
        if (code == PIPE_NOTE_LOOKUP)
            p.data[8] = 0x20; // Degree to Note
        records.push_back(p);
    }
    return records;
}

// Every type gets the same index range: reads cover 0 to 23, writes 1 to 23, hence the kIndices -
// 1 in the write count.
constexpr unsigned kIndices = 24;

void BM_GetParamAllTypes(benchmark::State& state)
{
    std::vector<pipe_t> records = oneRecordPerType();
    for (auto _ : state)
        for (pipe_t& p : records) {
            const processing_context_t ctx = {nullptr, nullptr, nullptr, nullptr, nullptr, &p, 1};
            for (unsigned i = 0; i < kIndices; ++i)
                benchmark::DoNotOptimize(getPipeParamByImpl(ctx, static_cast<ParamIndex>(i)));
        }
    state.SetItemsProcessed(state.iterations() * records.size() * kIndices);
}
BENCHMARK(BM_GetParamAllTypes);

void BM_SetParamAllTypes(benchmark::State& state)
{
    std::vector<pipe_t> records = oneRecordPerType();
    unsigned int value = 0;
    for (auto _ : state) {
        for (pipe_t& p : records) {
            processing_context_t ctx = {nullptr, nullptr, nullptr, nullptr, nullptr, &p, 1};
            for (unsigned i = 1; i < kIndices; ++i)
                setPipeParamByImpl(ctx, static_cast<ParamIndex>(i), value);
        }
        // Varies the written value within 0 to 127: 0, 37, 74, 111, then 148 wraps to 20. As 37 is
        // odd, all 128 values occur before one repeats.
        value = (value + 37) & 0x7F;
        benchmark::DoNotOptimize(records.data());
    }
    state.SetItemsProcessed(state.iterations() * records.size() * (kIndices - 1));
}
BENCHMARK(BM_SetParamAllTypes);

// Through the store, as the document does: listener check, lookup, codec.
void BM_StoreSetPipeParam(benchmark::State& state)
{
    std::vector<pipe_t> records = oneRecordPerType();
    // The blank record shifts the others up, so code c is at index c. Insert before building the
    // store, which is given a pointer into this vector.
    records.insert(records.begin(), pipe_t{});
    MidiPipes store(records.data(), static_cast<unsigned short>(records.size()), nullptr, nullptr);
    unsigned int value = 0;
    for (auto _ : state) {
        // The vector must hold at most 255 records, or the unsigned char index wraps before
        // reaching the size.
        for (unsigned char index = 1; index < records.size(); ++index)
            store.setPipeParam(index, static_cast<ParamIndex>(1 + value % 8), value, nullptr,
                               nullptr);
        // Each pass writes one parameter index to all records, cycling through 1 to 8: value 9
        // selects index 2.
        ++value;
    }
    state.SetItemsProcessed(state.iterations() * (records.size() - 1));
}
BENCHMARK(BM_StoreSetPipeParam);

} // namespace
