// The upkeep of a signed-in account: when it runs, what it skips, and the
// backoff after failures. Every schedule value lives in the sealed state, so
// all processes and restarts follow one schedule.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/SecretStore.h"
#include "account/StateLock.h"
#include "account/Store.h"

#include <QHash>
#include <QRandomGenerator>

namespace tvaccount {

using namespace client;
using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

constexpr qint64 DAILY_SECONDS = 84600;
// Used as a modulus, so 3600 is the largest offset.
constexpr uint OFFSET_SPREAD = 3601;
constexpr int MAX_SYNC_FAILURES = 6;
constexpr int FOLLOWUPS = 10;

// When the next follow-up of a series runs: 50 to 70 seconds from now.
double nextFollowup(qint64 now)
{
    // The upper bound is exclusive: bounded(21) yields 0 to 20.
    return double(now + 50 + QRandomGenerator::global()->bounded(21));
}

// Tells a refusal of the stored session from a passing fault. It is meant for the refresh step,
// where these codes come from the token endpoint.
bool sessionRejected(const Failure& failure)
{
    return failure.httpStatus == 401 || failure.code == QLatin1String("invalid_grant")
           || failure.code == QLatin1String("invalid_client");
}

} // namespace

// Stores when the next run may happen, and returns true if the run succeeded and the schedule was
// saved. The failures listed first write nothing, since the snapshot is outdated or the session
// has been refused and there is nothing to retry.
bool Client::recordSync(Store& store, Snapshot& snapshot, bool ok, Failure& failure)
{
    if (failure.code == QLatin1String("stale_context")
        || failure.code == QLatin1String("installation_revoked") || failure.httpStatus == 401)
        return false;
    const qint64 now = nowSeconds();
    QJsonObject& state = snapshot.state;
    qint64 until = 0;
    if (ok) {
        // A fixed offset per installation spreads the daily runs of all installations.
        const qint64 offset = qHash(installationOf(snapshot), 0) % OFFSET_SPREAD;
        // An offset of 1200, for example, makes the next run due in 85800 seconds. The fixed hash
        // seed gives every process the same offset for an installation.
        until = now + DAILY_SECONDS + offset;
        state.insert("nextAccountSync", double(until));
        state.remove("nextAttempt");
        state.remove("renewalFailures");
    } else {
        // Counts up to six and stays there: a stored 0 becomes 1, 5 becomes 6, and 6 is first
        // lowered to 5 and becomes 6 again.
        const int n =
            qMin<int>(int(wholeNumber(state, "renewalFailures")), MAX_SYNC_FAILURES - 1) + 1;
        // The longer wait wins, so a retry time from the service can extend the backoff but not
        // shorten it.
        until = now + qMax<qint64>(backoffSeconds(n), failure.retryAfterSeconds);
        state.insert("renewalFailures", n);
        state.insert("nextAttempt", double(until));
        // With 0 the daily schedule no longer holds the run back, and it is due as soon as
        // nextAttempt has passed.
        state.insert("nextAccountSync", 0);
    }
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    diagnostics::Details details;
    details.retryInSeconds = until - now;
    diagnostics::record(Stage::sync, Outcome::deferred, Reason::none, details);
    return ok;
}

// After a token or profile step failed for another reason than a rejected
// session: the backoff also holds the token and profile steps.
bool Client::deferUpkeep(Store& store, Snapshot& snapshot, Failure& failure)
{
    recordSync(store, snapshot, false, failure);
    // recordSync sets this code when its own save failed; saving the same snapshot again would not
    // help.
    if (failure.code == QLatin1String("stale_context"))
        return false;
    // maintain checks this time even at startup, so restarting the editor does not cut the wait
    // short.
    snapshot.state.insert("profileNextAttempt", snapshot.state.value("nextAttempt"));
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        fail(failure, QStringLiteral("stale_context"), error);
    return false;
}

// Runs under the account lock in a fixed order: finish an ended session, send queued logouts,
// check the schedule, renew token and profile, then report to the hub. Two backoffs apply:
// profileNextAttempt stops all the account steps, nextAttempt stops just the hub part when the run
// is a startup.
bool Client::maintain(bool startup, Failure& failure)
{
    failure = Failure();
    diagnostics::Operation operation(startup ? Stage::startup : Stage::sync, &failure, !startup);
    Store store(m_config);
    Snapshot snapshot;
    // Read once before the lock only for the log; decisions use the locked read.
    if (!load(store, snapshot, failure))
        return false;
    operation.installation(installationOf(snapshot));
    AccountLockFile lockFile(m_config.stateDir + "/login.lock");
    snapshot = Snapshot();
    if (!lock(lockFile, failure) || !load(store, snapshot, failure))
        return false;
    if (snapshot.vault.isEmpty())
        return operation.succeeded = operation.skip(Reason::no_account);

    QString error;
    if (!isCurrent(snapshot)) {
        // Ended elsewhere (a sign-out, a rejected session): finish the clean-up.
        const QString signer = snapshot.signer;
        // If the sign-out already queued its entry, the state holds no credential any more and the
        // queue stays as it is.
        queueLogout(snapshot);
        snapshot.signer.clear();
        if (!store.save(snapshot, m_secrets, error))
            return fail(failure, QStringLiteral("stale_context"), error);
        if (!signer.isEmpty())
            m_secrets.remove(signer, error);
    }
    // Comes before the schedule checks and also runs when nobody is signed in, because a queued
    // revocation has its own retry times.
    drainLogout(store, snapshot);
    if (installationOf(snapshot).isEmpty()) {
        operation.succeeded = true;
        return true;
    }

    const qint64 now = nowSeconds();
    const QJsonObject& state = snapshot.state;
    const qint64 followupAt = wholeNumber(state, "accountFollowupAt");
    const bool dueFollowup = followupAt > 0 && followupAt <= now;
    const qint64 nextAttempt = wholeNumber(state, "nextAttempt");
    const qint64 profileNextAttempt = wholeNumber(state, "profileNextAttempt");
    const qint64 nextAccountSync = wholeNumber(state, "nextAccountSync");
    if (profileNextAttempt > now)
        return operation.skip(Reason::auth_backoff, profileNextAttempt - now);
    // A startup goes on despite this backoff to renew token and profile; the same test further
    // down stops it before the hub calls.
    if (nextAttempt > now && !startup)
        return operation.skip(Reason::hub_backoff, nextAttempt - now);
    if (!dueFollowup && !startup && nextAccountSync > now)
        return operation.skip(Reason::not_due, nextAccountSync - now);
    // The follow-up is used up before the steps run, so a run that fails or is cut short counts
    // too. Starting from 10, the runs store 9, 8 and so on, and the one that finds 1 removes both
    // members, which makes ten in all. A missing count is treated as 1.
    if (nextAttempt <= now && dueFollowup) {
        const int remaining = qMin<int>(state.contains("accountFollowupRemaining")
                                            ? int(wholeNumber(state, "accountFollowupRemaining"))
                                            : 1,
                                        FOLLOWUPS);
        if (remaining < 2) {
            snapshot.state.remove("accountFollowupAt");
            snapshot.state.remove("accountFollowupRemaining");
        } else {
            snapshot.state.insert("accountFollowupAt", nextFollowup(now));
            snapshot.state.insert("accountFollowupRemaining", remaining - 1);
        }
        if (!store.save(snapshot, m_secrets, error))
            return fail(failure, QStringLiteral("stale_context"), error);
    }

    // The order matters, as the profile request uses the token that refresh has just made sure of.
    for (auto step : {&Client::refresh, &Client::syncProfile}) {
        if ((this->*step)(store, snapshot, failure))
            continue;
        // Only the token endpoint's own codes end the session at the refresh.
        const bool rejected =
            step == &Client::refresh ? sessionRejected(failure) : failure.httpStatus == 401;
        if (rejected) {
            // Ends the session for this generation. The next upkeep then finds it not current,
            // queues the logout and removes the key.
            store.invalidate(error, snapshot.generation);
            return false;
        }
        return deferUpkeep(store, snapshot, failure);
    }
    // Compares the value read before the steps, so a startup during hub backoff ends here with
    // token and profile renewed.
    if (nextAttempt > now)
        return operation.skip(Reason::hub_backoff, nextAttempt - now);
    acknowledgeLogin(store, snapshot);
    if (!syncInstallation(store, snapshot, failure)) {
        // After a 401 this leaves the schedule alone, as syncInstallation has already ended the
        // session.
        recordSync(store, snapshot, false, failure);
        return false;
    }
    if (!recordSync(store, snapshot, true, failure))
        return false;
    operation.succeeded = true;
    return true;
}

// Starts a series of ten check-ins, the first one 50 to 70 seconds from now. The caller names the
// generation it acts for, so a request made before an account change is refused as stale.
bool Client::scheduleAccountCheck(const QString& expectedGeneration, Failure& failure)
{
    failure = Failure();
    diagnostics::Operation operation(Stage::followup, &failure);
    Store store(m_config);
    Snapshot snapshot;
    AccountLockFile lockFile(m_config.stateDir + "/login.lock");
    if (!lockAndLoad(store, snapshot, lockFile, failure))
        return false;
    if (!isCurrent(snapshot) || installationOf(snapshot).isEmpty()
        || expectedGeneration != QString::number(snapshot.generation))
        return fail(failure, QStringLiteral("stale_context"),
                    QStringLiteral("The account changed before scheduling its check-in."));
    const qint64 now = nowSeconds();
    const qint64 followupAt = wholeNumber(snapshot.state, "accountFollowupAt");
    const qint64 remaining = wholeNumber(snapshot.state, "accountFollowupRemaining");
    // A series still in progress is not restarted, even when its next run is overdue. A count
    // outside 1 to 10 does not pass as a running series and is replaced by a new one.
    if (followupAt > 0 && remaining >= 1 && remaining <= FOLLOWUPS)
        return operation.skip(Reason::not_due, followupAt - now);
    snapshot.state.insert("accountFollowupAt", nextFollowup(now));
    snapshot.state.insert("accountFollowupRemaining", FOLLOWUPS);
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    operation.succeeded = true;
    return true;
}

} // namespace tvaccount
