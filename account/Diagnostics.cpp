/*
 * Writes account events to standard error as one JSON line each, once initialize() has found the
 * environment switch set. An Operation gives the current thread an id, a parent and a stage; lines
 * written on that thread carry the ids, and its destructor writes the result and restores the
 * previous context. Events take their names from fixed tables, and addresses are cut down to known
 * endpoints or a placeholder. One mutex covers the server list, the repeat counters and the write
 * itself, while the on/off flag and the id counters are atomic.
 */
#include "account/Diagnostics.h"

#include "account/AccountClock.h"
#include "account/Config.h"
#include "account/Failure.h"
#include "account/Identifiers.h"
#include "account/WriteAll.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cerrno>
#include <map>
#include <mutex>
#include <time.h>
#include <tuple>
#include <unistd.h>
#include <vector>

namespace tvaccount::diagnostics {

namespace {

constexpr qint64 COLLAPSE_WINDOW_MS = 60000;

// Read by the numeric value of the enum, as are the two tables below, so the order here must
// follow the enumerators. An entry added in only one place shifts the names after it.
const char* const STAGE_NAMES[] = {
    "session",      "login",    "startup",           "sync",
    "refresh",      "exchange", "access_validation", "identity_validation",
    "registration", "activity", "profile",           "logout",
    "revocation",   "followup", "callback",          "browser",
    "publication",  "storage",  "keyring",           "local_proof",
};
const char* const OUTCOME_NAMES[] = {
    "started",  "succeeded", "failed",  "skipped",   "deferred",
    "rejected", "accepted",  "changed", "unchanged",
};
const char* const REASON_NAMES[] = {
    "none",
    "other_failure",
    "connection_failure",
    "read_failure",
    "write_failure",
    "cancelled",
    "tls_connection_failure",
    "tls_verification_failure",
    "tls_trust_loading_failure",
    "service_unavailable",
    "client_rejected",
    "request_rejected",
    "invalid_response",
    "invalid_discovery",
    "invalid_token",
    "credential_expired",
    "invalid_profile",
    "invalid_proof",
    "invalid_challenge",
    "authorization_denied",
    "login_required",
    "installation_revoked",
    "slot_limit",
    "throttled",
    "recovery_expired",
    "operation_mismatch",
    "expired_transaction",
    "storage_unavailable",
    "unsupported_schema",
    "stale_context",
    "stale_credentials",
    "keyring_unavailable",
    "keyring_library_unavailable",
    "keyring_api_unavailable",
    "keyring_timeout",
    "lock_busy",
    "invalid_callback",
    "callback_timeout",
    "browser_unavailable",
    "local_transport_rejected",
    "not_due",
    "auth_backoff",
    "hub_backoff",
    "access_current",
    "no_account",
    "pending_operation",
    "default_userinfo_route",
    "wayland_launch",
    "x11_launch",
    "default_launch",
};

struct FailureReasonRow
{
    const char* code;
    Reason reason;
};
// Searched from the top by exact text. Several codes may share one reason, and a code without a
// row becomes other_failure.
const FailureReasonRow FAILURE_REASONS[] = {
    {"unavailable", Reason::service_unavailable},
    {"temporarily_unavailable", Reason::service_unavailable},
    {"server_error", Reason::service_unavailable},
    {"invalid_client", Reason::client_rejected},
    {"unauthorized_client", Reason::client_rejected},
    {"invalid_request", Reason::request_rejected},
    {"invalid_scope", Reason::request_rejected},
    {"invalid_target", Reason::request_rejected},
    {"invalid_response", Reason::invalid_response},
    {"invalid_discovery", Reason::invalid_discovery},
    {"invalid_token", Reason::invalid_token},
    {"token_expired", Reason::credential_expired},
    {"invalid_profile", Reason::invalid_profile},
    {"invalid_proof", Reason::invalid_proof},
    {"invalid_challenge", Reason::invalid_challenge},
    {"invalid_grant", Reason::authorization_denied},
    {"login_required", Reason::login_required},
    {"installation_revoked", Reason::installation_revoked},
    {"installation_limit", Reason::slot_limit},
    {"issuance_throttled", Reason::throttled},
    {"registration_throttled", Reason::throttled},
    {"recovery_expired", Reason::recovery_expired},
    {"operation_mismatch", Reason::operation_mismatch},
    {"expired_transaction", Reason::expired_transaction},
    {"storage_error", Reason::storage_unavailable},
    {"stale_context", Reason::stale_context},
    {"stale_credentials", Reason::stale_credentials},
    {"secret_store_unavailable", Reason::keyring_unavailable},
    {"account_busy", Reason::lock_busy},
    {"cancelled", Reason::cancelled},
};

// Endpoints written as they are; anything else on a known service is "{redacted}".
const char* const KNOWN_ENDPOINTS[] = {
    "",
    "/",
    "/.well-known/openid-configuration",
    "/.well-known/jwks.json",
    "/jwks",
    "/token",
    "/userinfo",
    "/authorize",
    "/v1/authorizations",
    "/v1/logout",
};

const QString REDACTED = QStringLiteral("{redacted}");

// A configured address and the label written for it: "auth", "hub" or "account".
struct Server
{
    QUrl url;
    QString label;
};

// State of one collapsed event. A lastWrittenMs of -1 means it has not been written yet, so the
// first occurrence always gets through.
struct Repeated
{
    qint64 lastWrittenMs = -1;
    quint64 suppressed = 0;
};

// Read without the mutex at the start of each reporting call, so that disabled logging costs one
// atomic load.
std::atomic<bool> active{false};
// Both counters are incremented before use, so the first id is 1 and 0 is free to mean "none".
std::atomic<quint64> requests{0};
std::atomic<quint64> operations{0};
std::mutex outputMutex;
// Guarded by outputMutex.
qint64 started = 0;
std::vector<Server> servers;
// Keyed by stage, outcome and reason. Details are not part of the key, so events that differ only
// in a status or a duration collapse together.
std::map<std::tuple<int, int, int>, Repeated> repetitions;

// One context per thread needs no lock and lets nested operations behave like a stack. A new
// thread starts with an empty context, so work handed to it has to name its parent operation
// explicitly.
struct ThreadContext
{
    quint64 operation = 0;
    quint64 parentOperation = 0;
    Stage currentStage = Stage::session;
    QString installationId;
};
thread_local ThreadContext context;

template <typename E, size_t N>
QString nameOf(E value, const char* const (&names)[N], const char* outOfRange)
{
    // The index is checked on both sides, so an enum value without a table entry gives the
    // fallback name and no read outside the table.
    const int i = int(value);
    return QLatin1String(i >= 0 && size_t(i) < N ? names[i] : outOfRange);
}
QString stageName(Stage s) { return nameOf(s, STAGE_NAMES, "unknown"); }
QString outcomeName(Outcome o) { return nameOf(o, OUTCOME_NAMES, "unknown"); }
QString reasonName(Reason r) { return nameOf(r, REASON_NAMES, "other_failure"); }

// An address that is not configured is empty and fails here, so it does not become a server. Plain
// http is accepted only for 127.0.0.1.
bool acceptableServer(const QUrl& url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty() || url.hasQuery()
        || url.hasFragment())
        return false;
    return url.scheme() == QLatin1String("https")
           || (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

// Reads `started`, so the caller holds outputMutex. Ids that are 0 and an empty installation id
// are left out.
QJsonObject baseRecord(const QString& event)
{
    QJsonObject r{
        {"schema", 1}, {"event", event}, {"elapsed_ms", monotonicMilliseconds() - started}};
    if (context.operation != 0)
        r.insert("operation", qint64(context.operation));
    if (context.parentOperation != 0)
        r.insert("parent_operation", qint64(context.parentOperation));
    if (!context.installationId.isEmpty())
        r.insert("installation_id", context.installationId);
    return r;
}

// A path below a service, reduced to a known endpoint with placeholders for
// handles and identifiers; false when it is not a known endpoint.
bool knownEndpoint(const QString& rel, QString& reduced)
{
    static const QRegularExpression authorization(
        QStringLiteral("^/v1/authorizations/[^/]+/(challenge|complete|browser|cancel)$"));
    static const QRegularExpression install(QStringLiteral(
        "^/v1/installations/[^/]+/(challenge|activity|dorezo-credentials|name|logout|login-completion)$"));
    // Only the captured last word is copied from the address: "/v1/authorizations/abc/complete"
    // becomes "/v1/authorizations/{authorization}/complete". The identifier is one path segment,
    // so a longer path does not match.
    QRegularExpressionMatch m = authorization.match(rel);
    if (m.hasMatch()) {
        reduced = QStringLiteral("/v1/authorizations/{authorization}/") + m.captured(1);
        return true;
    }
    for (const char* known : KNOWN_ENDPOINTS) {
        if (rel == QLatin1String(known)) {
            reduced = rel;
            return true;
        }
    }
    m = install.match(rel);
    if (m.hasMatch()) {
        reduced = QStringLiteral("/v1/installations/{installation}/") + m.captured(1);
        return true;
    }
    return false;
}

// Walks the server list, so the caller holds outputMutex. The query and fragment of the given
// address are never copied to the result.
QJsonObject endpoint(const QString& urlText)
{
    const QUrl url(urlText, QUrl::TolerantMode);
    if (!url.isValid() || !url.userInfo().isEmpty())
        return {{"endpoint", REDACTED}};
    const QString path = url.path(QUrl::FullyDecoded);
    // The list has the longest paths first, so when services share an origin the more specific one
    // is tried before a server with an empty path, which would match everything.
    for (const Server& server : servers) {
        // port(-1) gives -1 when no port is written, so an explicit 443 and an omitted port count
        // as different servers.
        if (server.url.scheme() != url.scheme() || server.url.host() != url.host()
            || server.url.port(-1) != url.port(-1))
            continue;
        QString base = server.url.path(QUrl::FullyDecoded);
        while (base.endsWith(QLatin1Char('/')))
            base.chop(1);
        // The base must end at a segment boundary: "/tolvane/hub" matches "/tolvane/hub/v1/logout"
        // but not "/tolvane/hubs".
        if (!base.isEmpty() && path != base && !path.startsWith(base + QLatin1Char('/')))
            continue;
        const QString rel = path.mid(base.size());
        // Paths under "/v1/" are not credited to the authorization server. The search goes on, and
        // if no other server fits, the result is the placeholder without a service.
        if (server.label == QLatin1String("auth") && rel.startsWith(QLatin1String("/v1/")))
            continue;
        QString reduced;
        if (!knownEndpoint(rel, reduced))
            return {{"service", server.label}, {"endpoint", REDACTED}};
        QUrl out = server.url;
        out.setUserInfo(QString());
        out.setQuery(QString());
        out.setFragment(QString());
        out.setPath(base + reduced, QUrl::DecodedMode);
        return {{"service", server.label}, {"endpoint", out.toString(QUrl::FullyEncoded)}};
    }
    return {{"endpoint", REDACTED}};
}

// One line on standard error. A closed or broken stderr must not end the
// process: SIGPIPE is blocked for this thread around the write, and one
// raised by it is consumed before the mask is restored.
void write(const QJsonObject& record)
{
    QByteArray line =
        QJsonDocument(QJsonObject{{"tv_account", record}}).toJson(QJsonDocument::Compact);
    // The newline joins the same buffer, and callers hold outputMutex, so lines from different
    // threads do not mix within the process.
    line.append('\n');

    sigset_t pipeOnly, previous, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    sigpending(&pending);
    // A SIGPIPE that was pending before the write belongs to someone else and must stay pending.
    // Only one that appeared during the write is taken back below.
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    writeAll(STDERR_FILENO, line.constData(), size_t(line.size())); // a failure is ignored

    sigpending(&pending);
    if (!wasPending && sigismember(&pending, SIGPIPE) == 1) {
        const timespec zero{0, 0};
        // The zero timeout keeps this from blocking if the signal is no longer there to take.
        sigtimedwait(&pipeOnly, nullptr, &zero);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Negative numbers mean "not given", so a count or duration of 0 is still written. Statuses and
// ports outside their valid ranges are dropped. `changed` has three states: negative is left out,
// 0 is false and a positive value is true.
void addDetails(QJsonObject& r, const Details& d)
{
    if (d.count >= 0)
        r.insert("count", d.count);
    if (d.durationMs >= 0)
        r.insert("duration_ms", d.durationMs);
    if (d.retryInSeconds >= 0)
        r.insert("retry_in_s", d.retryInSeconds);
    if (d.httpStatus >= 100 && d.httpStatus <= 599)
        r.insert("http_status", d.httpStatus);
    if (d.clientStatus >= 100 && d.clientStatus <= 599)
        r.insert("client_status", d.clientStatus);
    if (d.port >= 1 && d.port <= 65535)
        r.insert("port", d.port);
    if (d.sqliteCode >= 0)
        r.insert("sqlite_code", d.sqliteCode);
    if (d.changed >= 0)
        r.insert("changed", d.changed != 0);
}

} // namespace

bool enabled() { return active.load(std::memory_order_acquire); }

void initialize(const Config& config)
{
    std::lock_guard<std::mutex> lock(outputMutex);
    // Tested under the lock, so of two threads calling at once only one sets up the log, and later
    // calls change nothing.
    if (active.load())
        return;
    try {
        const char* value = std::getenv("TV_ACCOUNT_LOG");
        if (!value || std::string(value) != "1")
            return;
        started = monotonicMilliseconds();
        servers.clear();
        const std::pair<QString, const char*> candidates[] = {{config.authBaseUrl, "auth"},
                                                              {config.hubBaseUrl, "hub"},
                                                              {config.accountPageUrl, "account"}};
        for (const auto& c : candidates) {
            const QUrl url(c.first, QUrl::TolerantMode);
            if (acceptableServer(url))
                servers.push_back({url, QLatin1String(c.second)});
        }
        // Puts the longest path first, as endpoint() needs: "/tolvane/hub/" with 13 characters
        // comes before "/account/" with 9, and a bare origin comes last.
        std::stable_sort(servers.begin(), servers.end(), [](const Server& a, const Server& b) {
            return a.url.path(QUrl::FullyDecoded).size() > b.url.path(QUrl::FullyDecoded).size();
        });
        // Other threads may pass the flag test from here on, but they wait for the mutex, so
        // "session.started" is still the first line.
        active.store(true, std::memory_order_release);

        QJsonObject r = baseRecord(QStringLiteral("session.started"));
        r.insert("started_utc", QDateTime::fromMSecsSinceEpoch(accountNowMilliseconds(), Qt::UTC)
                                    .toString(Qt::ISODate));
        r.insert("client_id", "tolvane-editor");
        r.insert("auth_issuer", endpoint(config.authBaseUrl).value("endpoint"));
        r.insert("hub_resource", endpoint(config.accessTokenAudience).value("endpoint"));
        // \z matches only at the very end, whereas $ would also allow a trailing newline. "1.17.0"
        // is written; "1.17.0-beta" is left out.
        static const QRegularExpression version(QStringLiteral("^[0-9]+\\.[0-9]+\\.[0-9]+\\z"));
        if (version.match(config.editorVersion).hasMatch())
            r.insert("editor_version", config.editorVersion);
        r.insert("os_family", "linux");
        // Calls write() directly because record() would lock outputMutex again, and a std::mutex
        // must not be locked twice by one thread.
        write(r);
    } catch (...) {
        // Logging must not disturb the program, so an exception turns it off again. A later call
        // can then start over, since the server list is rebuilt from empty.
        active.store(false);
    }
}

void record(Stage stage, Outcome outcome, Reason reason, const Details& details, bool collapse)
{
    if (!active.load(std::memory_order_acquire))
        return;
    try {
        std::lock_guard<std::mutex> lock(outputMutex);
        quint64 repeated = 0;
        if (collapse) {
            Repeated& entry = repetitions[std::make_tuple(int(stage), int(outcome), int(reason))];
            const qint64 now = monotonicMilliseconds();
            // The window runs from the last written line, not from the last event. With events at
            // 0, 20, 50 and 61 seconds, the first is written, the next two are counted, and the
            // fourth is written with "repeated" 2. A steady stream therefore still shows up about
            // once a minute.
            if (entry.lastWrittenMs >= 0 && now - entry.lastWrittenMs < COLLAPSE_WINDOW_MS) {
                ++entry.suppressed;
                return;
            }
            repeated = entry.suppressed;
            entry.suppressed = 0;
            entry.lastWrittenMs = now;
        }
        QJsonObject r = baseRecord(stageName(stage) + QLatin1Char('.') + outcomeName(outcome));
        if (reason != Reason::none)
            r.insert("reason", reasonName(reason));
        if (repeated > 0)
            r.insert("repeated", qint64(repeated));
        addDetails(r, details);
        write(r);
    } catch (...) {
    }
}

void http(const QString& url, const QString& method, quint64 request, int httpStatus, Reason reason,
          qint64 durationMs, int retryInSeconds, bool isStart)
{
    if (!active.load(std::memory_order_acquire))
        return;
    try {
        std::lock_guard<std::mutex> lock(outputMutex);
        QJsonObject r = baseRecord(QLatin1String(isStart ? "http.started" : "http.completed"));
        const QJsonObject reduced = endpoint(url);
        for (auto it = reduced.begin(); it != reduced.end(); ++it)
            r.insert(it.key(), it.value());
        // A method outside these four is left out of the line, not written as given.
        for (const char* known : {"GET", "POST", "PATCH", "DELETE"})
            if (method == QLatin1String(known))
                r.insert("method", method);
        r.insert("request", qint64(request));
        if (durationMs >= 0)
            r.insert("duration_ms", durationMs);
        if (httpStatus >= 100 && httpStatus <= 599)
            r.insert("http_status", httpStatus);
        // The reason decides, not the status: a response with an error status but no reason is
        // still "received".
        r.insert("outcome", isStart ? "started" : reason != Reason::none ? "failed" : "received");
        if (reason != Reason::none)
            r.insert("reason", reasonName(reason));
        if (retryInSeconds > 0)
            r.insert("retry_in_s", retryInSeconds);
        write(r);
    } catch (...) {
    }
}

// Gives 0 while logging is off, so the counter moves only for requests that can be logged.
quint64 nextRequest()
{
    if (!active.load(std::memory_order_acquire))
        return 0;
    return ++requests;
}

Reason failureReason(const QString& code)
{
    for (const FailureReasonRow& row : FAILURE_REASONS)
        if (code == QLatin1String(row.code))
            return row.reason;
    return Reason::other_failure;
}

void failure(const QString& code, int status, int retryAfterSeconds)
{
    if (!active.load(std::memory_order_acquire))
        return;
    Details details;
    details.clientStatus = status;
    if (retryAfterSeconds > 0)
        details.retryInSeconds = retryAfterSeconds;
    // The stage comes from the innermost operation on this thread. Outside any operation it is
    // `session`, and there, as for local_proof, repeated failures are collapsed. Status 429 counts
    // as throttling whatever the code says.
    const Stage stage = context.currentStage;
    record(stage, Outcome::rejected, status == 429 ? Reason::throttled : failureReason(code),
           details, stage == Stage::session || stage == Stage::local_proof);
}

// Saves the thread's context before replacing it. A nonzero `parent` wins over the enclosing
// operation: with operation 4 open, a new operation 7 gets parent 4 unless told otherwise. The
// installation id is inherited. The start line comes last so that it already carries the new id.
Operation::Operation(Stage stage, const Failure* failure, bool quiet, quint64 parent)
    : m_stage(stage), m_failure(failure), m_quiet(quiet)
{
    if (!active.load(std::memory_order_acquire))
        return;
    m_id = ++operations;
    m_savedOperation = context.operation;
    m_savedParent = context.parentOperation;
    m_savedStage = context.currentStage;
    m_savedInstallationId = context.installationId;
    context.parentOperation = parent != 0 ? parent : context.operation;
    context.operation = m_id;
    context.currentStage = stage;
    m_startedMs = monotonicMilliseconds();
    if (!quiet)
        record(stage, Outcome::started, Reason::none, Details(), false);
}

// Must run on the thread that created the object, and nested operations must end in reverse order,
// or the wrong context is restored. The Failure is read only now, so it has to outlive the
// operation.
Operation::~Operation()
{
    if (m_id == 0)
        return;
    // A quiet operation says nothing on success, and its failures are collapsed. A skipped one has
    // already written its line.
    if (!m_skipped && !(m_quiet && succeeded)) {
        Details details;
        details.durationMs = monotonicMilliseconds() - m_startedMs;
        const Reason reason = succeeded   ? Reason::none
                              : m_failure ? failureReason(m_failure->code)
                                          : Reason::other_failure;
        record(m_stage, succeeded ? Outcome::succeeded : Outcome::failed, reason, details, m_quiet);
    }
    context.operation = m_savedOperation;
    context.parentOperation = m_savedParent;
    context.currentStage = m_savedStage;
    context.installationId = m_savedInstallationId;
}

// Returns true even when logging is off, so a caller can use the result in its own control flow
// without depending on the log.
bool Operation::skip(Reason reason, qint64 retryInSeconds)
{
    if (m_id != 0) {
        m_skipped = true;
        Details details;
        details.retryInSeconds = retryInSeconds;
        record(m_stage, Outcome::skipped, reason, details, true);
    }
    return true;
}

void Operation::installation(const QString& installationId)
{
    // An id without the expected form is ignored and the previous one stays. An accepted id
    // appears on this thread's later lines, nested operations included, until the destructor
    // restores the old one.
    if (m_id != 0 && hasIdForm(installationId, QLatin1String(INSTALLATION_ID_PREFIX)))
        context.installationId = installationId;
}

} // namespace tvaccount::diagnostics
