#pragma once

#include "mcp_server/editor_client.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QSet>
#include <QString>

#include <cstdint>

struct SessionState;

// The one background thread that follows the editor's change journal for
// the subscribed resources and tells the client when one of them changed.

// How long the editor is asked to hold a long poll open.
constexpr int WATCHER_POLL_TIMEOUT_MS = 5000;

// The whole payload as compact JSON (sorted keys): equal payloads give equal texts.
QString compactJsonFingerprint(const QJsonObject& object);
// As above; for the status resource without the editor's sync status, so
// that a change of it alone is never reported.
QString resourcePayloadFingerprint(const QString& uri, const QJsonObject& payload);

// A base-10 text or a non-negative whole number in range; anything else
// fails with `out` 0.
bool jsonValueToUInt64(const QJsonValue& value, std::uint64_t& out);

// "ownerId|baseUrl|updatedAtMs|pid" of a valid record, else empty: another
// text means another start of the editor.
QString buildEditorIdentity(const TolvaneMcpCurrentEditor& editor);

// The editor's MCP session calls. On success `ok` is set and `payload` is
// the editor's reply, checked for the members the watcher reads.
BackendFetchResult registerEditorWatcherSession(const TolvaneMcpCurrentEditor& editor);
BackendFetchResult updateEditorWatcherSessionSubscriptions(const TolvaneMcpCurrentEditor& editor,
                                                           const QString& sessionId,
                                                           const QSet<QString>& uris);
BackendFetchResult fetchEditorWatcherSessionResourceChanges(const TolvaneMcpCurrentEditor& editor,
                                                            const QString& sessionId,
                                                            std::uint64_t sinceSeq, int timeoutMs);
// Asks the editor to drop the session, ignoring the outcome; nothing for an empty id.
void deleteEditorWatcherSession(const TolvaneMcpCurrentEditor& editor, const QString& sessionId);

// Re-reads one resource and writes notifications/resources/updated when it
// is still subscribed and its fingerprint changed. Any thread.
void refreshSubscribedResource(SessionState& state, const QString& uri);
// Stores the fingerprint of the resource's current payload, sending nothing.
void primeResourceFingerprint(SessionState& state, const QString& uri);

// Starts the watcher thread unless it runs; it then runs until shut-down.
void ensureResourceWatcherRunning(SessionState& state);
// The thread body; returns once stopRequested is seen.
void runResourceWatcher(SessionState* state);
