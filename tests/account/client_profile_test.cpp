// The profile, the installation's activity report, the computer name and
// the acknowledgement of a finished sign-in.
#include "account/StrictJson.h"
#include "client_fixture.h"

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

// Takes a QJsonObject and passes it through encode, so a test states the answer's fields and the
// fake service sends them as JSON text. The status is free, which lets one helper script both
// successes and refusals.
FakeResponse jsonAnswer(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, encode(body).toStdString());
}

// The name and the revision are QJsonValue rather than QString and int so that a test can also
// send a wrong type, such as the number 12 as the name.
FakeResponse installationAnswer(const QString& id, const QJsonValue& name, const QJsonValue& rev)
{
    return jsonAnswer(
        200, QJsonObject{
                 {"installation", QJsonObject{{"id", id}, {"name", name}, {"nameRevision", rev}}}});
}

// Tests for the calls that keep the stored account in step with the service. The helpers hand one
// client call to the fixture's run as a lambda, which receives the client, the store, the loaded
// snapshot and the failure. The tests then judge a call by what it leaves behind: the stored
// state, the generation, and the requests the fake service has counted.
class ClientProfile : public ClientTest
{
protected:
    bool syncProfile(Failure& failure)
    {
        return run(
            [](Client& c, Store& s, Snapshot& n, Failure& f) { return c.syncProfile(s, n, f); },
            failure);
    }
    bool syncInstallation(Failure& failure)
    {
        return run([](Client& c, Store& s, Snapshot& n,
                      Failure& f) { return c.syncInstallation(s, n, f); },
                   failure);
    }
    // acknowledgeLogin gives no result that is used here, so the lambda returns true and the
    // failure is dropped. Tests have to look at loginOutcome in the state and at the
    // login-completion count instead.
    void acknowledge()
    {
        Failure failure;
        run(
            [](Client& c, Store& s, Snapshot& n, Failure&) {
                c.acknowledgeLogin(s, n);
                return true;
            },
            failure);
    }
    // Stores a finished sign-in that is still to be acknowledged. The expiry comes in as text, not
    // as a time, so that a test can also store one that does not parse.
    void outcome(const QString& expiresAt)
    {
        edit([&](QJsonObject& s) {
            s.insert("loginOutcome", QJsonObject{{"handle", "h"},
                                                 {"operationId", "op"},
                                                 {"flowId", 7},
                                                 {"expiresAt", expiresAt}});
        });
    }
    // Counts from the test clock's now() and writes UTC, so isoIn(600) lies ten minutes ahead and
    // isoIn(-1) has just passed.
    static QString isoIn(qint64 seconds)
    {
        return QDateTime::fromSecsSinceEpoch(now() + seconds, Qt::UTC).toString(Qt::ISODate);
    }
};

TEST_F(ClientProfile, TheProfileNameReplacesTheStoredOne)
{
    // The email and the next-attempt time are planted so that their absence afterwards proves that
    // a successful sync removes them, not merely that they were never there.
    edit([](QJsonObject& s) {
        s.insert("name", "Old");
        s.insert("email", "a@example.test");
        s.insert("profileNextAttempt", 5);
    });
    service.setIdentity("user-1", "session-1", QJsonValue("Ada Lovelace"));
    Failure failure;
    EXPECT_TRUE(syncProfile(failure)) << str(failure.message);
    QJsonObject s = state();
    EXPECT_EQ(str(s.value("name").toString()), "Ada Lovelace");
    EXPECT_FALSE(s.contains("email"));
    EXPECT_FALSE(s.contains("profileNextAttempt"));
    // An assertion rather than an expectation, because the next line reads element 0 and must not
    // run on an empty list.
    ASSERT_EQ(service.count("userinfo"), 1);
    EXPECT_EQ(service.requests("userinfo")[0].header("Authorization"),
              "Bearer " + str(s.value("access_token").toString()));

    // No name in the profile: the stored one goes.
    service.setIdentity("user-1", "session-1", QJsonValue(QJsonValue::Undefined));
    // A missing name counts as a valid profile and clears the stored name. A name of the wrong
    // type is different: the number 5 in the refusal test below fails the sync and keeps the
    // stored name.
    EXPECT_TRUE(syncProfile(failure));
    EXPECT_FALSE(state().contains("name"));
}

TEST_F(ClientProfile, DiscoveryWithoutUserInfoUsesTheDefaultRoute)
{
    const QString auth = service.authOrigin();
    // The document names an issuer, a token endpoint and a key set but no userinfo_endpoint. The
    // sync must still succeed, and the request must arrive at the route that the fake counts as
    // userinfo.
    service.reply("discovery", jsonAnswer(200, QJsonObject{{"issuer", auth},
                                                           {"token_endpoint", auth + "/token"},
                                                           {"jwks_uri", auth + "/jwks"}}));
    Failure failure;
    EXPECT_TRUE(syncProfile(failure)) << str(failure.message);
    EXPECT_EQ(service.count("userinfo"), 1);
}

TEST_F(ClientProfile, ProfilesThatDoNotMatchAreRefused)
{
    const QString auth = service.authOrigin();
    const QString mismatch = "Auth returned a profile that does not match this account.";
    // Each row queues its answer through a function, so the answer is scripted in its own round
    // and not while the table is being built. The expected code tells a bad discovery document
    // from a bad profile.
    struct Case
    {
        const char* name;
        std::function<void()> script;
        const char* code;
        QString message;
    } cases[] = {
        {"name is a number",
         [&] {
             service.replyOnce("userinfo", jsonAnswer(200, {{"sub", "user-1"}, {"name", 5}}));
         },
         "invalid_profile", mismatch},
        {"another subject",
         [&] {
             service.replyOnce("userinfo", jsonAnswer(200, {{"sub", "user-2"}, {"name", "X"}}));
         },
         "invalid_profile", mismatch},
        {"user information on another origin",
         [&] {
             // The hub is an origin the client is configured with, yet the user information must
             // be on the sign-in service's origin, so this address is refused.
             service.replyOnce("discovery", jsonAnswer(200, {{"issuer", auth},
                                                             {"userinfo_endpoint",
                                                              service.hubOrigin() + "/userinfo"}}));
         },
         "invalid_discovery", "Auth profile discovery does not match configured trust."},
        {"issuer of another server",
         [&] {
             // The issuer has the right origin and differs in its path alone, which shows that
             // comparing origins is not enough for the issuer.
             service.replyOnce("discovery", jsonAnswer(200, {{"issuer", auth + "/x"}}));
         },
         "invalid_discovery", "Auth profile discovery does not match configured trust."},
        {"rejected token",
         [&] {
             service.replyOnce("userinfo", jsonAnswer(401, {{"error", "invalid_token"}}));
         },
         "invalid_token", "invalid_token"},
    };
    // Set once before the loop: each refused profile has to leave this name as it is, so it is
    // still "Kept" when the last row has run.
    edit([](QJsonObject& s) { s.insert("name", "Kept"); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.script();
        Failure failure;
        EXPECT_FALSE(syncProfile(failure));
        EXPECT_EQ(str(failure.code), c.code);
        EXPECT_EQ(str(failure.message), str(c.message));
        EXPECT_EQ(str(state().value("name").toString()), "Kept");
        // Clears the script between rounds, so an answer that a round did not use cannot be served
        // to the next one.
        service.clearReplies();
    }

    // Comes after the table because the rows need the stored subject. Without one there is nothing
    // to match the profile against, so even the service's regular answer is refused.
    edit([](QJsonObject& s) { s.remove("sub"); });
    Failure failure;
    EXPECT_FALSE(syncProfile(failure));
    EXPECT_EQ(str(failure.code), "invalid_profile") << "no stored subject";
}

TEST_F(ClientProfile, ActivityAnswersChangeTheNameOnlyByRevision)
{
    const QString id = account.installationId;
    const QString letters150(150, QLatin1Char('a'));
    // Every round starts from "Studio" at revision 4. An answer with revision 3 is ignored, while
    // 4 and 6 are taken, so an equal revision still replaces the name. An unusable name leaves
    // both values alone even at revision 9: storing 9 without its name would block later answers
    // with revisions 5 to 8.
    struct Case
    {
        const char* name;
        QJsonValue answerName;
        int answerRevision;
        const char* storedName;
        int storedRevision;
    } cases[] = {
        {"older revision", "Older", 3, "Studio", 4},
        {"same revision again", "Again", 4, "Again", 4},
        {"newer revision", "  Newer  ", 6, "Newer", 6},
        {"only white space", "   ", 9, "Studio", 4},
        {"a tab inside", "Tab\there", 9, "Studio", 4},
        {"not a text", 12, 9, "Studio", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the starting point, since a row that was accepted has changed both the name and
        // the revision.
        edit([](QJsonObject& s) {
            s.insert("installationName", "Studio");
            s.insert("nameRevision", 4);
        });
        service.replyOnce("activity", installationAnswer(id, c.answerName, c.answerRevision));
        Failure failure;
        // A name that is ignored does not make the sync fail. The activity report itself went
        // through, which is why lastActivity is updated in each row too.
        EXPECT_TRUE(syncInstallation(failure)) << str(failure.message);
        const QJsonObject s = state();
        EXPECT_EQ(str(s.value("installationName").toString()), c.storedName);
        EXPECT_EQ(s.value("nameRevision").toInt(), c.storedRevision);
        EXPECT_EQ(qint64(s.value("lastActivity").toDouble()), now());
    }

    // A long name is cut, not refused: of 150 letters the first 120 are stored. Revision 9 is
    // above the 4 left by the last row, so the answer is taken.
    service.replyOnce("activity", installationAnswer(id, letters150, 9));
    Failure failure;
    EXPECT_TRUE(syncInstallation(failure));
    EXPECT_EQ(state().value("installationName").toString(), QString(120, QLatin1Char('a')));

    // The service's own answer, with the proof checked.
    EXPECT_TRUE(syncInstallation(failure));
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    // The latest request is the one to read, because the scripted rounds above were recorded under
    // the same route.
    EXPECT_EQ(service.requests("activity").back().body, R"({"editorVersion":"1.17.0"})");
}

TEST_F(ClientProfile, ARefusedInstallationEndsTheSession)
{
    for (int httpStatus : {401, 403}) {
        SCOPED_TRACE(httpStatus);
        // Taken before the refusal to show that the session ends without touching the stored
        // fields. The snapshot's generation goes up by one while the "generation" text inside the
        // state stays behind, and that mismatch is what makes the status report signed out.
        const QJsonObject before = state();
        const qint64 oldGeneration = generation();
        service.replyOnce("activity", jsonAnswer(httpStatus, {{"error", "installation_revoked"}}));
        Failure failure;
        EXPECT_FALSE(syncInstallation(failure));
        EXPECT_EQ(failure.httpStatus, httpStatus);
        const Snapshot after = stored();
        EXPECT_EQ(after.generation, oldGeneration + 1);
        EXPECT_EQ(after.state, before);
        EXPECT_FALSE(status().value("signedIn").toBool());
        // Sign in again for the next round.
        edit([&](QJsonObject& s) { s.insert("generation", QString::number(after.generation)); });
    }
    Failure failure;
    // The last round has signed in again, so the account is current here and a change of
    // generation could come from this 500 alone.
    service.replyOnce("activity", jsonAnswer(500, {{"error", "oops"}}));
    const qint64 oldGeneration = generation();
    EXPECT_FALSE(syncInstallation(failure));
    EXPECT_EQ(generation(), oldGeneration) << "other failures keep the session";
}

TEST_F(ClientProfile, ASignInIsAcknowledgedUntilTheServiceHasIt)
{
    // Still valid: sent, and kept after a server failure.
    outcome(isoIn(600));
    // The outcome survives the 500, so the next acknowledge sends it again without a new call to
    // outcome().
    service.replyOnce("login-completion", FakeResponse::empty(500));
    acknowledge();
    EXPECT_TRUE(state().contains("loginOutcome"));
    ASSERT_EQ(service.count("login-completion"), 1);
    // The keys are in sorted order, and expiresAt is missing from the body: it decides locally
    // whether to send at all.
    EXPECT_EQ(service.requests("login-completion")[0].body,
              R"({"flowId":7,"handle":"h","operationId":"op"})");

    // 410 Gone is final, so the outcome is dropped just as after a success. Keeping it would
    // repeat the request at each later attempt until the expiry.
    service.replyOnce("login-completion", FakeResponse::empty(410));
    acknowledge();
    EXPECT_FALSE(state().contains("loginOutcome"));

    outcome(isoIn(600));
    acknowledge(); // the service's own 204
    EXPECT_FALSE(state().contains("loginOutcome"));
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    EXPECT_EQ(service.count("login-completion"), 3);

    // Expired, or an expiry that cannot be read: removed without a request.
    for (const QString& expiry : {isoIn(-1), QString("next tuesday"), QString()}) {
        // isoIn(-1) can be read but has passed, while the other two cannot be read as a time. All
        // three must end the same way, or an unreadable expiry would stay in the state for good.
        outcome(expiry);
        acknowledge();
        EXPECT_FALSE(state().contains("loginOutcome")) << str(expiry);
    }
    EXPECT_EQ(service.count("login-completion"), 3);

    // A state of another generation is left alone.
    outcome(isoIn(600));
    // Now the stored text differs from the snapshot's generation, so the outcome belongs to a
    // session that is no longer current. It is neither sent nor removed, although its expiry is
    // still ten minutes away.
    edit([](QJsonObject& s) { s.insert("generation", "999"); });
    acknowledge();
    EXPECT_TRUE(state().contains("loginOutcome"));
    EXPECT_EQ(service.count("login-completion"), 3);
}

TEST_F(ClientProfile, RenamingSendsTheNameTheUserSawAndStoresTheConfirmation)
{
    Client client(config, secrets);
    // Read once and used for the later calls too, so the test also relies on a rename leaving the
    // generation unchanged.
    const QString gen = QString::number(generation());
    Failure failure;
    // The 1 is the revision the user was looking at. It is sent along with the trimmed name, and
    // the revision stored afterwards is the 2 from the service's answer.
    EXPECT_TRUE(client.renameComputer("  Stage Left  ", gen, 1, failure)) << str(failure.message);
    EXPECT_EQ(str(state().value("installationName").toString()), "Stage Left");
    EXPECT_EQ(state().value("nameRevision").toInt(), 2);
    EXPECT_EQ(service.requests("name").back().body, R"({"name":"Stage Left","nameRevision":1})");
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();

    // A generation text that is no longer current: nothing is sent.
    const int sent = service.count();
    // The whole request count is compared, not just the "name" route, so a challenge sent before
    // the generation check would be noticed as well.
    EXPECT_FALSE(client.renameComputer("X", QString::number(generation() + 1), 2, failure));
    EXPECT_EQ(str(failure.code), "stale_context");
    EXPECT_EQ(str(failure.message), "The signed-in account has changed.");
    EXPECT_EQ(service.count(), sent);

    // Confirmations the client cannot accept.
    const QString confirmFailed = QString::fromUtf8("Couldn’t confirm the computer name.");
    // In turn: revision 1, which is below the stored 2, an answer for another installation, and a
    // blank name. An activity report ignores a blank name and still succeeds, but here the user
    // asked for a change, so an unusable confirmation is a failure.
    for (const FakeResponse& answer : {installationAnswer(account.installationId, "Lower", 1),
                                       installationAnswer("ins_other", "Other", 5),
                                       installationAnswer(account.installationId, "  ", 5)}) {
        service.replyOnce("name", answer);
        // Starts empty in each round, so that the code of the previous round cannot pass for this
        // one's.
        failure = Failure();
        EXPECT_FALSE(client.renameComputer("Y", gen, 2, failure));
        EXPECT_EQ(str(failure.code), "invalid_response");
        EXPECT_EQ(str(failure.message), str(confirmFailed));
        EXPECT_EQ(str(state().value("installationName").toString()), "Stage Left");
    }

    // An error from the service keeps its own code and is not turned into invalid_response.
    service.replyOnce("name", jsonAnswer(409, {{"error", "name_conflict"}}));
    EXPECT_FALSE(client.renameComputer("Z", gen, 2, failure));
    EXPECT_EQ(str(failure.code), "name_conflict");
}

} // namespace
