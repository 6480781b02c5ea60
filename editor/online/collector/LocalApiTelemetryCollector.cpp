/*
 * Turns each answered request into a normalised key of method, endpoint and status, then either
 * reports it at once or adds it to a count that a later drain turns into rows. Normalising touches
 * no shared state; the switch, generation, period start, counts and overflow are read and changed
 * under one mutex. Both callbacks are called after that mutex is released. Nothing is recorded
 * until setEnabled(true), and a final drain switches recording off again.
 */
#include "online/collector/LocalApiTelemetryCollector.h"

#include <QStringList>
#include <QVariantMap>

#include <chrono>

namespace {

const QString kPrefix = QStringLiteral("/api/v1/");

const QStringList& knownEndpoints()
{
    static const QStringList endpoints = {
        QStringLiteral("/api/v1/status"),
        QStringLiteral("/api/v1/probe-slots"),
        QStringLiteral("/api/v1/probe-events"),
        QStringLiteral("/api/v1/current-preset"),
        QStringLiteral("/api/v1/mcp-resource-changes"),
        QStringLiteral("/api/v1/mcp-sessions/register"),
        QStringLiteral("/api/v1/mcp-sessions/subscriptions"),
        QStringLiteral("/api/v1/mcp-sessions/resource-changes"),
        QStringLiteral("/api/v1/mcp-sessions/delete"),
        QStringLiteral("/api/v1/port-names"),
        QStringLiteral("/api/v1/available-devices"),
        QStringLiteral("/api/v1/apply-preset-patch"),
        QStringLiteral("/api/v1/connect-assessment"),
        QStringLiteral("/api/v1/connect"),
        QStringLiteral("/api/v1/set-port-names"),
        QStringLiteral("/api/v1/document-snapshot"),
        QStringLiteral("/api/v1/document-snapshot-with-port-options"),
        QStringLiteral("/api/v1/pipe-port-options"),
        QStringLiteral("/api/v1/pipe-mappings"),
    };
    return endpoints;
}

// Endpoints whose successful GETs record() leaves out entirely; failed ones are still reported and
// counted.
bool isLongPoll(const QString& endpoint)
{
    return endpoint == QLatin1String("/api/v1/mcp-resource-changes")
           || endpoint == QLatin1String("/api/v1/mcp-sessions/resource-changes");
}

// Matches whole paths, so connect counts as an action while connect-assessment does not.
bool isAction(const QString& endpoint)
{
    static const QStringList actions = {
        QStringLiteral("/api/v1/apply-preset-patch"),
        QStringLiteral("/api/v1/set-port-names"),
        QStringLiteral("/api/v1/connect"),
        QStringLiteral("/api/v1/probe-slots"),
        QStringLiteral("/api/v1/mcp-sessions/register"),
    };
    return actions.contains(endpoint);
}

bool isSuccess(int status) { return status >= 200 && status <= 299; }

qint64 steadyMilliseconds()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

LocalApiTelemetryCollector::LocalApiTelemetryCollector(RequestCallback onRequest,
                                                       SummaryCallback onSummary, Clock clock)
    : m_onRequest(std::move(onRequest)), m_onSummary(std::move(onSummary)),
      m_clock(clock ? std::move(clock) : Clock(steadyMilliseconds))
{}

// The result is empty, a listed endpoint or the shared _other name, which bounds the endpoints
// that can become keys.
QString LocalApiTelemetryCollector::normalizedEndpoint(const QString& path)
{
    if (!path.startsWith(kPrefix))
        return QString();
    // indexOf gives -1 when the character is absent, and left(-1) keeps the whole string.
    // "/api/v1/status?x=1#y" becomes "/api/v1/status".
    QString endpoint = path.left(path.indexOf(QLatin1Char('?')));
    endpoint = endpoint.left(endpoint.indexOf(QLatin1Char('#')));
    return knownEndpoints().contains(endpoint) ? endpoint : QStringLiteral("/api/v1/_other");
}

// The comparison is case-sensitive: "get" becomes OTHER, and record() then treats it as neither a
// long poll nor an action.
QString LocalApiTelemetryCollector::normalizedMethod(const QString& method)
{
    static const QStringList methods = {
        QStringLiteral("GET"),     QStringLiteral("HEAD"),   QStringLiteral("POST"),
        QStringLiteral("PUT"),     QStringLiteral("DELETE"), QStringLiteral("CONNECT"),
        QStringLiteral("OPTIONS"), QStringLiteral("TRACE"),  QStringLiteral("PATCH"),
    };
    return methods.contains(method) ? method : QStringLiteral("OTHER");
}

void LocalApiTelemetryCollector::setEnabled(bool enabled)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Setting the same state again keeps the running period and its counts.
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    ++m_generation;
    m_counts.clear();
    m_overflow = 0;
    m_periodStart = m_clock();
}

void LocalApiTelemetryCollector::record(const QString& method, const QString& path, int status)
{
    const QString endpoint = normalizedEndpoint(path);
    if (endpoint.isEmpty())
        return;
    const QString verb = normalizedMethod(method);
    const bool success = isSuccess(status);
    if (success && verb == QLatin1String("GET") && isLongPoll(endpoint))
        return;

    bool report = false;
    unsigned long long generation = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled)
            return;
        generation = m_generation;
        // The status is part of the key as received, so one endpoint takes a separate entry for
        // each status it answers with.
        const Key key(verb, endpoint, status);
        // Successful actions go individually and are not counted; so does
        // the first failure of a key in a period, whose repeats are counted.
        const bool action = success && verb == QLatin1String("POST") && isAction(endpoint);
        auto it = m_counts.find(key);
        if (it == m_counts.end()) {
            // With 128 keys held, a request with a new key only raises the overflow count; even a
            // failure or an action is then not reported individually. Known keys go on as before.
            if (int(m_counts.size()) >= KEY_LIMIT) {
                ++m_overflow;
                return;
            }
            // The entry starts at 0 and a reported request does not raise it. Three equal 404s in
            // one period give one report and a count of 2.
            it = m_counts.emplace(key, 0).first;
            report = action || !success;
        } else {
            report = action;
        }
        if (!report)
            ++it->second;
    }
    // The mutex is not recursive, so a callback that re-enters the collector would deadlock if it
    // were still held. The generation was copied under the lock, so it can be outdated by the time
    // it is delivered.
    if (report && m_onRequest)
        m_onRequest(verb, endpoint, status, generation);
}

bool LocalApiTelemetryCollector::isCurrentGeneration(unsigned long long generation) const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_enabled && generation == m_generation;
}

void LocalApiTelemetryCollector::drain(bool final)
{
    std::map<Key, unsigned long long> counts;
    unsigned long long overflow = 0;
    qint64 period = 0;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_enabled)
            return;
        const qint64 now = m_clock();
        period = std::max<qint64>(0, now - m_periodStart);
        m_periodStart = now;
        // The swap leaves an empty map, so the next failure of each key is a first one again and
        // is reported.
        counts.swap(m_counts);
        overflow = m_overflow;
        m_overflow = 0;
        // The generation stays as it is: isCurrentGeneration() is already false while disabled,
        // and enabling again raises it.
        if (final)
            m_enabled = false;
    }
    // normalizedEndpoint() never returns _overflow, so this row cannot merge with a recorded key.
    if (overflow)
        counts[Key(QStringLiteral("OTHER"), QStringLiteral("/api/v1/_overflow"), 0)] += overflow;
    QList<QVariant> rows;
    for (const auto& entry : counts) {
        // A zero marks a key whose requests were all reported individually.
        if (entry.second == 0)
            continue;
        rows << QVariantMap{{QStringLiteral("mt"), std::get<0>(entry.first)},
                            {QStringLiteral("ep"), std::get<1>(entry.first)},
                            {QStringLiteral("sc"), std::get<2>(entry.first)},
                            {QStringLiteral("n"), QVariant::fromValue<quint64>(entry.second)}};
    }
    if (!rows.isEmpty() && m_onSummary)
        m_onSummary(period, rows);
}
