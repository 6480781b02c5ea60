// MCP sessions of the local API: registration, subscriptions, the long poll
// and the server's copy of the change journal.
#include "localapi/TolvaneLocalApiServer.h"

#include "localapi/ILocalApiOperations.h"
#include "localapi/LocalApiReaders.h"

#include <httplib.h>

#include <QJsonArray>
#include <QUuid>

#include <chrono>

using httplib::Request;
using httplib::Response;

namespace {

void writeError(Response& response, const QString& message, int status)
{
    writeJsonResponse(response, makeApiErrorObject(message), status);
}

QString unknownSession() { return QStringLiteral("Unknown MCP session."); }

// latestSeq of a change payload: a decimal string or a whole non-negative
// number; anything else reads as 0.
std::uint64_t readPayloadSeq(const QJsonValue& value)
{
    // Stays 0 when the value is neither text nor a number, for instance when the payload has no
    // latestSeq at all.
    std::uint64_t seq = 0;
    if (value.isString()) {
        if (!parseUnsigned64(value.toString().toUtf8(), seq))
            return 0;
        return seq;
    }
    // A fraction fails the round trip through the integer type: 2.5 converts to 2, compares
    // unequal and reads as 0, while 42.0 reads as 42.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (number >= 0 && number == double(std::uint64_t(number)) && number < 1.8e19)
            return std::uint64_t(number);
    }
    return 0;
}

} // namespace

// Records one change and wakes the waiting polls. An empty uri is dropped before either the
// counter or the log is touched.
void TolvaneLocalApiServer::notifyResourceChanged(std::uint64_t seq, const QString& uri)
{
    if (uri.isEmpty())
        return;
    {
        std::lock_guard<std::mutex> lock(mcpMutex);
        // The counter only moves up, so notifications may arrive out of order: after 9, a late 8
        // still enters the log but leaves the counter at 9. Waiting polls watch this counter, not
        // the log.
        if (seq > latestChangeSeq)
            latestChangeSeq = seq;
        changeLog.append(seq, uri);
    }
    // Signalled after the lock is released, so a woken poll does not run straight into a mutex
    // this thread still holds.
    mcpChangeCondition.notify_all();
}

// The caller must hold mcpMutex. The register, subscribe, poll and delete handlers call this
// before they touch a session, so a session idle for too long is gone by the time they look it up.
void TolvaneLocalApiServer::expireIdleMcpSessionsLocked(qint64 now) const
{
    for (auto it = mcpSessions.begin(); it != mcpSessions.end();) {
        // A session whose poll is waiting is kept however old its lastSeenMs is; erasing it would
        // make that poll answer 404. Idle time must exceed the limit, so a session exactly at it
        // survives.
        if (!it->pollActive && now - it->lastSeenMs > SESSION_IDLE_MS)
            it = mcpSessions.erase(it);
        else
            ++it;
    }
}

// The caller must hold mcpMutex, because notifyResourceChanged appends to the log under it.
QJsonArray
TolvaneLocalApiServer::collectSessionResourceChangesLocked(std::uint64_t sinceSeq,
                                                           const QSet<QString>& filter) const
{
    return QJsonArray::fromStringList(changeLog.changedSince(sinceSeq, filter));
}

void TolvaneLocalApiServer::handleResourceChangesRequest(const Request& request,
                                                         Response& response) const
{
    if (!isAuthorized(request)) {
        writeError(response, QStringLiteral("Unauthorized."), 401);
        return;
    }
    std::uint64_t sinceSeq = 0;
    // A missing sinceSeq keeps the 0 set above; one that is present but malformed is refused
    // instead of being read as 0.
    if (request.has_param("sinceSeq") && !readSinceSeqQuery(request, sinceSeq)) {
        writeError(response,
                   QStringLiteral("sinceSeq query parameter must be a non-negative integer."), 400);
        return;
    }
    LocalApiHandOff::Result result;
    // The editor builds the payload inside the hand-off. The result may be read only when handOff
    // returns true; otherwise writeReleased supplies the whole reply.
    if (!handOff(
            [this, sinceSeq](LocalApiHandOff::Result& out) {
                out.body = m_editor.buildLocalApiResourceChanges(sinceSeq);
            },
            result)) {
        writeReleased(response);
        return;
    }
    writeJsonResponse(response, result.body, 200);
}

// Creates a session that starts at the present end of the editor's change journal and replies with
// the journal payload, extended by the new session id.
void TolvaneLocalApiServer::handleRegisterMcpSessionRequest(const Request& request,
                                                            Response& response) const
{
    if (!isAuthorized(request)) {
        writeError(response, QStringLiteral("Unauthorized."), 401);
        return;
    }
    const QString sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    const qint64 now = nowMs();
    LocalApiHandOff::Result result;
    // Runs before mcpMutex is taken, so a change reported while the payload is being built can
    // still enter notifyResourceChanged instead of blocking on this request.
    if (!handOff(
            [this](LocalApiHandOff::Result& out) {
                out.body = m_editor.buildLocalApiResourceChanges(0);
            },
            result)) {
        writeReleased(response);
        return;
    }
    const std::uint64_t latest = readPayloadSeq(result.body.value(QStringLiteral("latestSeq")));
    {
        std::lock_guard<std::mutex> lock(mcpMutex);
        expireIdleMcpSessionsLocked(now);
        McpSessionState session;
        session.sessionId = sessionId;
        session.lastSeenMs = now;
        session.deliveredSeq = latest;
        mcpSessions.insert(sessionId, session);
        // A notification may have come in since the payload was built: with 40 in the payload and
        // 42 already counted, the counter has to stay at 42.
        if (latest > latestChangeSeq)
            latestChangeSeq = latest;
    }
    result.body.insert(QStringLiteral("ok"), true);
    result.body.insert(QStringLiteral("sessionId"), sessionId);
    writeJsonResponse(response, result.body, 200);
}

// Shared entry check of the handlers that take a JSON body. When it returns false the error reply
// is already written, so the caller must return without writing another.
bool TolvaneLocalApiServer::readSessionBody(const Request& request, Response& response,
                                            QJsonObject& body, QString& sessionId) const
{
    if (!isAuthorized(request)) {
        writeError(response, QStringLiteral("Unauthorized."), 401);
        return false;
    }
    QString error;
    if (!parseRequestJsonObject(request, body, error)) {
        writeError(response, error, 400);
        return false;
    }
    const QJsonValue id = body.value(QStringLiteral("sessionId"));
    // A missing id, a number and a string of blanks all end up empty here and share the one 400
    // reply below.
    sessionId = id.isString() ? id.toString().trimmed() : QString();
    if (sessionId.isEmpty()) {
        writeError(response, QStringLiteral("sessionId must be a non-empty string."), 400);
        return false;
    }
    return true;
}

// Replaces the whole subscription set of a session; URIs left out of the request are no longer
// subscribed.
void TolvaneLocalApiServer::handleUpdateMcpSessionSubscriptionsRequest(const Request& request,
                                                                       Response& response) const
{
    QJsonObject body;
    QString sessionId;
    if (!readSessionBody(request, response, body, sessionId))
        return;
    const QJsonValue urisValue = body.value(QStringLiteral("subscribedUris"));
    if (!urisValue.isArray()) {
        writeError(response, QStringLiteral("subscribedUris must be an array."), 400);
        return;
    }
    const QJsonArray uris = urisValue.toArray();
    // The set is built completely before the session is looked up, so one bad entry rejects the
    // request and leaves the old subscriptions as they were.
    QSet<QString> set;
    for (const QJsonValue& uri : uris) {
        if (!uri.isString() || uri.toString().trimmed().isEmpty()) {
            writeError(response,
                       QStringLiteral("subscribedUris entries must be non-empty strings."), 400);
            return;
        }
        // Stored exactly as sent; trimming serves only the test for blank entries. Duplicates
        // collapse in the set, while the reply echoes the array with them.
        set.insert(uri.toString());
    }
    {
        std::lock_guard<std::mutex> lock(mcpMutex);
        const qint64 now = nowMs();
        expireIdleMcpSessionsLocked(now);
        auto it = mcpSessions.find(sessionId);
        if (it == mcpSessions.end()) {
            writeError(response, unknownSession(), 404);
            return;
        }
        // A poll already waiting keeps the filter it copied when it started; the new set applies
        // from the next poll.
        it->subscribedUris = set;
        it->lastSeenMs = now;
    }
    writeJsonResponse(response,
                      QJsonObject{{QStringLiteral("ok"), true},
                                  {QStringLiteral("sessionId"), sessionId},
                                  {QStringLiteral("subscribedUris"), uris}},
                      200);
}

// Answers at once when the log already holds matching changes after sinceSeq, and otherwise waits
// for the change counter to move, the session to be deleted, the server to stop or the timeout to
// pass.
void TolvaneLocalApiServer::handleMcpSessionResourceChangesRequest(const Request& request,
                                                                   Response& response) const
{
    if (!isAuthorized(request)) {
        writeError(response, QStringLiteral("Unauthorized."), 401);
        return;
    }
    if (!request.has_param("sessionId")) {
        writeError(response, QStringLiteral("sessionId query parameter is required."), 400);
        return;
    }
    const QString sessionId =
        QString::fromStdString(request.get_param_value("sessionId", 0)).trimmed();
    if (sessionId.isEmpty()) {
        writeError(response, QStringLiteral("sessionId query parameter must be non-empty."), 400);
        return;
    }
    std::uint64_t sinceSeq = 0;
    if (request.has_param("sinceSeq") && !readSinceSeqQuery(request, sinceSeq)) {
        writeError(response,
                   QStringLiteral("sinceSeq query parameter must be a non-negative integer."), 400);
        return;
    }
    int timeoutMs = DEFAULT_POLL_TIMEOUT_MS;
    if (request.has_param("timeoutMs")
        && !readNonNegativeIntQuery(request, "timeoutMs", timeoutMs)) {
        writeError(response,
                   QStringLiteral("timeoutMs query parameter must be a non-negative integer."),
                   400);
        return;
    }
    // Longer waits are shortened silently rather than refused. A timeout of 0 skips the waiting
    // branch and makes this a plain query.
    timeoutMs = std::min(timeoutMs, MAX_POLL_TIMEOUT_MS);

    // A unique_lock, since the condition wait has to release the mutex while it sleeps and the
    // error paths unlock before they write.
    std::unique_lock<std::mutex> lock(mcpMutex);
    expireIdleMcpSessionsLocked(nowMs());
    auto it = mcpSessions.find(sessionId);
    if (it == mcpSessions.end()) {
        lock.unlock();
        writeError(response, unknownSession(), 404);
        return;
    }
    // The flag is set only around a wait, so this refuses a second request while the first one
    // sleeps; polls answered at once never collide.
    if (it->pollActive) {
        lock.unlock();
        writeError(
            response,
            QStringLiteral("Only one outstanding long-poll request is allowed per MCP session."),
            409);
        return;
    }
    // Copied because the session entry may change or vanish during the wait.
    const QSet<QString> filter = it->subscribedUris;
    QJsonArray changed = collectSessionResourceChangesLocked(sinceSeq, filter);
    bool timedOut = false;
    if (changed.isEmpty() && timeoutMs > 0) {
        // The limit spans all sessions. It is tested and the count raised under the same lock, so
        // simultaneous requests cannot overshoot it.
        if (m_waitingPolls >= MAX_WAITING_POLLS) {
            lock.unlock();
            writeError(response, QStringLiteral("Too many long-poll requests are waiting."), 503);
            return;
        }
        it->pollActive = true;
        it->lastSeenMs = nowMs();
        ++m_waitingPolls;
        // The wait ends when the counter leaves this value. With base 7, change 8 ends it even if
        // its URI is not subscribed; the reply then has an empty list and timedOut false.
        const std::uint64_t base = latestChangeSeq;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        // The session may be deleted while the poll waits: it is looked up
        // again after every wake-up, never held across the wait.
        bool deleted = false;
        // Testing the conditions again after each wake-up covers spurious ones and deletions of
        // other sessions: the poll goes back to sleep with the same deadline.
        while (latestChangeSeq == base && !m_stopping) {
            if (!mcpSessions.contains(sessionId)) {
                deleted = true;
                break;
            }
            if (mcpChangeCondition.wait_until(lock, deadline) == std::cv_status::timeout)
                break;
        }
        // Must stay ahead of the 404 return below, so that every way out of the loop gives its
        // place back.
        --m_waitingPolls;
        // Checked once more because a deletion can coincide with the deadline or with a change,
        // and both of those leave the loop without looking at the session.
        deleted = deleted || !mcpSessions.contains(sessionId);
        if (deleted) {
            lock.unlock();
            writeError(response, unknownSession(), 404);
            return;
        }
        // Judged by the counter, not by how the wait ended, so a change that arrives right at the
        // deadline still counts. A stop without a change reads as timed out.
        timedOut = latestChangeSeq == base;
        // Collected from the client's sinceSeq rather than from base, so the range asked for is
        // the same with or without a wait.
        changed = collectSessionResourceChangesLocked(sinceSeq, filter);
        it = mcpSessions.find(sessionId);
    }
    it->pollActive = false;
    it->lastSeenMs = nowMs();
    it->deliveredSeq = latestChangeSeq;
    // Copied while the lock is held, as the reply is written after it is released.
    const std::uint64_t latest = latestChangeSeq;
    lock.unlock();
    writeJsonResponse(response,
                      QJsonObject{{QStringLiteral("ok"), true},
                                  {QStringLiteral("sinceSeq"), QString::number(sinceSeq)},
                                  {QStringLiteral("latestSeq"), QString::number(latest)},
                                  {QStringLiteral("changedResources"), changed},
                                  {QStringLiteral("sessionId"), sessionId},
                                  {QStringLiteral("timedOut"), timedOut}},
                      200);
}

void TolvaneLocalApiServer::handleDeleteMcpSessionRequest(const Request& request,
                                                          Response& response) const
{
    QJsonObject body;
    QString sessionId;
    if (!readSessionBody(request, response, body, sessionId))
        return;
    bool removed = false;
    {
        std::lock_guard<std::mutex> lock(mcpMutex);
        // Expiry comes first, so deleting a session that has been idle too long gives the same 404
        // as an unknown id.
        expireIdleMcpSessionsLocked(nowMs());
        removed = mcpSessions.remove(sessionId) > 0;
    }
    if (!removed) {
        writeError(response, unknownSession(), 404);
        return;
    }
    // A poll of the removed session ends now instead of at its deadline.
    mcpChangeCondition.notify_all();
    writeJsonResponse(
        response,
        QJsonObject{{QStringLiteral("ok"), true}, {QStringLiteral("sessionId"), sessionId}}, 200);
}
