// The account's display name, the installation's activity report, the
// computer name and the acknowledgement of a finished sign-in.
#include "account/Client.h"

#include "account/ClientInternal.h"
#include "account/StateLock.h"
#include "account/Store.h"

#include <QDateTime>

namespace tvaccount {

using namespace client;
using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

// ClientStatus passes the same 120 as a literal when it bounds the stored name.
constexpr int MAX_COMPUTER_NAME_BYTES = 120;

// Looking at single UTF-16 units is enough, since no control character needs a surrogate pair. A
// tab or a line break counts, an ordinary space does not.
bool hasControlCharacter(const QString& text)
{
    for (const QChar c : text)
        if (c.category() == QChar::Other_Control)
            return true;
    return false;
}

} // namespace

// Makes every check before the first change, so a rejected profile leaves the state as it was. A
// missing name is valid and clears the stored one, while a name that is present but not a string,
// null included, is rejected.
bool client::acceptProfile(const QJsonObject& profile, QJsonObject& state, Failure& failure)
{
    // The stored sub must be a non-empty string, because two missing members would otherwise
    // compare as equal.
    const QJsonValue sub = state.value("sub");
    if (!sub.isString() || sub.toString().isEmpty() || profile.value("sub") != sub
        || (profile.contains("name") && !profile.value("name").isString()))
        return fail(failure, QStringLiteral("invalid_profile"),
                    QStringLiteral("Auth returned a profile that does not match this account."));

    if (profile.contains("name"))
        state.insert("name", profile.value("name"));
    else
        state.remove("name");
    state.remove("email");
    // An accepted profile lifts the hold that deferUpkeep placed on the token and profile steps.
    state.remove("profileNextAttempt");
    return true;
}

// Takes the name from an answer if it is usable and otherwise leaves name and revision untouched,
// without an error. With revision 4 stored, an answer with 3 is ignored, while 4 and 5 are taken.
void acceptInstallationName(Snapshot& snapshot, const QJsonObject& answer)
{
    const QJsonObject installation = answer.value("installation").toObject();
    const qint64 revision = wholeNumber(installation, "nameRevision");
    if (revision < wholeNumber(snapshot.state, "nameRevision"))
        return; // an older name never replaces a newer one
    // Trimming comes last, so a name made of blanks ends up empty and is refused below.
    const QString name =
        boundedComputerName(installation.value("name").toString(), MAX_COMPUTER_NAME_BYTES)
            .trimmed();
    if (name.isEmpty() || hasControlCharacter(name))
        return;
    snapshot.state.insert("installationName", name);
    snapshot.state.insert("nameRevision", double(revision));
}

// Expects a usable access token in the state; the upkeep runs refresh before it for that reason.
// The new profile counts as accepted once it is saved, and a failed save is reported as
// stale_context.
bool Client::syncProfile(Store& store, Snapshot& snapshot, Failure& failure)
{
    diagnostics::Operation operation(Stage::profile, &failure);
    QJsonObject discovery;
    if (!discover(discovery, failure))
        return false;
    // Kept for the comparison after the save, as acceptProfile overwrites the member.
    const QJsonValue oldName = snapshot.state.value("name");
    QString userinfo = discovery.value("userinfo_endpoint").toString();
    // Only a missing member gets the default route. One that is present but not a string reads as
    // an empty address, which sameOrigin refuses.
    if (!discovery.contains("userinfo_endpoint")) {
        diagnostics::record(Stage::profile, Outcome::accepted, Reason::default_userinfo_route);
        userinfo = m_config.authBaseUrl + "/userinfo";
    }
    // This has to come before the request below, which sends the access token to the address that
    // discovery named. The issuer must match exactly, so even an extra trailing slash fails.
    if (discovery.value("issuer") != QJsonValue(m_config.authBaseUrl)
        || !sameOrigin(userinfo, m_config.authBaseUrl))
        return fail(failure, QStringLiteral("invalid_discovery"),
                    QStringLiteral("Auth profile discovery does not match configured trust."));

    const Response answer =
        request(userinfo, "GET", {}, snapshot.state.value("access_token").toString(), {}, {},
                REQUEST_TIMEOUT_SECONDS);
    if (!check(answer, failure))
        return false;
    if (!acceptProfile(answer.json, snapshot.state, failure))
        return false;
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    diagnostics::Details details;
    details.changed = snapshot.state.value("name") != oldName ? 1 : 0;
    diagnostics::record(Stage::publication, Outcome::accepted, Reason::none, details);
    operation.succeeded = true;
    return true;
}

// Reports activity with an installation proof and takes the computer name from the answer. An
// unusable name does not fail the report: lastActivity is still set and saved.
bool Client::syncInstallation(Store& store, Snapshot& snapshot, Failure& failure)
{
    diagnostics::Operation operation(Stage::activity, &failure);
    QJsonObject body;
    if (!m_config.editorVersion.isEmpty())
        body.insert("editorVersion", m_config.editorVersion);
    const Response answer = proved(
        snapshot, "/v1/installations/" + installationOf(snapshot) + "/activity", "POST", body);
    if (!check(answer, failure)) {
        // The failure keeps the status and code that check wrote, since the storage error goes to
        // a separate string. The upkeep relies on that status when it decides whether to schedule
        // a retry.
        if (answer.status == 401 || answer.status == 403) {
            // The installation is no longer valid: the stored session ends.
            QString ignored;
            store.invalidate(ignored, snapshot.generation);
        }
        return false;
    }
    acceptInstallationName(snapshot, answer.json);
    snapshot.state.insert("lastActivity", double(nowSeconds()));
    QString error;
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    operation.succeeded = true;
    return true;
}

// Works on a best-effort basis and returns nothing, so the upkeep goes on to the activity report
// whatever happens here. An outcome that has expired is removed without being sent.
void Client::acknowledgeLogin(Store& store, Snapshot& snapshot)
{
    const QJsonObject outcome = snapshot.state.value("loginOutcome").toObject();
    if (outcome.isEmpty() || !isCurrent(snapshot))
        return;
    // An expiry that does not parse counts as passed, so that the outcome is
    // dropped instead of being sent on every upkeep for ever.
    const QDateTime expires =
        QDateTime::fromString(outcome.value("expiresAt").toString(), Qt::ISODateWithMs);
    if (expires.isValid() && nowSeconds() < expires.toSecsSinceEpoch()) {
        QJsonObject body;
        // These three members are sent; expiresAt serves the local check above.
        for (const char* key : {"handle", "operationId", "flowId"})
            body.insert(key, outcome.value(key));
        const Response answer =
            proved(snapshot, "/v1/installations/" + installationOf(snapshot) + "/login-completion",
                   "POST", body);
        // 204 confirms the delivery and 410 says the resource is gone for good, so repeating the
        // request would serve nothing in either case.
        if (answer.status != 204 && answer.status != 410)
            return; // stays for the next upkeep
    }
    snapshot.state.remove("loginOutcome");
    QString ignored;
    store.save(snapshot, m_secrets, ignored);
}

// The caller passes the generation and name revision it last saw, so a rename typed for one
// account cannot land on another that signed in meanwhile. The local name changes after the
// service has confirmed it, not before.
bool Client::renameComputer(const QString& name, const QString& expectedGeneration,
                            qint64 expectedNameRevision, Failure& failure)
{
    Store store(m_config);
    Snapshot snapshot;
    AccountLockFile lockFile(m_config.stateDir + "/login.lock");
    if (!lockAndLoad(store, snapshot, lockFile, failure))
        return false;
    const QString installation = installationOf(snapshot);
    const QString generation = QString::number(snapshot.generation);
    // The generation is compared as text, the form in which status publishes it.
    if (!isCurrent(snapshot) || installation.isEmpty() || expectedGeneration != generation)
        return fail(failure, QStringLiteral("stale_context"),
                    QStringLiteral("The signed-in account has changed."));
    // The proof below carries the access token, so the token is renewed first if it is about to
    // expire.
    if (!refresh(store, snapshot, failure))
        return false;
    // Trimmed before it is bounded, so that blanks at the start do not use up the byte limit.
    const QJsonObject body{
        {"name", boundedComputerName(name.trimmed(), MAX_COMPUTER_NAME_BYTES)},
        {"nameRevision", double(expectedNameRevision)},
    };
    const Response answer =
        proved(snapshot, "/v1/installations/" + installation + "/name", "POST", body);
    if (!check(answer, failure))
        return false;
    const QJsonObject confirmed = answer.json.value("installation").toObject();
    // A missing revision reads as -1 and fails the comparison below for any expected revision from
    // 0 up. With 4 expected, 4 and 5 pass and 3 is refused.
    const qint64 revision = qint64(confirmed.value("nameRevision").toDouble(-1));
    if (confirmed.value("id") != QJsonValue(installation)
        || confirmed.value("name").toString().trimmed().isEmpty()
        || revision < expectedNameRevision)
        return fail(failure, QStringLiteral("invalid_response"),
                    QStringLiteral("Couldn’t confirm the computer name."));
    acceptInstallationName(snapshot, answer.json);
    QString error;
    // The service has already confirmed the new name here, so a failure means that the local copy
    // was not stored.
    if (!store.save(snapshot, m_secrets, error))
        return fail(failure, QStringLiteral("stale_context"), error);
    return true;
}

} // namespace tvaccount
