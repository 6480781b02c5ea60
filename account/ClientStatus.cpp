// Who is signed in on this computer, read without network or writes.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/Store.h"

#include <QJsonArray>
#include "account/StateLock.h"

namespace tvaccount {

using namespace client;

// Reads without taking the account lock, so it answers while another operation runs. The result
// goes to json in one assignment at the end, and a failed load leaves json untouched.
bool Client::status(QJsonObject& json, Failure& failure)
{
    Store store(m_config);
    Snapshot snapshot;
    if (!load(store, snapshot, failure))
        return false;
    const QJsonObject& state = snapshot.state;
    const bool signedIn = isCurrent(snapshot) && !installationOf(snapshot).isEmpty();
    QJsonObject status{
        {"signedIn", signedIn},
        {"generation", QString::number(snapshot.generation)},
        {"revision", QString::number(snapshot.revision)},
    };
    const bool signInPending = !state.value("pendingLogin").toObject().isEmpty();
    status.insert("signInPending", signInPending);
    if (signInPending) {
        // A held lock while a sign-in is pending: the sign-in is running now.
        AccountLockFile probe(m_config.stateDir + "/login.lock");
        const bool free = probe.tryOnce();
        // Released at once, because a lock kept here would make a real operation fail as busy.
        if (free)
            probe.unlock();
        status.insert("signingIn", !free);
    }
    status.insert("serverLogoutPending", !state.value("logoutOutbox").toArray().isEmpty());
    if (signedIn) {
        const QString name = state.value("name").toString();
        // Trimming serves the test for a blank name; a name with content is passed on as stored.
        status.insert("name", name.trimmed().isEmpty() ? QStringLiteral("Zubrik Account") : name);
        status.insert("installationName",
                      boundedComputerName(state.value("installationName").toString(), 120));
        status.insert("nameRevision", double(wholeNumber(state, "nameRevision")));
        // The follow-up cannot run before both backoffs have passed, so the latest of the three
        // times is reported. With the follow-up at 1000, nextAttempt at 1300 and no profile hold,
        // that is 1300.
        if (state.contains("accountFollowupAt"))
            status.insert("accountFollowupDue",
                          double(qMax(wholeNumber(state, "accountFollowupAt"),
                                      qMax(wholeNumber(state, "nextAttempt"),
                                           wholeNumber(state, "profileNextAttempt")))));
    }
    json = status;
    return true;
}

} // namespace tvaccount
