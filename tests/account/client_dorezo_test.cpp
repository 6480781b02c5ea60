// Renewal of the assistant credential through the account service.
#include "account/Crypto.h"
#include "account/DorezoStore.h"
#include "account/FileSecrets.h"
#include "account/StrictJson.h"
#include "client_fixture.h"

#include <QLockFile>
#include <QProcess>

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

FakeResponse jsonAnswer(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, encode(body).toStdString());
}

// Each helper builds a new Client or store object over the same config and secrets, so what one
// call leaves for the next has to pass through the saved state, as it would between separate runs
// of the editor.
class ClientDorezo : public ClientTest
{
protected:
    // A targeted request for the credential stored now.
    bool renewHeld(bool force, Failure& failure)
    {
        // Generation and credential revision are read just before the call, so the request matches
        // what is stored. Tests of outdated requests pass their own values instead.
        return Client(config, secrets)
            .renewDorezo(account.installationId, QString::number(generation()),
                         QString::number(held().value("credentialRevision").toInt()), force,
                         failure);
    }
    bool periodic(Failure& failure) { return Client(config, secrets).maintainDorezo(failure); }
    bool periodic()
    {
        Failure failure;
        return periodic(failure);
    }
    QJsonObject held()
    {
        DorezoState s;
        QString error;
        EXPECT_TRUE(DorezoStore(config, secrets).read(s, error)) << str(error);
        return s.payload;
    }
    // JSON numbers are doubles, which hold these second counts exactly. A missing key reads as 0.
    qint64 at(const char* key) { return qint64(state().value(key).toDouble()); }
    std::vector<std::string> operationIds()
    {
        // Collects the operationId out of each recorded request body, so a test can tell a
        // repeated operation from a new one.
        std::vector<std::string> ids;
        for (const auto& r : service.requests("dorezo-credentials")) {
            QJsonObject body;
            json(QByteArray::fromStdString(r.body), body);
            ids.push_back(str(body.value("operationId").toString()));
        }
        return ids;
    }
};

TEST_F(ClientDorezo, APeriodicRenewalPublishesTheNewCredential)
{
    service.setDorezoLifetime(86400);
    Failure failure;
    EXPECT_TRUE(periodic(failure)) << str(failure.message);
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    const QJsonObject payload = held();
    EXPECT_EQ(payload.value("credentialRevision").toInt(), 2);
    EXPECT_NE(payload.value("token").toString(), account.token);
    const QJsonObject s = state();
    EXPECT_EQ(s.value("dorezoRevision").toInt(), 2);
    // Renewal falls due 300 s before expiry: with a lifetime of 86400 s that is now + 86100.
    EXPECT_EQ(qint64(s.value("dorezoDue").toDouble()), now() + 86400 - 300);
    for (const char* gone : {"pendingDorezo", "dorezoRetryAt", "dorezoFailures"})
        EXPECT_FALSE(s.contains(gone)) << gone;

    // Not due again until then.
    EXPECT_TRUE(periodic());
    // Still one request after two periodic calls: the second returned true without contacting the
    // service.
    EXPECT_EQ(service.count("dorezo-credentials"), 1);
}

TEST_F(ClientDorezo, NothingHappensWithoutAnAssistantServiceOrAnAccount)
{
    const qint64 revision = stored().revision;
    Config unconfigured = config;
    unconfigured.dorezoMcpUrl.clear();
    Failure failure;
    // The ids are nonsense and force is set, yet the call succeeds: a missing assistant address is
    // noticed before the context is compared. The unchanged revision shows that nothing was saved
    // either.
    EXPECT_TRUE(Client(unconfigured, secrets).renewDorezo("x", "1", "1", true, failure));
    EXPECT_TRUE(Client(unconfigured, secrets).maintainDorezo(failure));
    EXPECT_EQ(stored().revision, revision);

    // Taken before the logout, so that the targeted request below names the generation that was
    // signed in and is refused as stale.
    const QString gen = QString::number(generation());
    ASSERT_TRUE(Client(config, secrets).logout(failure));
    service.clearReplies();
    // Counted after the logout, whose own requests would otherwise spoil the comparison at the
    // end.
    const int sent = service.count();
    EXPECT_TRUE(periodic(failure));
    failure = Failure();
    EXPECT_FALSE(
        Client(config, secrets).renewDorezo(account.installationId, gen, "1", false, failure));
    EXPECT_EQ(str(failure.code), "stale_context");
    EXPECT_EQ(str(failure.message), "The signed-in account has changed.");
    EXPECT_EQ(failure.httpStatus, 409);
    EXPECT_EQ(service.count(), sent);
}

TEST_F(ClientDorezo, ATargetedRequestRenewsOnlyTheHeldCredentialNearItsExpiry)
{
    Failure failure;
    // Revision 0 is behind the stored 1, so the caller's credential has already been replaced.
    // That counts as success without a request, even when forced; the zero count further down
    // confirms it.
    EXPECT_TRUE(
        Client(config, secrets)
            .renewDorezo(account.installationId, QString::number(generation()), "0", true, failure))
        << "an older credential than the stored one";
    EXPECT_FALSE(Client(config, secrets)
                     .renewDorezo("ins_other", QString::number(generation()), "1", true, failure));
    EXPECT_EQ(str(failure.code), "stale_context");

    // Moves the clock to the point where exactly 301 s are left. One second more leaves 300 s, the
    // first value at which an unforced request renews.
    advance(account.expiresAt - now() - 301);
    EXPECT_TRUE(renewHeld(false, failure)) << "301 s left is still fresh";
    EXPECT_EQ(service.count("dorezo-credentials"), 0);
    advance(1);
    EXPECT_TRUE(renewHeld(false, failure)) << str(failure.message);
    EXPECT_EQ(service.count("dorezo-credentials"), 1);
    EXPECT_EQ(held().value("credentialRevision").toInt(), 2);
    // The credential was renewed a moment ago, and force still sends another request.
    EXPECT_TRUE(renewHeld(true, failure)) << "forced";
    EXPECT_EQ(service.count("dorezo-credentials"), 2);
}

TEST_F(ClientDorezo, FailedAttemptsBackOffAndKeepTheirOperation)
{
    service.reply("dorezo-credentials", jsonAnswer(500, {{"error", "internal"}}));
    // The wait is 60 s doubled per failure and capped at an hour: the sixth is 60 * 32 = 1920, the
    // seventh would be 3840 and becomes 3600. The failure counter stops at 7, so the eighth pass
    // expects 7 and 3600 again.
    const qint64 waits[] = {60, 120, 240, 480, 960, 1920, 3600, 3600};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        Failure failure;
        EXPECT_FALSE(periodic(failure));
        EXPECT_EQ(str(failure.code), "internal");
        EXPECT_EQ(at("dorezoRetryAt"), now() + waits[i]);
        EXPECT_EQ(state().value("dorezoFailures").toInt(), qMin(i + 1, 7));

        // Inside the window: the periodic call waits, a targeted one is told how long.
        advance(10);
        EXPECT_TRUE(periodic());
        failure = Failure();
        EXPECT_FALSE(renewHeld(true, failure));
        EXPECT_EQ(str(failure.code), "renewal_deferred");
        EXPECT_EQ(str(failure.message), "Tolvane Dorezo will retry shortly.");
        EXPECT_EQ(failure.httpStatus, 429);
        // The hint is the time left, not the whole wait: on the first pass 60 - 10 = 50 s.
        EXPECT_EQ(failure.retryAfterSeconds, waits[i] - 10);
        // Lands exactly on dorezoRetryAt, so the next pass also shows that an attempt is allowed
        // in that very second.
        advance(waits[i] - 10);
    }
    const auto ids = operationIds();
    // Eight passes gave eight requests, so neither the periodic nor the forced call inside a
    // window reached the service.
    ASSERT_EQ(ids.size(), 8u);
    for (const auto& id : ids)
        EXPECT_EQ(id, ids.front()) << "a retry reuses its operation";

    // A refusal of the operation as such starts a new one.
    service.reply("dorezo-credentials", jsonAnswer(409, {{"error", "operation_mismatch"}}));
    Failure failure;
    EXPECT_FALSE(periodic(failure));
    EXPECT_FALSE(state().contains("pendingDorezo"));
    // The refusal dropped the operation but still counts as a failure, so the longest wait has to
    // pass before the next attempt.
    advance(3600);
    service.clearReplies();
    EXPECT_TRUE(periodic(failure)) << str(failure.message);
    EXPECT_NE(operationIds().back(), ids.front());
    EXPECT_FALSE(state().contains("dorezoFailures"));
}

TEST_F(ClientDorezo, ARetryHintLongerThanTheBackoffWins)
{
    FakeResponse busy = jsonAnswer(503, {{"error", "temporarily_unavailable"}});
    // The first failure alone would give 60 s. The service's 7200 s replaces it and is not cut to
    // the one-hour cap of the backoff.
    busy.headers.emplace_back("Retry-After", "7200");
    service.replyOnce("dorezo-credentials", busy);
    Failure failure;
    EXPECT_FALSE(periodic(failure));
    EXPECT_EQ(at("dorezoRetryAt"), now() + 7200);
    EXPECT_TRUE(state().contains("pendingDorezo"));
}

TEST_F(ClientDorezo, AShortLivedCredentialIsDueAgainInAMinute)
{
    // Due 300 s before expiry would be 100 - 300 = -200, in the past. The lower bound of 60 s
    // keeps such a credential from being renewed on every call.
    service.setDorezoLifetime(100);
    Failure failure;
    EXPECT_TRUE(periodic(failure)) << str(failure.message);
    EXPECT_EQ(at("dorezoDue"), now() + 60);
}

TEST_F(ClientDorezo, MalformedAnswersAreRefusedWithTheAttemptBooked)
{
    const QJsonObject credential{{"token", "dat_x"}, {"tokenType", "DPoP"}};
    // One defect per answer: no credential at all, a revision sent as text instead of a number,
    // and a credential for another installation.
    const FakeResponse answers[] = {
        jsonAnswer(200, {{"credentialRevision", 2},
                         {"installation", QJsonObject{{"id", account.installationId}}}}),
        jsonAnswer(200, {{"dorezo", credential},
                         {"credentialRevision", "2"},
                         {"installation", QJsonObject{{"id", account.installationId}}}}),
        jsonAnswer(200, {{"dorezo", credential},
                         {"credentialRevision", 2},
                         {"installation", QJsonObject{{"id", "ins_other"}}}}),
    };
    for (const FakeResponse& answer : answers) {
        service.replyOnce("dorezo-credentials", answer);
        Failure failure;
        EXPECT_FALSE(periodic(failure));
        EXPECT_EQ(str(failure.code), "invalid_response");
        EXPECT_EQ(str(failure.message), "Tolvane Dorezo returned an invalid credential response.");
        EXPECT_TRUE(state().contains("pendingDorezo"));
        EXPECT_EQ(held().value("credentialRevision").toInt(), 1);
        // Longer than the largest backoff of 3600 s, so the next answer is really requested and
        // not held back by the failure just booked.
        advance(4000);
    }
}

TEST_F(ClientDorezo, ARevokedInstallationEndsTheGeneration)
{
    service.replyOnce("dorezo-credentials", jsonAnswer(403, {{"error", "installation_revoked"}}));
    const qint64 oldGeneration = generation();
    Failure failure;
    EXPECT_FALSE(periodic(failure));
    EXPECT_EQ(str(failure.code), "installation_revoked");
    // The refusal ends the signed-in generation: the stored number goes up by one, which makes
    // requests naming the old one stale.
    EXPECT_EQ(generation(), oldGeneration + 1);
}

TEST_F(ClientDorezo, TheSignInsBootstrapIsUsedOnceAndALostSetUpIsReported)
{
    // A state without an assistant context, as after its retirement.
    QString error;
    const qint64 old = generation();
    ASSERT_TRUE(Store(config).invalidate(error, old)) << str(error);
    // The generation written inside the state has to agree with the raised one, or the state would
    // count as belonging to an earlier sign-in.
    edit([&](QJsonObject& s) { s.insert("generation", QString::number(old + 1)); });
    const QString chain = randomId();
    // Names the same installation and key thumbprint as the signed-in account, with the chain at
    // position 0.
    const QJsonObject legacy{{"chainToken", chain},
                             {"installationId", account.installationId},
                             {"keyThumbprint", account.jkt},
                             {"chainPosition", 0}};
    edit([&](QJsonObject& s) { s.insert("legacyDorezoBootstrap", legacy); });
    Failure failure;
    EXPECT_TRUE(state().contains("legacyDorezoBootstrap"));
    EXPECT_TRUE(periodic(failure)) << str(failure.message);
    EXPECT_EQ(service.count("dorezo-credentials"), 1);
    EXPECT_FALSE(state().contains("legacyDorezoBootstrap"));
    // The chain token has moved from the bootstrap into the held credential state, which is why
    // the bootstrap can be dropped after a single use.
    EXPECT_EQ(held().value("chain"), QJsonValue(chain));

    // The next renewal publishes only the credential, on the same chain.
    advance(90000);
    EXPECT_TRUE(periodic(failure)) << str(failure.message);
    EXPECT_EQ(held().value("chain"), QJsonValue(chain));
    // The bootstrap renewal made revision 2, this one makes 3.
    EXPECT_EQ(held().value("credentialRevision").toInt(), 3);

    // Without a state and without any bootstrap only a new sign-in helps.
    ASSERT_TRUE(Store(config).invalidate(error, old + 1)) << str(error);
    edit([&](QJsonObject& s) { s.insert("generation", QString::number(old + 2)); });
    advance(90000);
    failure = Failure();
    EXPECT_FALSE(periodic(failure));
    EXPECT_EQ(str(failure.code), "dorezo_setup_lost");
    EXPECT_EQ(str(failure.message),
              "Sign out and sign in again in Tolvane Editor to set up Tolvane Dorezo.");
    // The flag is what silences later periodic calls: the one after another 90000 s returns true
    // and the request count stays the same.
    EXPECT_TRUE(state().value("dorezoSetupLost").toBool());
    EXPECT_FALSE(state().contains("pendingDorezo"));
    const int sent = service.count("dorezo-credentials");
    advance(90000);
    EXPECT_TRUE(periodic());
    EXPECT_EQ(service.count("dorezo-credentials"), sent);
}

TEST_F(ClientDorezo, ABusyAccountIsAConflict)
{
    // A lock file held by another QLockFile object conflicts even inside one process, so no second
    // process is needed here.
    QLockFile holder(dir.path() + "/login.lock");
    ASSERT_TRUE(holder.tryLock(0));
    Failure failure;
    EXPECT_FALSE(periodic(failure));
    EXPECT_EQ(str(failure.code), "account_busy");
    EXPECT_EQ(failure.httpStatus, 409);
}

// The credential the editor renews is what tolvane-dorezo then reads.
TEST(ClientDorezoTwoProcesses, AnotherProcessReadsTheRenewedCredential)
{
    QTemporaryDir dir;
    FakeAccountService service;
    ASSERT_TRUE(service.start());
    const Config config = service.config(dir.path() + "/account");
    // Secrets kept in files, because the helper process has to open the same ones; MemorySecrets
    // would be out of its reach.
    FileSecrets secrets(dir.path() + "/keychain");
    SignedInAccount account;
    QString error;
    ASSERT_TRUE(service.signIn(config, secrets, account, error)) << str(error);
    Failure failure;
    ASSERT_TRUE(Client(config, secrets).maintainDorezo(failure)) << str(failure.message);

    DorezoState state;
    ASSERT_TRUE(DorezoStore(config, secrets).read(state, error));
    QProcess helper;
    helper.start(TV_ACCOUNT_HELPER, {"dorezo-token", config.stateDir, dir.path() + "/keychain"});
    ASSERT_TRUE(helper.waitForFinished(10000));
    EXPECT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
    // The helper prints the credential revision and the token. Revision 2 shows that it read the
    // renewed credential and not the one from the sign-in.
    EXPECT_EQ(helper.readAllStandardOutput().trimmed().toStdString(),
              "2 " + str(state.payload.value("token").toString()));
    EXPECT_NE(state.payload.value("token").toString(), account.token);
}

} // namespace
