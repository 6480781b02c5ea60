// Sign-out: the local session ends at once, the server-side revocation of
// the installation waits in the logout queue until the service confirms it.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/Store.h"
#include "account/StrictJson.h"

#include <QJsonArray>

namespace tvaccount {

using namespace client;
using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

// ClientStatus reads this member by its literal spelling, so the two must change together.
const QString LOGOUT_OUTBOX = QStringLiteral("logoutOutbox");
const QString REVOKE = QStringLiteral("revoke_installation");

// Later failures keep waiting 1920 s: the formula stops at the sixth.
constexpr int MAX_LOGOUT_BACKOFF_STEP = 6;

} // namespace

// Strips the state down to the queue and the generation, which drops tokens, names and schedules
// in one step. The signer is left to the caller, who clears it, saves, and then removes the secret
// it names.
void queueLogout(Snapshot& snapshot)
{
    // The credential of a pending sign-in is the fallback, so that giving up an unfinished sign-in
    // can still be revoked at the service.
    QString credential = snapshot.state.value("logoutCredential").toString();
    if (credential.isEmpty())
        credential =
            snapshot.state.value("pendingLogin").toObject().value("logoutCredential").toString();
    QJsonArray queue = snapshot.state.value(LOGOUT_OUTBOX).toArray();
    if (!credential.isEmpty())
        queue.append(QJsonObject{
            {"operation", REVOKE},
            {"requestId", randomId()},
            {"credential", credential},
            {"createdAt", double(nowSeconds())},
            {"attempts", 0},
            {"nextAttempt", 0},
        });
    // The credential was copied above and is not carried over here. A second call on the result
    // therefore finds none and keeps the queue as it is, without a duplicate entry.
    snapshot.state = QJsonObject{
        {LOGOUT_OUTBOX, queue},
        {"generation", QString::number(snapshot.generation)},
    };
}

// Tries each due entry once and collects in kept whatever must wait. It reports no failure,
// because neither caller lets its result depend on the service answering. Both callers hold the
// account lock.
void Client::drainLogout(Store& store, Snapshot& snapshot)
{
    const QJsonArray queue = snapshot.state.value(LOGOUT_OUTBOX).toArray();
    // Without a service address nothing can be sent; the queue waits unchanged.
    if (queue.isEmpty() || m_config.hubBaseUrl.isEmpty())
        return;
    diagnostics::Details started;
    started.count = queue.size();
    diagnostics::record(Stage::revocation, Outcome::started, Reason::none, started);

    const qint64 now = nowSeconds();
    QJsonArray kept;
    for (const QJsonValue& item : queue) {
        QJsonObject entry = item.toObject();
        // An entry with another operation is not copied to kept and so leaves the queue at the
        // next save.
        if (entry.value("operation") != QJsonValue(REVOKE))
            continue;
        // An entry that is not due is copied unchanged, so a pass with nothing due leaves kept
        // equal to queue and writes nothing.
        if (wholeNumber(entry, "nextAttempt") > now) {
            kept.append(entry);
            continue;
        }
        const QJsonObject body{{"credential", entry.value("credential")}};
        const Response answer = request(m_config.endpoint("/v1/logout"), "POST", encode(body), {},
                                        {}, JSON_TYPE, REQUEST_TIMEOUT_SECONDS);
        if (answer.status >= 200 && answer.status <= 299)
            continue;
        // The stored count goes on rising while the step is capped: at the ninth failure 9 is
        // stored, but the wait is that of step 6.
        const int attempts = int(wholeNumber(entry, "attempts")) + 1;
        const qint64 wait = backoffSeconds(qMin(attempts, MAX_LOGOUT_BACKOFF_STEP));
        entry.insert("attempts", attempts);
        entry.insert("nextAttempt", double(now + wait));
        diagnostics::Details deferred;
        deferred.retryInSeconds = wait;
        deferred.httpStatus = answer.status;
        diagnostics::record(Stage::revocation, Outcome::deferred, Reason::other_failure, deferred);
        kept.append(entry);
    }
    if (kept != queue) {
        snapshot.state.insert(LOGOUT_OUTBOX, kept);
        // A failed save leaves the older queue stored; it is sent again later.
        QString ignored;
        store.save(snapshot, m_secrets, ignored);
    }
    diagnostics::Details ended;
    ended.count = kept.size();
    // Entries that were not yet due also count as remaining, so success is recorded when the queue
    // is empty.
    diagnostics::record(Stage::revocation, kept.isEmpty() ? Outcome::succeeded : Outcome::deferred,
                        Reason::none, ended);
}

// Ends the session first and cleans up afterwards. A busy lock returns false although the session
// has already ended; the next upkeep then finds a snapshot that is not current and does the same
// queueing and key removal.
bool Client::logout(Failure& failure)
{
    diagnostics::Operation operation(Stage::logout, &failure);
    Store store(m_config);
    QString error;
    // First, without the lock: the sign-out takes effect even while another
    // operation holds it, whose save then fails its revision check.
    if (!store.invalidate(error, -1))
        return fail(failure, QStringLiteral("storage_error"), error);
    Snapshot snapshot;
    AccountLockFile lockFile(m_config.stateDir + "/login.lock");
    if (!lock(lockFile, failure) || !load(store, snapshot, failure))
        return false;
    operation.installation(installationOf(snapshot));

    // Copied because the snapshot gives up the name before the secret is removed. Saving comes
    // first: if it fails, the stored state still refers to a signer that exists.
    const QString signer = snapshot.signer;
    queueLogout(snapshot);
    snapshot.signer.clear();
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("storage_error"), error);
    if (!signer.isEmpty())
        m_secrets.remove(signer, error);
    // The sign-out is already stored at this point. An unreachable service leaves the entry queued
    // and does not change the result.
    drainLogout(store, snapshot);
    DorezoStore(m_config, m_secrets).cleanup();
    operation.succeeded = true;
    return true;
}

} // namespace tvaccount
