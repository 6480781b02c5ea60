// Event group store figures: events per second through addEvents, a page near
// the end of a store of a million groups, and the heap bytes a group takes.
#include "monitor/EventGroupStore.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

// One incoming event and `outgoing` events that follow from it, repeated.
std::vector<ProbeDecoder::event_t> batchOf(size_t events, size_t outgoing)
{
    std::vector<ProbeDecoder::event_t> batch(events);
    for (size_t i = 0; i < events; ++i) {
        batch[i].ticks = uint32_t(i);
        batch[i].direction =
            i % (outgoing + 1) == 0 ? ProbeDecoder::Incoming : ProbeDecoder::Outgoing;
        batch[i].data0 = 0x643C9009;
    }
    return batch;
}

EventGroupStoreConfig configFor(int64_t ringCapacity)
{
    EventGroupStoreConfig config;
    if (ringCapacity > 0) {
        config.storage = EventGroupStoreConfig::Ring;
        config.ringCapacity = uint64_t(ringCapacity);
    }
    return config;
}

// A million events in batches of 1000, one incoming and one outgoing per group;
// arg: ring capacity, 0 for the growing storage.
void BM_AddEventsMillion(benchmark::State& state)
{
    const auto batch = batchOf(1000, 1);
    for (auto _ : state) {
        EventGroupStore store(configFor(state.range(0)));
        for (int i = 0; i < 1000; ++i) {
            store.addEvents(batch, nullptr);
            store.commitOpenGroup();
        }
        benchmark::DoNotOptimize(store.size());
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_AddEventsMillion)->Arg(0)->Arg(65536)->Unit(benchmark::kMillisecond);

std::unique_ptr<EventGroupStore> millionGroups()
{
    auto store = std::make_unique<EventGroupStore>(EventGroupStoreConfig());
    const auto batch = batchOf(2000, 1);
    for (int i = 0; i < 1000; ++i)
        store->addEvents(batch, nullptr);
    store->commitOpenGroup();
    return store;
}

// The local API's poll: the last ten groups of a million, at most 100.
void BM_CommittedGroupsSinceNearEnd(benchmark::State& state)
{
    static const auto store = millionGroups();
    const uint64_t latest = store->lastGroup()->seq;
    for (auto _ : state)
        benchmark::DoNotOptimize(store->committedGroupsSince(latest - 10, 100));
    state.counters["groups"] = double(store->size());
}
BENCHMARK(BM_CommittedGroupsSinceNearEnd)->Unit(benchmark::kMicrosecond);

// For comparison: the scan from the oldest group that the start computation replaces.
void BM_ScanFromOldest(benchmark::State& state)
{
    static const auto store = millionGroups();
    const uint64_t since = store->lastGroup()->seq - 10;
    for (auto _ : state) {
        uint64_t first = 0;
        while (first < store->committedSize() && store->groupAt(first)->seq <= since)
            ++first;
        benchmark::DoNotOptimize(first);
    }
}
BENCHMARK(BM_ScanFromOldest)->Unit(benchmark::kMicrosecond);

// Heap bytes per stored group for groups of `outgoing` following events
// (arg 1); arg 0 the ring capacity (0: growing). 100,000 groups.
void BM_BytesPerGroup(benchmark::State& state)
{
    const size_t outgoing = size_t(state.range(1));
    const auto batch = batchOf(1000 * (outgoing + 1), outgoing);
    double perGroup = 0;
    for (auto _ : state) {
        const size_t before = mallinfo2().uordblks;
        {
            EventGroupStore store(configFor(state.range(0)));
            for (int i = 0; i < 100; ++i) {
                store.addEvents(batch, nullptr);
                store.commitOpenGroup();
            }
            perGroup = double(mallinfo2().uordblks - before) / double(store.size());
        }
    }
    state.counters["bytes_per_group"] = perGroup;
    state.counters["sizeof_EventGroup"] = double(sizeof(EventGroup));
}
BENCHMARK(BM_BytesPerGroup)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({0, 3})
    ->Args({0, 8})
    ->Args({100000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
