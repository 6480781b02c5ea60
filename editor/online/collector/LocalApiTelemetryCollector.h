#pragma once

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <map>
#include <mutex>
#include <tuple>

// Folds the local API's answered requests into counts per (method,
// endpoint, status) and hands them over as summary rows; successful POSTs
// to the action endpoints and the first failure of each key in a period
// are reported individually at once. Paths are reduced to a fixed list of
// endpoints, so no other text of a request reaches telemetry.
//
// record() may be called from any thread; the rest from the owner's. The
// callbacks run outside the lock (on the recording thread for requests) and
// may call back into the collector.
class LocalApiTelemetryCollector
{
public:
    using RequestCallback = std::function<void(const QString& method, const QString& endpoint,
                                               int status, unsigned long long generation)>;
    using SummaryCallback = std::function<void(qint64 periodMs, const QList<QVariant>& rows)>;
    // Milliseconds of a monotonic clock.
    using Clock = std::function<qint64()>;

    static constexpr int KEY_LIMIT = 128;

    // An empty clock means the steady clock.
    LocalApiTelemetryCollector(RequestCallback onRequest, SummaryCallback onSummary,
                               Clock clock = Clock());
    LocalApiTelemetryCollector(const LocalApiTelemetryCollector&) = delete;
    LocalApiTelemetryCollector& operator=(const LocalApiTelemetryCollector&) = delete;

    // A change starts a new generation and an empty period.
    void setEnabled(bool enabled);
    void record(const QString& method, const QString& path, int status);
    // Enabled, and the generation is the current one: a report recorded
    // before a disable is dropped by the owner when delivered after it.
    bool isCurrentGeneration(unsigned long long generation) const;
    // Hands over the counts of the period that ends now.
    void flush() { drain(false); }
    // The same, then disabled; for the server's stop.
    void stop() { drain(true); }
    void drain(bool final);

    // The endpoint a path counts under, "" for a path outside the API.
    static QString normalizedEndpoint(const QString& path);
    static QString normalizedMethod(const QString& method);

private:
    using Key = std::tuple<QString, QString, int>;

    RequestCallback m_onRequest;
    SummaryCallback m_onSummary;
    Clock m_clock;

    mutable std::mutex m_mutex;
    bool m_enabled = false;
    unsigned long long m_generation = 0;
    qint64 m_periodStart = 0;
    std::map<Key, unsigned long long> m_counts;
    unsigned long long m_overflow = 0;
};
