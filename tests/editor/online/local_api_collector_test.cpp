// The local API's request collector: normalisation, skipped long polls,
// individual reports, counting, the key limit, periods and generations.
#include "online/collector/LocalApiTelemetryCollector.h"

#include <QVariantMap>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>
#include <vector>

// Readable failures for texts and lists of texts.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// The collector's callbacks write into the members above it, so it must stay declared last: it is
// then built after them and destroyed before them. The lambdas capture this, so a harness must not
// be copied or moved.
struct Harness
{
    qint64 now = 1000;
    QStringList reports;   // "POST /api/v1/connect 200 g1"
    QStringList summaries; // "period: GET /api/v1/status 200 x1, ..."
    LocalApiTelemetryCollector collector{
        [this](const QString& method, const QString& endpoint, int status,
               unsigned long long generation) {
            // Callbacks run outside the lock: calling back must not deadlock.
            const bool current = collector.isCurrentGeneration(generation);
            // A report whose generation is no longer current gets " stale" at its end. No expected
            // text has that suffix, so the exact comparison in EdgeCases also checks that reports
            // arrive with a current generation.
            reports << QStringLiteral("%1 %2 %3 g%4%5")
                           .arg(method, endpoint)
                           .arg(status)
                           .arg(generation)
                           .arg(current ? "" : " stale");
        },
        [this](qint64 period, const QList<QVariant>& rows) {
            QStringList texts;
            for (const QVariant& row : rows) {
                const QVariantMap map = row.toMap();
                // toULongLong() below would convert other number types silently, so the stored
                // type is checked first.
                EXPECT_EQ(map.value("n").userType(), QMetaType::ULongLong);
                texts << QStringLiteral("%1 %2 %3 x%4")
                             .arg(map.value("mt").toString(), map.value("ep").toString())
                             .arg(map.value("sc").toInt())
                             .arg(map.value("n").toULongLong());
            }
            summaries << QStringLiteral("%1: %2").arg(period).arg(texts.join(", "));
        },
        [this] { return now; }};

    void record(const char* method, const char* path, int status, int times = 1)
    {
        for (int i = 0; i < times; ++i)
            collector.record(method, path, status);
    }
};

// The script runs on a fresh harness that has just been enabled, so it starts with generation 1
// and the clock at 1000. Both lists are compared whole, order included; empty lists assert
// silence.
struct CollectorCase
{
    const char* name;
    std::function<void(Harness&)> script;
    QStringList reports;
    QStringList summaries;
};

const std::vector<CollectorCase>& cases()
{
    static const std::vector<CollectorCase> all = {
        {"paths outside the API are ignored",
         [](Harness& h) {
             // The prefix is case-sensitive and needs its closing slash, so "/api/v1" itself is
             // outside. Status 500 makes the case stricter, since a failure inside the API would
             // be reported at once.
             h.record("GET", "/healthz", 200);
             h.record("GET", "/api/v2/status", 500);
             h.record("GET", "/API/v1/status", 500);
             h.record("GET", "/api/v1", 500);
             h.collector.flush();
         },
         {},
         {}},
        {"query and fragment are cut",
         [](Harness& h) {
             // Whichever of '?' and '#' comes first ends the path, so both requests share one key
             // and give x2. The period is 1250 - 1000 = 250.
             h.record("GET", "/api/v1/status?verbose=1#x", 200);
             h.record("GET", "/api/v1/status#x?y", 200);
             h.now += 250;
             h.collector.flush();
         },
         {},
         {"250: GET /api/v1/status 200 x2"}},
        {"unknown endpoints and methods are folded",
         [](Harness& h) {
             // Method and endpoint are folded separately. Lower-case "get" is an unknown method on
             // a known endpoint, while the trailing slash in the BREW request makes its endpoint
             // unknown too.
             h.record("GET", "/api/v1/widgets/42", 200);
             h.record("get", "/api/v1/status", 200);
             h.record("BREW", "/api/v1/status/", 200);
             h.collector.flush();
         },
         {},
         {"0: GET /api/v1/_other 200 x1, OTHER /api/v1/_other 200 x1, OTHER /api/v1/status 200 "
          "x1"}},
        {"successful long polls are skipped, failed ones reported then counted",
         [](Harness& h) {
             // The two 200s and the 204 leave no trace. Of the three 500s the first is reported
             // and the other two are counted. A POST to a long-poll path is no long poll, so it is
             // counted like other requests.
             h.record("GET", "/api/v1/mcp-sessions/resource-changes", 200, 2);
             h.record("GET", "/api/v1/mcp-resource-changes", 204);
             h.record("GET", "/api/v1/mcp-sessions/resource-changes", 500, 3);
             h.record("POST", "/api/v1/mcp-resource-changes", 200);
             h.collector.flush();
         },
         {"GET /api/v1/mcp-sessions/resource-changes 500 g1"},
         {"0: GET /api/v1/mcp-sessions/resource-changes 500 x2, POST /api/v1/mcp-resource-changes "
          "200 x1"}},
        {"successful actions are reported one by one and not counted",
         [](Harness& h) {
             // An action is a matter of method and endpoint together: POST connect gives three
             // reports and no row, GET connect a row and no report. The 201 shows that success is
             // not limited to 200.
             h.record("POST", "/api/v1/connect", 200, 3);
             h.record("POST", "/api/v1/probe-slots", 201);
             h.record("GET", "/api/v1/connect", 200);
             h.collector.flush();
         },
         {"POST /api/v1/connect 200 g1", "POST /api/v1/connect 200 g1",
          "POST /api/v1/connect 200 g1", "POST /api/v1/probe-slots 201 g1"},
         {"0: GET /api/v1/connect 200 x1"}},
        {"the first failure of a key is reported, its repeats counted",
         [](Harness& h) {
             // Two 404s give one report and a count of 1, while the single 409 is reported and
             // leaves no row. After the flush the 404 is a first failure again; with no repeat to
             // count, the second flush adds no summary.
             h.record("GET", "/api/v1/port-names", 404, 2);
             h.record("POST", "/api/v1/connect", 409, 1);
             h.collector.flush();
             h.record("GET", "/api/v1/port-names", 404); // a new period reports again
             h.collector.flush();
         },
         {"GET /api/v1/port-names 404 g1", "POST /api/v1/connect 409 g1",
          "GET /api/v1/port-names 404 g1"},
         {"0: GET /api/v1/port-names 404 x1"}},
        {"a full key map only raises the overflow",
         [](Harness& h) {
             // 128 successful keys (none of them an action).
             int keys = 0;
             // Eight paths per status fill the 128 keys with statuses 200 to 215, which are all
             // successes and so cause no reports. The inner check stops at the exact limit should
             // it ever not be a multiple of eight.
             for (int status = 200; keys < LocalApiTelemetryCollector::KEY_LIMIT; ++status) {
                 for (const char* path :
                      {"/api/v1/status", "/api/v1/port-names", "/api/v1/connect",
                       "/api/v1/pipe-mappings", "/api/v1/_x", "/api/v1/probe-events",
                       "/api/v1/current-preset", "/api/v1/document-snapshot"}) {
                     if (keys++ < LocalApiTelemetryCollector::KEY_LIMIT)
                         h.collector.record("PUT", path, status);
                 }
             }
             // With the map full, even an action and a first failure go unreported; together they
             // make the overflow row's x2. The PUT repeats a key from the loop and raises its
             // count from 1 to 2.
             h.record("POST", "/api/v1/connect", 200);
             h.record("GET", "/api/v1/port-names", 500);
             h.record("PUT", "/api/v1/status", 200); // known key: still counted
             h.collector.flush();
             // A failed ASSERT leaves only this lambda, not the whole test. takeLast() removes the
             // long summary after checking it piecemeal, so the case can expect an empty list.
             ASSERT_EQ(h.summaries.size(), 1);
             const QString summary = h.summaries.takeLast();
             // The separators on both sides pin the whole row, so a longer count such as x20 would
             // not match. Below, 128 keys and one overflow row make 129 rows, which are joined by
             // 128 separators.
             EXPECT_TRUE(summary.contains(", PUT /api/v1/status 200 x2, "))
                 << summary.toStdString();
             EXPECT_EQ(summary.count(", ") + 1, LocalApiTelemetryCollector::KEY_LIMIT + 1);
             EXPECT_TRUE(summary.startsWith("0: OTHER /api/v1/_overflow 0 x2, "))
                 << summary.toStdString();
         },
         {},
         {}},
        {"an empty flush reports nothing but starts a new period",
         [](Harness& h) {
             // The silent flush moves the period's start to 5000, so the next one reports 9000 -
             // 5000 = 4000. Measuring from the enabling would give 8000, and from the first record
             // 2000.
             h.now = 5000;
             h.collector.flush();
             h.now = 7000;
             h.record("HEAD", "/api/v1/status", 200);
             h.now = 9000;
             h.collector.flush();
         },
         {},
         {"4000: HEAD /api/v1/status 200 x1"}},
        {"the period is never negative",
         [](Harness& h) {
             // The clock runs back from 1000 to 10, and the difference of -990 is reported as 0.
             h.record("GET", "/api/v1/status", 200);
             h.now = 10;
             h.collector.flush();
         },
         {},
         {"0: GET /api/v1/status 200 x1"}},
        {"rows come sorted by method, endpoint and status",
         [](Harness& h) {
             // The records are deliberately out of order, with 201 ahead of 200 for the same
             // endpoint, so insertion order cannot pass.
             h.record("GET", "/api/v1/status", 201);
             h.record("PUT", "/api/v1/port-names", 200);
             h.record("GET", "/api/v1/status", 200);
             h.record("DELETE", "/api/v1/mcp-sessions/delete", 200);
             h.record("GET", "/api/v1/port-names", 200);
             h.collector.flush();
         },
         {},
         {"0: DELETE /api/v1/mcp-sessions/delete 200 x1, GET /api/v1/port-names 200 x1, GET "
          "/api/v1/status 200 x1, GET /api/v1/status 201 x1, PUT /api/v1/port-names 200 x1"}},
        {"stop reports the period and disables until enabled again",
         [](Harness& h) {
             // stop() delivers the pending counts itself, without a flush. The records after it
             // are ignored, and the second stop() has nothing to send. Enabling again gives
             // generation 2, so stopping uses up no number of its own.
             h.record("GET", "/api/v1/status", 200);
             h.collector.stop();
             EXPECT_FALSE(h.collector.isCurrentGeneration(1));
             h.record("GET", "/api/v1/status", 200);
             h.record("POST", "/api/v1/connect", 200);
             h.collector.flush();
             h.collector.stop();
             h.collector.setEnabled(true);
             h.record("POST", "/api/v1/connect", 200);
             h.record("GET", "/api/v1/status", 200);
             h.collector.flush();
         },
         {"POST /api/v1/connect 200 g2"},
         {"0: GET /api/v1/status 200 x1", "0: GET /api/v1/status 200 x1"}},
        {"each change of the switch starts a generation and drops the counts",
         [](Harness& h) {
             // Enabling twice keeps generation 1 and its counts. Disabling then drops the pending
             // GET without a summary, unlike stop(), and takes number 2, which is not current
             // either because the collector is off. Enabling again therefore starts generation 3.
             h.collector.setEnabled(true); // no change
             EXPECT_TRUE(h.collector.isCurrentGeneration(1));
             h.record("GET", "/api/v1/status", 200);
             h.collector.setEnabled(false);
             EXPECT_FALSE(h.collector.isCurrentGeneration(1));
             EXPECT_FALSE(h.collector.isCurrentGeneration(2));
             h.record("POST", "/api/v1/connect", 200);
             h.collector.flush();
             h.collector.setEnabled(true);
             EXPECT_TRUE(h.collector.isCurrentGeneration(3));
             EXPECT_FALSE(h.collector.isCurrentGeneration(1));
             h.record("POST", "/api/v1/set-port-names", 200);
             h.collector.flush();
         },
         {"POST /api/v1/set-port-names 200 g3"},
         {}},
    };
    return all;
}

TEST(LocalApiTelemetryCollectorTest, EdgeCases)
{
    for (const CollectorCase& c : cases()) {
        SCOPED_TRACE(c.name);
        Harness h;
        // The collector starts disabled, so this call is what begins generation 1, the "g1" in the
        // expected reports.
        h.collector.setEnabled(true);
        c.script(h);
        EXPECT_EQ(h.reports, c.reports);
        EXPECT_EQ(h.summaries, c.summaries);
    }
}

TEST(LocalApiTelemetryCollectorTest, StartsDisabledAndIgnoresRecords)
{
    Harness h;
    // Once enabled, the first request would be reported as an action and the second as a first
    // failure, so the empty lists show that the switch blocks both ways out.
    h.record("POST", "/api/v1/connect", 200);
    h.record("GET", "/api/v1/status", 500);
    h.collector.flush();
    h.collector.stop();
    EXPECT_TRUE(h.reports.isEmpty());
    EXPECT_TRUE(h.summaries.isEmpty());
    EXPECT_FALSE(h.collector.isCurrentGeneration(0));
}

// The harness lists have no lock, so the threads must send a request that is counted and never
// reported: a successful GET that is no action. Joining before the flush makes the total exact, 4
// x 2000 = 8000.
TEST(LocalApiTelemetryCollectorTest, CountsFromManyThreadsAddUp)
{
    Harness h;
    h.collector.setEnabled(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i)
                h.collector.record("GET", "/api/v1/probe-events?since=1", 200);
        });
    for (auto& thread : threads)
        thread.join();
    h.collector.flush();
    EXPECT_EQ(h.summaries, QStringList{"0: GET /api/v1/probe-events 200 x8000"});
}

TEST(LocalApiTelemetryCollectorTest, DefaultClockIsMonotonicMilliseconds)
{
    qint64 period = -1;
    // Leaving out the third argument selects the built-in clock. The null report callback is not
    // needed, because a successful GET is only counted.
    LocalApiTelemetryCollector collector(nullptr,
                                         [&](qint64 ms, const QList<QVariant>&) { period = ms; });
    collector.setEnabled(true);
    collector.record("GET", "/api/v1/status", 200);
    collector.flush();
    // The starting value of -1 fails this check if the summary callback never runs. The upper
    // bound is loose so that a slow machine still passes.
    EXPECT_GE(period, 0);
    EXPECT_LT(period, 60000);
}

} // namespace
