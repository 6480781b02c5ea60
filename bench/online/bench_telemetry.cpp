// Telemetry: tracking 10,000 events (GUI-thread CPU time per event, the
// serialisation, encryption and insert running on the writer runner) beside
// doing that bare work on the calling thread; one upload of 50 events
// beside a bare POST of the same body to the same loopback service.
#include "fake_intake.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "online/TelemetryEncryption.h"
#include "online/TelemetryTasks.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <httplib.h>
#include <sqlite3.h>

#include <ctime>
#include <memory>

namespace {

constexpr int EVENTS = 10000;

// The clock counts CPU time of the calling thread only, so sleeping and work on other threads add
// nothing. Both readings of a difference must come from the same thread.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The status cycles through 200, 201 and 202 with the index, so event 4 carries 201.
EditorEvent sampleEvent(int i)
{
    return EditorEventFactory::makeLocalApiRequest(QStringLiteral("GET"),
                                                   QStringLiteral("/api/v1/status"), 200 + i % 3);
}

// A loopback service that accepts every upload without reading it.
tvtest::FakeHttpService& sink()
{
    // Built on the first call and never deleted, so the service keeps one address for every
    // benchmark in the process.
    static tvtest::FakeHttpService* s = [] {
        auto* made = new tvtest::FakeHttpService;
        made->start();
        made->route("POST", "/tolvane/telemetry/v1/", tvtest::FakeResponse::text(200, ""));
        return made;
    }();
    return *s;
}

TelemetryIntake sinkIntake()
{
    TelemetryIntake intake;
    intake.baseUrl = sink().baseUrl();
    intake.publicKeyDer = telemetrytest::TestKey::instance().publicDer();
    return intake;
}

// The measured parts apart, so instruction counts can be taken of them alone
// (valgrind --tool=callgrind --collect-atstart=no --toggle-collect=trackAll*).
__attribute__((noinline)) void trackAll(EditorTelemetry& store)
{
    for (int i = 0; i < EVENTS; ++i)
        store.track(sampleEvent(i));
    store.flushWrites(); // sleeps between events: only GUI-thread work counts
}

// The statement must already be prepared with two parameters, key id first and blob second. No
// transaction is opened around the loop, so each step commits its own row.
__attribute__((noinline)) void bareWorkAll(const Encryption& encryption, sqlite3_stmt* insert)
{
    for (int i = 0; i < EVENTS; ++i) {
        EditorEvent event = sampleEvent(i);
        event.setUuids(QUuid::createUuid(), QUuid::createUuid());
        QByteArray blob = event.serialize();
        // Encrypts in place: the bind below stores what this call leaves in blob.
        encryption.encrypt(blob);
        sqlite3_bind_int64(insert, 1, 1);
        // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so blob must stay alive
        // and unchanged until the step has run.
        sqlite3_bind_blob(insert, 2, blob.constData(), blob.size(), SQLITE_STATIC);
        sqlite3_step(insert);
        // A stepped statement refuses new bindings until it is reset, so without this the next
        // event could not be bound.
        sqlite3_reset(insert);
    }
}

void BM_TrackEvents(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        // A fresh directory per pass means each store starts with a new database and no rows from
        // the pass before.
        QTemporaryDir dir;
        auto store = std::make_unique<EditorTelemetry>(sinkIntake(), nullptr);
        store->init(true, dir.filePath("EditorTelemetry.db").toUtf8().constData(),
                    QUuid::createUuid(), QUuid::createUuid());
        // Waits while the clock is paused, so a send begun during init cannot overlap the measured
        // part.
        store->flushSends();
        state.ResumeTiming();

        const double cpu = threadCpuSeconds();
        trackAll(*store);
        const double perEvent = (threadCpuSeconds() - cpu) / EVENTS;
        // Seconds become microseconds: 0.05 s over 10,000 events reports 5. Each pass overwrites
        // the counter, so the value shown is that of the last pass.
        state.counters["gui_us_per_event"] = benchmark::Counter(perEvent * 1e6);

        state.PauseTiming();
        // Destroys the store while timing is paused and before dir removes the database's
        // directory.
        store.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_TrackEvents)->Unit(benchmark::kMillisecond)->Iterations(3);

// The yardstick: what each event costs when done on the calling thread.
void BM_TrackEventsBareWork(benchmark::State& state)
{
    const QByteArray der = telemetrytest::TestKey::instance().publicDer();
    Encryption encryption(reinterpret_cast<const unsigned char*>(der.constData()),
                          static_cast<unsigned long>(der.size()));
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir dir;
        sqlite3* db = nullptr;
        sqlite3_open(dir.filePath("bare.db").toUtf8().constData(), &db);
        // The database file is new in each pass, so CREATE TABLE cannot meet an existing table.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; CREATE TABLE telemetry (id INTEGER PRIMARY KEY, "
                     "key_id INTEGER, event BLOB)",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO telemetry (key_id, event) VALUES (?, ?)", -1, &insert,
                           nullptr);
        state.ResumeTiming();

        const double cpu = threadCpuSeconds();
        bareWorkAll(encryption, insert);
        state.counters["gui_us_per_event"] =
            benchmark::Counter((threadCpuSeconds() - cpu) / EVENTS * 1e6);

        state.PauseTiming();
        // The statement goes first: sqlite3_close refuses to close a connection that still has
        // unfinalized statements.
        sqlite3_finalize(insert);
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * EVENTS);
}
BENCHMARK(BM_TrackEventsBareWork)->Unit(benchmark::kMillisecond)->Iterations(3);

// One store serves all passes, so its setup is never timed. Each pass queues a full batch with the
// clock paused, then times the upload from trigger to completion.
void BM_UploadFifty(benchmark::State& state)
{
    QTemporaryDir dir;
    EditorTelemetry store(sinkIntake(), nullptr);
    store.init(true, dir.filePath("EditorTelemetry.db").toUtf8().constData(), QUuid::createUuid(),
               QUuid::createUuid());
    store.flushSends();
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < TELEMETRY_BATCH_EVENTS; ++i)
            store.track(sampleEvent(i));
        // The batch must be written before the trigger, or the upload could find fewer events than
        // intended.
        store.flushWrites();
        // Created anew in each pass, so a completion recorded earlier cannot be taken for this
        // one.
        QSignalSpy sent(&store, &EditorTelemetry::sendCompleted);
        state.ResumeTiming();
        store.triggerSending();
        store.flushSends();
        // The empty check comes first because front() needs a recorded signal; a first argument
        // other than 0 counts as failure.
        if (sent.isEmpty() || sent.front().front().toInt() != 0)
            state.SkipWithError("upload failed");
    }
}
BENCHMARK(BM_UploadFifty)->Unit(benchmark::kMicrosecond);

// The yardstick: one POST of a body of the same size to the same service.
void BM_UploadFiftyBarePost(benchmark::State& state)
{
    // The length is computed here, not taken from a real upload, so it must be adjusted by hand if
    // the batch or the event size changes.
    const std::string body(50 * Encryption::blobLength(190) + 260, 'b');
    for (auto _ : state) {
        // A new client without keep-alive makes every pass pay for its own connection.
        httplib::Client client(sink().baseUrl());
        client.set_keep_alive(false);
        const auto response = client.Post("/tolvane/telemetry/v1/", body.data(), body.size(),
                                          "application/octet-stream");
        if (!response || response->status != 200)
            state.SkipWithError("post failed");
    }
}
BENCHMARK(BM_UploadFiftyBarePost)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    // Created before any benchmark runs, since the stores and signal spies are used while it
    // exists.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
