/*
 * Plays the account service for tests with two local servers, one for tokens and one for the hub.
 * authAnswer and hubAnswer turn a request into a route name. dispatch then runs the test's hooks,
 * logs the request, and returns a scripted reply or the answer own() computes from the stored
 * state. The state ties the steps together: a created authorization yields a code, the code yields
 * tokens, and a challenge yields the nonce for one proof. Handlers and tests share that state
 * under m_mutex, which must be free while a hook runs.
 */
#include "tests/support/account/FakeAccountService.h"

#include "account/AccountClock.h"
#include "account/Crypto.h"
#include "account/SecretStore.h"
#include "account/Store.h"
#include "account/StrictJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <QUrl>

namespace tvaccount::testing {

using tvtest::FakeRequest;
using tvtest::FakeResponse;

namespace {

// hubAnswer compares this prefix and cuts it off, so the final slash has to stay for the split
// that follows.
const std::string HUB = "/tolvane/hub/v1/";

// Token times and the age of a proof are both measured with this clock, so they move together.
qint64 now() { return accountNowMilliseconds() / 1000; }

FakeResponse jsonReply(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, encode(body).toStdString());
}

FakeResponse errorReply(int status, const char* code)
{
    return jsonReply(status, QJsonObject{{"error", code}});
}

QString text(const std::string& s) { return QString::fromStdString(s); }

// The caller decides what a bad body means: logout and the authorization routes answer 400, while
// the proved routes go on and find their fields missing.
bool parseBody(const FakeRequest& request, QJsonObject& object)
{
    return json(QByteArray::fromStdString(request.body), object);
}

// A form decoder: "+" is a space, %XX a byte.
QMap<QString, QString> decodeForm(const std::string& body)
{
    QMap<QString, QString> fields;
    for (const QByteArray& pair : QByteArray::fromStdString(body).split('&')) {
        if (pair.isEmpty())
            continue;
        const int eq = pair.indexOf('=');
        auto decode = [](QByteArray part) {
            // The plus signs must be replaced before the percent codes. For "a%2Bb+c" this gives
            // "a+b c"; the other way round the encoded plus would turn into a space as well.
            return QUrl::fromPercentEncoding(part.replace('+', ' '));
        };
        fields.insert(decode(pair.left(eq)), eq < 0 ? QString() : decode(pair.mid(eq + 1)));
    }
    return fields;
}

// Reads a token part without looking at the signature; verifyProof checks that separately.
QJsonObject decodePart(const QString& part)
{
    QJsonObject object;
    json(unb64(part), object);
    return object;
}

} // namespace

// The signing key is random, so a token from one instance does not verify against the key set of
// another. The servers' callbacks hold this, so the object has to stay in place while they run.
FakeAccountService::FakeAccountService(Scheme scheme)
    : m_auth(scheme), m_hub(scheme), m_key(randomBytes(32))
{
    m_auth.fallback([this](const FakeRequest& r) { return authAnswer(r); });
    m_hub.fallback([this](const FakeRequest& r) { return hubAnswer(r); });
}

// The callbacks reach into the members, so the servers are stopped before any member is destroyed.
FakeAccountService::~FakeAccountService() { stop(); }

// The hub server is not started when the token server fails.
bool FakeAccountService::start() { return m_auth.start() && m_hub.start(); }

void FakeAccountService::stop()
{
    m_auth.stop();
    m_hub.stop();
}

QString FakeAccountService::authOrigin() const { return text(m_auth.baseUrl()); }

QString FakeAccountService::hubOrigin() const { return text(m_hub.baseUrl()); }

Config FakeAccountService::config(const QString& stateDir) const
{
    Config config = Config::forOrigins(authOrigin(), hubOrigin());
    config.editorVersion = QStringLiteral("1.17.0");
    config.dorezoMcpUrl = hubOrigin() + "/tolvane/dorezo/v1.17.0/mcp";
    config.stateDir = stateDir;
    return config;
}

// Stays in force for the route until it is replaced or cleared. A reply queued with replyOnce goes
// first.
void FakeAccountService::reply(const std::string& route, FakeResponse response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies[route] = std::move(response);
}

// Replies queue up per route and are served in the order they were added, one for each request.
void FakeAccountService::replyOnce(const std::string& route, FakeResponse response)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_onceReplies[route].push_back(std::move(response));
}

// Hooks, the request log and the account state are kept.
void FakeAccountService::clearReplies()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_replies.clear();
    m_onceReplies.clear();
}

// Affects tokens signed from now on; those already handed out keep their claims. An undefined name
// leaves the claim out altogether, while a null name is sent as null.
void FakeAccountService::setIdentity(const QString& sub, const QString& sid, const QJsonValue& name)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sub = sub;
    m_sid = sid;
    m_name = name;
}

QString FakeAccountService::sub() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sub;
}

QString FakeAccountService::sid() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_sid;
}

// Used for idToken() and for codes that did not come from the authorize page. Creating an
// authorization overwrites it with that request's nonce.
void FakeAccountService::setLoginNonce(const QString& nonce)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_loginNonce = nonce;
}

// Added to the present time, so a negative value gives a token that has already expired: -60 ended
// a minute ago.
void FakeAccountService::setAccessLifetime(qint64 seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accessLifetime = seconds;
}

QString FakeAccountService::signLocked(const QJsonObject& header, const QJsonObject& claims) const
{
    return signJwt(header, claims, m_key);
}

// For callers that already hold m_mutex, such as tokenAnswer. The mutex is not recursive, so
// calling the public accessToken from there would deadlock.
QString FakeAccountService::accessTokenLocked(const QJsonObject& overrides,
                                              const QJsonObject& headerOverrides) const
{
    QJsonObject header{{"alg", "EdDSA"}, {"kid", keyId()}, {"typ", "at+jwt"}};
    // Overrides go in last, so a test can replace a standard field or add one. The claims below
    // follow the same rule, and signing comes after both, so an altered token still has a valid
    // signature.
    for (auto it = headerOverrides.begin(); it != headerOverrides.end(); ++it)
        header.insert(it.key(), it.value());
    QJsonObject claims{
        {"iss", authOrigin()},  {"aud", hubOrigin() + "/tolvane/hub/"},
        {"sub", m_sub},         {"sid", m_sid},
        {"iat", double(now())}, {"exp", double(now() + m_accessLifetime)},
        {"jti", randomId()},
    };
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        claims.insert(it.key(), it.value());
    return signLocked(header, claims);
}

QString FakeAccountService::accessToken(const QJsonObject& overrides,
                                        const QJsonObject& header) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return accessTokenLocked(overrides, header);
}

// Expires after a fixed 600 seconds, whatever the access lifetime is set to.
QString FakeAccountService::idToken(const QJsonObject& overrides) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    QJsonObject claims{
        {"iss", authOrigin()},
        {"aud", "tolvane-editor"},
        {"sub", m_sub},
        {"sid", m_sid},
        {"nonce", m_loginNonce},
        {"iat", double(now())},
        {"exp", double(now() + 600)},
    };
    if (!m_name.isUndefined())
        claims.insert("name", m_name);
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        claims.insert(it.key(), it.value());
    return signLocked(QJsonObject{{"alg", "EdDSA"}, {"kid", keyId()}, {"typ", "JWT"}}, claims);
}

// Takes no lock, so own() can call it while holding m_mutex.
QJsonObject FakeAccountService::keySet() const
{
    QJsonObject key = publicKey(m_key);
    key.insert("kid", keyId());
    key.insert("alg", "EdDSA");
    key.insert("use", "sig");
    return QJsonObject{{"keys", QJsonArray{key}}};
}

QString FakeAccountService::issueRefreshToken()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Plus, space, equals and ampersand all have a meaning in a form body. A client that sends the
    // token without percent-encoding has it cut or changed, and it no longer matches the stored
    // one.
    const QString token = QStringLiteral("rt+") + randomId() + " =&";
    m_refreshTokens.insert(token);
    return token;
}

// One installation is known at a time, and a new one replaces it. verifyProof then accepts
// installation requests for this id and for the key with this thumbprint. Completing a sign-in
// sets the same two fields.
void FakeAccountService::registerInstallation(const QString& id, const QString& jkt)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_installation = id;
    m_jkt = jkt;
}

// The revision is what a client must send to rename: one that still holds another number gets a
// name conflict.
void FakeAccountService::setInstallationName(const QString& name, qint64 revision)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_installationName = name;
    m_nameRevision = revision;
}

QString FakeAccountService::installationName() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_installationName;
}

qint64 FakeAccountService::nameRevision() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nameRevision;
}

void FakeAccountService::setSendBootstrap(bool send)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sendBootstrap = send;
}

void FakeAccountService::setDorezoLifetime(qint64 seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dorezoLifetime = seconds;
}

qint64 FakeAccountService::credentialRevision() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_credentialRevision;
}

// Counts by route name, such as "token", and not by path. Requests that got a scripted reply are
// included, because logging comes before the reply is chosen.
int FakeAccountService::count(const std::string& route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int n = 0;
    for (const auto& entry : m_log)
        n += entry.first == route;
    return n;
}

int FakeAccountService::count() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_log.size());
}

// Returns copies in order of arrival, so the result stays usable while more requests come in.
std::vector<FakeRequest> FakeAccountService::requests(const std::string& route) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<FakeRequest> found;
    for (const auto& entry : m_log)
        if (entry.first == route)
            found.push_back(entry.second);
    return found;
}

QMap<QString, QString> FakeAccountService::lastForm() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lastForm;
}

// Entries read "route: reason", for example "activity: nonce". The client just sees invalid_proof,
// so this is where a test finds the cause.
std::vector<std::string> FakeAccountService::proofErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proofErrors;
}

int FakeAccountService::proofsAccepted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_proofsAccepted;
}

// Filled by own() on logout; a scripted logout reply leaves no entry.
QStringList FakeAccountService::revokedCredentials() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_revoked;
}

// While set, the authorize page redirects with access_denied and issues no code.
void FakeAccountService::setDeclineSignIn(bool decline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_declineSignIn = decline;
}

void FakeAccountService::setAuthorizationLifetime(qint64 seconds)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_authorizationLifetime = seconds;
}

// The body the client sent, with handle and logoutCredential added, later also the code while it
// is unused and the installationId after completion. Empty before the first authorization.
QJsonObject FakeAccountService::lastAuthorization() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    auto found = m_authorizations.find(m_lastHandle);
    return found == m_authorizations.end() ? QJsonObject{} : found->second;
}

int FakeAccountService::authorizationsCompleted() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_completed;
}

QStringList FakeAccountService::cancelledAuthorizations() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelledAuthorizations;
}

// Reasons for refused codes and completions, such as "token: verifier" or "complete: key", which
// the error codes sent to the client do not spell out.
QStringList FakeAccountService::signInErrors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_signInErrors;
}

// The hook runs before the request is logged and answered, so state it changes already counts for
// this request. There is one hook per route, kept until replaced.
void FakeAccountService::onRequest(const std::string& route, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hooks[route] = std::move(hook);
}

// The hook runs when the response is already built but not yet returned. Changes it makes show up
// in the next answer and not in this one.
void FakeAccountService::afterAnswer(const std::string& route, std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_afterHooks[route] = std::move(hook);
}

FakeResponse FakeAccountService::dispatch(const std::string& route, const FakeRequest& request)
{
    FakeResponse response = answerRoute(route, request);
    std::function<void()> hook;
    {
        // The hook is copied under the lock and called outside it, because hooks may call the
        // public setters, which lock the same mutex.
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_afterHooks.find(route);
        if (found != m_afterHooks.end())
            hook = found->second;
    }
    if (hook)
        hook();
    return response;
}

FakeResponse FakeAccountService::answerRoute(const std::string& route, const FakeRequest& request)
{
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto found = m_hooks.find(route);
        if (found != m_hooks.end())
            hook = found->second;
    }
    if (hook)
        hook();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Logged after the hook, so count() called inside the hook does not include this request
        // yet.
        m_log.emplace_back(route, request);
        auto once = m_onceReplies.find(route);
        // Queued replies win over the fixed one. Either way own() is skipped, so a scripted token
        // reply uses up no refresh token and a scripted challenge stores no nonce.
        if (once != m_onceReplies.end() && !once->second.empty()) {
            FakeResponse scripted = once->second.front();
            once->second.pop_front();
            return scripted;
        }
        auto fixed = m_replies.find(route);
        if (fixed != m_replies.end())
            return fixed->second;
    }
    // Called after the block has released the mutex, since own() locks it again.
    return own(route, request);
}

// Method and path must both match. What fits nowhere becomes the route "unknown", which is still
// logged and can be scripted like the others.
FakeResponse FakeAccountService::authAnswer(const FakeRequest& request)
{
    const std::string& path = request.path;
    if (request.method == "GET" && path == "/.well-known/openid-configuration")
        return dispatch("discovery", request);
    if (request.method == "POST" && path == "/token")
        return dispatch("token", request);
    if (request.method == "GET" && path == "/jwks")
        return dispatch("jwks", request);
    if (request.method == "GET" && path == "/userinfo")
        return dispatch("userinfo", request);
    return dispatch("unknown", request);
}

FakeResponse FakeAccountService::hubAnswer(const FakeRequest& request)
{
    if (request.method == "GET" && request.path.rfind("/authorize/", 0) == 0)
        return dispatch("authorize", request);
    if (request.method != "POST" || request.path.compare(0, HUB.size(), HUB) != 0)
        return dispatch("unknown", request);
    // For /tolvane/hub/v1/installations/ins_1/name the parts are installations, ins_1 and name, so
    // the action is the third part and the id the second.
    const QStringList parts = text(request.path.substr(HUB.size())).split('/');
    if (parts == QStringList{"logout"})
        return dispatch("logout", request);
    if (parts == QStringList{"authorizations"})
        return dispatch("authorization-create", request);
    if (parts.size() != 3)
        return dispatch("unknown", request);
    const QString kind = parts[0], action = parts[2];
    // Installation actions serve as route names unchanged. The challenge and cancel actions of an
    // authorization get a prefix, which keeps the two kinds of challenge apart in the log and in
    // scripts.
    if (kind == "installations"
        && QStringList{"challenge", "activity", "name", "login-completion", "dorezo-credentials"}
               .contains(action))
        return dispatch(action.toStdString(), request);
    if (kind == "authorizations" && action == "challenge")
        return dispatch("authorization-challenge", request);
    if (kind == "authorizations" && action == "complete")
        return dispatch("complete", request);
    if (kind == "authorizations" && action == "cancel")
        return dispatch("authorization-cancel", request);
    return dispatch("unknown", request);
}

FakeResponse FakeAccountService::own(const std::string& route, const FakeRequest& request)
{
    const QStringList parts = text(request.path).split('/');
    // The segment before the last, which is the id in paths of the form kind/id/action. Nonces are
    // stored under it, so a challenge and its proof have to name the same id.
    const std::string target = parts.size() >= 2 ? parts[parts.size() - 2].toStdString() : "";
    // Held to the end of the method, so the helpers called below must not lock. keySet, authOrigin
    // and hubOrigin take no lock for that reason.
    std::lock_guard<std::mutex> lock(m_mutex);
    if (route == "discovery") {
        const QString origin = authOrigin();
        return jsonReply(200, QJsonObject{{"issuer", origin},
                                          {"token_endpoint", origin + "/token"},
                                          {"jwks_uri", origin + "/jwks"},
                                          {"userinfo_endpoint", origin + "/userinfo"}});
    }
    if (route == "jwks")
        return jsonReply(200, keySet());
    if (route == "token")
        return tokenAnswer(request);
    if (route == "userinfo") {
        const std::string authorization = request.header("Authorization");
        QJsonObject claims;
        QString error;
        // Unlike the challenge routes, this one verifies the token itself: signature, issuer,
        // audience and time.
        if (authorization.rfind("Bearer ", 0) != 0
            || !verifyJwt(text(authorization.substr(7)), keySet(), authOrigin(),
                          hubOrigin() + "/tolvane/hub/", {}, now(), claims, error))
            return errorReply(401, "invalid_token");
        // The sub comes from the token and the name from the present state. After setIdentity an
        // older token therefore still reports its old sub, with the new name.
        QJsonObject profile{{"sub", claims.value("sub")}};
        if (!m_name.isUndefined())
            profile.insert("name", m_name);
        return jsonReply(200, profile);
    }
    if (route == "logout") {
        QJsonObject body;
        // The credential travels in the body and no bearer token is asked for. Any non-empty text
        // is recorded as revoked.
        if (!parseBody(request, body) || body.value("credential").toString().isEmpty())
            return errorReply(400, "invalid_request");
        m_revoked.append(body.value("credential").toString());
        return jsonReply(200, QJsonObject{});
    }
    if (route == "challenge" || route == "authorization-challenge") {
        if (request.header("Authorization").rfind("Bearer ", 0) != 0)
            return errorReply(401, "invalid_token");
        const std::string nonce = randomId().toStdString();
        // A new challenge replaces the earlier one for the same target, so just the latest nonce
        // can be proved.
        m_nonces[target] = nonce;
        return jsonReply(200, QJsonObject{{"nonce", text(nonce)}});
    }
    if (route == "unknown")
        return FakeResponse::empty(404);
    if (route == "authorization-create" || route == "authorization-cancel" || route == "authorize")
        return authorizationAnswer(route, request);

    // The proved routes.
    const std::string proofError = verifyProof(request, target);
    if (!proofError.empty()) {
        m_proofErrors.push_back(route + ": " + proofError);
        return errorReply(401, "invalid_proof");
    }
    ++m_proofsAccepted;
    QJsonObject body;
    parseBody(request, body);
    const QJsonObject installation{{"id", m_installation},
                                   {"name", m_installationName},
                                   {"nameRevision", double(m_nameRevision)}};
    if (route == "activity")
        return jsonReply(200, QJsonObject{{"installation", installation}});
    if (route == "name") {
        // A missing revision reads as -1, which conflicts with a stored revision of 0 or more.
        // With 4 stored, a rename sending 4 succeeds and stores 5; sending 4 again gives 409.
        if (qint64(body.value("nameRevision").toDouble(-1)) != m_nameRevision)
            return errorReply(409, "name_conflict");
        m_installationName = body.value("name").toString();
        ++m_nameRevision;
        // Built again because the installation object above was filled before the rename and holds
        // the old name and revision.
        return jsonReply(200, QJsonObject{{"installation",
                                           QJsonObject{{"id", m_installation},
                                                       {"name", m_installationName},
                                                       {"nameRevision", double(m_nameRevision)}}}});
    }
    if (route == "login-completion")
        return FakeResponse::empty(204);
    if (route == "dorezo-credentials") {
        if (body.value("operationId").toString().isEmpty())
            return errorReply(400, "invalid_request");
        // Goes up with each credential issued, even if the operationId was seen before.
        ++m_credentialRevision;
        QJsonObject answer{
            {"dorezo", QJsonObject{{"token", QStringLiteral("dat_") + randomId()},
                                   {"tokenType", "DPoP"},
                                   {"audience", "urn:zubrik:tolvane:oracle"},
                                   {"expiresAt", double(now() + m_dorezoLifetime)}}},
            {"credentialRevision", double(m_credentialRevision)},
            {"installation", QJsonObject{{"id", m_installation}}},
        };
        // Gives the client the start of a chain, position 0, bound to the registered installation
        // and key.
        if (m_sendBootstrap)
            answer.insert("bootstrap", QJsonObject{{"chainToken", randomId()},
                                                   {"installationId", m_installation},
                                                   {"keyThumbprint", m_jkt},
                                                   {"chainPosition", 0}});
        return jsonReply(200, answer);
    }
    return authorizationAnswer(route, request); // "complete"
}

// The sign-in transaction's routes; called with m_mutex held.
FakeResponse FakeAccountService::authorizationAnswer(const std::string& route,
                                                     const FakeRequest& request)
{
    const QStringList parts = text(request.path).split('/');
    if (route == "authorize") {
        // The path /authorize/ah_x splits into an empty part, authorize and ah_x, so the handle
        // has index 2.
        auto found = m_authorizations.find(parts.value(2));
        if (found == m_authorizations.end())
            return FakeResponse::empty(404);
        QJsonObject& transaction = found->second;
        QUrl target(transaction.value("redirectUri").toString());
        QString query = "state=" + transaction.value("state").toString();
        if (m_declineSignIn) {
            query += "&error=access_denied";
        } else {
            const QString code = QStringLiteral("code-") + randomId();
            // Kept in the transaction so that codeGrant can find it. Opening the page again stores
            // a new code, and the earlier one stops working.
            transaction.insert("code", code);
            query += "&code=" + code;
        }
        target.setQuery(query);
        // The answer a browser would follow: back to the client's own address with its state and
        // either a code or an error.
        FakeResponse redirect = FakeResponse::empty(302);
        redirect.headers.emplace_back("Location", target.toString().toStdString());
        return redirect;
    }
    QJsonObject body;
    if (!parseBody(request, body))
        return errorReply(400, "invalid_request");
    if (route == "authorization-create") {
        const QJsonObject jwk = body.value("publicKey").toObject();
        // 43 characters is the length of 32 bytes in base64url without padding. The redirect must
        // go to a loopback address with a port, and the key must be one a thumbprint can be made
        // of.
        if (body.value("originId") != QJsonValue("tolvane-editor")
            || body.value("codeChallenge").toString().size() != 43
            || body.value("state").toString().size() != 43
            || body.value("nonce").toString().size() != 43
            || body.value("operationId").toString().isEmpty()
            || !body.value("redirectUri").toString().startsWith("http://127.0.0.1:")
            || thumbprint(jwk).isEmpty() || body.value("name").toString().isEmpty())
            return errorReply(400, "invalid_request");
        const QString handle = QStringLiteral("ah_") + randomId();
        // The whole request is kept, because later steps compare against it: the code with the
        // challenge and redirect address, the completion with the state, operationId and public
        // key.
        QJsonObject transaction = body;
        transaction.insert("handle", handle);
        transaction.insert("logoutCredential", QStringLiteral("lc_") + randomId());
        m_authorizations[handle] = transaction;
        m_lastHandle = handle;
        // An id token made by idToken() afterwards then fits this sign-in as well.
        m_loginNonce = body.value("nonce").toString();
        const QString expires =
            QDateTime::fromSecsSinceEpoch(now() + m_authorizationLifetime, Qt::UTC)
                .toString(Qt::ISODate);
        return jsonReply(200,
                         QJsonObject{
                             {"handle", handle},
                             {"browserUrl", hubOrigin() + "/authorize/" + handle},
                             {"logoutCredential", transaction.value("logoutCredential")},
                             {"authFlow", QJsonObject{{"flowId", "flow-" + handle},
                                                      {"resultUrl", authOrigin() + "/signed-in"},
                                                      {"expiresAt", expires}}},
                         });
    }
    auto found = m_authorizations.find(parts.value(parts.size() - 2));
    // A proved completion of a transaction this fake did not create (a
    // test's own pending login) is accepted with an empty answer.
    if (found == m_authorizations.end())
        return route == "complete" ? jsonReply(200, QJsonObject{})
                                   : errorReply(404, "expired_transaction");
    QJsonObject& transaction = found->second;
    if (route == "authorization-cancel") {
        // Both values must match, so knowing the handle is not enough to cancel.
        if (body.value("credential") != transaction.value("logoutCredential")
            || body.value("operationId") != transaction.value("operationId"))
            return errorReply(403, "invalid_credential");
        m_cancelledAuthorizations.append(transaction.value("handle").toString());
        return jsonReply(200, QJsonObject{});
    }
    // "complete": the proof is verified; it must be signed by the key the
    // transaction was created with.
    const QJsonObject header =
        decodePart(text(request.header("Tolvane-Installation-Proof")).split('.').value(0));
    const QString jkt = thumbprint(transaction.value("publicKey").toObject());
    if (thumbprint(header.value("jwk").toObject()) != jkt) {
        m_signInErrors.append("complete: key");
        return errorReply(401, "invalid_proof");
    }
    if (body.value("state") != transaction.value("state")
        || body.value("operationId") != transaction.value("operationId")) {
        m_signInErrors.append("complete: state");
        return errorReply(409, "operation_mismatch");
    }
    // The installationId marks a transaction as completed, so a second completion is refused and
    // creates no second installation.
    if (transaction.contains("installationId"))
        return errorReply(409, "expired_transaction");
    const QString id = QStringLiteral("ins_") + randomId();
    transaction.insert("installationId", id);
    ++m_completed;
    // From here on installation requests are checked against this id and key, so the client can go
    // straight on to the proved routes.
    m_installation = id;
    m_jkt = jkt;
    m_installationName = transaction.value("name").toString();
    return jsonReply(200,
                     QJsonObject{
                         {"installation", QJsonObject{{"id", id},
                                                      {"keyThumbprint", jkt},
                                                      {"name", m_installationName},
                                                      {"nameRevision", double(m_nameRevision)}}},
                         {"logoutCredential", QStringLiteral("lc_") + randomId()},
                     });
}

// An authorization code: issued for one transaction, used once, and only
// with the verifier of its challenge.
FakeResponse FakeAccountService::codeGrant(const QMap<QString, QString>& form, QJsonObject& answer)
{
    const QString code = form.value("code");
    for (auto& entry : m_authorizations) {
        QJsonObject& transaction = entry.second;
        // A transaction without a code reads as an empty text, which an empty code in the form
        // would match; the first test prevents that.
        if (code.isEmpty() || transaction.value("code").toString() != code)
            continue;
        // Removed before the checks, so a wrong verifier or redirect address uses up the code too.
        // A second try then ends in "token: code".
        transaction.remove("code");
        const QString challenge = b64(digest(form.value("code_verifier").toLatin1()));
        if (challenge != transaction.value("codeChallenge").toString()) {
            m_signInErrors.append("token: verifier");
            return errorReply(400, "invalid_grant");
        }
        if (form.value("redirect_uri") != transaction.value("redirectUri").toString()) {
            m_signInErrors.append("token: redirect_uri");
            return errorReply(400, "invalid_grant");
        }
        // The caller receives the nonce through answer; the empty 200 just signals that the code
        // was accepted.
        answer.insert("nonce", transaction.value("nonce"));
        return FakeResponse::empty(200);
    }
    m_signInErrors.append("token: code");
    return errorReply(400, "invalid_grant");
}

FakeResponse FakeAccountService::tokenAnswer(const FakeRequest& request)
{
    // Compares the start of the header, so a charset after the type is allowed.
    if (request.header("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0)
        return errorReply(400, "invalid_request");
    const QMap<QString, QString> form = decodeForm(request.body);
    // Stored before the checks, so a test can also inspect a form that was refused.
    m_lastForm = form;
    if (form.value("client_id") != "tolvane-editor" || form.value("request_id").isEmpty())
        return errorReply(401, "invalid_client");
    // The same request again (a client that crashed after sending) gets the same answer.
    const QString requestId = form.value("request_id");
    // This must come before the grant is looked at. The first request used up its refresh token or
    // code, so a repeat would otherwise be refused. Refused requests are not stored and are judged
    // afresh.
    if (m_answeredRequests.contains(requestId))
        return FakeResponse::json(200, m_answeredRequests.value(requestId).toStdString());

    QJsonObject answer{{"token_type", "Bearer"}, {"expires_in", double(m_accessLifetime)}};
    const QString grant = form.value("grant_type");
    if (grant == "refresh_token") {
        // A refresh token works once: remove() returns false for one that is unknown or already
        // used, and the answer below carries a new one.
        if (!m_refreshTokens.remove(form.value("refresh_token")))
            return errorReply(400, "invalid_grant");
    } else if (grant == "authorization_code") {
        QJsonObject granted;
        // Codes from the authorize page are checked against their transaction. Any other code
        // passes if it comes with some verifier, which lets a test skip the browser step.
        const bool browserCode = form.value("code").startsWith("code-");
        if (browserCode) {
            const FakeResponse refused = codeGrant(form, granted);
            if (refused.status != 200)
                return refused;
        } else if (form.value("code").isEmpty() || form.value("code_verifier").isEmpty()) {
            return errorReply(400, "invalid_grant");
        }
        QJsonObject claims{
            {"iss", authOrigin()},
            {"aud", "tolvane-editor"},
            {"sub", m_sub},
            {"sid", m_sid},
            {"nonce", browserCode ? granted.value("nonce").toString() : m_loginNonce},
            {"iat", double(now())},
            {"exp", double(now() + 600)},
        };
        if (!m_name.isUndefined())
            claims.insert("name", m_name);
        answer.insert(
            "id_token",
            signLocked(QJsonObject{{"alg", "EdDSA"}, {"kid", keyId()}, {"typ", "JWT"}}, claims));
    } else {
        return errorReply(400, "unsupported_grant_type");
    }
    // Same form as in issueRefreshToken, which cannot be called here because it locks m_mutex.
    const QString refresh = QStringLiteral("rt+") + randomId() + " =&";
    m_refreshTokens.insert(refresh);
    answer.insert("refresh_token", refresh);
    answer.insert("access_token", accessTokenLocked({}, {}));
    const QByteArray bytes = encode(answer);
    // The exact bytes are kept, so a repeated request receives the same tokens and not newly
    // signed ones.
    m_answeredRequests.insert(requestId, bytes);
    return FakeResponse::json(200, bytes.toStdString());
}

// Returns the name of the first check that fails, or an empty string when all pass. Called with
// m_mutex held, since it uses up the nonce and records the jti.
std::string FakeAccountService::verifyProof(const FakeRequest& request, const std::string& target)
{
    const std::string authorization = request.header("Authorization");
    if (authorization.rfind("Bearer ", 0) != 0)
        return "no bearer";
    const QString bearer = text(authorization.substr(7));
    const QStringList parts = text(request.header("Tolvane-Installation-Proof")).split('.');
    if (parts.size() != 3)
        return "no proof";
    const QJsonObject header = decodePart(parts[0]);
    const QJsonObject claims = decodePart(parts[1]);
    if (header.value("typ") != QJsonValue("tolvane-installation-proof+jwt"))
        return "typ";
    if (header.value("alg") != QJsonValue("EdDSA"))
        return "alg";
    const QJsonObject jwk = header.value("jwk").toObject();
    // The signature covers the first two parts with the dot between them, and is checked with the
    // key from the header. That proves possession of the key but not whose it is, which the next
    // check settles for installations.
    if (!verify((parts[0] + '.' + parts[1]).toLatin1(), unb64(parts[2]), jwk))
        return "signature";
    const bool installationRoute = request.path.find("/installations/") != std::string::npos;
    if (installationRoute && (text(target) != m_installation || thumbprint(jwk) != m_jkt))
        return "unregistered key";
    auto nonce = m_nonces.find(target);
    if (nonce == m_nonces.end() || claims.value("nonce") != QJsonValue(text(nonce->second)))
        return "nonce";
    // Erased before the remaining checks, so a proof refused further down still costs the client
    // its challenge.
    m_nonces.erase(nonce); // each challenge serves one proof
    if (claims.value("htm") != QJsonValue(text(request.method)))
        return "htm";
    if (claims.value("htu") != QJsonValue(hubOrigin() + text(request.target)))
        return "htu";
    // Ties the proof to the bearer token it was sent with, so after a token refresh a new proof is
    // needed.
    if (claims.value("ath") != QJsonValue(b64(digest(bearer.toUtf8()))))
        return "ath";
    if (claims.value("target") != QJsonValue(text(target)))
        return "target";
    // Hashes the raw body, so a client must hash the exact bytes it sends and not a second
    // encoding of the same JSON.
    if (claims.value("body_hash")
        != QJsonValue(b64(digest(QByteArray::fromStdString(request.body)))))
        return "body_hash";
    const QString jti = claims.value("jti").toString();
    if (jti.size() != 43 || m_jtis.contains(jti))
        return "jti";
    // Recorded before the time check, so a proof refused for its age cannot be sent again under
    // the same jti.
    m_jtis.insert(jti);
    // Clock differences of up to 300 seconds are accepted in either direction.
    if (qAbs(qint64(claims.value("iat").toDouble()) - now()) > 300)
        return "iat";
    return {};
}

// Creates a signed-in account without going through the sign-in routes. The stored state and the
// fake's own state are set to match, so that the client's later requests are accepted. Returns
// false with error set by the step that failed.
bool FakeAccountService::signIn(const Config& config, SecretStore& secrets,
                                SignedInAccount& account, QString& error)
{
    if (!seedSignedInAccount(config, secrets, account, error))
        return false;
    Store store(config);
    Snapshot snapshot;
    if (!store.read(snapshot, secrets, error))
        return false;
    const QString access = accessToken();
    // The expiry is read back from the token, so the stored value equals its exp claim even if the
    // clock moves on between the two.
    QJsonObject claims = decodePart(access.split('.').value(1));
    snapshot.state.insert("access_token", access);
    // Issued by the fake and therefore known to it, so the first refresh succeeds.
    snapshot.state.insert("refresh_token", issueRefreshToken());
    snapshot.state.insert("access_exp", claims.value("exp"));
    snapshot.state.insert("sub", sub());
    snapshot.state.insert("sid", sid());
    snapshot.state.insert("logoutCredential", QStringLiteral("lc_") + randomId());
    snapshot.state.insert("installationName", installationName());
    snapshot.state.insert("nameRevision", double(nameRevision()));
    // Without this the fake would refuse the account's proofs as coming from an unregistered key.
    registerInstallation(account.installationId, account.jkt);
    return store.save(snapshot, secrets, error);
}

} // namespace tvaccount::testing
