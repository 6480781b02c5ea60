// The route table of the local API and the routes that reach the window.
#include "localapi/TolvaneLocalApiServer.h"

#include "account/StrictJson.h"
#include "localapi/ILocalApiOperations.h"
#include "localapi/LocalApiHttpServer.h"
#include "localapi/LocalApiReaders.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <set>
#include <string>

using httplib::Request;
using httplib::Response;

namespace {

const char* const UNAUTHORIZED = "Unauthorized.";
// The size check, the 401 in the head check and the route's registration all compare this exact
// text, so the renewal keeps its own body limit and its no-store header only while they share it.
const char* const RENEWAL_PATH = "/api/v1/account/dorezo/renew";

// The head check and the handlers both answer through here, so a client sees the same 401
// whichever of them refused it.
void writeUnauthorized(Response& response)
{
    writeJsonResponse(response, makeApiErrorObject(QString::fromLatin1(UNAUTHORIZED)), 401);
}

// One answer for a renewal body that is too long, could not be read, is not JSON or has the wrong
// members; the client is not told which.
void writeInvalidRenewal(Response& response)
{
    writeJsonResponse(response, makeApiErrorObject(QStringLiteral("invalid_request")), 400);
}

// A window operation that could not give its answer (it answers an error
// object with ok false) is an internal failure.
bool isErrorObject(const QJsonObject& object)
{
    // An object without "ok" gives an undefined value, which is not equal to false, so it counts
    // as an answer and not as an error.
    return object.value(QStringLiteral("ok")) == QJsonValue(false);
}

} // namespace

// Needs m_server set and no worker running, since it fills m_routes without a lock. The head check
// is installed before the table is filled, which works because it looks the table up only when a
// request arrives.
void TolvaneLocalApiServer::configureRoutes()
{
    LocalApiHttpServer& http = *m_server;
    // The library leaves the path empty when it refuses the request line
    // (an unknown method): it is then taken from the request target.
    http.set_logger([this](const Request& request, const Response& response) {
        // Without a '?' find returns npos and substr keeps the whole target; "/a?b=1" is recorded
        // as "/a", so query values stay out of the telemetry.
        const std::string& path = request.path.empty()
                                      ? request.target.substr(0, request.target.find('?'))
                                      : request.path;
        m_telemetry.record(QString::fromStdString(request.method), QString::fromStdString(path),
                           response.status);
    });
    // Bodies over the cap are refused from their Content-Length before any
    // byte is read, on every path, and the connection then ends (the server
    // never reads a body it refused). The renewal route applies its own,
    // smaller limit with its own answer. A chunked body has no length to
    // check: it is refused too (no client of this API sends one), except on
    // the renewal route, which reads it with its limits.
    const auto refusesBody = [](const Request& request) {
        const std::string length = request.get_header_value("Content-Length");
        if (!length.empty()) {
            std::uint64_t bytes = 0;
            // A length that does not parse is refused like one that is too large. The cap itself
            // is allowed: 8388608 passes, 8388609 is refused.
            if (!parseUnsigned64(QByteArray::fromStdString(length), bytes)
                || bytes > MAX_BODY_BYTES)
                return true;
        }
        return request.path != RENEWAL_PATH && LocalApiHttpServer::isChunked(request);
    };
    // Then a request that no route takes gets the library's answer (404,
    // 400 for a method it routes nowhere) and one without the token to a
    // route that needs it its 401, from the head as well: no body is read
    // for a client that may not send one, and no worker waits for it.
    http.setHeadCheck([this, refusesBody](const Request& request, Response& response) {
        using Handled = httplib::Server::HandlerResponse;
        // Size comes before the route and the token, so an oversized body gets 413 even on an
        // unknown path or without a token.
        if (refusesBody(request)) {
            response.status = 413;
            return Handled::Handled;
        }
        // The library serves HEAD with the GET routes.
        const auto route =
            m_routes.find({request.method == "HEAD" ? "GET" : request.method, request.path});
        // The lookup is by exact method and path. A route registered with the library but left out
        // of m_routes would end here with 404 and never reach its handler.
        if (route == m_routes.end()) {
            // Built once, on the first miss, and only read afterwards, so workers can share it.
            // DELETE on /api/v1/status gives 404, while TRACE, which is not in the set, gives 400.
            static const std::set<std::string> routed = {"GET",    "HEAD",  "POST",   "PUT",
                                                         "DELETE", "PATCH", "OPTIONS"};
            response.status = routed.count(request.method) != 0 ? 404 : 400;
            return Handled::Handled;
        }
        // A false entry marks a route open without the token. Unhandled lets the library go on to
        // the route, whose handler checks the token again for itself.
        if (!route->second || isAuthorized(request))
            return Handled::Unhandled;
        // A 401 given here ends the request before handleRenewRequest, which sets this header on
        // its own answers, so it has to be set here as well.
        if (request.path == RENEWAL_PATH)
            response.set_header("Cache-Control", "no-store");
        writeUnauthorized(response);
        return Handled::Handled;
    });

    // Every route is in m_routes too, for the check above.
    m_routes.clear();
    // The path is both the key in m_routes and the library's pattern. It must therefore be
    // literal: a pattern with a parameter or a regular expression would match in the library but
    // miss in the head check and give 404.
    const auto get = [this, &http](const char* path, httplib::Server::Handler handler) {
        m_routes[{"GET", path}] = true;
        http.Get(path, std::move(handler));
    };
    // The handler's type is left open because the renewal's handler takes a ContentReader as a
    // third argument and so needs another overload of Post than the two-argument handlers do.
    const auto post = [this, &http](const char* path, auto handler) {
        m_routes[{"POST", path}] = true;
        http.Post(path, std::move(handler));
    };

    // The one route without the token.
    m_routes[{"GET", "/healthz"}] = false;
    // Registered directly, because the get helper would enter the path as needing the token.
    http.Get("/healthz", [this](const Request& q, Response& s) { handleHealthRequest(q, s); });
    // The renewal reads its own body: the first bytes past its limit are
    // kept to tell an oversized body, the rest is read and dropped up to the
    // general cap, so the client reads the answer instead of a reset.
    post(RENEWAL_PATH, [this](const Request& q, Response& s, const httplib::ContentReader& reader) {
        // The handler gets the reading as a function, so it decides from the headers whether the
        // body is read at all.
        handleRenewRequest(q, s, [&](std::string& body) {
            size_t total = 0;
            return reader([&](const char* data, size_t length) {
                total += length;
                // One byte more than the limit is enough to tell a body that is too long. With the
                // limit of 1024, a body of 3000 bytes arriving in pieces of 1000 is kept as 1000,
                // then 1025 bytes, and the last piece is dropped; the handler then sees 1025 >
                // 1024 and answers 400.
                const size_t keep = size_t(RENEWAL_MAX_BODY_BYTES) + 1;
                // The size never passes keep, so the unsigned subtraction cannot wrap.
                if (body.size() < keep)
                    body.append(data, std::min(length, keep - body.size()));
                // Counts the dropped bytes too. Returning false stops the reading, and the handler
                // takes that as a body it could not read.
                return total <= MAX_BODY_BYTES;
            });
        });
    });
    get("/api/v1/status", [this](const Request& q, Response& s) { handleStatusRequest(q, s); });
    get("/api/v1/probe-slots",
        [this](const Request& q, Response& s) { handleProbeSlotsRequest(q, s); });
    // The same path as the GET above but a separate key in m_routes, as the method is part of the
    // key.
    post("/api/v1/probe-slots",
         [this](const Request& q, Response& s) { handleSetProbeSlotsRequest(q, s); });
    get("/api/v1/probe-events",
        [this](const Request& q, Response& s) { handleProbeEventsRequest(q, s); });
    get("/api/v1/current-preset",
        [this](const Request& q, Response& s) { handleCurrentPresetRequest(q, s); });
    get("/api/v1/mcp-resource-changes",
        [this](const Request& q, Response& s) { handleResourceChangesRequest(q, s); });
    post("/api/v1/mcp-sessions/register",
         [this](const Request& q, Response& s) { handleRegisterMcpSessionRequest(q, s); });
    post("/api/v1/mcp-sessions/subscriptions", [this](const Request& q, Response& s) {
        handleUpdateMcpSessionSubscriptionsRequest(q, s);
    });
    get("/api/v1/mcp-sessions/resource-changes",
        [this](const Request& q, Response& s) { handleMcpSessionResourceChangesRequest(q, s); });
    post("/api/v1/mcp-sessions/delete",
         [this](const Request& q, Response& s) { handleDeleteMcpSessionRequest(q, s); });
    get("/api/v1/port-names",
        [this](const Request& q, Response& s) { handlePortNamesRequest(q, s); });
    get("/api/v1/available-devices",
        [this](const Request& q, Response& s) { handleAvailableDevicesRequest(q, s); });
    post("/api/v1/apply-preset-patch",
         [this](const Request& q, Response& s) { handleApplyPresetPatchRequest(q, s); });
    post("/api/v1/connect-assessment",
         [this](const Request& q, Response& s) { handleConnectAssessmentRequest(q, s); });
    post("/api/v1/connect", [this](const Request& q, Response& s) { handleConnectRequest(q, s); });
    post("/api/v1/set-port-names",
         [this](const Request& q, Response& s) { handleSetPortNamesRequest(q, s); });
    get("/api/v1/document-snapshot",
        [this](const Request& q, Response& s) { handleDocumentSnapshotRequest(q, s); });
    get("/api/v1/document-snapshot-with-port-options", [this](const Request& q, Response& s) {
        handleDocumentSnapshotWithPortOptionsRequest(q, s);
    });
    get("/api/v1/pipe-port-options",
        [this](const Request& q, Response& s) { handlePipePortOptionsRequest(q, s); });
    get("/api/v1/pipe-mappings",
        [this](const Request& q, Response& s) { handlePipeMappingsRequest(q, s); });
}

// Asks for no token and hands nothing to the window, so it answers even while the window's thread
// is busy.
void TolvaneLocalApiServer::handleHealthRequest(const Request&, Response& response) const
{
    writeJsonResponse(response, QJsonObject{{QStringLiteral("ok"), true}}, 200);
}

// Runs wholly on the worker, without a hand-off: it reads the body, checks the token, the size and
// the members, and then calls the account. Each check that fails answers and returns, so the
// account is reached only with four well-formed values.
void TolvaneLocalApiServer::handleRenewRequest(
    const Request& request, Response& response,
    const std::function<bool(std::string&)>& readBody) const
{
    // Set before the first possible return, so that every outcome below carries it.
    response.set_header("Cache-Control", "no-store");
    // A declared length over the general cap is answered without reading.
    const std::string length = request.get_header_value("Content-Length");
    // Stays 0 when there is no Content-Length, as with a chunked body; the cap test below then
    // passes and the reader's own count sets the limit.
    std::uint64_t declared = 0;
    const bool lengthReadable =
        length.empty() || parseUnsigned64(QByteArray::fromStdString(length), declared);
    std::string body;
    // The order matters: an unreadable or too large length stops the expression before readBody is
    // called, and body stays empty.
    const bool bodyRead = lengthReadable && declared <= MAX_BODY_BYTES && readBody(body);
    // Checked after the reading but before the body is judged, so a caller without the token gets
    // 401 even when its body is bad as well.
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    // A body of exactly 1024 bytes is accepted; the reader keeps at most 1025, which is enough to
    // fail here.
    if (!bodyRead || body.size() > size_t(RENEWAL_MAX_BODY_BYTES)) {
        writeInvalidRenewal(response);
        return;
    }

    QJsonObject object;
    // Together with the four checks below, the count makes the members exact: a fifth one is
    // refused here, and a missing one reads as undefined and fails its type check.
    if (!tvaccount::json(QByteArray::fromStdString(body), object) || object.size() != 4) {
        writeInvalidRenewal(response);
        return;
    }
    const QJsonValue installation = object.value(QStringLiteral("installation"));
    const QJsonValue generation = object.value(QStringLiteral("generation"));
    const QJsonValue revision = object.value(QStringLiteral("credentialRevision"));
    const QJsonValue force = object.value(QStringLiteral("force"));
    // The types are tested before the values are used, because toString and toBool turn a wrong
    // type into an empty text or false without an error. An empty text is refused like a missing
    // one.
    if (!installation.isString() || !generation.isString() || !revision.isString()
        || !force.isBool() || generation.toString().isEmpty() || installation.toString().isEmpty()
        || revision.toString().isEmpty()) {
        writeInvalidRenewal(response);
        return;
    }

    DorezoRenewalRequest renewal;
    renewal.installation = installation.toString();
    renewal.generation = generation.toString();
    renewal.credentialRevision = revision.toString();
    renewal.force = force.toBool();
    tvaccount::Failure failure;
    bool renewed = false;
    // The store is owned by this call and passed on by reference, so it has to live until renew
    // has returned. A null pointer means that it could not be had, and the renewal is then not
    // tried.
    const std::unique_ptr<tvaccount::SecretStore> secrets = m_account.secretStore();
    if (secrets) {
        renewed = m_account.renew(m_account.config(), *secrets, renewal, failure);
    } else {
        failure.code = tvaccount::SecretStore::failureCode();
    }
    if (renewed) {
        writeJsonResponse(response, QJsonObject{{QStringLiteral("updated"), true}}, 200);
        return;
    }
    // The header is sent only for a positive wait; 0 means that the failure names none.
    if (failure.retryAfterSeconds > 0)
        response.set_header("Retry-After", std::to_string(failure.retryAfterSeconds));
    // The body carries only the failure's code. A failure that names no HTTP status is answered as
    // 503.
    writeJsonResponse(response, QJsonObject{{QStringLiteral("error"), failure.code}},
                      failure.httpStatus != 0 ? failure.httpStatus : 503);
}

// Joins two sources: the window's status, fetched through the hand-off, and the account's sign-in
// state, added on the worker afterwards.
void TolvaneLocalApiServer::handleStatusRequest(const Request& request, Response& response) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    LocalApiHandOff::Result result;
    // The object is returned in body and not as finished text, because signedIn still has to be
    // added to it.
    if (!handOff(
            [this](LocalApiHandOff::Result& out) { out.body = m_editor.buildLocalApiStatus(); },
            result)) {
        writeReleased(response);
        return;
    }
    // The window's error object goes out as it is, without signedIn, and the account store is not
    // opened for it.
    if (isErrorObject(result.body)) {
        writeJsonResponse(response, result.body, 503);
        return;
    }
    // The account's part is read here, on the worker: it opens the account
    // store, which the window's thread must not wait for. Any failure reads
    // as signed out.
    bool signedIn = false;
    // All three calls are tested before one is used; if one is unset, signedIn stays false.
    if (m_account.status && m_account.config && m_account.secretStore) {
        const std::unique_ptr<tvaccount::SecretStore> secrets = m_account.secretStore();
        if (secrets)
            signedIn = m_account.status(m_account.config(), *secrets)
                           .value(QStringLiteral("signedIn"))
                           .toBool(false);
    }
    // insert replaces a value already stored under this key, so the worker's reading wins.
    result.body.insert(QStringLiteral("signedIn"), signedIn);
    writeJsonResponse(response, result.body, 200);
}

void TolvaneLocalApiServer::answerRead(const Request& request, Response& response,
                                       ReadOperation operation) const
{
    // The answer's text is written on the thread that built the payload,
    // which then also frees it: a worker reading and freeing another
    // thread's fresh objects takes longer than that thread (a 255-pipe
    // snapshot: 2.4-3.1 ms against 1.9 ms). So are the other answers, but
    // for those the worker adds to (the status, the change journal's).
    answerReadText(request, response, [operation](ILocalApiOperations& editor, QString& error) {
        // On an error the object is dropped and an empty text returned. The caller looks at the
        // error and not at the text, so the empty text is never sent as an answer.
        const QJsonObject body = operation(editor, error);
        return error.isEmpty() ? QJsonDocument(body).toJson(QJsonDocument::Compact) : QByteArray();
    });
}

// The token is checked before the hand-off, so a refused request costs the window's thread
// nothing. Every error the operation reports becomes 503 here; reads that can also fail through
// the client's input use answerPipeRead or their own handler.
void TolvaneLocalApiServer::answerReadText(const Request& request, Response& response,
                                           ReadTextOperation operation) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    LocalApiHandOff::Result result;
    // The operation is captured by value because the closure runs on another thread. It fills text
    // and error there, and the worker reads them only after handOff has returned true.
    if (!handOff([this, operation](
                     LocalApiHandOff::Result& out) { out.text = operation(m_editor, out.error); },
                 result)) {
        writeReleased(response);
        return;
    }
    if (!result.error.isEmpty())
        writeJsonResponse(response, makeApiErrorObject(result.error), 503);
    else
        writeJsonText(response, result.text, 200);
}

// Used where the input is a JSON body. Token and syntax are settled on the worker; the operation
// then judges the content and chooses the status itself.
void TolvaneLocalApiServer::answerBody(const Request& request, Response& response,
                                       BodyOperation operation) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    QJsonObject body;
    QString error;
    // Parsed before the hand-off, so a malformed body gets 400 without the window being involved.
    if (!parseRequestJsonObject(request, body, error)) {
        writeJsonResponse(response, makeApiErrorObject(error), 400);
        return;
    }
    LocalApiHandOff::Result result;
    if (!handOff(
            [this, operation, body](LocalApiHandOff::Result& out) {
                // Set beforehand, so an operation needs to touch the status only when the answer
                // is not 200.
                out.status = 200;
                // The operation's object is sent whatever the status, so its error details reach
                // the client; the read helpers replace them with an object made from the error
                // text.
                out.text = QJsonDocument(operation(m_editor, body, out.status))
                               .toJson(QJsonDocument::Compact);
            },
            result)) {
        writeReleased(response);
        return;
    }
    writeJsonText(response, result.text, result.status);
}

// For reads of one pipe. It differs from answerReadText in taking row and column from the query
// and in telling a client's mistake from a missing model.
void TolvaneLocalApiServer::answerPipeRead(
    const Request& request, Response& response,
    std::function<QJsonObject(ILocalApiOperations&, int, int, QString&)> operation) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    int row = 0;
    int column = 0;
    QString error;
    // A bad address is answered here with 400 and never reaches the window.
    if (!readPipeAddressQuery(request, row, column, error)) {
        writeJsonResponse(response, makeApiErrorObject(error), 400);
        return;
    }
    LocalApiHandOff::Result result;
    if (!handOff(
            [this, operation, row, column](LocalApiHandOff::Result& out) {
                const QJsonObject body = operation(m_editor, row, column, out.error);
                if (out.error.isEmpty())
                    out.text = QJsonDocument(body).toJson(QJsonDocument::Compact);
            },
            result)) {
        writeReleased(response);
        return;
    }
    // The status hangs on the wording of the error: this one text means 503 and every other one
    // 400. If the operation's message is reworded, the comparison has to change with it, or a
    // missing model is reported as a client's mistake.
    if (result.error.isEmpty())
        writeJsonText(response, result.text, 200);
    else
        writeJsonResponse(response, makeApiErrorObject(result.error),
                          result.error == QLatin1String("No pipeline model is available.") ? 503
                                                                                           : 400);
}

void TolvaneLocalApiServer::handleProbeSlotsRequest(const Request& request,
                                                    Response& response) const
{
    answerRead(request, response, [](ILocalApiOperations& editor, QString& error) {
        return editor.buildLocalApiProbeSlots(error);
    });
}

void TolvaneLocalApiServer::handleSetProbeSlotsRequest(const Request& request,
                                                       Response& response) const
{
    answerBody(request, response,
               [](ILocalApiOperations& editor, const QJsonObject& body, int& status) {
                   return editor.applyLocalApiProbeSlots(body, status);
               });
}

// Has its own hand-off because the shared helpers do not carry these three query values. All of
// them are checked on the worker first, so the window gets a maxGroups of at least 1.
void TolvaneLocalApiServer::handleProbeEventsRequest(const Request& request,
                                                     Response& response) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    // Returns nothing, which lets the checks below answer and leave the handler in one statement.
    const auto fail = [&](const char* message) {
        writeJsonResponse(response, makeApiErrorObject(QString::fromLatin1(message)), 400);
    };
    // Read without asking whether it is present, unlike the two below, which have defaults.
    int slot = 0;
    if (!readNonNegativeIntQuery(request, "slot", slot))
        return fail("slot query parameter must be a non-negative integer.");
    // Stays 0 when the parameter is absent. A value that is present but unreadable is an error and
    // does not fall back to 0.
    std::uint64_t sinceSeq = 0;
    if (request.has_param("sinceSeq") && !readSinceSeqQuery(request, sinceSeq))
        return fail("sinceSeq query parameter must be a non-negative integer.");
    // Applies only when the parameter is absent: without it 50 is used, "1" is the smallest value
    // accepted, and "0" parses but is refused with its own message.
    int maxGroups = 50;
    if (request.has_param("maxGroups")) {
        if (!readNonNegativeIntQuery(request, "maxGroups", maxGroups))
            return fail("maxGroups query parameter must be a non-negative integer.");
        if (maxGroups == 0)
            return fail("maxGroups query parameter must be greater than zero.");
    }
    LocalApiHandOff::Result result;
    if (!handOff(
            [this, slot, sinceSeq, maxGroups](LocalApiHandOff::Result& out) {
                const QJsonObject body = m_editor.buildLocalApiProbeEvents(
                    slot, sinceSeq, quint64(maxGroups), out.error);
                if (out.error.isEmpty())
                    out.text = QJsonDocument(body).toJson(QJsonDocument::Compact);
            },
            result)) {
        writeReleased(response);
        return;
    }
    // The default is the reverse of answerPipeRead's: one known text is the client's mistake with
    // 400, and an error not recognised here counts as 503.
    if (result.error.isEmpty())
        writeJsonText(response, result.text, 200);
    else
        writeJsonResponse(response, makeApiErrorObject(result.error),
                          result.error == QLatin1String("Probe slot is out of range.") ? 400 : 503);
}

void TolvaneLocalApiServer::handleCurrentPresetRequest(const Request& request,
                                                       Response& response) const
{
    answerRead(request, response, [](ILocalApiOperations& editor, QString& error) {
        return editor.buildLocalApiCurrentPreset(error);
    });
}

void TolvaneLocalApiServer::handlePortNamesRequest(const Request& request, Response& response) const
{
    answerRead(request, response, [](ILocalApiOperations& editor, QString& error) {
        return editor.buildLocalApiPortNames(error);
    });
}

// The operation has no error argument and reports a failure inside its object, so answerRead does
// not fit. The object is sent in both cases and only the status differs.
void TolvaneLocalApiServer::handleAvailableDevicesRequest(const Request& request,
                                                          Response& response) const
{
    if (!isAuthorized(request)) {
        writeUnauthorized(response);
        return;
    }
    LocalApiHandOff::Result result;
    if (!handOff(
            [this](LocalApiHandOff::Result& out) {
                const QJsonObject body = m_editor.buildLocalApiAvailableDevices();
                // Decided on the thread that built the object, so the worker receives only text
                // and a number.
                out.status = isErrorObject(body) ? 503 : 200;
                out.text = QJsonDocument(body).toJson(QJsonDocument::Compact);
            },
            result)) {
        writeReleased(response);
        return;
    }
    writeJsonText(response, result.text, result.status);
}

void TolvaneLocalApiServer::handleApplyPresetPatchRequest(const Request& request,
                                                          Response& response) const
{
    answerBody(request, response,
               [](ILocalApiOperations& editor, const QJsonObject& body, int& status) {
                   return editor.applyLocalApiApplyPresetPatch(body, status);
               });
}

// Its input is a JSON body, so it goes through answerBody like the routes that apply changes, and
// the operation picks the status.
void TolvaneLocalApiServer::handleConnectAssessmentRequest(const Request& request,
                                                           Response& response) const
{
    answerBody(request, response,
               [](ILocalApiOperations& editor, const QJsonObject& body, int& status) {
                   return editor.buildLocalApiConnectAssessment(body, status);
               });
}

void TolvaneLocalApiServer::handleConnectRequest(const Request& request, Response& response) const
{
    answerBody(request, response,
               [](ILocalApiOperations& editor, const QJsonObject& body, int& status) {
                   return editor.applyLocalApiConnect(body, status);
               });
}

void TolvaneLocalApiServer::handleSetPortNamesRequest(const Request& request,
                                                      Response& response) const
{
    answerBody(request, response,
               [](ILocalApiOperations& editor, const QJsonObject& body, int& status) {
                   return editor.applyLocalApiSetPortNames(body, status);
               });
}

// The editor returns finished JSON text here, so answerReadText is used directly and no object is
// built in between. The flag is the only difference from the route with port options.
void TolvaneLocalApiServer::handleDocumentSnapshotRequest(const Request& request,
                                                          Response& response) const
{
    answerReadText(request, response, [](ILocalApiOperations& editor, QString& error) {
        return editor.buildLocalApiDocumentSnapshotText(error, false);
    });
}

void TolvaneLocalApiServer::handleDocumentSnapshotWithPortOptionsRequest(const Request& request,
                                                                         Response& response) const
{
    answerReadText(request, response, [](ILocalApiOperations& editor, QString& error) {
        return editor.buildLocalApiDocumentSnapshotText(error, true);
    });
}

// An address that parses but that the operation rejects comes back as its error and is answered
// with 400.
void TolvaneLocalApiServer::handlePipePortOptionsRequest(const Request& request,
                                                         Response& response) const
{
    answerPipeRead(request, response,
                   [](ILocalApiOperations& editor, int row, int column, QString& error) {
                       return editor.buildLocalApiPipePortOptionsResource(row, column, error);
                   });
}

void TolvaneLocalApiServer::handlePipeMappingsRequest(const Request& request,
                                                      Response& response) const
{
    answerPipeRead(request, response,
                   [](ILocalApiOperations& editor, int row, int column, QString& error) {
                       return editor.buildLocalApiPipeMappingsResource(row, column, error);
                   });
}
