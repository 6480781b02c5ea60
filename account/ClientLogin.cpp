// Browser sign-in: an authorization transaction at the account service, the
// user's approval in the system browser, the code on a loopback callback,
// the PKCE code exchange and the registration of this installation with a
// new key. Every step reached is saved, so the next call resumes it.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/Crypto.h"
#include "account/LoginCallback.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/Store.h"
#include "account/StrictJson.h"

#include <QDateTime>
#include <QJsonArray>
#include <QUrl>

namespace tvaccount {

using namespace client;
using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

const QString PENDING_LOGIN = QStringLiteral("pendingLogin");
const QString PENDING_AUTH = QStringLiteral("pendingAuth");
const QString CANCELLED = QStringLiteral("cancelled");
constexpr int MAX_NAME_BYTES = 120;
// 24 hours, counted from the `createdAt` of the pending login.
constexpr qint64 RESUME_SECONDS = 86400;
// Shorter than the usual request timeout, since the user has already cancelled and is waiting for
// the call to end.
constexpr int CANCEL_TIMEOUT_SECONDS = 3;
// Setting the cancel flag does not by itself wake a waiting thread, so the wait runs in slices and
// looks at the flag between them.
constexpr auto WAIT_SLICE = std::chrono::milliseconds(100);

// A failure this operation decides itself: the status fields stay as they are.
bool refuse(Failure& failure, const QString& code, const QString& message)
{
    failure.code = code;
    failure.message = message;
    diagnostics::failure(code, 0, 0);
    return false;
}

bool refuseCancelled(Failure& failure)
{
    return refuse(failure, CANCELLED, QStringLiteral("Sign-in cancelled."));
}

// A value that is not a string reads as empty and so counts as missing.
bool hasText(const QJsonObject& object, const QString& key)
{
    return !object.value(key).toString().isEmpty();
}

// An ISO 8601 time in whole seconds since the epoch, or false.
bool isoSeconds(const QJsonValue& value, qint64& seconds)
{
    const QDateTime time = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    // An absent or malformed time ends here and leaves `seconds` untouched.
    if (!time.isValid())
        return false;
    seconds = time.toSecsSinceEpoch();
    return true;
}

// True once the code has been saved for the exchange or already turned into an access token. From
// then on the browser step is skipped and the expiry of the authorization transaction no longer
// matters.
bool codeDelivered(const QJsonObject& state)
{
    return hasText(state, "access_token") || !state.value(PENDING_AUTH).toObject().isEmpty();
}

bool hasControl(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

// One call of Client::login with what its steps share.
class SignIn
{
public:
    // Members are initialised in the order of their declaration, so `config` must stay declared
    // before `store`, which is built from it.
    SignIn(Client& client, SecretStore& secrets, std::atomic<bool>& cancelled,
           const std::function<void(QString)>& progress,
           const std::function<void(QString)>& openBrowser, Failure& failure,
           diagnostics::Operation& operation)
        : client(client), config(client.config()), secrets(secrets), store(config),
          cancelled(cancelled), progress(progress), openBrowser(openBrowser), failure(failure),
          operation(operation)
    {}

    bool run(const QString& installationName);

private:
    bool prepare(const QString& installationName);
    // Returns false for a reported failure. On true, `keep` tells whether the pending login can be
    // resumed or has been discarded.
    bool resumeOrDiscard(bool& keep);
    bool newPendingLogin(const QString& installationName);
    bool phases(LoginCallbackServer& server);
    bool browserPhase(LoginCallbackServer& server);
    bool createAuthorization();
    bool waitForCode(LoginCallbackServer& server);
    bool registration();
    void finish(bool succeeded);
    // The error text goes to storeError; callers that set no failure of their own rely on run() to
    // report it.
    bool save() { return store.save(snapshot, secrets, storeError); }
    bool discard();
    void sendCancel();
    // Copies the pending login under the mutex the rendezvous is shared by. It must be called
    // again after `pending` changes, because the copy does not follow.
    void publish(LoginCallbackServer& server)
    {
        LoginRendezvous& rv = server.rendezvous();
        std::lock_guard<std::mutex> lock(rv.mutex);
        rv.pendingLogin = pending;
    }

    Client& client;
    const Config& config;
    SecretStore& secrets;
    Store store;
    Snapshot snapshot;
    std::atomic<bool>& cancelled;
    const std::function<void(QString)>& progress;
    const std::function<void(QString)>& openBrowser;
    Failure& failure;
    diagnostics::Operation& operation;
    // Text of the latest store problem. Cleanup work uses a separate `ignored` string so that it
    // does not overwrite the cause.
    QString storeError;
    QJsonObject pending; // the pending login as this call holds it
};

// Queues the revocation of what the state holds, keeps only the queue and
// the generation, and removes the key once that is saved.
bool SignIn::discard()
{
    // The name is kept aside because the snapshot's copy is cleared before the save, while the key
    // itself may go only afterwards. If the save fails, the state on disk still names a key that
    // exists.
    const QString key = snapshot.signer;
    queueLogout(snapshot);
    snapshot.signer.clear();
    if (!save())
        return false;
    QString ignored;
    // A key that cannot be removed does not fail the discard, since the saved state no longer
    // refers to it.
    if (!key.isEmpty())
        secrets.remove(key, ignored);
    return true;
}

bool SignIn::prepare(const QString& installationName)
{
    if (!store.readForSignIn(snapshot, secrets, storeError)
        || !store.initialize(snapshot, secrets, storeError))
        return refuse(failure, SecretStore::failureCode(), storeError);

    // State left from another generation is queued for revocation before anything new starts. An
    // empty state has nothing to revoke and passes straight through.
    const QString generation = QString::number(snapshot.generation);
    if (!snapshot.state.isEmpty() && snapshot.state.value("generation").toString() != generation
        && !discard())
        return refuse(failure, QStringLiteral("storage_error"), storeError);
    // The discard above leaves no installation id behind, so an id found here belongs to the
    // current generation.
    if (hasText(snapshot.state, "installation_id"))
        return refuse(failure, QStringLiteral("already_signed_in"),
                      QStringLiteral("Sign out before switching accounts."));

    // Stays false when there is no pending login, which leads to a new one just as a discarded
    // login does.
    bool keep = false;
    if (!snapshot.state.value(PENDING_LOGIN).toObject().isEmpty() && !resumeOrDiscard(keep))
        return false;
    if (keep) {
        pending = snapshot.state.value(PENDING_LOGIN).toObject();
        return true;
    }
    return newPendingLogin(installationName);
}

bool SignIn::resumeOrDiscard(bool& keep)
{
    const QJsonObject login = snapshot.state.value(PENDING_LOGIN).toObject();
    const qint64 now = nowSeconds();
    // A missing createdAt reads as 0 and is stale. At now = 200000 the limit is 113600: a login
    // created then is kept, one created at 113599 is discarded.
    bool stale = now - RESUME_SECONDS > wholeNumber(login, "createdAt");
    // Before the authorization is created there is no expiry to read, and the login stays
    // resumable. Once the code is delivered the expiry is not consulted.
    qint64 expires = 0;
    if (!stale && !codeDelivered(snapshot.state)
        && isoSeconds(login.value("authFlow").toObject().value("expiresAt"), expires))
        stale = expires <= now;
    if (!stale) {
        QByteArray seed;
        QString error;
        bool missing = false;
        // The login is bound to its key, so without that key it cannot be continued and a new one
        // is needed.
        if (snapshot.signer.isEmpty())
            stale = true;
        else if (!secrets.get(snapshot.signer, seed, error, &missing)) {
            // A secret store that fails for another reason may work later, so the login is kept
            // and the failure reported instead.
            if (!missing)
                return refuse(failure, SecretStore::failureCode(), error);
            stale = true;
        } else {
            // The stored seed must have its full 32 bytes and give the thumbprint recorded in the
            // state; a different key would not match at registration.
            stale = seed.size() != 32
                    || thumbprint(publicKey(seed)) != snapshot.state.value("jkt").toString();
        }
    }
    if (stale && !discard())
        return refuse(failure, QStringLiteral("storage_error"), storeError);
    keep = !stale;
    return true;
}

bool SignIn::newPendingLogin(const QString& installationName)
{
    const QString name = boundedComputerName(installationName.trimmed(), MAX_NAME_BYTES);
    if (name.isEmpty())
        return refuse(failure, QStringLiteral("invalid_label"),
                      QStringLiteral("Installation name must contain 1–120 UTF-8 bytes."));
    // Trimming removes white space at the ends only, so a tab or line break inside the name is
    // caught here.
    if (hasControl(name))
        return refuse(failure, QStringLiteral("invalid_label"),
                      QStringLiteral("Installation name contains control characters."));

    snapshot.signer = QStringLiteral("installation-") + randomId();
    const QByteArray seed = randomBytes(32);
    // A result of any other length means that random bytes could not be obtained, and no key is
    // made from it.
    if (seed.size() != 32)
        return refuse(failure, SecretStore::failureCode(), SecretStore::unavailableMessage());
    QString error;
    // The key is stored before the state that names it, so a resumed login finds the key behind
    // its `signer`.
    if (!secrets.put(snapshot.signer, seed, error))
        return refuse(failure, SecretStore::failureCode(), error);

    const QJsonObject jwk = publicKey(seed);
    // Compared later with the stored key when resuming and with the service's answer when
    // registering.
    snapshot.state.insert("jkt", thumbprint(jwk));
    snapshot.state.insert("generation", QString::number(snapshot.generation));
    // Created once and reused on every resume. The same operationId goes into the creation,
    // completion and cancel requests, and the verifier stays local until the code exchange.
    pending = QJsonObject{
        {"operationId", randomId()},
        {"state", randomId()},
        {"nonce", randomId()},
        {"verifier", randomId()},
        {"name", name},
        {"publicKey", jwk},
        {"createdAt", double(nowSeconds())},
    };
    snapshot.state.insert(PENDING_LOGIN, pending);
    // On disk before the first request, so an interrupted call can continue with the same
    // operation and key.
    if (!save())
        return refuse(failure, QStringLiteral("storage_error"), storeError);
    return true;
}

bool SignIn::createAuthorization()
{
    // Only the digest of the verifier is sent; the verifier itself follows with the code exchange,
    // which ties the two requests together. browserPhase() must have set redirectUri before this.
    const QJsonObject body{
        {"originId", EDITOR_CLIENT},
        {"operationId", pending.value("operationId")},
        {"state", pending.value("state")},
        {"nonce", pending.value("nonce")},
        {"codeChallenge", b64(digest(pending.value("verifier").toString().toLatin1()))},
        {"redirectUri", pending.value("redirectUri")},
        {"publicKey", pending.value("publicKey")},
        {"name", pending.value("name")},
    };
    const Response answer = request(config.endpoint("/v1/authorizations"), "POST", encode(body), {},
                                    {}, JSON_TYPE, REQUEST_TIMEOUT_SECONDS);
    if (!client.check(answer, failure))
        return false;
    // Built on a copy, so an answer that fails the checks leaves `pending` without a handle and
    // the next call creates the authorization again.
    QJsonObject created = pending;
    for (const char* key : {"handle", "browserUrl", "logoutCredential", "authFlow"})
        created.insert(key, answer.json.value(key));
    const QJsonObject flow = created.value("authFlow").toObject();
    // The browser address must lie on the hub's origin and the result address on the
    // authentication origin. The handle and the credential must be non-empty strings, as later
    // requests are built from them.
    const bool valid = sameOrigin(flow.value("resultUrl").toString(), config.authBaseUrl)
                       && hasText(flow, "flowId")
                       && sameOrigin(created.value("browserUrl").toString(), config.hubBaseUrl)
                       && created.value("handle").isString() && hasText(created, "handle")
                       && created.value("logoutCredential").isString()
                       && hasText(created, "logoutCredential");
    if (!valid)
        return refuse(failure, QStringLiteral("invalid_response"),
                      QStringLiteral("Hub returned an invalid authorization transaction."));
    pending = created;
    snapshot.state.insert(PENDING_LOGIN, pending);
    if (save())
        return true;
    // The service holds a transaction the stored state does not know: queue
    // its revocation on a fresh copy.
    Snapshot fresh;
    // Errors of this cleanup stay out of storeError, which holds the reason for the failed save.
    QString ignored;
    if (store.read(fresh, secrets, ignored)) {
        QJsonArray outbox = fresh.state.value("logoutOutbox").toArray();
        outbox.append(QJsonObject{
            {"operation", "revoke_installation"},
            {"requestId", randomId()},
            {"credential", pending.value("logoutCredential")},
            {"createdAt", double(nowSeconds())},
            {"attempts", 0},
            {"nextAttempt", 0},
        });
        fresh.state.insert("logoutOutbox", outbox);
        // Tried once, with the result ignored. The return below sets no failure code, so run()
        // reports storeError.
        store.save(fresh, secrets, ignored);
    }
    return false;
}

bool SignIn::waitForCode(LoginCallbackServer& server)
{
    // Without a readable expiry the remaining time is 0, and the wait ends at its first check
    // unless a code is already there.
    qint64 expires = 0;
    qint64 remaining = 0;
    if (isoSeconds(pending.value("authFlow").toObject().value("expiresAt"), expires))
        remaining = qMax<qint64>(0, expires - nowSeconds());
    // The expiry is wall-clock time, but the wait is measured on the monotonic clock, so setting
    // the system time meanwhile does not change it. 600 s left become a deadline 600000 ms ahead.
    const qint64 deadline = monotonicMilliseconds() + remaining * 1000;

    LoginRendezvous& rv = server.rendezvous();
    std::unique_lock<std::mutex> lock(rv.mutex);
    // The code is tested before the deadline, so a code that arrived in time counts even when the
    // deadline has passed since.
    while (rv.code.isEmpty()) {
        if (!rv.error.isEmpty() || cancelled || monotonicMilliseconds() >= deadline)
            break;
        // wait_for releases the mutex while it sleeps, which lets the callback deliver. A wake-up
        // without cause does no harm, since every condition is tested again.
        rv.condition.wait_for(lock, WAIT_SLICE);
    }
    // Held until the code is saved: a callback arriving meanwhile waits.
    if (cancelled)
        return refuseCancelled(failure);
    if (!rv.code.isEmpty()) {
        // The complete body of the code exchange, with the redirect address and verifier that
        // belong to the authorization. Saving it makes codeDelivered() true, so a call interrupted
        // after this point resumes without the browser.
        snapshot.state.insert(PENDING_AUTH, QJsonObject{
                                                {"grant_type", "authorization_code"},
                                                {"client_id", EDITOR_CLIENT},
                                                {"redirect_uri", pending.value("redirectUri")},
                                                {"code", rv.code},
                                                {"code_verifier", pending.value("verifier")},
                                                {"request_id", randomId()},
                                            });
        return save();
    }
    // The loop has ended without a code or a cancellation, so the absence of an error means that
    // the deadline passed.
    const bool declined = !rv.error.isEmpty();
    diagnostics::record(Stage::callback, Outcome::failed,
                        declined ? Reason::authorization_denied : Reason::callback_timeout);
    return refuse(failure, QStringLiteral("login_failed"),
                  declined ? QStringLiteral("Browser sign-in was declined.")
                           : QStringLiteral("Browser sign-in timed out."));
}

bool SignIn::browserPhase(LoginCallbackServer& server)
{
    // A resumed login asks for the port of its earlier redirect address, because the authorization
    // was created with that address. A new login has none and passes 0.
    const int port = server.bind(QUrl(pending.value("redirectUri").toString()).port(0));
    diagnostics::Details details;
    if (port < 1) {
        diagnostics::record(Stage::callback, Outcome::failed, Reason::other_failure);
        return refuse(failure, QStringLiteral("callback_unavailable"),
                      QStringLiteral("Cannot open the sign-in callback. Retry after closing the "
                                     "competing application."));
    }
    details.port = port;
    diagnostics::record(Stage::callback, Outcome::started, Reason::none, details);
    server.listen();

    // Uses the port actually bound, and is saved before the authorization is created so that a
    // later call can bind it again.
    pending.insert("redirectUri", QStringLiteral("http://127.0.0.1:%1/auth_callback").arg(port));
    snapshot.state.insert(PENDING_LOGIN, pending);
    if (!save())
        return false;
    // A handle from an earlier call means the authorization already exists, and its browser
    // address is opened again.
    if (!hasText(pending, "handle") && !createAuthorization())
        return false;
    // run() published `pending` before the redirect address and the handle were known, so it has
    // to be published again before the browser can call back.
    publish(server);

    // No failure is set here; run() checks the flag itself and reports the cancellation.
    if (cancelled)
        return false;
    progress(QStringLiteral("Waiting for browser sign-in…"));
    diagnostics::record(Stage::browser, Outcome::started, Reason::none);
    openBrowser(pending.value("browserUrl").toString());
    return waitForCode(server);
}

bool SignIn::registration()
{
    diagnostics::record(Stage::registration, Outcome::started, Reason::none);
    const QString handle = pending.value("handle").toString();
    const Response answer =
        client.proved(snapshot, "/v1/authorizations/" + handle + "/complete", "POST",
                      QJsonObject{{"state", pending.value("state")},
                                  {"operationId", pending.value("operationId")}});
    if (!client.check(answer, failure)) {
        // Nothing can be resumed after this refusal, so the login and its key are dropped and the
        // queued revocation is worked on at once.
        if (failure.code == QLatin1String("installation_limit") && discard())
            client.drainLogout(store, snapshot);
        return false;
    }
    const QJsonObject installation = answer.json.value("installation").toObject();
    const QJsonValue id = installation.value("id");
    // The installation must carry the thumbprint of the key held here. Accepting another one would
    // record an installation that this key cannot prove.
    if (!id.isString() || id.toString().isEmpty()
        || installation.value("keyThumbprint") != snapshot.state.value("jkt"))
        return refuse(failure, QStringLiteral("invalid_response"),
                      QStringLiteral("Hub installation binding does not match this key."));

    snapshot.state.insert("installation_id", id);
    // Kept for the first renewal of the credential, which uses it when its own answer brings no
    // setup data.
    if (answer.json.value("dorezo").isObject())
        snapshot.state.insert("legacyDorezoBootstrap", answer.json.value("dorezo"));
    operation.installation(id.toString());
    diagnostics::record(Stage::registration, Outcome::succeeded, Reason::none);
    acceptInstallationName(snapshot, answer.json);
    // The credential now belongs to the state itself, since the pending login that carried the
    // earlier one is removed below.
    snapshot.state.insert("logoutCredential", answer.json.value("logoutCredential"));
    // Collected from the pending login before that is removed, so that the handle and operation id
    // outlive it.
    QJsonObject outcome = pending.value("authFlow").toObject();
    outcome.insert("handle", pending.value("handle"));
    outcome.insert("operationId", pending.value("operationId"));
    snapshot.state.insert("loginOutcome", outcome);
    snapshot.state.remove(PENDING_LOGIN);
    // One save replaces the pending login with the installation, so the stored state shows either
    // the one or the other.
    if (!save())
        return refuse(failure, QStringLiteral("stale_context"), storeError);
    // Success is withheld when the user cancelled during the request; run() then undoes the
    // registration that was just saved.
    return !cancelled;
}

// Browser, code exchange, token renewal and registration, in that order, because each step uses
// what the one before left in the state. The cancel flag is looked at before each step.
bool SignIn::phases(LoginCallbackServer& server)
{
    if (cancelled)
        return false;
    if (!codeDelivered(snapshot.state) && !browserPhase(server))
        return false;
    progress(QStringLiteral("Signing in…"));
    if (cancelled || !client.authExchange(store, snapshot, failure))
        return false;
    progress(QStringLiteral("Registering this installation…"));
    if (cancelled || !client.refresh(store, snapshot, failure))
        return false;
    return registration();
}

// Tells the service that the authorization is abandoned. The answer is ignored, because run() also
// queues a revocation. Without a handle there is nothing at the service to name.
void SignIn::sendCancel()
{
    const QString handle = pending.value("handle").toString();
    if (handle.isEmpty())
        return;
    const QJsonObject body{{"credential", pending.value("logoutCredential")},
                           {"operationId", pending.value("operationId")}};
    request(config.endpoint("/v1/authorizations/" + handle + "/cancel"), "POST", encode(body), {},
            {}, JSON_TYPE, CANCEL_TIMEOUT_SECONDS);
}

// Takes the lock, prepares or resumes the login, runs the phases and then cleans up. Cancellation
// is judged last, so it overrides success as well as any other failure.
bool SignIn::run(const QString& installationName)
{
    if (!store.open(storeError))
        return refuse(failure, QStringLiteral("storage_error"), storeError);
    // Held for the whole call: a sign-in of another process is refused at once.
    AccountLockFile lockFile(config.stateDir + "/login.lock");
    if (!lock(lockFile, failure))
        return false;
    if (cancelled)
        return refuseCancelled(failure);
    if (!prepare(installationName))
        return false;
    // Created only after the login is prepared, so a refused name or an existing sign-in opens no
    // callback.
    LoginCallbackServer server(cancelled, operation.id());
    publish(server);
    const bool succeeded = phases(server);

    if (succeeded && !cancelled)
        client.acknowledgeLogin(store, snapshot);
    if (cancelled)
        sendCancel();
    // After these codes the saved login cannot succeed any more, and keeping it would make the
    // next call resume into the same refusal. Other failures leave it in place for resuming.
    static const QStringList spent{"expired_transaction", "recovery_expired", "operation_mismatch",
                                   "invalid_grant"};
    // An installation that is already registered is not discarded here.
    if (!succeeded && !cancelled && !hasText(snapshot.state, "installation_id")
        && spent.contains(failure.code)) {
        if (discard())
            client.drainLogout(store, snapshot);
        failure.message += QStringLiteral(". Start a new sign-in attempt.");
    }
    server.shutDown();

    if (cancelled) {
        QString ignored;
        // Read again from disk, because the copy in memory may hold changes that were not saved.
        // Discarding also covers a registration that completed just before the cancellation.
        if (store.read(snapshot, secrets, ignored) && discard())
            client.drainLogout(store, snapshot);
        return refuseCancelled(failure);
    }
    if (succeeded)
        return true;
    // A step that failed on a save may return without a code. The store's text is then reported,
    // or a general message when there is none.
    if (!failure.code.isEmpty())
        return false;
    return refuse(failure, QStringLiteral("storage_error"),
                  storeError.isEmpty() ? QStringLiteral("We couldn’t finish signing you in. "
                                                        "Choose Sign In to try again.")
                                       : storeError);
}

} // namespace

bool Client::login(const QString& installationName, std::atomic<bool>& cancelled,
                   const std::function<void(QString)>& progress,
                   const std::function<void(QString)>& openBrowser, Failure& failure)
{
    // Both functions are called without a further test during the sign-in.
    Q_ASSERT(progress && openBrowser);
    diagnostics::Operation operation(Stage::login, &failure);
    // Nothing is stored, bound or sent for services this build names no address for.
    if (m_config.hubBaseUrl.isEmpty() || m_config.authBaseUrl.isEmpty())
        return check(notConfigured(notConfiguredMessage()), failure);

    SignIn signIn(*this, m_secrets, cancelled, progress, openBrowser, failure, operation);
    // The assignment records the result in the operation and returns it to the caller.
    return operation.succeeded = signIn.run(installationName);
}

} // namespace tvaccount
