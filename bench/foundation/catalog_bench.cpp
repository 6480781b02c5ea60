// Catalog open, picker snapshot build and filtering on catalogs of realistic
// size: 2,000 products and 100,000 bindings, and for the whole flow also
// 10,000 and 1,000,000 bindings of 2,000 products.
// BM_FirstOpenAndSnapshot is the whole flow a user waits for -- the editor's
// first open, then the browser's preparation -- beside its yardsticks in the
// same run: one plain (unordered) scan of the browser's rows with the aliases
// read once, and the same scan followed by the open's whole-file checks
// (foreign_key_check, quick_check) on one connection, which is the least work
// the open must do. The verdict is CPU work over all threads against the
// second (callgrind instructions; getrusage CPU time beside it); wall times
// and the same scan sorted by SQLite are figures beside it.

#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterCatalogStorage.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "tests/support/catalog/catalog_fixture.h"

#include "bench/support/instruction_count.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir* g_dir = nullptr;
QString g_folder;

// The folder of the catalogs; a count run (see instruction_count.h) is handed
// the one its parent used. Set by hand, it names a folder whose catalogs are
// kept between runs (built there when missing), so that two builds can be
// compared on the same files.
const char CATALOG_VARIABLE[] = "TOLVANE_BENCH_CATALOGS";

constexpr int LARGE = 100000;

// A catalog of this many bindings over `products` products (by default 50
// bindings a product, up to 2,000 products).
QString catalogOf(int bindings, int products = 0)
{
    if (g_folder.isEmpty()) {
        if (qEnvironmentVariableIsSet(CATALOG_VARIABLE)) {
            g_folder = qEnvironmentVariable(CATALOG_VARIABLE);
        } else {
            g_dir = new QTemporaryDir;
            g_folder = g_dir->path();
            qputenv(CATALOG_VARIABLE, g_folder.toLocal8Bit());
        }
    }
    if (products <= 0)
        products = std::max(1, std::min(2000, bindings / 50));
    const QString path = g_folder + QStringLiteral("/catalog-%1-%2.db").arg(bindings).arg(products);
    if (!QFileInfo::exists(path)) {
        QString error;
        if (!catalogfixture::buildLarge(path, products, bindings, &error)) {
            std::fprintf(stderr, "cannot build the catalog: %s\n", qPrintable(error));
            std::exit(1);
        }
    }
    return path;
}

QString largeCatalog() { return catalogOf(LARGE); }

void BM_CatalogOpen(benchmark::State& state)
{
    const QString path = largeCatalog();
    for (auto _ : state) {
        ParameterCatalog catalog(path);
        if (!catalog.loadError().isEmpty())
            state.SkipWithError("catalog does not load");
        benchmark::DoNotOptimize(&catalog);
    }
}
BENCHMARK(BM_CatalogOpen)->Unit(benchmark::kMillisecond);

// The start-up choice: checks and loads of each candidate, then the open.
void BM_StartupChoiceAndOpen(benchmark::State& state)
{
    const QString path = largeCatalog();
    QTemporaryDir user;
    for (auto _ : state) {
        const QString chosen = ParameterCatalogStorage::preferredDatabasePath(path, user.path());
        ParameterCatalog catalog(chosen);
        benchmark::DoNotOptimize(&catalog);
    }
}
BENCHMARK(BM_StartupChoiceAndOpen)->Unit(benchmark::kMillisecond);

// The three binding queries alone, the first part of the snapshot build.
void BM_PickerBindingQueries(benchmark::State& state)
{
    ParameterCatalog catalog(largeCatalog());
    for (auto _ : state) {
        QString error;
        int records = 0;
        for (const char* protocol : {"CC", "NRPN", "RPN"})
            records += catalog.pickerBindings(QLatin1String(protocol), &error).size();
        benchmark::DoNotOptimize(records);
    }
}
BENCHMARK(BM_PickerBindingQueries)->Unit(benchmark::kMillisecond);

void BM_PickerSnapshotBuild(benchmark::State& state)
{
    ParameterCatalog catalog(largeCatalog());
    size_t rows = 0;
    for (auto _ : state) {
        PickerData data = ParameterPickerModel::buildPickerData(catalog);
        rows = data.full->items.size();
        benchmark::DoNotOptimize(data.full.data());
        // The browser keeps its data: freeing it is no part of the build.
        state.PauseTiming();
        data = PickerData();
        state.ResumeTiming();
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_PickerSnapshotBuild)->Unit(benchmark::kMillisecond);

// What the browser's preparation does on its worker: open a catalog of its
// own through the factory and build both snapshots from it.
void BM_OpenAndSnapshot(benchmark::State& state)
{
    ParameterCatalog catalog(largeCatalog());
    const IParameterCatalog::Factory factory = catalog.pickerCatalogFactory();
    for (auto _ : state) {
        std::shared_ptr<const IParameterCatalog> own = factory();
        PickerData data = ParameterPickerModel::buildPickerData(*own);
        benchmark::DoNotOptimize(data.full.data());
        state.PauseTiming();
        data = PickerData();
        own.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OpenAndSnapshot)->Unit(benchmark::kMillisecond);

namespace {
// Every column of every row read as SQLite gives it; the number of rows.
qint64 readAll(sqlite3* db, const char* sql, quint64& sum)
{
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
    const int columns = sqlite3_column_count(st);
    qint64 rows = 0;
    while (sqlite3_step(st) == SQLITE_ROW) {
        for (int c = 0; c < columns; ++c) {
            if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                sum += size_t(sqlite3_column_bytes(st, c)) + quint8(*sqlite3_column_text(st, c));
            else
                sum += quint64(sqlite3_column_int64(st, c));
        }
        ++rows;
    }
    sqlite3_finalize(st);
    return rows;
}

// The browser's rows, their columns as the editor's scan reads them.
#define SCAN_OF_THE_ROWS                                                                           \
    "SELECT p.id,p.parameter_id,p.product_id,p.manufacturer_name,p.product_name,p.section,"        \
    "p.parameter_name,p.type,p.msb,p.lsb,p.resolution,p.min_value,p.max_value,p.default_value,"    \
    "p.channel,p.update_on,p.always_emit_select,p.always_emit_both_values,p.always_emit_end,"      \
    "s.text FROM parameter_picker p LEFT JOIN search_index s ON s.binding_id=p.id WHERE p.type "   \
    "IN ('CC','NRPN') AND p.product_id BETWEEN 1 AND 2047"
const char PLAIN_SCAN_SQL[] = SCAN_OF_THE_ROWS;
// The same rows in the browser's order, sorted by SQLite over whole rows.
const char SORTED_SCAN_SQL[] =
    SCAN_OF_THE_ROWS " ORDER BY p.manufacturer_name,p.product_name,p.section,p.parameter_name,p.id";
#undef SCAN_OF_THE_ROWS

// One scan of the browser's rows with the aliases read once beside it, not
// per row: the plain (unordered) one is the least any open of the catalog
// must read; the sorted one adds SQLite's sorter. With checks, the open's
// whole-file checks follow on the same connection, every row of their answers
// read.
double scanSeconds(const QString& path, const char* sql, qint64& rows, bool checks = false)
{
    const auto start = std::chrono::steady_clock::now();
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    quint64 sum = 0;
    readAll(db, "SELECT product_id,alias FROM product_aliases", sum);
    rows = readAll(db, sql, sum);
    if (checks) {
        readAll(db, "PRAGMA foreign_key_check", sum);
        readAll(db, "PRAGMA quick_check", sum);
    }
    sqlite3_close(db);
    benchmark::DoNotOptimize(sum);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// CPU seconds of the process so far, over all its threads.
double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}
} // namespace

// The flow on this thread, for the instruction count: the browser's
// preparation runs its build on a worker, which callgrind counts apart. The
// editor keeps its catalog and the browser its data: freeing them is no part
// of the flow.
struct KeptFlow
{
    std::unique_ptr<ParameterCatalog> catalog;
    PickerData data;
};

__attribute__((noinline)) void firstOpenAndSnapshot(const QString& path, KeptFlow& kept)
{
    kept.catalog = std::make_unique<ParameterCatalog>(path, true);
    const std::shared_ptr<const IParameterCatalog> rows = kept.catalog->takePickerRowsCatalog();
    kept.data = ParameterPickerModel::buildPickerData(rows ? *rows : *kept.catalog);
    benchmark::DoNotOptimize(kept.data.full.data());
}

__attribute__((noinline)) void plainScan(const QString& path)
{
    qint64 rows = 0;
    scanSeconds(path, PLAIN_SCAN_SQL, rows);
}

__attribute__((noinline)) void checkedScan(const QString& path)
{
    qint64 rows = 0;
    scanSeconds(path, PLAIN_SCAN_SQL, rows, true);
}

__attribute__((noinline)) void sortedScan(const QString& path)
{
    qint64 rows = 0;
    scanSeconds(path, SORTED_SCAN_SQL, rows);
}

// The sizes of the flow, all of 2,000 products; instructions are counted up
// to COUNTED_SIZE, and at every size when COUNT_ALL_VARIABLE is set (a count
// of the largest takes minutes under callgrind).
constexpr int FLOW_SIZES[] = {10000, LARGE, 1000000};
constexpr int FLOW_PRODUCTS = 2000;
constexpr int COUNTED_SIZE = LARGE;
const char COUNT_ALL_VARIABLE[] = "TOLVANE_BENCH_COUNT_LARGEST";

QString flowCatalog(int bindings) { return catalogOf(bindings, FLOW_PRODUCTS); }

std::string scenarioName(const char* what, int bindings)
{
    return std::string("catalog_") + what + "_" + std::to_string(bindings);
}

const bool g_countsRegistered = []() {
    for (const int size : FLOW_SIZES) {
        benchcount::registerScenario(scenarioName("first_open", size),
                                     [size](unsigned) {
                                         KeptFlow kept;
                                         firstOpenAndSnapshot(flowCatalog(size), kept);
                                     });
        benchcount::registerScenario(scenarioName("plain_scan", size),
                                     [size](unsigned) { plainScan(flowCatalog(size)); });
        benchcount::registerScenario(scenarioName("checked_scan", size),
                                     [size](unsigned) { checkedScan(flowCatalog(size)); });
        benchcount::registerScenario(scenarioName("sorted_scan", size),
                                     [size](unsigned) { sortedScan(flowCatalog(size)); });
    }
    return true;
}();

// The whole flow: the editor's first open (checks, products, names and value
// lists), then the browser's preparation on its worker up to both snapshots.
// Each iteration also runs the yardsticks: the plain scan of the same rows,
// the plain scan with the whole-file checks, and the sorted scan. "cpu_ratio"
// is the flow's CPU time over all threads / the checked scan's, "ratio" and
// "ratio_checked" the same in wall time against the plain and the checked
// scan, "ratio_sorted" against the sorted scan; "ratio_instr" is the
// instruction count over all threads against the checked scan's.
void BM_FirstOpenAndSnapshot(benchmark::State& state)
{
    const int size = int(state.range(0));
    const QString path = flowCatalog(size);
    double flow = 0, scan = 0, checked = 0, sorted = 0, open = 0;
    double flowCpu = 0, scanCpu = 0, checkedCpu = 0;
    qint64 rows = 0, checkedRows = 0, sortedRows = 0;
    for (auto _ : state) {
        double cpu = cpuSeconds();
        scan += scanSeconds(path, PLAIN_SCAN_SQL, rows);
        scanCpu += cpuSeconds() - cpu;
        cpu = cpuSeconds();
        checked += scanSeconds(path, PLAIN_SCAN_SQL, checkedRows, true);
        checkedCpu += cpuSeconds() - cpu;
        sorted += scanSeconds(path, SORTED_SCAN_SQL, sortedRows);
        cpu = cpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        {
            ParameterCatalog catalog(path, true); // the editor's own, as defaultCatalog() opens it
            open += since(start);
            ParameterPickerModel::prepare(catalog);
            catalog.pickerCache->future.waitForFinished();
            const double took = since(start);
            flowCpu += cpuSeconds() - cpu;
            flow += took;
            state.SetIterationTime(took);
            const PickerData data = catalog.pickerCache->future.result();
            if (!data.full || data.full->items.empty())
                state.SkipWithError("no rows");
            // The browser keeps its data: freeing it is no part of the flow.
        }
    }
    if (rows != sortedRows || rows != checkedRows)
        state.SkipWithError("the scans read different rows");
    const double n = double(state.iterations());
    state.counters["open_ms"] = 1000 * open / n;
    state.counters["scan_ms"] = 1000 * scan / n;
    state.counters["checked_scan_ms"] = 1000 * checked / n;
    state.counters["sorted_scan_ms"] = 1000 * sorted / n;
    state.counters["flow_cpu_ms"] = 1000 * flowCpu / n;
    state.counters["scan_cpu_ms"] = 1000 * scanCpu / n;
    state.counters["checked_scan_cpu_ms"] = 1000 * checkedCpu / n;
    state.counters["cpu_ratio"] = checkedCpu > 0 ? flowCpu / checkedCpu : 0;
    state.counters["ratio"] = scan > 0 ? flow / scan : 0;
    state.counters["ratio_checked"] = checked > 0 ? flow / checked : 0;
    state.counters["ratio_sorted"] = sorted > 0 ? flow / sorted : 0;
    state.counters["rows"] = double(rows);
    // The same in instructions (callgrind, when valgrind is installed).
    // The whole-file checks and the parts of the scan may run on threads of
    // their own during the open, and the snapshot makes parts of its rows on
    // threads of their own: each std::thread's body is counted (a pattern
    // inside one would switch the count off again).
    if (size > COUNTED_SIZE && !qEnvironmentVariableIsSet(COUNT_ALL_VARIABLE))
        return;
    const double flowIr = benchcount::instructionsPerEvent(
        scenarioName("first_open", size),
        "*firstOpenAndSnapshot(*|std::thread::_State_impl<*_M_run()", 1);
    const double scanIr =
        benchcount::instructionsPerEvent(scenarioName("plain_scan", size), "*plainScan(*", 1);
    const double checkedIr =
        benchcount::instructionsPerEvent(scenarioName("checked_scan", size), "*checkedScan(*", 1);
    const double sortedIr =
        benchcount::instructionsPerEvent(scenarioName("sorted_scan", size), "*sortedScan(*", 1);
    if (flowIr > 0)
        state.counters["flow_Minstr"] = flowIr / 1e6;
    if (flowIr > 0 && checkedIr > 0) {
        state.counters["checked_scan_Minstr"] = checkedIr / 1e6;
        state.counters["ratio_instr"] = flowIr / checkedIr;
    }
    if (flowIr > 0 && scanIr > 0) {
        state.counters["scan_Minstr"] = scanIr / 1e6;
        state.counters["ratio_plain_instr"] = flowIr / scanIr;
    }
    if (flowIr > 0 && sortedIr > 0) {
        state.counters["sorted_scan_Minstr"] = sortedIr / 1e6;
        state.counters["ratio_sorted_instr"] = flowIr / sortedIr;
    }
}
BENCHMARK(BM_FirstOpenAndSnapshot)
    ->Arg(FLOW_SIZES[0])
    ->Arg(FLOW_SIZES[1])
    ->Arg(FLOW_SIZES[2])
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3);

// The yardstick: one bare scan of the browser's rows through the sqlite3 C
// API, every column read as SQLite gives it, nothing kept.
void BM_BareScanOfThePickerRows(benchmark::State& state)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(largeCatalog().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr)
        != SQLITE_OK) {
        state.SkipWithError("cannot open");
        sqlite3_close(db);
        return;
    }
    const char* sql = ParameterCatalog::pickerScanSql();
    qint64 rows = 0;
    for (auto _ : state) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        const int columns = sqlite3_column_count(st);
        quint64 sum = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(st, c) == SQLITE_TEXT)
                    sum +=
                        size_t(sqlite3_column_bytes(st, c)) + quint8(*sqlite3_column_text(st, c));
                else
                    sum += quint64(sqlite3_column_int64(st, c));
            }
            ++rows;
        }
        sqlite3_finalize(st);
        benchmark::DoNotOptimize(sum);
    }
    state.counters["rows"] = benchmark::Counter(double(rows), benchmark::Counter::kAvgIterations);
    sqlite3_close(db);
}
BENCHMARK(BM_BareScanOfThePickerRows)->Unit(benchmark::kMillisecond);

// One filter run per keystroke while the user types a word, then a second one.
void BM_FilterPerKeystroke(benchmark::State& state)
{
    ParameterCatalog catalog(largeCatalog());
    ParameterPickerModel::prepare(catalog);
    catalog.pickerCache->future.waitForFinished();
    ParameterPickerModel model(catalog, false);
    const QString typed = QStringLiteral("cutoff sweep");
    const int device = int(state.range(0));
    int keystrokes = 0;
    for (auto _ : state) {
        for (int n = 1; n <= typed.size(); ++n) {
            model.filter(typed.left(n), device);
            ++keystrokes;
        }
        benchmark::DoNotOptimize(model.rowCount());
    }
    // Seconds per keystroke.
    state.counters["per_keystroke"] = benchmark::Counter(
        double(keystrokes), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FilterPerKeystroke)->Arg(-1)->Arg(700)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The smallest file the open reads side by side, for trying other sizes.
    if (qEnvironmentVariableIsSet("TOLVANE_BENCH_SIDE_BY_SIDE_BYTES"))
        ParameterCatalog::setSideBySideFileSize(
            qEnvironmentVariable("TOLVANE_BENCH_SIDE_BY_SIDE_BYTES").toLongLong());
    if (benchcount::runRequestedCount(argc, argv))
        return 0;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_dir;
    return 0;
}
