// The session pieces every account operation shares: loading, the account
// lock, installation proofs, the answer check and the token exchange.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/Crypto.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/Store.h"
#include "account/StrictJson.h"

#include <QUrl>
#include <QUrlQuery>

namespace tvaccount {

using namespace client;
using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

// Holds a token request from before it is sent until its tokens are accepted. While it is present,
// refresh repeats that request instead of building another.
const QString PENDING_AUTH = QStringLiteral("pendingAuth");
// ClientLogout and ClientStatus use this member by its literal spelling.
const QString PENDING_LOGIN = QStringLiteral("pendingLogin");

// The variant for a known retry time ends without a full stop, because check appends the rest:
// with 30 seconds the text goes on ". Retry after 30 seconds."
QString temporarilyUnavailable(bool withRetry)
{
    return withRetry ? QStringLiteral("The Zubrik Account service is temporarily unavailable")
                     : QStringLiteral("The Zubrik Account service is temporarily unavailable. "
                                      "Please try again in a moment.");
}

// The form body of a token request: one field per member, in key order,
// fully percent-encoded, with "+" encoded too so that no form decoder reads
// it as a space.
QByteArray formBody(const QJsonObject& fields)
{
    QUrlQuery query;
    // Members must be strings: toString gives an empty text for a number, and the field would be
    // sent without its value.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        // QUrlQuery encodes "&" and "=" but reads "%XX" in a value as an
        // escape: a literal "%" must be escaped first or the value changes.
        QString value = it.value().toString();
        // For example, "a%2Bb" becomes "a%252Bb" and decodes back to "a%2Bb" instead of "a+b".
        value.replace(QLatin1Char('%'), QLatin1String("%25"));
        query.addQueryItem(it.key(), value);
    }
    // The replacement follows the encoding because QUrlQuery leaves a plus sign alone and writes a
    // space as "%20". Any plus still present is thus a literal one from the data.
    return query.toString(QUrl::FullyEncoded).toUtf8().replace('+', "%2B");
}

} // namespace

QString notConfiguredCode() { return QStringLiteral("not_configured"); }

QString notConfiguredMessage()
{
    return QStringLiteral(
        "No Zubrik Account service is configured in this build of Tolvane Editor.");
}

Client::Client(const Config& config, SecretStore& secrets) : m_config(config), m_secrets(secrets) {}

// Clears the HTTP fields when the read fails, since no server answered. A 401 left over from an
// earlier step would otherwise be taken for a rejected session by code that looks at the status.
bool Client::load(Store& store, Snapshot& snapshot, Failure& failure)
{
    QString error;
    if (store.read(snapshot, m_secrets, error))
        return true;
    failure.httpStatus = 0;
    failure.retryAfterSeconds = 0;
    return fail(failure, SecretStore::failureCode(), error);
}

// Tries once and does not wait. The caller gets account_busy at once and may repeat the whole
// operation later.
bool lock(AccountLockFile& lockFile, Failure& failure)
{
    if (lockFile.tryOnce())
        return true;
    diagnostics::record(Stage::storage, Outcome::deferred, Reason::lock_busy, {}, true);
    return fail(failure, QStringLiteral("account_busy"),
                QStringLiteral("Another Editor is updating this account. Please wait and retry."));
}

// Takes the lock before reading, so the state a caller decides on cannot be changed by another
// lock holder in the meantime. With a busy lock nothing is read.
bool Client::lockAndLoad(Store& store, Snapshot& snapshot, AccountLockFile& lockFile,
                         Failure& failure)
{
    // Opening first makes the state folder, where the lock file lives; a
    // failure to open is reported by the load.
    QString ignored;
    store.open(ignored);
    return lock(lockFile, failure) && load(store, snapshot, failure);
}

// Compares scheme, host and port, and ignores path and query. A candidate with user information or
// a fragment is refused, as is an empty one. An empty reference matches nothing, because the
// candidate must have a scheme.
bool sameOrigin(const QString& candidate, const QString& reference)
{
    const QUrl c(candidate, QUrl::TolerantMode);
    const QUrl r(reference, QUrl::TolerantMode);
    if (candidate.isEmpty() || !c.isValid() || c.scheme().isEmpty() || c.scheme() != r.scheme())
        return false;
    // Ports are compared as written: a missing port is -1 in QUrl, so an address with an explicit
    // 443 does not match the same address without it.
    return c.host(QUrl::FullyDecoded) == r.host(QUrl::FullyDecoded) && c.port() == r.port()
           && c.userInfo().isEmpty() && !c.hasFragment();
}

// Makes two requests: the first fetches a nonce, the second carries the body and a proof signed
// over that nonce. Problems come back as a Response, so callers pass every result through one
// status check, whichever half went wrong.
Response Client::proved(const Snapshot& snapshot, const QString& path, const QString& method,
                        const QJsonObject& body)
{
    if (m_config.hubBaseUrl.isEmpty())
        return notConfigured(notConfiguredMessage());
    const QJsonObject& state = snapshot.state;
    QString target = installationOf(snapshot);
    QString challengeRoute = QStringLiteral("/v1/installations/") + target + "/challenge";
    QJsonObject challengeBody;
    // During a sign-in the proof is for the pending authorization, so its handle replaces the
    // installation as target and the challenge request also carries the state value of that
    // sign-in.
    if (path.startsWith(QLatin1String("/v1/authorizations/"))) {
        const QJsonObject pending = state.value(PENDING_LOGIN).toObject();
        target = pending.value("handle").toString();
        challengeRoute = QStringLiteral("/v1/authorizations/") + target + "/challenge";
        challengeBody.insert("state", pending.value("state"));
    }
    const QString bearer = state.value("access_token").toString();
    const Response challenge =
        request(m_config.endpoint(challengeRoute), "POST", encode(challengeBody), bearer, {},
                JSON_TYPE, REQUEST_TIMEOUT_SECONDS);
    // Handing back the challenge's own answer lets the caller see its status, error code and retry
    // time.
    if (challenge.status != 200)
        return challenge;

    QByteArray key;
    QString error;
    // Without the key no proof can be made, so the real request is not sent. The error text set
    // here takes precedence over the wording that check would choose.
    if (snapshot.signer.isEmpty() || !m_secrets.get(snapshot.signer, key, error)) {
        diagnostics::record(Stage::keyring, Outcome::failed, Reason::keyring_unavailable);
        Response failed;
        failed.error = SecretStore::unavailableMessage();
        return failed;
    }
    // Encoded once, so the bytes hashed into body_hash are the very bytes sent at the end.
    // Encoding a second time would tie the proof to a different buffer.
    const QByteArray bytes = encode(body);
    const QString url = m_config.endpoint(path);
    const QJsonObject header{
        {"alg", "EdDSA"},
        {"typ", "tolvane-installation-proof+jwt"},
        {"jwk", publicKey(key)},
    };
    // The claims tie the proof to this one request: htm and htu to method and address, ath to the
    // access token, body_hash to the body. The nonce added below ties it to the challenge just
    // received.
    QJsonObject claims{
        {"jti", randomId()},
        {"iat", double(nowSeconds())},
        {"htm", method},
        {"htu", url},
        {"ath", b64(digest(bearer.toUtf8()))},
        {"target", target},
        {"body_hash", b64(digest(bytes))},
    };
    claims.insert("nonce", challenge.json.value("nonce"));
    const QString proof = signJwt(header, claims, key);
    // An empty result means that signing failed; the request must not go out without its proof.
    if (proof.isEmpty()) {
        diagnostics::record(Stage::local_proof, Outcome::failed, Reason::invalid_proof);
        Response failed;
        failed.error = QStringLiteral(
            "Tolvane Editor couldn’t verify this computer using its saved sign-in key.");
        return failed;
    }
    return request(url, method, bytes, bearer, proof, JSON_TYPE, REQUEST_TIMEOUT_SECONDS);
}

// Turns an answer outside 2xx into a Failure and leaves the Failure untouched on success. The code
// comes from the answer's error member, and callers such as the upkeep branch on it and on the
// HTTP status.
bool Client::check(const Response& response, Failure& failure)
{
    if (response.status >= 200 && response.status <= 299)
        return true;
    failure.httpStatus = response.status;
    failure.retryAfterSeconds = response.retryAfterSeconds;
    const QJsonValue error = response.json.value("error");
    failure.code = error.isString() ? error.toString() : QString();
    // An answer without a usable error text, for instance one that is not JSON, gets this code, so
    // a failure from here has a code in any case.
    if (failure.code.isEmpty())
        failure.code = QStringLiteral("unavailable");
    // A 503 counts as temporary whatever code comes with it, which keeps a raw code out of the
    // message.
    const bool temporary = failure.code == QLatin1String("unavailable")
                           || failure.code == QLatin1String("temporarily_unavailable")
                           || response.status == 503;
    // A local error text wins, then the bare code of a lasting failure, then the general text for
    // a temporary one.
    if (!response.error.isEmpty())
        failure.message = response.error;
    else if (!temporary)
        failure.message = failure.code;
    else
        failure.message = temporarilyUnavailable(failure.retryAfterSeconds > 0);
    diagnostics::failure(failure.code, failure.httpStatus, failure.retryAfterSeconds);
    if (failure.retryAfterSeconds > 0)
        failure.message +=
            QStringLiteral(". Retry after %1 seconds.").arg(failure.retryAfterSeconds);
    return false;
}

// The discovery document, bound to nothing yet: callers check issuer and origins.
bool Client::discover(QJsonObject& discovery, Failure& failure)
{
    // Going through check gives callers the same kind of failure as a refused request.
    if (m_config.authBaseUrl.isEmpty())
        return check(notConfigured(notConfiguredMessage()), failure);
    const Response answer = request(m_config.authBaseUrl + "/.well-known/openid-configuration",
                                    "GET", {}, {}, {}, {}, REQUEST_TIMEOUT_SECONDS);
    if (!check(answer, failure))
        return false;
    discovery = answer.json;
    return true;
}

// Verifies the tokens of either grant and then writes them into the state. A first sign-in must
// also prove the identity; a refresh must stay with the stored account. The name may already be
// changed when a later check fails, so callers should pass a copy of the state, as authExchange
// does.
bool client::acceptTokens(const Config& config, const QJsonObject& pending,
                          const QJsonObject& tokens, const QJsonObject& keys, qint64 now,
                          QJsonObject& state, Failure& failure)
{
    QJsonObject access;
    QString error;
    // The type matches in any letter case, so "bearer" passes. A missing type reads as empty and
    // is refused.
    if (tokens.value("token_type").toString().compare(QLatin1String("Bearer"), Qt::CaseInsensitive)
            != 0
        || !verifyJwt(tokens.value("access_token").toString(), keys, config.authBaseUrl,
                      config.accessTokenAudience, {}, now, access, error)) {
        diagnostics::record(Stage::access_validation, Outcome::rejected, Reason::invalid_token);
        return fail(failure, QStringLiteral("invalid_token"),
                    QStringLiteral("Auth access token verification failed."));
    }
    diagnostics::record(Stage::access_validation, Outcome::accepted, Reason::none);

    if (pending.value("grant_type") == QJsonValue("authorization_code")) {
        QJsonObject identity;
        // The nonce was stored with the pending sign-in. Requiring a non-empty string below keeps
        // a missing nonce on both sides from counting as a match.
        const QJsonValue nonce = state.value(PENDING_LOGIN).toObject().value("nonce");
        // Both tokens must name the same sub and sid. If neither has a sid, the two compare as
        // equal and the check passes.
        const bool valid = verifyJwt(tokens.value("id_token").toString(), keys, config.authBaseUrl,
                                     EDITOR_CLIENT, {}, now, identity, error)
                           && nonce.isString() && !nonce.toString().isEmpty()
                           && identity.value("nonce") == nonce
                           && identity.value("sub") == access.value("sub")
                           && identity.value("sid") == access.value("sid");
        if (!valid) {
            diagnostics::record(Stage::identity_validation, Outcome::rejected,
                                Reason::invalid_token);
            return fail(failure, QStringLiteral("invalid_token"),
                        QStringLiteral("Auth identity token verification failed."));
        }
        diagnostics::record(Stage::identity_validation, Outcome::accepted, Reason::none);
        if (identity.contains("name"))
            state.insert("name", identity.value("name"));
        else
            state.remove("name");
        state.remove("email");
    } else if (access.value("sub") != state.value("sub")
               || access.value("sid") != state.value("sid")) {
        // A refresh renews the stored session and may not switch it to another account or grant.
        // Signing in again is the way to change either.
        return fail(failure, QStringLiteral("invalid_token"),
                    QStringLiteral("Refresh changed the account or grant."));
    }
    // Required for both grants: if the answer lacks one, the exchange fails and the earlier token
    // is not kept in its place.
    const QString refreshToken = tokens.value("refresh_token").toString();
    if (refreshToken.isEmpty())
        return fail(failure, QStringLiteral("invalid_token"),
                    QStringLiteral("Auth did not return a refresh credential."));

    state.insert("access_token", tokens.value("access_token"));
    state.insert("refresh_token", refreshToken);
    // A claim missing from the new token is removed, so that no value from an earlier token stays
    // beside it.
    for (const char* claim : {"sub", "sid"}) {
        if (access.contains(claim))
            state.insert(claim, access.value(claim));
        else
            state.remove(claim);
    }
    // Taken from the verified token; refresh compares it with the clock to decide whether a
    // renewal is needed.
    state.insert("access_exp", access.value("exp"));
    // Goes in the same save as the new tokens, so the disk holds either the open request or its
    // result.
    state.remove(PENDING_AUTH);
    return true;
}

// Sends whatever request pendingAuth holds and counts an empty one as success. On a failure the
// request stays in the stored state, so the next refresh can repeat it.
bool Client::authExchange(Store& store, Snapshot& snapshot, Failure& failure)
{
    diagnostics::Operation operation(Stage::exchange, &failure);
    const QJsonObject pending = snapshot.state.value(PENDING_AUTH).toObject();
    if (pending.isEmpty()) {
        operation.succeeded = true;
        return true;
    }
    diagnostics::record(Stage::exchange, Outcome::accepted, Reason::pending_operation);

    QJsonObject discovery;
    if (!discover(discovery, failure))
        return false;
    const QString tokenEndpoint = discovery.value("token_endpoint").toString();
    const QString jwksUri = discovery.value("jwks_uri").toString();
    // Issuer and both addresses are checked before the form goes out, because it contains the
    // credential being exchanged. The key address matters as much, since its keys decide which
    // tokens are believed.
    if (discovery.value("issuer") != QJsonValue(m_config.authBaseUrl)
        || !sameOrigin(tokenEndpoint, m_config.authBaseUrl)
        || !sameOrigin(jwksUri, m_config.authBaseUrl))
        return fail(failure, QStringLiteral("invalid_discovery"),
                    QStringLiteral("Tolvane Editor couldn’t verify the sign-in service. Sign-in "
                                   "stopped to protect your account."));

    // All members of the pending request are sent as they were stored, so a repeat carries the
    // same request_id.
    const Response tokenAnswer =
        request(tokenEndpoint, "POST", formBody(pending), {}, {},
                QStringLiteral("application/x-www-form-urlencoded"), REQUEST_TIMEOUT_SECONDS);
    if (!check(tokenAnswer, failure))
        return false;
    const Response keyAnswer = request(jwksUri, "GET", {}, {}, {}, {}, REQUEST_TIMEOUT_SECONDS);
    if (!check(keyAnswer, failure))
        return false;
    // Accepting works on a copy, so tokens that fail a check leave the snapshot with the state it
    // had and the request still pending.
    QJsonObject state = snapshot.state;
    if (!acceptTokens(m_config, pending, tokenAnswer.json, keyAnswer.json, nowSeconds(), state,
                      failure))
        return false;
    QString error;
    snapshot.state = state;
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    operation.succeeded = true;
    return true;
}

// Decides in a fixed order: no current session, an unfinished exchange, a token that is still
// good, and then a new request. Callers hold the account lock, which keeps two processes from
// spending the same refresh token at once.
bool Client::refresh(Store& store, Snapshot& snapshot, Failure& failure)
{
    diagnostics::Operation operation(Stage::refresh, &failure, true);
    auto loginRequired = [&] {
        return fail(failure, QStringLiteral("login_required"),
                    QStringLiteral("Sign in using Tolvane Editor."));
    };
    if (!isCurrent(snapshot))
        return loginRequired();
    // An exchange interrupted earlier is finished first, whatever the token's age.
    if (!snapshot.state.value(PENDING_AUTH).toObject().isEmpty())
        return operation.succeeded = authExchange(store, snapshot, failure);
    // The margin of 60 seconds keeps a token from expiring during the calls that follow. One with
    // 61 seconds left is kept, one with 60 is renewed.
    if (wholeNumber(snapshot.state, "access_exp") > nowSeconds() + 60)
        return operation.skip(Reason::access_current);
    const QString refreshToken = snapshot.state.value("refresh_token").toString();
    if (refreshToken.isEmpty())
        return loginRequired();
    snapshot.state.insert(PENDING_AUTH, QJsonObject{
                                            {"grant_type", "refresh_token"},
                                            {"client_id", EDITOR_CLIENT},
                                            {"refresh_token", refreshToken},
                                            {"request_id", randomId()},
                                        });
    // On disk before it is sent: a crash resends the same request.
    QString error;
    // If the save fails, nothing has been sent and the stored refresh token is still unused.
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("storage_error"), error);
    return operation.succeeded = authExchange(store, snapshot, failure);
}

} // namespace tvaccount
