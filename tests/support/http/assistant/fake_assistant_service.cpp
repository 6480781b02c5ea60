/*
 * Plays the server end of a signed JSON-RPC exchange, so that a client can be tested against
 * strict checks and chosen faults. Each request reaches handle() through the HTTP fallback. One
 * without credentials goes to handlePublic(); a signed one passes the token check, the pending
 * faults, verifyProof() and the chain check before run() makes its reply and admittedReply() adds
 * the headers. m_mutex guards the state shared by the test and the HTTP threads. Private helpers
 * run with it already held, so they must not call the public setters or counters, which lock it
 * again.
 */
#include "tests/support/http/assistant/fake_assistant_service.h"

#include <chrono>

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/StrictJson.h"

#include <QJsonArray>
#include <QStringList>

#include <algorithm>
#include <cctype>

namespace tvtest {

namespace {

QString hashOf(const QByteArray& bytes) { return tvaccount::b64(tvaccount::digest(bytes)); }

// FakeRequest::header() gives just the first match, which would hide a repeated header. This
// counts them, ignoring case: "DPoP" and "dpop" together give 2, and an absent name gives 0.
int headerCount(const FakeRequest& request, const std::string& name)
{
    std::string wanted = name;
    std::transform(wanted.begin(), wanted.end(), wanted.begin(), ::tolower);
    int count = 0;
    for (const auto& entry : request.headers) {
        std::string lowered = entry.first;
        std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
        count += lowered == wanted ? 1 : 0;
    }
    return count;
}

// An absent header becomes an empty string, which equals a claim that is absent too; verifyProof()
// relies on this for optional headers such as Tolvane-Replacement-For.
QString qheader(const FakeRequest& request, const char* name)
{
    return QString::fromStdString(request.header(name));
}

FakeResponse errorBody(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, tvaccount::encode(body).toStdString());
}

std::string reply(const QJsonValue& id, const QJsonObject& member, const char* key)
{
    return tvaccount::encode(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {key, member}})
        .toStdString();
}

} // namespace

std::vector<std::string> fakeAssistantPublicTools()
{
    return {"tolvane_dorezo_access_help", "tolvane_list_pipes", "tolvane_get_pipe"};
}

FakeAssistantService::FakeAssistantService()
{
    // handle() takes and releases m_mutex itself, so the time is added under a second lock;
    // locking before the call would deadlock. Reply delays and stream pauses are not included, as
    // the HTTP layer adds them later.
    m_http.fallback([this](const FakeRequest& request) {
        const auto started = std::chrono::steady_clock::now();
        FakeResponse response = handle(request);
        const std::chrono::duration<double, std::micro> spent =
            std::chrono::steady_clock::now() - started;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_answeringMicros[request.hasHeader("Authorization") ? 1 : 0] += spent.count();
        return response;
    });
}

double FakeAssistantService::answeringMicros(bool authorized) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answeringMicros[authorized ? 1 : 0];
}

bool FakeAssistantService::start() { return m_http.start(); }

QString FakeAssistantService::url() const { return QString::fromStdString(m_http.url(PATH)); }

void FakeAssistantService::setInstallation(const Installation& installation)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_installation = installation;
}

void FakeAssistantService::acceptToken(const QString& token, bool accepted)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (accepted)
        m_tokens.insert(token);
    else
        m_tokens.erase(token);
}

void FakeAssistantService::challengeNext(int count)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_challenges = count;
}

// An empty reason leaves the reason member out of the 403 body. A revocation still pending is
// replaced, not queued.
void FakeAssistantService::revokeNext(const std::string& reason)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_revokes = 1;
    m_revokeReason = reason;
}

// Holds one failure at a time. It is used before a pending revocation or challenge: with
// failNext() and challengeNext(2) both set, the first signed request gets the failure and the next
// two the challenges.
void FakeAssistantService::failNext(int status, std::string body)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failNext = FakeResponse::json(status, std::move(body));
}

// The flag waits for a request that reaches admittedReply(), so rejected proofs, chain conflicts
// and controls do not use it up, while a replay does.
void FakeAssistantService::dropNextAfterAdmission()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dropNext = true;
}

void FakeAssistantService::setHeaderFault(const HeaderFault& fault)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headerFault = fault;
}

void FakeAssistantService::clearHeaderFault()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_headerFault.reset();
}

void FakeAssistantService::setExecutionStatusFor(const std::string& tool)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_executionStatus.insert(tool);
}

void FakeAssistantService::setPublicAsEventStream(bool stream)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_publicStream = stream;
}

// Zero events turns streaming off. Otherwise the result follows as one more event, so 3 events
// make 4 chunks.
void FakeAssistantService::setStreamedCalls(int events, std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_streamEvents = events;
    m_streamDelay = delay;
}

void FakeAssistantService::setControlDelay(std::chrono::milliseconds delay)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_controlDelay = delay;
}

int FakeAssistantService::executions(const std::string& operation) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_executions.find(operation);
    return it == m_executions.end() ? 0 : it->second;
}

int FakeAssistantService::totalExecutions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int total = 0;
    for (const auto& entry : m_executions)
        total += entry.second;
    return total;
}

// Includes operations admitted as abandoned, so it can exceed the number of operations that ran.
int FakeAssistantService::admissions() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_admitted.size());
}

int FakeAssistantService::replays() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_replays;
}

int FakeAssistantService::recoveries() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recoveries;
}

int FakeAssistantService::controls() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_controls;
}

// Counts requests with an accepted token but no DPoP header; challenges given to signed requests
// are not included.
int FakeAssistantService::nonceFetches() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nonceFetches;
}

// A stale or missing nonce is not counted, since handle() answers it with a challenge instead.
int FakeAssistantService::rejectedProofs() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_rejectedProofs;
}

qint64 FakeAssistantService::position() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installation.position;
}

QString FakeAssistantService::chain() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installation.chain;
}

// Holds requests that carried an accepted token and a DPoP header, even if a fault or a failed
// proof then stopped them.
std::vector<FakeRequest> FakeAssistantService::signedRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signed;
}

std::string FakeAssistantService::lastProofError() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proofError;
}

// Replaces the nonce, so a proof made with the earlier one now fails. The new nonce is good for
// any number of proofs until the next challenge. Needs m_mutex held.
FakeResponse FakeAssistantService::challenge(const char* error)
{
    m_nonce = tvaccount::randomId();
    FakeResponse response = errorBody(401, QJsonObject{{"error", error}});
    response.headers.emplace_back("DPoP-Nonce", m_nonce.toStdString());
    return response;
}

FakeResponse FakeAssistantService::handlePublic(const FakeRequest& request,
                                                const QJsonObject& message)
{
    const QString method = message.value("method").toString();
    const QJsonValue id = message.value("id");
    if (!message.contains("id"))
        return FakeResponse::empty(202);
    std::string text;
    if (method == "initialize") {
        text = reply(id,
                     QJsonObject{{"protocolVersion", "2025-11-25"},
                                 {"capabilities", QJsonObject{{"tools", QJsonObject{}}}},
                                 {"serverInfo",
                                  QJsonObject{{"name", "Tolvane Dorezo"}, {"version", "1.17.0"}}}},
                     "result");
    } else if (method == "tools/list") {
        QJsonArray tools;
        for (const std::string& name : fakeAssistantPublicTools())
            tools.append(QJsonObject{{"name", QString::fromStdString(name)},
                                     {"description", "A tool of the assistant."},
                                     {"inputSchema", QJsonObject{{"type", "object"}}}});
        text = reply(id, QJsonObject{{"tools", tools}}, "result");
    } else if (method == "tools/call") {
        text = reply(
            id,
            QJsonObject{{"content", QJsonArray{QJsonObject{{"type", "text"},
                                                           {"text", "Sign in to use Dorezo."}}}}},
            "result");
    } else if (method == "ping" || method.endsWith("/list")) {
        text = reply(id, QJsonObject{}, "result");
    } else {
        // Anything else needs credentials.
        (void)request;
        return errorBody(401, QJsonObject{{"error", "invalid_token"}});
    }
    if (!m_publicStream)
        return FakeResponse::json(200, text);
    FakeResponse stream;
    stream.contentType = "text/event-stream";
    stream.chunks = {"event: message\ndata: " + text + "\n\n"};
    return stream;
}

// Runs the checks from the outside in and stores the name of the first that fails in why. Expects
// m_mutex held and an Authorization header that handle() has already matched to "DPoP " and a
// token.
bool FakeAssistantService::verifyProof(const FakeRequest& request, bool control, std::string& why)
{
    const QStringList parts = qheader(request, "DPoP").split('.');
    if (parts.size() != 3 || headerCount(request, "DPoP") != 1) {
        why = "shape";
        return false;
    }
    QJsonObject head;
    QJsonObject claims;
    if (!tvaccount::json(tvaccount::unb64(parts[0]), head)
        || !tvaccount::json(tvaccount::unb64(parts[1]), claims)) {
        why = "encoding";
        return false;
    }
    const QJsonObject jwk = head.value("jwk").toObject();
    // The key comes from the proof itself, so its thumbprint must match the installation's;
    // otherwise a proof signed with just any key would pass the signature check below. A "d"
    // member is the private part of a JWK.
    if (head.value("typ").toString() != "dpop+jwt" || head.value("alg").toString() != "EdDSA"
        || jwk.contains("d") || tvaccount::thumbprint(jwk) != m_installation.jkt) {
        why = "header";
        return false;
    }
    if (!tvaccount::verify((parts[0] + "." + parts[1]).toUtf8(), tvaccount::unb64(parts[2]), jwk)) {
        why = "signature";
        return false;
    }
    const QString token = qheader(request, "Authorization").mid(5);
    const bool recovery = request.header("Tolvane-Recovery") == "metadata";
    const qint64 now = tvaccount::accountNowMilliseconds() / 1000;
    const qint64 iat = qint64(claims.value("iat").toDouble());
    const QString jti = claims.value("jti").toString();
    struct Check
    {
        const char* name;
        bool ok;
    };
    // The whole table is evaluated before a result is looked at, so a new jti of the right length
    // is used up even if a later claim or the nonce fails; a retry needs a fresh one. The iat
    // window excludes its ends: with now at 1000, 701 to 1299 pass and 700 fails.
    // original_body_hash is compared just for recovery and control requests, and the control claim
    // must agree with the header both ways.
    const Check checks[] = {
        {"jti", jti.size() == 43 && m_jtis.insert(jti).second},
        {"iat", claims.value("iat").isDouble() && iat > now - 300 && iat < now + 300},
        {"htm", claims.value("htm").toString() == "POST"},
        {"htu", claims.value("htu").toString() == url()},
        {"ath", claims.value("ath").toString() == hashOf(token.toUtf8())},
        {"installation_id", claims.value("installation_id").toString() == m_installation.id},
        {"chain_hash", claims.value("chain_hash").toString()
                           == hashOf(qheader(request, "Tolvane-Chain-Token").toUtf8())},
        {"operation_id",
         claims.value("operation_id").toString() == qheader(request, "Tolvane-Operation-Id")},
        {"body_hash",
         claims.value("body_hash").toString() == hashOf(QByteArray::fromStdString(request.body))},
        {"recovery",
         claims.value("recovery").isBool() && claims.value("recovery").toBool() == recovery},
        {"original_body_hash", !(recovery || control)
                                   || claims.value("original_body_hash").toString()
                                          == qheader(request, "Tolvane-Request-Digest")},
        {"replacement_for",
         claims.value("replacement_for").toString() == qheader(request, "Tolvane-Replacement-For")},
        {"control", (claims.value("control").toString() == "cancel") == control},
    };
    for (const Check& check : checks) {
        if (!check.ok) {
            why = check.name;
            return false;
        }
    }
    // Checked last, so "nonce" means that all else was right and a new proof with the new nonce
    // can succeed. Before the first challenge m_nonce is empty and proofs fail here.
    if (m_nonce.isEmpty() || claims.value("nonce").toString() != m_nonce) {
        why = "nonce";
        return false;
    }
    return true;
}

// Counts the run before looking at the message, so notifications and methods other than tools/call
// count as well. An empty result stands for a notification, and admittedReply() turns it into a
// 202.
std::string FakeAssistantService::run(const QJsonObject& message, const FakeRequest& request)
{
    const std::string operation = request.header("Tolvane-Operation-Id");
    ++m_executions[operation];
    const QString method = message.value("method").toString();
    const QJsonValue id = message.value("id");
    if (!message.contains("id"))
        return std::string();
    if (method != "tools/call")
        return reply(id, QJsonObject{}, "result");
    const std::string tool =
        message.value("params").toObject().value("name").toString().toStdString();
    // The call has been counted as run, yet its result is reported lost. A request that names the
    // operation it replaces gets past this and receives the normal result.
    if (m_executionStatus.count(tool) && request.header("Tolvane-Replacement-For").empty())
        return reply(id,
                     QJsonObject{{"code", -32000},
                                 {"message", "The result of this call was lost."},
                                 {"data", QJsonObject{{"category", "execution_status"},
                                                      {"replacementAllowed", true}}}},
                     "error");
    return reply(id,
                 QJsonObject{{"content", QJsonArray{QJsonObject{
                                             {"type", "text"},
                                             {"text", QString::fromStdString("ran " + tool)}}}}},
                 "result");
}

// Builds the answer from the stored record, so a replay carries the same position, next token and
// reply as the first answer. raw keeps a recovery's reply out of the event stream.
FakeResponse FakeAssistantService::admittedReply(const QString& operation, const Admitted& admitted,
                                                 bool raw, bool replay)
{
    FakeResponse response = FakeResponse::json(200, admitted.reply);
    if (admitted.reply.empty())
        response = FakeResponse::empty(202);
    std::string position = std::to_string(admitted.position);
    std::string next = admitted.next.toStdString();
    std::string op = operation.toStdString();
    bool duplicate = false;
    bool omit = false;
    // Faults change the local copies and not the stored record, so after clearHeaderFault() a
    // replay gives the true values.
    if (m_headerFault && (replay || !m_headerFault->replaysOnly)) {
        if (m_headerFault->position)
            position = *m_headerFault->position;
        if (m_headerFault->next)
            next = *m_headerFault->next;
        if (m_headerFault->wrongOperation)
            op = tvaccount::randomId().toStdString();
        duplicate = m_headerFault->duplicateNext;
        omit = m_headerFault->omitNext;
    }
    if (!omit)
        response.headers.emplace_back("Tolvane-Chain-Next", next);
    if (duplicate)
        response.headers.emplace_back("tolvane-chain-next", next);
    response.headers.emplace_back("Tolvane-Chain-Position", position);
    response.headers.emplace_back("Tolvane-Operation-Id", op);
    // The operation is already admitted and the chain has moved on, so a client that sends it
    // again gets a replay.
    if (m_dropNext) {
        m_dropNext = false;
        response.fault = FakeResponse::Fault::Drop;
        return response;
    }
    // With 2 events the chunks are progress 0, progress 1 and then the real reply, with the delay
    // between them. An empty 202 is not streamed.
    if (!raw && m_streamEvents > 0 && !admitted.reply.empty()) {
        response.contentType = "text/event-stream";
        for (int i = 0; i < m_streamEvents; ++i)
            response.chunks.push_back(
                "event: message\ndata: {\"jsonrpc\":\"2.0\",\"method\":\"notifications/"
                "progress\",\"params\":{\"progress\":"
                + std::to_string(i) + ",\"progressToken\":\"p\"}}\n\n");
        response.chunks.push_back("event: message\ndata: " + admitted.reply + "\n\n");
        response.chunkDelay = m_streamDelay;
        response.body.clear();
    }
    return response;
}

FakeResponse FakeAssistantService::handle(const FakeRequest& request)
{
    if (request.method != "POST" || request.path != PATH)
        return FakeResponse::empty(404);
    QJsonObject message;
    if (!tvaccount::json(QByteArray::fromStdString(request.body), message))
        return errorBody(400, QJsonObject{{"error", "invalid_request"}});
    // Held until the reply is built, so two requests cannot both match the same chain token and be
    // admitted.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (request.header("Authorization").empty())
        return handlePublic(request, message);
    const std::string authorization = request.header("Authorization");
    if (authorization.rfind("DPoP ", 0) != 0
        || !m_tokens.count(QString::fromStdString(authorization.substr(5))))
        return errorBody(401, QJsonObject{{"error", "invalid_token"}});
    // A request with a token but no proof is how a client can ask for its first nonce. It is
    // answered before being recorded or using up a fault.
    if (!request.hasHeader("DPoP")) {
        ++m_nonceFetches;
        return challenge("use_dpop_nonce");
    }
    m_signed.push_back(request);
    if (m_failNext) {
        FakeResponse failure = *m_failNext;
        m_failNext.reset();
        return failure;
    }
    if (m_revokes > 0) {
        --m_revokes;
        QJsonObject body{{"error", "installation_revoked"}};
        if (!m_revokeReason.empty())
            body.insert("reason", QString::fromStdString(m_revokeReason));
        return errorBody(403, body);
    }
    if (m_challenges > 0) {
        --m_challenges;
        return challenge("use_dpop_nonce");
    }
    const bool control = request.header("Tolvane-Control") == "cancel";
    std::string why;
    if (!verifyProof(request, control, why)) {
        m_proofError = why;
        if (why == "nonce")
            return challenge("use_dpop_nonce");
        ++m_rejectedProofs;
        return errorBody(401, QJsonObject{{"error", "invalid_dpop_proof"}});
    }
    // verifyProof() compares the first value of each header, so a repeated one must be refused
    // here.
    if (headerCount(request, "Tolvane-Operation-Id") != 1
        || headerCount(request, "Tolvane-Chain-Token") != 1)
        return errorBody(400, QJsonObject{{"error", "invalid_chain_headers"}});
    // A cancel leaves the chain and the admitted operations alone. Its delay runs after m_mutex is
    // released, so other requests are still answered meanwhile.
    if (control) {
        ++m_controls;
        FakeResponse accepted = FakeResponse::empty(202);
        accepted.delay = m_controlDelay;
        return accepted;
    }
    const QString operation = qheader(request, "Tolvane-Operation-Id");
    const QString chainToken = qheader(request, "Tolvane-Chain-Token");
    const bool recovery = request.header("Tolvane-Recovery") == "metadata";
    const auto known = m_admitted.find(operation);
    // Looked up before the chain check, because a repeated request still carries the chain token
    // it was first sent with, which its own admission made out of date.
    if (known != m_admitted.end()) {
        // An admitted operation is answered again, never run again.
        if (recovery)
            ++m_recoveries;
        else
            ++m_replays;
        return admittedReply(operation, known->second, recovery, true);
    }
    if (chainToken != m_installation.chain)
        return errorBody(409, QJsonObject{{"error", "chain_conflict"}});
    Admitted admitted;
    // From position 7 the operation is admitted at 8, and the token made here is the one the next
    // operation must present.
    admitted.position = ++m_installation.position;
    admitted.next = tvaccount::randomId();
    admitted.digest = hashOf(QByteArray::fromStdString(request.body));
    m_installation.chain = admitted.next;
    if (recovery) {
        // Never seen before it was cut off: admitted as abandoned, not run.
        ++m_recoveries;
        // Later requests with this id find the record and get the abandoned reply, so the
        // operation cannot run afterwards.
        admitted.reply = R"({"status":"abandoned"})";
    } else {
        admitted.reply = run(message, request);
    }
    m_admitted[operation] = admitted;
    return admittedReply(operation, admitted, recovery, false);
}

} // namespace tvtest
