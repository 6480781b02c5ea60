// The upkeep's decisions, its backoff and the follow-up series.
#include "account/StrictJson.h"
#include "client_fixture.h"

#include <QHash>

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

// The body goes through the project's own encoder, and FakeResponse takes it as a std::string.
FakeResponse jsonAnswer(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, encode(body).toStdString());
}

class ClientUpkeep : public ClientTest
{
protected:
    bool maintain(bool startup, Failure& failure)
    {
        // Each run gets a new Client, so runs are linked only by what config and secrets lead to,
        // as they would be across restarts of the editor.
        return Client(config, secrets).maintain(startup, failure);
    }
    bool maintain(bool startup)
    {
        Failure failure;
        return maintain(startup, failure);
    }
    // A missing key reads as 0 here, so this helper cannot tell an absent time from a stored 0.
    qint64 at(const char* key) { return qint64(state().value(key).toDouble()); }
    void set(const char* key, double value)
    {
        edit([&](QJsonObject& s) { s.insert(key, value); });
    }
};

TEST_F(ClientUpkeep, NoStoredAccountNeedsNothing)
{
    // Pointing stateDir at an empty directory replaces the fixture's account. The run must then
    // report success without sending a request.
    QTemporaryDir empty;
    config.stateDir = empty.path();
    Failure failure;
    EXPECT_TRUE(maintain(true, failure)) << str(failure.message);
    EXPECT_EQ(service.count(), 0);
}

TEST_F(ClientUpkeep, ASuccessfulRunSchedulesTheNextDayAtTheInstallationsOffset)
{
    // The explicit seed 0 keeps the hash repeatable. The remainder is 0 to 3600, so the next run
    // falls 84600 to 88200 seconds ahead, that is 23.5 to 24.5 hours.
    const qint64 offset = qHash(account.installationId, 0) % 3601;
    for (int run = 0; run < 2; ++run) {
        Failure failure;
        EXPECT_TRUE(maintain(true, failure)) << str(failure.message);
        const qint64 next = at("nextAccountSync");
        EXPECT_EQ(next, now() + 84600 + offset);
        EXPECT_GE(next, now() + 84600);
        EXPECT_LE(next, now() + 88200);
        // 90000 seconds is past the latest possible time, 88200, whatever the offset is.
        advance(90000); // the token has expired too: the next run renews it
    }
    EXPECT_EQ(service.count("userinfo"), 2);
    EXPECT_EQ(service.count("activity"), 2);
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    EXPECT_FALSE(state().contains("renewalFailures"));
}

// The three times hold back different things: profileNextAttempt stops even a start-up run,
// nextAttempt lets start-up reach userinfo but not activity, and nextAccountSync stops polls only.
// A skipped run still returns true.
TEST_F(ClientUpkeep, SkipsWhatIsNotDue)
{
    struct Case
    {
        const char* name;
        const char* key;
        // Seconds from now at which the case's key is set.
        qint64 ahead;
        bool startup;
        int userinfo; // requests expected
        int activity;
    } cases[] = {
        {"profile backoff, poll", "profileNextAttempt", 100, false, 0, 0},
        {"profile backoff, start-up", "profileNextAttempt", 100, true, 0, 0},
        {"hub backoff, poll", "nextAttempt", 100, false, 0, 0},
        {"hub backoff, start-up renews token and profile only", "nextAttempt", 100, true, 1, 0},
        {"not due, poll", "nextAccountSync", 100, false, 0, 0},
        {"not due, start-up runs everything", "nextAccountSync", 100, true, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All three times are cleared first, because an earlier case or its run may have left one
        // that would decide this case too.
        edit([&](QJsonObject& s) {
            for (const char* k : {"profileNextAttempt", "nextAttempt", "nextAccountSync"})
                s.remove(k);
            s.insert(c.key, double(now() + c.ahead));
        });
        // The service's counters keep growing over the cases, so each case compares differences.
        const int userinfo = service.count("userinfo"), activity = service.count("activity");
        Failure failure;
        EXPECT_TRUE(maintain(c.startup, failure)) << str(failure.message);
        EXPECT_EQ(service.count("userinfo") - userinfo, c.userinfo);
        EXPECT_EQ(service.count("activity") - activity, c.activity);
    }
}

// A rejected session is final: the run fails, the generation goes up by one, the account is signed
// out and no failure count is kept for a retry.
TEST_F(ClientUpkeep, RejectedSessionsEndWithoutBackoff)
{
    struct Case
    {
        const char* name;
        const char* route;
        FakeResponse answer;
    } cases[] = {
        {"invalid grant", "token", jsonAnswer(400, {{"error", "invalid_grant"}})},
        {"invalid client", "token", jsonAnswer(400, {{"error", "invalid_client"}})},
        {"token endpoint 401", "token", jsonAnswer(401, {{"error", "whatever"}})},
        {"profile 401", "userinfo", jsonAnswer(401, {{"error", "invalid_token"}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before ended its session, so this one needs its own directory and sign-in.
        QTemporaryDir caseDir; // a fresh sign-in per case
        config.stateDir = caseDir.path();
        QString error;
        ASSERT_TRUE(service.signIn(config, secrets, account, error)) << str(error);
        set("access_exp", double(now() + 60));
        // With access_exp only 60 seconds away the run renews the token first, which the token
        // cases need to meet their answer at all.
        service.replyOnce(c.route, c.answer);
        // Read after the sign-in and before the run, so the difference of one belongs to the
        // rejection alone.
        const qint64 oldGeneration = generation();
        Failure failure;
        EXPECT_FALSE(maintain(false, failure));
        EXPECT_EQ(generation(), oldGeneration + 1);
        EXPECT_FALSE(stored().state.contains("renewalFailures"));
        EXPECT_FALSE(status().value("signedIn").toBool());
    }
}

TEST_F(ClientUpkeep, NetworkFailuresBackOffUpToHalfAnHour)
{
    set("access_exp", double(now() + 60));
    service.authServer().stop();
    // The wait doubles from 60 seconds and stops at 1920: with the count held at 6, 60 * 2^5 =
    // 1920. The seventh round shows that both count and wait stay there.
    const qint64 waits[] = {60, 120, 240, 480, 960, 1920, 1920};
    for (int i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        Failure failure;
        EXPECT_FALSE(maintain(false, failure));
        EXPECT_EQ(str(failure.code), "unavailable");
        const QJsonObject s = state();
        EXPECT_EQ(s.value("renewalFailures").toInt(), qMin(i + 1, 6));
        EXPECT_EQ(qint64(s.value("nextAttempt").toDouble()), now() + waits[i]);
        // Without a token neither the profile nor the hub can be reached, so both get the same
        // time.
        EXPECT_EQ(s.value("profileNextAttempt"), s.value("nextAttempt"));
        // The default of -1 tells a stored 0 from a missing key. With 0 the daily run stays due,
        // so a poll may retry once the backoff ends.
        EXPECT_EQ(s.value("nextAccountSync").toDouble(-1), 0);
        // Inside the window the next run is skipped.
        EXPECT_TRUE(maintain(true));
        // This lands exactly on nextAttempt, so the next round also proves that a run is allowed
        // at that very second.
        advance(waits[i]);
    }
}

TEST_F(ClientUpkeep, ALongerRetryAfterReplacesTheBackoff)
{
    FakeResponse busy = jsonAnswer(503, {{"error", "temporarily_unavailable"}});
    // A first failure would wait 60 seconds, so 600 can only come from the header. The failure
    // count still rises to 1.
    busy.headers.emplace_back("Retry-After", "600");
    service.replyOnce("activity", busy);
    Failure failure;
    EXPECT_FALSE(maintain(true, failure));
    EXPECT_EQ(failure.retryAfterSeconds, 600);
    EXPECT_EQ(at("nextAttempt"), now() + 600);
    EXPECT_EQ(state().value("renewalFailures").toInt(), 1);
    EXPECT_FALSE(state().contains("profileNextAttempt")) << "the token and profile were fine";
}

TEST_F(ClientUpkeep, AFollowUpSeriesBringsTenExtraRuns)
{
    Client client(config, secrets);
    Failure failure;
    // The caller names the generation it means, and a number other than the stored one is refused.
    EXPECT_FALSE(client.scheduleAccountCheck(QString::number(generation() + 1), failure));
    EXPECT_EQ(str(failure.message), "The account changed before scheduling its check-in.");

    // This run pushes nextAccountSync far ahead, so the activity requests counted below come from
    // the follow-up series.
    EXPECT_TRUE(maintain(true)); // the daily run is now a day away
    const QString gen = QString::number(generation());
    ASSERT_TRUE(client.scheduleAccountCheck(gen, failure)) << str(failure.message);
    EXPECT_EQ(state().value("accountFollowupRemaining").toInt(), 10);
    // The first follow-up is about a minute away, with up to ten seconds of spread either way.
    qint64 followupAt = at("accountFollowupAt");
    EXPECT_GE(followupAt, now() + 50);
    EXPECT_LE(followupAt, now() + 70);
    EXPECT_EQ(qint64(status().value("accountFollowupDue").toDouble()), followupAt);

    // Asking again during the series changes nothing.
    const qint64 revision = stored().revision;
    EXPECT_TRUE(client.scheduleAccountCheck(gen, failure));
    EXPECT_EQ(stored().revision, revision);

    EXPECT_TRUE(maintain(false));
    EXPECT_EQ(service.count("activity"), 1) << "not due before the follow-up time";
    for (int run = 1; run <= 10; ++run) {
        // Each run stores the time of the next one, so it is read again on every round. The
        // expected count is the daily run plus the follow-ups so far.
        advance(at("accountFollowupAt") - now());
        EXPECT_TRUE(maintain(false)) << run;
        EXPECT_EQ(service.count("activity"), 1 + run);
    }
    // The tenth run removes both keys instead of leaving a zero count behind.
    EXPECT_FALSE(state().contains("accountFollowupAt"));
    EXPECT_FALSE(state().contains("accountFollowupRemaining"));
    advance(100);
    EXPECT_TRUE(maintain(false));
    EXPECT_EQ(service.count("activity"), 11);

    // Once a series has ended, the same generation may start a new one of ten.
    EXPECT_TRUE(client.scheduleAccountCheck(gen, failure));
    EXPECT_EQ(state().value("accountFollowupRemaining").toInt(), 10);
}

TEST_F(ClientUpkeep, AFinishedSignInIsAcknowledgedByTheUpkeep)
{
    // A stored outcome that is still valid for 300 seconds makes the run send one login-completion
    // request, after which the entry is dropped.
    edit([&](QJsonObject& s) {
        s.insert("loginOutcome",
                 QJsonObject{
                     {"handle", "h"},
                     {"operationId", "o"},
                     {"flowId", "f"},
                     {"expiresAt",
                      QDateTime::fromSecsSinceEpoch(now() + 300, Qt::UTC).toString(Qt::ISODate)}});
    });
    EXPECT_TRUE(maintain(true));
    EXPECT_EQ(service.count("login-completion"), 1);
    EXPECT_FALSE(state().contains("loginOutcome"));
}

} // namespace
