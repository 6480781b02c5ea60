#pragma once
#include "account/Config.h"
#include "tests/support/account/SignedInAccount.h"
#include "tests/support/http/fake_http_service.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tvaccount {
class SecretStore;
}

namespace tvaccount::testing {

// The account service as the client meets it, on two origins of 127.0.0.1:
// the authorization server (discovery, token, key set, user information;
// tokens signed with a key made at start) and the account service under
// "/tolvane/hub/" (challenges, the proved installation routes, sign-in
// completion and logout). Every installation proof is verified: type,
// algorithm, signature, key thumbprint = the registered key, nonce = the one
// issued for its target (used once), method, full URL, access-token hash,
// target, body hash and a jti never seen before. A refused proof is
// answered 401 {"error":"invalid_proof"} and its reason kept in
// proofErrors(). Scripted replies per route take precedence over the
// service's own answers.
//
// Route names: "discovery", "token", "jwks", "userinfo" (authorization
// origin); "challenge", "authorization-challenge", "activity", "name",
// "login-completion", "dorezo-credentials", "complete", "logout",
// "authorization-create", "authorization-cancel" and the browser's sign-in
// page "authorize" (GET "/authorize/<handle>", answered 302 to the
// transaction's redirect URI with its state and a code) (account service).
// A browser sign-in is checked end to end: the code is issued for one
// transaction and used once, the token request must carry the verifier whose
// S256 challenge the transaction holds, the identity token carries the
// transaction's nonce, and "complete" accepts only the transaction's key,
// state and operation, then registers a new installation. Safe to use from the test thread while requests run.
class FakeAccountService
{
public:
    using Scheme = tvtest::FakeHttpService::Scheme;
    explicit FakeAccountService(Scheme scheme = Scheme::Plain);
    ~FakeAccountService();

    bool start();
    void stop();

    QString authOrigin() const; // "http://127.0.0.1:<port>", no slash
    QString hubOrigin() const;
    // A configuration for both origins and `stateDir`, editor version "1.17.0".
    Config config(const QString& stateDir) const;
    tvtest::FakeHttpService& authServer() { return m_auth; }
    tvtest::FakeHttpService& hubServer() { return m_hub; }

    // Scripted answers: reply() answers every later request of the route,
    // replyOnce() queues answers that are used first, one per request.
    void reply(const std::string& route, tvtest::FakeResponse response);
    void replyOnce(const std::string& route, tvtest::FakeResponse response);
    void clearReplies();
    // Runs `hook` on the server's thread when a request of the route arrives,
    // before it is answered (to act at a precise step of the client).
    void onRequest(const std::string& route, std::function<void()> hook);
    // Runs `hook` once the service has acted on the request, before the
    // answer is sent (to lose an answer the service has committed to).
    void afterAnswer(const std::string& route, std::function<void()> hook);

    // The signed-in user the tokens name.
    void setIdentity(const QString& sub, const QString& sid, const QJsonValue& name);
    QString sub() const;
    QString sid() const;
    // The nonce the next identity token carries (the sign-in's pendingLogin nonce).
    void setLoginNonce(const QString& nonce);
    void setAccessLifetime(qint64 seconds);

    // Tokens of this service's key, at the account clock's now. `overrides`
    // replaces or adds claims (an undefined value removes one); `header`
    // members replace those of the header.
    QString accessToken(const QJsonObject& overrides = {}, const QJsonObject& header = {}) const;
    QString idToken(const QJsonObject& overrides = {}) const;
    QJsonObject keySet() const;
    QString keyId() const { return QStringLiteral("fake-key-1"); }
    // A refresh token the token endpoint accepts.
    QString issueRefreshToken();

    // The installation the proved routes accept, with its key's thumbprint.
    void registerInstallation(const QString& id, const QString& jkt);
    void setInstallationName(const QString& name, qint64 revision);
    QString installationName() const;
    qint64 nameRevision() const;
    // Whether a dorezo-credentials answer carries a chain bootstrap.
    void setSendBootstrap(bool send);
    void setDorezoLifetime(qint64 seconds);
    qint64 credentialRevision() const;

    // Requests per route and in all, in arrival order.
    int count(const std::string& route) const;
    int count() const;
    std::vector<tvtest::FakeRequest> requests(const std::string& route) const;
    // Fields of the last token request, decoded as a form decoder does.
    QMap<QString, QString> lastForm() const;
    std::vector<std::string> proofErrors() const;
    int proofsAccepted() const;
    // The credentials the logout route received.
    QStringList revokedCredentials() const;

    // Browser sign-in. The sign-in page declines (error=access_denied)
    // instead of issuing a code.
    void setDeclineSignIn(bool decline);
    // Seconds from creation to the transaction's "expiresAt" (600 by default).
    void setAuthorizationLifetime(qint64 seconds);
    // The last transaction created: the create request's body plus "handle",
    // "logoutCredential", "code" (once issued) and "installationId" (once completed).
    QJsonObject lastAuthorization() const;
    int authorizationsCompleted() const;
    // Handles the cancel route received.
    QStringList cancelledAuthorizations() const;
    // What went wrong in the sign-in checks ("token: verifier", ...).
    QStringList signInErrors() const;

    // seedSignedInAccount() plus what a finished sign-in leaves: tokens of
    // this service, subject and session, a logout credential and the
    // installation registered here.
    bool signIn(const Config& config, SecretStore& secrets, SignedInAccount& account,
                QString& error);

private:
    tvtest::FakeResponse answerRoute(const std::string& route, const tvtest::FakeRequest& request);
    tvtest::FakeResponse dispatch(const std::string& route, const tvtest::FakeRequest& request);
    tvtest::FakeResponse authAnswer(const tvtest::FakeRequest& request);
    tvtest::FakeResponse hubAnswer(const tvtest::FakeRequest& request);
    tvtest::FakeResponse own(const std::string& route, const tvtest::FakeRequest& request);
    tvtest::FakeResponse tokenAnswer(const tvtest::FakeRequest& request);
    tvtest::FakeResponse authorizationAnswer(const std::string& route,
                                             const tvtest::FakeRequest& request);
    tvtest::FakeResponse codeGrant(const QMap<QString, QString>& form, QJsonObject& answer);
    std::string verifyProof(const tvtest::FakeRequest& request, const std::string& target);
    QString signLocked(const QJsonObject& header, const QJsonObject& claims) const;
    QString accessTokenLocked(const QJsonObject& overrides, const QJsonObject& header) const;

    tvtest::FakeHttpService m_auth;
    tvtest::FakeHttpService m_hub;
    QByteArray m_key;

    mutable std::mutex m_mutex;
    std::map<std::string, tvtest::FakeResponse> m_replies;
    std::map<std::string, std::deque<tvtest::FakeResponse>> m_onceReplies;
    std::map<std::string, std::function<void()>> m_hooks;
    std::map<std::string, std::function<void()>> m_afterHooks;
    std::vector<std::pair<std::string, tvtest::FakeRequest>> m_log;
    QString m_sub = QStringLiteral("user-1");
    QString m_sid = QStringLiteral("session-1");
    QJsonValue m_name = QStringLiteral("Ada Example");
    QString m_loginNonce;
    qint64 m_accessLifetime = 3600;
    QSet<QString> m_refreshTokens;
    QMap<QString, QByteArray> m_answeredRequests; // request_id -> token answer
    QMap<QString, QString> m_lastForm;
    QString m_installation;
    QString m_jkt;
    QString m_installationName = QStringLiteral("Studio Mac");
    qint64 m_nameRevision = 1;
    bool m_sendBootstrap = false;
    qint64 m_dorezoLifetime = 86400;
    qint64 m_credentialRevision = 1;
    std::map<std::string, std::string> m_nonces; // target -> issued nonce
    QSet<QString> m_jtis;
    std::vector<std::string> m_proofErrors;
    int m_proofsAccepted = 0;
    QStringList m_revoked;
    std::map<QString, QJsonObject> m_authorizations; // handle -> transaction
    QString m_lastHandle;
    bool m_declineSignIn = false;
    qint64 m_authorizationLifetime = 600;
    int m_completed = 0;
    QStringList m_cancelledAuthorizations;
    QStringList m_signInErrors;
};

} // namespace tvaccount::testing
