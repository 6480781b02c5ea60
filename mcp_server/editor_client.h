#pragma once

#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QJsonObject>
#include <QString>

#include <cstddef>

// The client of the editor's local API on the loopback interface. Every
// call opens its own connection and keeps nothing between calls, so the
// main thread and the watcher thread use it at the same time without a lock.

// The header that carries the editor's token.
inline constexpr char AUTH_HEADER[] = "X-Tolvane-Auth";

// Read time-out of the health check and the editor's reads, in seconds.
constexpr int EDITOR_READ_TIMEOUT_SECONDS = 60;

// A reply body beyond this is not read: the request fails with
// EDITOR_REPLY_TOO_LARGE. It is the local API's own cap on request bodies;
// the largest document snapshot is far below it.
constexpr std::size_t MAX_EDITOR_REPLY_BYTES = std::size_t(8) * 1024 * 1024;
inline constexpr char EDITOR_REPLY_TOO_LARGE[] = "The editor's reply is larger than 8 MiB.";

// The outcome of one editor call.
struct BackendFetchResult
{
    bool editorAvailable = false; // the discovery record was usable and /healthz answered
    bool ok = false;              // the call succeeded
    TolvaneMcpCurrentEditor editor;
    QJsonObject payload; // what the tool or resource returns
    QString error;       // a short failure text
};

// GET `path` (absolute, query already percent-encoded). True only for
// status 200 with a JSON object, which goes to `out`; false with the reason
// in `error` and `out` empty. The token is sent only when withAuth is set.
bool tryGetBackendJson(const TolvaneMcpCurrentEditor& editor, const char* path, bool withAuth,
                       QJsonObject& out, QString& error, int readTimeoutSeconds);

// The read time-out of a POST to `path`: 5 s, but a connect and its
// assessment run a device scan (and a connect a whole preset download) on
// the editor before it answers, so they get the reads' 60 s, or the tool
// would report a failure while the editor goes on and connects.
int editorPostReadTimeoutSeconds(const char* path);

// POST `body` as JSON with the token. True for status 200 with a non-empty
// JSON object in `out`; on false `out` keeps the editor's error object when
// it answered another status with one.
bool tryPostBackendJson(const TolvaneMcpCurrentEditor& editor, const char* path,
                        const QJsonObject& body, QJsonObject& out, QString& error);

// {"baseUrl", "pid", "updatedAtMs" (decimal text)}: never the token or the owner id.
QJsonObject makeDiscoveryObject(const TolvaneMcpCurrentEditor& editor);
// {"ok": false, "editorAvailable": true, "error": message, "discovery"}
QJsonObject makeBackendErrorPayload(const TolvaneMcpCurrentEditor& editor, const QString& message);

// Reads the discovery file only when it is a regular file owned by this
// user; true with a valid loopback record. Otherwise false, the record untouched.
bool readOwnedCurrentEditor(TolvaneMcpCurrentEditor& editor);

// The first two steps of every editor call: a usable discovery record whose
// editor answers /healthz. True with `editorAvailable` and `editor` set;
// false with the unavailable payload and its text. No request is sent for
// an unusable record.
bool findReachableEditor(BackendFetchResult& result);

// The whole call for a GET route that carries the token: on success `ok`
// is true and `payload` is the reply object; a failed call gives the
// backend error payload with the client's text.
BackendFetchResult fetchEditorJson(const char* path,
                                   int readTimeoutSeconds = EDITOR_READ_TIMEOUT_SECONDS);

// The whole call for a POST route. An answer of status 200 with an object
// sets `answered` (when given), `payload` to the answer and `ok` to its "ok"
// member; any other outcome gives the editor's error object when it sent a
// non-empty one, else the backend error payload, with the client's text.
BackendFetchResult postEditorJson(const char* path, const QJsonObject& body,
                                  bool* answered = nullptr);
