// Renewal of the assistant credential through the account service, with its
// own retry bookkeeping in the account state; the snapshot save publishes
// the new credential for tolvane-dorezo.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/StateLock.h"
#include "account/Store.h"

namespace tvaccount {

using namespace client;

namespace {

// The stored count stops here because the wait no longer grows: backoffSeconds gives 1920 s for 6,
// while 7 would be 3840 s and is cut to 3600.
constexpr int MAX_RENEWAL_FAILURES = 7;
// A credential closer than this to its expiry is renewed.
constexpr qint64 FRESH_SECONDS = 300;

// A failure the renewal sets itself; it is logged without numbers.
bool renewalFailure(Failure& failure, const QString& code, const QString& message,
                    int httpStatus = -1, int retryAfterSeconds = -1)
{
    failure.code = code;
    failure.message = message;
    // The default of -1 leaves the caller's value in place; 0 or more replaces it.
    if (httpStatus >= 0)
        failure.httpStatus = httpStatus;
    if (retryAfterSeconds >= 0)
        failure.retryAfterSeconds = retryAfterSeconds;
    diagnostics::failure(code, 0, 0);
    return false;
}

} // namespace

// An empty generation makes the call untargeted, so the due time and the retry time decide whether
// anything is sent.
bool Client::maintainDorezo(Failure& failure) { return renewDorezo({}, {}, {}, false, failure); }

bool Client::renewDorezo(const QString& installation, const QString& generation,
                         const QString& credentialRevision, bool force, Failure& failure)
{
    // Without a service address there is nothing to renew, which counts as success.
    if (m_config.dorezoMcpUrl.isEmpty())
        return true;
    Store store(m_config);
    QString ignored;
    store.open(ignored); // makes the state folder; a failure is the load's to report
    AccountLockFile lockFile(m_config.stateDir + "/login.lock");
    if (!lock(lockFile, failure)) {
        failure.httpStatus = 409;
        return false;
    }
    Snapshot snapshot;
    if (!load(store, snapshot, failure))
        return false;
    // A targeted call comes from a holder of a credential and gets an error when it cannot be
    // served; an untargeted one is upkeep and mostly returns true in the same situation.
    const bool targeted = !generation.isEmpty();
    const QString id = installationOf(snapshot);
    const QString current = QString::number(snapshot.generation);
    // The caller's generation and installation must both match the stored account, and the state
    // must belong to the current generation; otherwise the credential would be renewed for a
    // different sign-in.
    if (targeted && (generation != current || installation != id || !isCurrent(snapshot)))
        return renewalFailure(failure, QStringLiteral("stale_context"),
                              QStringLiteral("The signed-in account has changed."), 409);
    if (!isCurrent(snapshot) || id.isEmpty())
        return true; // nobody is signed in on this installation
    QJsonObject& state = snapshot.state;
    // Set further down when no setup data is left. Even `force` does not get past it, so the
    // service is not asked again for this state.
    if (state.value("dorezoSetupLost").toBool())
        return true;

    const qint64 now = nowSeconds();
    if (targeted) {
        DorezoState held;
        QString error;
        // A missing state is an error here too, unlike below, because a targeted caller claims to
        // hold a credential that came from it.
        if (!DorezoStore(m_config, m_secrets).read(held, error))
            return renewalFailure(failure, QStringLiteral("storage_error"),
                                  QStringLiteral("Tolvane Dorezo credentials are unavailable."));
        if (credentialRevision
            != QString::number(qint64(held.payload.value("credentialRevision").toDouble(0))))
            return true; // the caller's credential is no longer the stored one
        // With now = 1000, a credential expiring at 1300 is renewed and one expiring at 1301 is
        // left alone.
        if (!force && wholeNumber(held.payload, "expiresAt") > now + FRESH_SECONDS)
            return true;
    }
    const qint64 retryAt = wholeNumber(state, "dorezoRetryAt");
    // The wait binds forced calls as well. A targeted caller learns the seconds left: retryAt 1060
    // at now = 1000 gives 60.
    if (now < retryAt) {
        if (!targeted)
            return true;
        return renewalFailure(failure, QStringLiteral("renewal_deferred"),
                              QStringLiteral("Tolvane Dorezo will retry shortly."), 429,
                              int(retryAt - now));
    }
    if (!targeted && !force && wholeNumber(state, "dorezoDue") > now)
        return true;

    // The attempt is on disk before the service is asked.
    if (state.value("pendingDorezo").toString().isEmpty())
        state.insert("pendingDorezo", randomId());
    // Counted before the outcome is known and removed again on success. The first attempt stores 1
    // and waits 60 s, the second stores 2 and waits 120 s.
    const int failures =
        qMin<int>(int(wholeNumber(state, "dorezoFailures")) + 1, MAX_RENEWAL_FAILURES);
    state.insert("dorezoFailures", failures);
    state.insert("dorezoRetryAt", double(now + backoffSeconds(failures)));
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        return renewalFailure(failure, QStringLiteral("storage_error"), error);

    // When this fails, the retry time saved above stays in force and the operation id is kept for
    // the next attempt.
    if (!refresh(store, snapshot, failure))
        return false;
    const Response answer =
        proved(snapshot, "/v1/installations/" + id + "/dorezo-credentials", "POST",
               QJsonObject{{"operationId", snapshot.state.value("pendingDorezo")}});
    if (!check(answer, failure))
        return renewalFailed(store, snapshot, now, failure);

    // The answer must name this very installation. A rejected answer leaves the pending id and the
    // retry time on disk, so the next attempt repeats the same operation.
    const QJsonObject dorezo = answer.json.value("dorezo").toObject();
    if (dorezo.isEmpty() || !answer.json.value("credentialRevision").isDouble()
        || answer.json.value("installation").toObject().value("id") != QJsonValue(id))
        return renewalFailure(
            failure, QStringLiteral("invalid_response"),
            QStringLiteral("Tolvane Dorezo returned an invalid credential response."));

    // Setup data comes from the answer first, then from what registration() put aside at sign-in.
    // take() removes that copy from the state, and the save below makes the removal lasting.
    QJsonObject publication = answer.json.value("bootstrap").toObject();
    if (publication.isEmpty())
        publication = snapshot.state.take("legacyDorezoBootstrap").toObject();
    if (publication.isEmpty()) {
        DorezoState existing;
        // Only whether a state can be read matters here. A failure with an error text is a storage
        // problem; one without a text means there is no state.
        if (!DorezoStore(m_config, m_secrets).read(existing, error)) {
            if (!error.isEmpty())
                return renewalFailure(failure, QStringLiteral("storage_error"), error);
            // No bootstrap anywhere and no state to continue: only a new sign-in helps.
            snapshot.state.insert("dorezoSetupLost", true);
            snapshot.state.remove("pendingDorezo");
            if (!store.save(snapshot, m_secrets, error))
                return renewalFailure(failure, QStringLiteral("stale_context"), error);
            return renewalFailure(failure, QStringLiteral("dorezo_setup_lost"),
                                  QStringLiteral("Sign out and sign in again in Tolvane Editor to "
                                                 "set up Tolvane Dorezo."));
        }
    }
    // Members of the renewed credential replace members of the same name in the setup data.
    for (auto it = dorezo.begin(); it != dorezo.end(); ++it)
        publication.insert(it.key(), it.value());
    publication.insert("credentialRevision", answer.json.value("credentialRevision"));
    snapshot.dorezoPublication = publication;

    QJsonObject& renewed = snapshot.state;
    renewed.insert("dorezoRevision", answer.json.value("credentialRevision"));
    // Due 300 s before expiry, but no sooner than 60 s from now. At now = 1000, expiry 4600 gives
    // 4300, while expiry 1200 would give 900 and becomes 1060.
    renewed.insert("dorezoDue",
                   double(qMax(now + 60, wholeNumber(dorezo, "expiresAt") - FRESH_SECONDS)));
    // The operation is complete, so the next renewal draws a new id and starts counting failures
    // from 1.
    renewed.remove("pendingDorezo");
    renewed.remove("dorezoRetryAt");
    renewed.remove("dorezoFailures");
    if (!store.save(snapshot, m_secrets, error))
        return renewalFailure(failure, QStringLiteral("stale_context"), error);
    return true;
}

// The service refused the renewal: a revoked installation ends the account
// generation; otherwise the refusal is booked for the next attempt.
bool Client::renewalFailed(Store& store, Snapshot& snapshot, qint64 now, Failure& failure)
{
    QString error;
    // The failure filled by check() goes back to the caller unchanged, and the outcome of the
    // invalidation does not alter it.
    if (failure.code == QLatin1String("installation_revoked")) {
        store.invalidate(error, snapshot.generation);
        return false;
    }
    QJsonObject& state = snapshot.state;
    // After other refusals the id stays, so the retry repeats the same operation under the same
    // id.
    if (failure.httpStatus == 403 || failure.httpStatus == 409 || failure.httpStatus == 410)
        state.remove("pendingDorezo"); // the next attempt is a new operation
    // The later of the two times wins. With now = 1000 and a booked retry at 1060, a service wait
    // of 30 s keeps 1060 and one of 120 s moves it to 1120.
    if (failure.retryAfterSeconds > 0)
        state.insert("dorezoRetryAt", double(qMax(now + failure.retryAfterSeconds,
                                                  wholeNumber(state, "dorezoRetryAt"))));
    // A failed save replaces the code and message of the service's refusal.
    if (!store.save(snapshot, m_secrets, error))
        renewalFailure(failure, QStringLiteral("stale_context"), error);
    return false;
}

} // namespace tvaccount
