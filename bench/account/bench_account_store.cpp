// The account database on the paths that run most: the assistant proxy reads
// its credential state before every forwarded request and saves it after
// each chain step; every account operation starts with a snapshot read.
#include "account/DorezoStore.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"

#include "tests/support/account/SignedInAccount.h"

#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

using namespace tvaccount;

struct Seeded
{
    QTemporaryDir dir;
    MemorySecrets secrets;
    Config config = testing::testConfig(dir.path() + "/state");
    Seeded()
    {
        testing::SignedInAccount account;
        QString error;
        if (!testing::seedSignedInAccount(config, secrets, account, error))
            std::abort();
    }
};

void BM_DorezoStoreRead(benchmark::State& state)
{
    Seeded seeded;
    DorezoStore dorezo(seeded.config, seeded.secrets);
    for (auto _ : state) {
        DorezoState read;
        QString error;
        if (!dorezo.read(read, error))
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_DorezoStoreRead)->Unit(benchmark::kMillisecond);

void BM_DorezoStoreSave(benchmark::State& state)
{
    Seeded seeded;
    DorezoStore dorezo(seeded.config, seeded.secrets);
    DorezoState current;
    QString error;
    dorezo.read(current, error);
    int position = 0;
    for (auto _ : state) {
        current.payload.insert("position", ++position);
        if (!dorezo.save(current, error))
            state.SkipWithError("save failed");
    }
}
BENCHMARK(BM_DorezoStoreSave)->Unit(benchmark::kMillisecond);

void BM_SnapshotRead(benchmark::State& state)
{
    Seeded seeded;
    for (auto _ : state) {
        Store store(seeded.config); // each account operation has its own
        Snapshot snapshot;
        QString error;
        if (!store.read(snapshot, seeded.secrets, error))
            state.SkipWithError("read failed");
    }
}
BENCHMARK(BM_SnapshotRead)->Unit(benchmark::kMillisecond);

} // namespace
