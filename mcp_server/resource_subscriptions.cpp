/*
 * Keeps the subscribed URIs and the resource watcher's records in step with the client's requests.
 * Shared fields of SessionState change under its mutex, and the condition is notified afterwards;
 * the editor session is deleted after the lock is released, using copies of its id and identity.
 * Subscribing ensures that the watcher runs, removing the last URI gives up the editor session but
 * not the thread, and shutDownResourceWatcher joins it.
 */
#include "mcp_server/resource_subscriptions.h"

#include "mcp_server/resource_watcher.h"
#include "mcp_server/resources.h"
#include "mcp_server/session_state.h"

namespace {

// Deletes the editor session only at the editor that made it: a restarted
// editor never knew the id.
void deleteSessionIfSameEditor(const QString& identity, const QString& sessionId)
{
    if (sessionId.isEmpty())
        return;
    BackendFetchResult probe;
    if (findReachableEditor(probe) && buildEditorIdentity(probe.editor) == identity)
        deleteEditorWatcherSession(probe.editor, sessionId);
}

} // namespace

bool checkSubscribableUri(const QString& uri, QString& error)
{
    error.clear();
    if (!isKnownResourceUri(uri))
        error = QStringLiteral("Unknown resource URI.");
    else if (!isSubscribableResourceUri(uri))
        error = QStringLiteral("Resource URI does not support subscriptions.");
    return error.isEmpty();
}

QJsonObject buildResourceSubscriptionResult(const QString& uri, bool subscribed)
{
    return QJsonObject{{QStringLiteral("uri"), uri}, {QStringLiteral("subscribed"), subscribed}};
}

QJsonObject subscribeResource(SessionState& state, const QString& uri)
{
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.subscribedUris.insert(uri);
    }
    state.condition.notify_all();
    primeResourceFingerprint(state, uri);
    ensureResourceWatcherRunning(state);
    return buildResourceSubscriptionResult(uri, true);
}

QJsonObject unsubscribeResource(SessionState& state, const QString& uri)
{
    QString sessionId;
    QString identity;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.subscribedUris.remove(uri);
        state.resourceFingerprints.remove(uri);
        state.watcherSyncedUris.clear();
        // While other URIs remain, sessionId stays empty and the deletion below does nothing.
        // Clearing the id under the lock means that only one caller gets it to delete.
        if (state.subscribedUris.isEmpty()) {
            sessionId = state.watcherSessionId;
            identity = state.watcherEditorIdentity;
            state.watcherSessionId.clear();
            state.watcherEditorIdentity.clear();
            state.watcherLatestSeq = 0;
        }
    }
    state.condition.notify_all();
    deleteSessionIfSameEditor(identity, sessionId);
    return buildResourceSubscriptionResult(uri, false);
}

void shutDownResourceWatcher(SessionState& state)
{
    std::thread watcher;
    QString sessionId;
    QString identity;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopRequested = true;
        sessionId = state.watcherSessionId;
        identity = state.watcherEditorIdentity;
        state.watcherSessionId.clear();
        state.watcherSyncedUris.clear();
        state.watcherLatestSeq = 0;
        // Moved out under the lock but joined without it: a watcher that needs the mutex to notice
        // stopRequested could otherwise never end. A repeated call finds no joinable thread.
        watcher = std::move(state.watcherThread);
    }
    state.condition.notify_all();
    deleteSessionIfSameEditor(identity, sessionId);
    if (watcher.joinable())
        watcher.join();
}
