/*
 * Talks HTTP to the editor named in the discovery file. fetchEditorJson and postEditorJson both
 * start with findReachableEditor, which reads that file and probes the editor, and then send the
 * real request with the auth token. All requests pass through send, which separates transport
 * failures from HTTP answers; the layers above turn either kind into an error text and a payload.
 * Nothing is kept between calls, so each one looks the editor up again.
 */
#include "mcp_server/editor_client.h"

#include "mcp_server/json_rpc.h"
#include "mcp_server/tool_results.h"

#include <QFile>
#include <QJsonDocument>

#include <httplib.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const int CONNECT_TIMEOUT_SECONDS = 2;
const int WRITE_TIMEOUT_SECONDS = 5;
const int POST_READ_TIMEOUT_SECONDS = 5;

const char HEALTH_PATH[] = "/healthz";

// answered means that an HTTP response arrived, whatever its status: a 500 is answered, a refused
// connection is not. Status and body count only when it is true.
struct Reply
{
    bool answered = false;
    int status = 0;
    QByteArray body;
    QString transportError; // set when not answered
};

// One request on a connection of its own. The body is read through a
// receiver so that an oversized one is cut off instead of held.
Reply send(const TolvaneMcpCurrentEditor& editor, const char* method, const char* path,
           bool withAuth, const QByteArray& body, int readTimeoutSeconds)
{
    httplib::Client client(editor.baseUrl.toStdString());
    client.set_connection_timeout(CONNECT_TIMEOUT_SECONDS, 0);
    client.set_read_timeout(readTimeoutSeconds, 0);
    client.set_write_timeout(WRITE_TIMEOUT_SECONDS, 0);

    Reply reply;
    httplib::Request request;
    request.method = method;
    request.path = path;
    if (withAuth)
        request.headers.emplace(AUTH_HEADER, editor.authToken.toStdString());
    // Null and empty differ here: a GET passes a null array and gets no Content-Type, while an
    // empty array that is not null would still get one.
    if (!body.isNull()) {
        request.headers.emplace("Content-Type", "application/json");
        request.body = body.toStdString();
    }
    bool tooLarge = false;
    request.content_receiver = [&reply, &tooLarge](const char* data, size_t length, uint64_t,
                                                   uint64_t) {
        // Tested before the append, so the held body never grows past the limit; a body of exactly
        // the limit is accepted. Returning false makes the client abort the request.
        if (size_t(reply.body.size()) + length > MAX_EDITOR_REPLY_BYTES) {
            tooLarge = true;
            return false;
        }
        reply.body.append(data, qsizetype(length));
        return true;
    };

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    if (!client.send(request, response, error)) {
        // Drops what arrived before the failure. The abort from the receiver also ends up here,
        // and tooLarge tells it apart from a network error.
        reply.body = QByteArray();
        reply.transportError = tooLarge
                                   ? QString::fromLatin1(EDITOR_REPLY_TOO_LARGE)
                                   : QStringLiteral("HTTP request failed (%1).").arg(int(error));
        return reply;
    }
    reply.answered = true;
    reply.status = response.status;
    return reply;
}

QString httpStatusText(int status)
{
    return QStringLiteral("Editor returned HTTP %1.").arg(status);
}

// The editor's own text for a failed status when its body carries one.
QString statusErrorText(int status, const QJsonObject& object)
{
    const QString text = object.value(QStringLiteral("error")).toString();
    return text.isEmpty() ? httpStatusText(status) : text;
}

bool parseObject(const QByteArray& bytes, QJsonObject& object)
{
    QString ignored;
    return parseJsonObject(bytes, object, ignored);
}

} // namespace

int editorPostReadTimeoutSeconds(const char* path)
{
    const QByteArray route(path);
    // Compares the whole path, so a query string or trailing slash would bring back the shorter
    // timeout.
    return route == "/api/v1/connect" || route == "/api/v1/connect-assessment"
               ? EDITOR_READ_TIMEOUT_SECONDS
               : POST_READ_TIMEOUT_SECONDS;
}

bool tryGetBackendJson(const TolvaneMcpCurrentEditor& editor, const char* path, bool withAuth,
                       QJsonObject& out, QString& error, int readTimeoutSeconds)
{
    out = QJsonObject();
    error.clear();
    const Reply reply = send(editor, "GET", path, withAuth, QByteArray(), readTimeoutSeconds);
    if (!reply.answered) {
        error = reply.transportError;
        return false;
    }
    QJsonObject object;
    const bool isObject = parseObject(reply.body, object);
    // Only a 200 fills out. For other statuses the body serves just as a source for the error
    // text, and out stays empty.
    if (reply.status == 200) {
        if (!isObject) {
            error = QStringLiteral("Editor returned invalid JSON.");
            return false;
        }
        out = object;
        return true;
    }
    error = statusErrorText(reply.status, object);
    return false;
}

bool tryPostBackendJson(const TolvaneMcpCurrentEditor& editor, const char* path,
                        const QJsonObject& body, QJsonObject& out, QString& error)
{
    out = QJsonObject();
    error.clear();
    const Reply reply =
        send(editor, "POST", path, true, QJsonDocument(body).toJson(QJsonDocument::Compact),
             editorPostReadTimeoutSeconds(path));
    if (!reply.answered) {
        error = reply.transportError;
        return false;
    }
    // The body is parsed before the status is looked at, so malformed JSON fails here even with a
    // status of 500. An empty body skips the parser and is judged by its status below.
    if (!reply.body.isEmpty() && !parseJsonObject(reply.body, out, error))
        return false;
    if (reply.status == 200) {
        // Catches an empty body and also a plain {}, which parses but says nothing.
        if (out.isEmpty()) {
            error = QStringLiteral("Editor returned invalid JSON.");
            return false;
        }
        return true;
    }
    // out keeps the parsed body of a failed status, which lets postEditorJson hand the editor's
    // own refusal to its caller.
    error = statusErrorText(reply.status, out);
    return false;
}

QJsonObject makeDiscoveryObject(const TolvaneMcpCurrentEditor& editor)
{
    // The time is written as decimal text, so a reader that holds JSON numbers as doubles cannot
    // round it.
    return QJsonObject{{QStringLiteral("baseUrl"), editor.baseUrl},
                       {QStringLiteral("pid"), editor.pid},
                       {QStringLiteral("updatedAtMs"), QString::number(editor.updatedAtMs)}};
}

QJsonObject makeBackendErrorPayload(const TolvaneMcpCurrentEditor& editor, const QString& message)
{
    // "editorAvailable" is true because this payload is for failures after the editor passed its
    // health probe.
    return QJsonObject{{QStringLiteral("ok"), false},
                       {QStringLiteral("editorAvailable"), true},
                       {QStringLiteral("error"), message},
                       {QStringLiteral("discovery"), makeDiscoveryObject(editor)}};
}

bool readOwnedCurrentEditor(TolvaneMcpCurrentEditor& editor)
{
    // A file planted by another user must not receive a request, and a
    // FIFO in its place must not block the reader.
    const QByteArray path = QFile::encodeName(tolvaneMcpCurrentEditorFilePath());
    struct stat info;
    if (::stat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)
        || info.st_uid != ::geteuid())
        return false;
    return readTolvaneMcpCurrentEditor(editor);
}

// The probe goes out without the token, which is sent only once the health path has answered 200
// with a JSON object. Any other answer counts as not reachable. On false, error and payload are
// both filled.
bool findReachableEditor(BackendFetchResult& result)
{
    TolvaneMcpCurrentEditor editor;
    if (!readOwnedCurrentEditor(editor)) {
        result.error = noRunningEditorMessage();
        result.payload = makeUnavailablePayload(result.error);
        return false;
    }
    QJsonObject health;
    QString error;
    if (!tryGetBackendJson(editor, HEALTH_PATH, false, health, error,
                           EDITOR_READ_TIMEOUT_SECONDS)) {
        result.error = QStringLiteral("Advertised Tolvane Editor is not reachable.");
        result.payload = makeUnavailablePayload(QStringLiteral(
            "Tolvane Editor discovery file exists, but the advertised editor is not reachable."));
        return false;
    }
    // Set together with editor and only after the probe, so a caller that sees true can use
    // result.editor.
    result.editorAvailable = true;
    result.editor = editor;
    return true;
}

BackendFetchResult fetchEditorJson(const char* path, int readTimeoutSeconds)
{
    BackendFetchResult result;
    if (!findReachableEditor(result))
        return result;
    QJsonObject answer;
    if (!tryGetBackendJson(result.editor, path, true, answer, result.error, readTimeoutSeconds)) {
        result.payload = makeBackendErrorPayload(result.editor, result.error);
        return result;
    }
    result.ok = true;
    result.payload = answer;
    return result;
}

BackendFetchResult postEditorJson(const char* path, const QJsonObject& body, bool* answered)
{
    // Cleared first, so each early return below leaves it false.
    if (answered)
        *answered = false;
    BackendFetchResult result;
    if (!findReachableEditor(result))
        return result;
    QJsonObject reply;
    if (!tryPostBackendJson(result.editor, path, body, reply, result.error)) {
        // A refusal with a JSON body is passed on unchanged, without "discovery" being added; only
        // a failure without one gets a built payload.
        result.payload =
            reply.isEmpty() ? makeBackendErrorPayload(result.editor, result.error) : reply;
        return result;
    }
    // Means a 200 with a JSON object that is not empty, and says nothing about success. A reply of
    // {"ok": false} sets it to true and leaves result.ok false, as does a reply without "ok".
    if (answered)
        *answered = true;
    result.ok = reply.value(QStringLiteral("ok")).toBool(false);
    result.payload = reply;
    return result;
}
