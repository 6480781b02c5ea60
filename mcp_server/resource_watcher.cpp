/*
 * Follows the editor on one background thread and turns its change reports into MCP notifications.
 * runResourceWatcher copies the shared fields into a WatcherView, then either sleeps in
 * idleUntilSubscribed or runs one followEditor cycle: find the editor, register a session, send it
 * the subscribed URIs, long-poll for changes. Changed URIs go to refreshSubscribedResource, which
 * notifies when the fingerprint differs from the stored one. SessionState is touched under its
 * mutex, while editor calls and resource reads run without it.
 */
#include "mcp_server/resource_watcher.h"

#include "mcp_server/json_rpc.h"
#include "mcp_server/resources.h"
#include "mcp_server/session_state.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <chrono>
#include <cmath>

namespace {

// Has to match the status entry of STATIC_RESOURCES in resources.cpp letter for letter; otherwise
// resourcePayloadFingerprint would keep the sync status members and report their changes.
const char STATUS_URI[] = "tolvane-mcp://status";

// The pause after a cycle without an editor or with a failed session call.
const std::chrono::seconds RETRY_PAUSE(1);

BackendFetchResult sessionCallFailure(const TolvaneMcpCurrentEditor& editor, const QString& error)
{
    BackendFetchResult result;
    result.editorAvailable = true;
    result.editor = editor;
    result.error = error;
    result.payload = makeBackendErrorPayload(editor, error);
    return result;
}

BackendFetchResult sessionCallSuccess(const TolvaneMcpCurrentEditor& editor,
                                      const QJsonObject& reply)
{
    BackendFetchResult result;
    result.editorAvailable = true;
    result.editor = editor;
    result.ok = true;
    result.payload = reply;
    return result;
}

// Holds for the JSON value true alone: a missing member, 1 or the text "true" all give false.
bool isTrue(const QJsonObject& reply, const char* key)
{
    return reply.value(QLatin1String(key)) == QJsonValue(true);
}

QJsonArray toArray(const QSet<QString>& uris)
{
    QJsonArray array;
    for (const QString& uri : uris)
        array.append(uri);
    return array;
}

// A JSON-RPC notification: it has no id, so the client owes no reply, and it carries the URI
// without the new contents.
void writeResourceUpdated(const QString& uri)
{
    writeMessage(
        QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                    {QStringLiteral("method"), QStringLiteral("notifications/resources/updated")},
                    {QStringLiteral("params"), QJsonObject{{QStringLiteral("uri"), uri}}}});
}

// The watcher's working copies of the shared fields.
struct WatcherView
{
    QSet<QString> subscriptions;
    QString identity;
    QString sessionId;
    QSet<QString> synced;
    std::uint64_t latestSeq = 0;

    // The three go together: the sequence number and the accepted set belong to one session, and
    // an empty synced set makes followEditor send the subscriptions again to the next one.
    void dropSession()
    {
        sessionId.clear();
        synced.clear();
        latestSeq = 0;
    }
};

void writeBack(SessionState& state, const QString& identity, const WatcherView& view)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    state.watcherEditorIdentity = identity;
    state.watcherSessionId = view.sessionId;
    state.watcherSyncedUris = view.synced;
    state.watcherLatestSeq = view.latestSeq;
}

void refreshAll(SessionState& state, const QSet<QString>& uris)
{
    for (const QString& uri : uris)
        refreshSubscribedResource(state, uri);
}

// No subscriptions: the editor session goes, then the thread sleeps until
// one arrives.
void idleUntilSubscribed(SessionState& state, const QString& sessionId)
{
    // The delete request goes out before the lock is taken, so that other threads don't wait for
    // the network.
    BackendFetchResult probe;
    if (findReachableEditor(probe))
        deleteEditorWatcherSession(probe.editor, sessionId);
    std::unique_lock<std::mutex> lock(state.mutex);
    state.watcherSessionId.clear();
    state.watcherSyncedUris.clear();
    state.watcherEditorIdentity.clear();
    state.watcherLatestSeq = 0;
    // The predicate is tested under the lock before sleeping, so a subscription added during the
    // delete call above is not missed.
    state.condition.wait(
        lock, [&state] { return !state.subscribedUris.isEmpty() || state.stopRequested; });
}

// One cycle with subscriptions; false when it should pause before the next.
bool followEditor(SessionState& state, WatcherView view)
{
    // The URIs to re-read. view is this cycle's own copy, so what changes in it reaches the next
    // cycle through writeBack.
    QSet<QString> changed;
    bool failed = false;
    BackendFetchResult probe;
    // Empty when no editor is reachable. Losing the editor thus counts once as a change of
    // identity; while it stays away, both texts are empty and nothing is re-read.
    const QString identity =
        findReachableEditor(probe) ? buildEditorIdentity(probe.editor) : QString();
    if (identity != view.identity) {
        changed = view.subscriptions;
        view.dropSession();
    }
    if (!identity.isEmpty()) {
        const TolvaneMcpCurrentEditor& editor = probe.editor;
        if (view.sessionId.isEmpty()) {
            const BackendFetchResult registered = registerEditorWatcherSession(editor);
            if (registered.ok) {
                view.sessionId = registered.payload.value(QStringLiteral("sessionId")).toString();
                // Cannot fail here, because registerEditorWatcherSession has already converted the
                // same member. The first poll asks for changes since this number.
                jsonValueToUInt64(registered.payload.value(QStringLiteral("latestSeq")),
                                  view.latestSeq);
            } else {
                // Without a session no change is reported, so a failed attempt falls back to
                // re-reading all subscribed resources.
                changed = view.subscriptions;
                view.latestSeq = 0;
                failed = true;
            }
        }
        // A session registered just above starts with an empty synced set, so its subscriptions
        // are sent in the same cycle, before the first poll.
        if (!view.sessionId.isEmpty() && view.synced != view.subscriptions) {
            if (updateEditorWatcherSessionSubscriptions(editor, view.sessionId, view.subscriptions)
                    .ok) {
                // The poll that ran before this update filtered with the older
                // set, so a change of a URI added since would never be reported.
                changed.unite(view.subscriptions - view.synced);
                // With synced {a} and subscriptions {a, b}, the line above adds b alone; after a
                // fresh registration synced is empty and both are added.
                view.synced = view.subscriptions;
            } else {
                changed = view.subscriptions;
                view.dropSession();
                failed = true;
            }
        }
        if (!changed.isEmpty()) {
            // Comes before the poll, which may hold this thread for WATCHER_POLL_TIMEOUT_MS. The
            // session is stored first, so that other threads can see its id during the slow reads.
            writeBack(state, identity, view);
            refreshAll(state, changed);
            changed.clear();
        }
        if (!view.sessionId.isEmpty()) {
            const BackendFetchResult changes = fetchEditorWatcherSessionResourceChanges(
                editor, view.sessionId, view.latestSeq, WATCHER_POLL_TIMEOUT_MS);
            if (changes.ok) {
                jsonValueToUInt64(changes.payload.value(QStringLiteral("latestSeq")),
                                  view.latestSeq);
                for (const QJsonValue& uri :
                     changes.payload.value(QStringLiteral("changedResources")).toArray()) {
                    if (uri.isString())
                        changed.insert(uri.toString());
                }
            } else {
                changed = view.subscriptions;
                view.dropSession();
                failed = true;
            }
        }
    }
    // Also reached without an editor: it then stores the empty identity, so that the editor's
    // return counts as a change.
    writeBack(state, identity, view);
    refreshAll(state, changed);
    return !identity.isEmpty() && !failed;
}

} // namespace

QString compactJsonFingerprint(const QJsonObject& object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString resourcePayloadFingerprint(const QString& uri, const QJsonObject& payload)
{
    if (uri != QLatin1String(STATUS_URI))
        return compactJsonFingerprint(payload);
    // An error payload may lack the editor object; it then gets an empty one, which is the same at
    // each read and so doesn't disturb the comparison.
    QJsonObject copy = payload;
    QJsonObject editor = copy.value(QStringLiteral("editor")).toObject();
    editor.remove(QStringLiteral("syncStatus"));
    editor.remove(QStringLiteral("syncStatusName"));
    copy.insert(QStringLiteral("editor"), editor);
    return compactJsonFingerprint(copy);
}

// Text keeps all 64 bits, while a JSON number passes through a double: 9007199254740993 comes out
// as 9007199254740992, and 18446744073709551615 rounds up to 2^64 and is refused.
bool jsonValueToUInt64(const QJsonValue& value, std::uint64_t& out)
{
    out = 0;
    if (value.isString()) {
        bool ok = false;
        const qulonglong number = value.toString().toULongLong(&ok, 10);
        if (ok)
            out = number;
        return ok;
    }
    if (value.isDouble()) {
        const double number = value.toDouble();
        // 2^64 is exact as a double; every double below it converts without loss.
        if (!(number >= 0.0) || number >= 18446744073709551616.0 || number != std::floor(number))
            return false;
        out = std::uint64_t(number);
        return true;
    }
    return false;
}

QString buildEditorIdentity(const TolvaneMcpCurrentEditor& editor)
{
    if (!editor.isValid())
        return QString();
    // One arg() call with four texts replaces them in a single pass, so a "%2" inside ownerId
    // stays as it is.
    return QStringLiteral("%1|%2|%3|%4")
        .arg(editor.ownerId, editor.baseUrl, QString::number(editor.updatedAtMs),
             QString::number(editor.pid));
}

BackendFetchResult registerEditorWatcherSession(const TolvaneMcpCurrentEditor& editor)
{
    QJsonObject reply;
    QString error;
    if (!tryPostBackendJson(editor, "/api/v1/mcp-sessions/register", QJsonObject(), reply, error))
        return sessionCallFailure(editor, error);
    // Converted just to check it; the caller reads it from the payload again. A blank session id
    // is refused too, since followEditor takes an empty id as having no session.
    std::uint64_t latestSeq = 0;
    if (!isTrue(reply, "ok")
        || reply.value(QStringLiteral("sessionId")).toString().trimmed().isEmpty()
        || !jsonValueToUInt64(reply.value(QStringLiteral("latestSeq")), latestSeq))
        return sessionCallFailure(
            editor, QStringLiteral("Editor returned invalid MCP session registration payload."));
    return sessionCallSuccess(editor, reply);
}

BackendFetchResult updateEditorWatcherSessionSubscriptions(const TolvaneMcpCurrentEditor& editor,
                                                           const QString& sessionId,
                                                           const QSet<QString>& uris)
{
    const QJsonObject body{{QStringLiteral("sessionId"), sessionId},
                           {QStringLiteral("subscribedUris"), toArray(uris)}};
    QJsonObject reply;
    QString error;
    if (!tryPostBackendJson(editor, "/api/v1/mcp-sessions/subscriptions", body, reply, error))
        return sessionCallFailure(editor, error);
    if (!isTrue(reply, "ok"))
        return sessionCallFailure(
            editor, QStringLiteral("Editor rejected MCP session subscription update."));
    return sessionCallSuccess(editor, reply);
}

BackendFetchResult fetchEditorWatcherSessionResourceChanges(const TolvaneMcpCurrentEditor& editor,
                                                            const QString& sessionId,
                                                            std::uint64_t sinceSeq, int timeoutMs)
{
    // The session id is percent-encoded so that an "&" or "=" in it cannot start another
    // parameter.
    const QByteArray path =
        "/api/v1/mcp-sessions/resource-changes?sessionId=" + QUrl::toPercentEncoding(sessionId)
        + "&sinceSeq=" + QByteArray::number(qulonglong(sinceSeq))
        + "&timeoutMs=" + QByteArray::number(timeoutMs);
    QJsonObject reply;
    QString error;
    // An idle poll may last timeoutMs, so the read timeout has to be longer: otherwise a quiet
    // poll would end as a failure and followEditor would drop the session.
    if (!tryGetBackendJson(editor, path.constData(), true, reply, error,
                           EDITOR_READ_TIMEOUT_SECONDS))
        return sessionCallFailure(editor, error);
    std::uint64_t latestSeq = 0;
    if (!isTrue(reply, "ok") || !reply.value(QStringLiteral("changedResources")).isArray()
        || !jsonValueToUInt64(reply.value(QStringLiteral("latestSeq")), latestSeq))
        return sessionCallFailure(
            editor,
            QStringLiteral("Editor returned invalid MCP session resource changes payload."));
    return sessionCallSuccess(editor, reply);
}

void deleteEditorWatcherSession(const TolvaneMcpCurrentEditor& editor, const QString& sessionId)
{
    if (sessionId.isEmpty())
        return;
    QJsonObject reply;
    QString error;
    tryPostBackendJson(editor, "/api/v1/mcp-sessions/delete",
                       QJsonObject{{QStringLiteral("sessionId"), sessionId}}, reply, error);
}

void refreshSubscribedResource(SessionState& state, const QString& uri)
{
    // Read before locking, since a live resource costs a request to the editor; the subscription
    // is therefore checked afterwards, as it may have ended meanwhile.
    const QString fingerprint = resourcePayloadFingerprint(uri, buildReadResourcePayload(uri));
    QString previous;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (!state.subscribedUris.contains(uri))
            return;
        // Fetching the old fingerprint and storing the new one under one lock means that of two
        // threads with the same new payload, one notifies. A URI without a stored fingerprint
        // gives an empty text, which differs from any JSON object, so it is reported.
        previous = state.resourceFingerprints.value(uri);
        state.resourceFingerprints.insert(uri, fingerprint);
    }
    if (previous != fingerprint)
        writeResourceUpdated(uri);
}

void primeResourceFingerprint(SessionState& state, const QString& uri)
{
    const QString fingerprint = resourcePayloadFingerprint(uri, buildReadResourcePayload(uri));
    std::lock_guard<std::mutex> lock(state.mutex);
    // Unlike refreshSubscribedResource, this does not test for a subscription, so a URI can be
    // primed before it is added.
    state.resourceFingerprints.insert(uri, fingerprint);
}

void ensureResourceWatcherRunning(SessionState& state)
{
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.watcherRunning)
        return;
    state.watcherRunning = true;
    state.stopRequested = false;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier watcher
    // must have been joined before a restart.
    state.watcherThread = std::thread(runResourceWatcher, &state);
}

void runResourceWatcher(SessionState* statePointer)
{
    SessionState& state = *statePointer;
    for (;;) {
        WatcherView view;
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            // The break leaves this block and so releases the mutex, which is locked again after
            // the loop; std::mutex is not recursive.
            if (state.stopRequested)
                break;
            view.subscriptions = state.subscribedUris;
            view.identity = state.watcherEditorIdentity;
            view.sessionId = state.watcherSessionId;
            view.synced = state.watcherSyncedUris;
            view.latestSeq = state.watcherLatestSeq;
        }
        if (view.subscriptions.isEmpty()) {
            idleUntilSubscribed(state, view.sessionId);
            continue;
        }
        if (!followEditor(state, view)) {
            // Only shut-down ends the pause early: new subscriptions wait for it.
            const auto until = std::chrono::steady_clock::now() + RETRY_PAUSE;
            std::unique_lock<std::mutex> lock(state.mutex);
            state.condition.wait_until(lock, until, [&state] { return state.stopRequested; });
        }
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.watcherRunning = false;
}
