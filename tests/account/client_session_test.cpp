// Installation proofs, the answer check, the token exchange and refresh,
// against the fake account service.
#include "account/Crypto.h"
#include "account/StateLock.h"
#include "account/StrictJson.h"
#include "client_fixture.h"

#include <QJsonArray>
#include <httplib.h>
#include <QElapsedTimer>
#include <QLockFile>

#include <atomic>
#include <chrono>

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

// Read as UTF-8 because of the typographic apostrophe. The same text is expected twice, as the
// error of a Response and as the message of the Failure made from it.
const QString CREDENTIAL_STORE_MESSAGE = QString::fromUtf8(
    "To sync your account information, make sure your computer’s credential store is available "
    "and unlocked.");

FakeResponse jsonAnswer(int status, const QJsonObject& body)
{
    return FakeResponse::json(status, encode(body).toStdString());
}

// Each helper builds a new Client from the fixture's config and secrets, so nothing passes from
// one call to the next inside a Client object. What carries over is the stored state and the
// secrets, and a test that edits either of them, or the config, sees the effect at its next call.
class ClientSession : public ClientTest
{
protected:
    // Returns the plain Response without passing it through check, so tests can see the status and
    // error that proved itself gives. The snapshot is read at the time of the call and therefore
    // includes earlier edits.
    Response activity(const QJsonObject& body = {})
    {
        Client client(config, secrets);
        return client.proved(stored(), "/v1/installations/" + account.installationId + "/activity",
                             "POST", body);
    }
    // Makes the access token due for renewal (60 s left).
    void dueForRefresh()
    {
        // Sixty seconds is the edge: a token with 61 seconds left is still used, one with 60 is
        // renewed.
        edit([&](QJsonObject& s) { s.insert("access_exp", double(now() + 60)); });
    }
    bool refresh(Failure& failure)
    {
        Client client(config, secrets);
        Store store(config);
        Snapshot snapshot;
        // A failed load marks the test as failed but does not stop it. The snapshot loaded here is
        // the one refresh works on, so state must be edited before this helper is called.
        EXPECT_TRUE(client.load(store, snapshot, failure));
        return client.refresh(store, snapshot, failure);
    }
};

TEST_F(ClientSession, ProvedSendsAChallengeThenAVerifiedProofEachTime)
{
    // One proved call makes two requests, first the challenge and then the activity report. Two
    // calls must therefore give two challenges and two accepted proofs.
    const Response first = activity(QJsonObject{{"editorVersion", "1.17.0"}});
    EXPECT_EQ(first.status, 200) << str(first.error);
    const Response second = activity();
    EXPECT_EQ(second.status, 200);

    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    EXPECT_EQ(service.proofsAccepted(), 2);
    const auto challenges = service.requests("challenge");
    // The sizes are asserted because the lines below index both lists.
    ASSERT_EQ(challenges.size(), 2u);
    EXPECT_EQ(challenges[0].body, "{}");
    EXPECT_EQ(challenges[0].path,
              "/tolvane/hub/v1/installations/" + str(account.installationId) + "/challenge");
    EXPECT_EQ(challenges[0].header("Authorization"),
              "Bearer " + str(state().value("access_token").toString()));
    const auto proved = service.requests("activity");
    ASSERT_EQ(proved.size(), 2u);
    EXPECT_EQ(proved[0].body, R"({"editorVersion":"1.17.0"})");
    EXPECT_EQ(proved[1].body, "{}") << "an empty body is sent, and hashed, as {}";
    EXPECT_EQ(proved[0].header("Content-Type"), "application/json");
    // Each call fetches its own challenge, so its proof must differ from the one before. A
    // repeated header would mean that a proof was kept and used again.
    EXPECT_NE(proved[0].header("Tolvane-Installation-Proof"),
              proved[1].header("Tolvane-Installation-Proof"));
}

TEST_F(ClientSession, ProofsAreRefusedWhenTheyDoNotBindTheRequest)
{
    // The fake's verification itself: a proof replayed on another request fails.
    ASSERT_EQ(activity().status, 200);
    const tvtest::FakeRequest sent = service.requests("activity").front();
    // A plain HTTP client is used because Client would fetch a new challenge and sign again. Here
    // the captured headers and body have to go out exactly as they were.
    httplib::Client raw("127.0.0.1", service.hubServer().port());
    const auto replay =
        raw.Post(sent.path.c_str(),
                 {{"Authorization", sent.header("Authorization")},
                  {"Tolvane-Installation-Proof", sent.header("Tolvane-Installation-Proof")}},
                 sent.body, "application/json");
    // The result is false when no answer arrived, so it is tested before the status is read
    // through it.
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->status, 401);
    ASSERT_EQ(service.proofErrors().size(), 1u);
    // Path, body and access token are the ones accepted a moment ago. What no longer holds is the
    // nonce, and the fake names it as the reason.
    EXPECT_EQ(service.proofErrors().front(), "activity: nonce");
}

// A service that never answers ends the request at its overall deadline;
// the monotonic clock jumps past it once the request has reached the service.
std::atomic<bool> deadlinePassed{false};
// Adds two minutes to the real steady clock, in milliseconds, once the flag is set. It has to be a
// plain function because it is installed by address, which is why the flag is a variable outside
// the test. The flag is atomic because the service's handler sets it while the client is waiting
// on its request.
qint64 jumpingMonotonicClock()
{
    const qint64 real = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    return real + (deadlinePassed ? 120000 : 0);
}

TEST_F(ClientSession, ASilentServiceEndsAtTheRequestDeadline)
{
    const std::string path =
        "/tolvane/hub/v1/installations/" + str(account.installationId) + "/challenge";
    // The jump happens inside the handler, so the request has already arrived when its deadline
    // passes. Jumping earlier could end the call before anything was sent and would test something
    // else.
    service.hubServer().route("POST", path, [](const tvtest::FakeRequest&) {
        deadlinePassed = true;
        FakeResponse silent = FakeResponse::json(200, R"({"nonce":"n"})");
        silent.delay = std::chrono::seconds(60);
        return silent;
    });
    setMonotonicClockForTesting(&jumpingMonotonicClock);
    const QJsonObject before = state();
    QElapsedTimer timer;
    timer.start();
    Failure failure;
    EXPECT_FALSE(run(
        [](Client& c, Store& s, Snapshot& n, Failure& f) { return c.syncInstallation(s, n, f); },
        failure));
    // The normal clock comes back right after the call, ahead of the checks, so the rest of the
    // test and later tests are not run on the shifted one.
    setMonotonicClockForTesting(nullptr);
    // Measured by Qt's own timer, which the replaced clock does not affect. The answer is held
    // back for 60 seconds, so finishing within 10 shows that the deadline ended the call and not
    // the answer.
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_EQ(str(failure.code), "unavailable");
    // Zero stands for a request that got no HTTP answer, as opposed to an error status sent by the
    // service.
    EXPECT_EQ(failure.httpStatus, 0);
    EXPECT_EQ(state(), before);
    // The proof needs the nonce from the challenge. As that never came, the activity report must
    // not have been sent at all.
    EXPECT_EQ(service.count("activity"), 0);
}

TEST_F(ClientSession, AuthorizationRoutesTakeTheirTargetFromThePendingSignIn)
{
    // The pending sign-in supplies the values for this route: its handle matches the h-42 in the
    // path, and its state becomes the body of the challenge request. Its nonce is not sent there.
    edit([](QJsonObject& s) {
        s.insert("pendingLogin",
                 QJsonObject{{"handle", "h-42"}, {"state", "st-1"}, {"nonce", "n"}});
    });
    Client client(config, secrets);
    const Response r = client.proved(stored(), "/v1/authorizations/h-42/complete", "POST", {});
    EXPECT_EQ(r.status, 200) << str(r.error);
    EXPECT_TRUE(service.proofErrors().empty()) << service.proofErrors().front();
    const auto challenges = service.requests("authorization-challenge");
    ASSERT_EQ(challenges.size(), 1u);
    EXPECT_EQ(challenges[0].path, "/tolvane/hub/v1/authorizations/h-42/challenge");
    EXPECT_EQ(challenges[0].body, R"({"state":"st-1"})");
    // The proof for this route uses the authorization's own challenge, so the installation's
    // challenge route must stay unused.
    EXPECT_EQ(service.count("challenge"), 0);
}

TEST_F(ClientSession, AChallengeThatIsNotExactly200IsReturnedWithoutAProof)
{
    // check accepts any status from 200 to 299, but a challenge has to be exactly 200. The 201
    // here even carries a nonce, and still no proof may be made from it.
    service.replyOnce("challenge", jsonAnswer(201, QJsonObject{{"nonce", "n"}}));
    const Response r = activity();
    EXPECT_EQ(r.status, 201);
    EXPECT_EQ(service.count("activity"), 0);

    service.replyOnce("challenge", jsonAnswer(409, QJsonObject{{"error", "installation_limit"}}));
    Failure failure;
    // When the challenge is refused, proved returns that answer as its own result. The caller
    // passes it to check as usual and gets the service's code without knowing which of the two
    // requests failed.
    EXPECT_FALSE(Client(config, secrets).check(activity(), failure));
    EXPECT_EQ(str(failure.code), "installation_limit");
    EXPECT_EQ(service.count("activity"), 0);
}

TEST_F(ClientSession, AMissingOrDamagedSigningKeyStopsBeforeTheProvedRequest)
{
    QString error;
    // Takes away the key while the state still names its signer, as when the credential store no
    // longer has the entry.
    ASSERT_TRUE(secrets.remove(account.signer, error));
    Response r = activity();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, CREDENTIAL_STORE_MESSAGE);
    Failure failure;
    // The local error has status 0 and no JSON, so check falls back to the code "unavailable" but
    // keeps the Response's own text as the message.
    EXPECT_FALSE(Client(config, secrets).check(r, failure));
    EXPECT_EQ(str(failure.code), "unavailable");
    EXPECT_EQ(failure.message, CREDENTIAL_STORE_MESSAGE);

    // An entry that exists but is no usable key gets a different message from a missing one,
    // because unlocking the credential store would not help here.
    ASSERT_TRUE(secrets.put(account.signer, "short", error));
    r = activity();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error,
              QString::fromUtf8(
                  "Tolvane Editor couldn’t verify this computer using its saved sign-in key."));
    EXPECT_EQ(service.count("activity"), 0);
    // Both attempts asked for a challenge and neither sent the activity report. The failure
    // therefore comes after the challenge and before the request that needs the proof.
    EXPECT_EQ(service.count("challenge"), 2);
}

// Needs no fixture or service: check works from the Response alone, so a default Config and an
// empty secret store are enough.
TEST(ClientCheck, TurnsAnswersIntoFailures)
{
    MemorySecrets secrets;
    Client client(Config(), secrets);
    auto response = [](int status, QJsonObject json, int retry = 0, QString error = {}) {
        Response r;
        r.status = status;
        r.json = json;
        r.retryAfterSeconds = retry;
        r.error = error;
        return r;
    };
    // The rows fix how the text is chosen. A message in the Response wins over the rest. Otherwise
    // a 503, temporarily_unavailable or a missing code gives the general sentence, and other codes
    // serve as their own message. A retry time adds a sentence, so slow_down with 5 becomes
    // "slow_down. Retry after 5 seconds." In the general text it replaces the advice to try again
    // in a moment.
    struct Case
    {
        const char* name;
        Response response;
        const char* code;
        const char* message;
        int status;
        int retry;
    } cases[] = {
        {"service code", response(409, {{"error", "installation_limit"}}), "installation_limit",
         "installation_limit", 409, 0},
        {"service code with retry", response(429, {{"error", "slow_down"}}, 5), "slow_down",
         "slow_down. Retry after 5 seconds.", 429, 5},
        {"503 with Retry-After", response(503, {}, 30), "unavailable",
         "The Zubrik Account service is temporarily unavailable. Retry after 30 seconds.", 503, 30},
        {"503 without retry", response(503, {{"error", "maintenance"}}), "maintenance",
         "The Zubrik Account service is temporarily unavailable. Please try again in a moment.",
         503, 0},
        {"temporarily unavailable", response(500, {{"error", "temporarily_unavailable"}}),
         "temporarily_unavailable",
         "The Zubrik Account service is temporarily unavailable. Please try again in a moment.",
         500, 0},
        {"error that is not a text", response(400, {{"error", 7}}), "unavailable",
         "The Zubrik Account service is temporarily unavailable. Please try again in a moment.",
         400, 0},
        {"own message wins", response(502, {{"error", "invalid_response"}}, 0, "bad body"),
         "invalid_response", "bad body", 502, 0},
    };
    for (const Case& c : cases) {
        Failure failure;
        EXPECT_FALSE(client.check(c.response, failure)) << c.name;
        EXPECT_EQ(str(failure.code), c.code) << c.name;
        EXPECT_EQ(str(failure.message), c.message) << c.name;
        EXPECT_EQ(failure.httpStatus, c.status) << c.name;
        EXPECT_EQ(failure.retryAfterSeconds, c.retry) << c.name;
    }

    // Filled in beforehand to show that a success writes nothing into the failure. 200 and 299 are
    // the two ends of the accepted range.
    Failure untouched{"keep", "me", 1, 2};
    EXPECT_TRUE(client.check(response(200, {}), untouched));
    EXPECT_TRUE(client.check(response(299, {}), untouched));
    EXPECT_EQ(str(untouched.code), "keep");
    EXPECT_EQ(untouched.retryAfterSeconds, 2);
}

TEST(ClientCheck, ATransportFailureIsUnavailableWithTheRequestsMessage)
{
    int port = 0;
    {
        // Started to obtain a port and destroyed at the end of this block, before the request is
        // made, so that nothing is listening there any more.
        tvtest::FakeHttpService closed;
        ASSERT_TRUE(closed.start());
        port = closed.port();
    }
    const Response r = request(QString("http://127.0.0.1:%1/tolvane/hub/v1/logout").arg(port),
                               "POST", "{}", {}, {}, "application/json", 2);
    MemorySecrets secrets;
    Failure failure;
    EXPECT_FALSE(Client(Config(), secrets).check(r, failure));
    EXPECT_EQ(str(failure.code), "unavailable");
    EXPECT_EQ(failure.httpStatus, 0);
    // Only the beginning is compared, because the port in the address changes from run to run.
    EXPECT_TRUE(failure.message.startsWith("Could not reach the account service at"))
        << str(failure.message);
}

TEST(ClientLock, IsTriedOnceAndBusyWhileHeld)
{
    QTemporaryDir dir;
    // Holds the file through QLockFile directly, standing in for another Editor. A second lock
    // object on the same path is refused even though both are in one process.
    QLockFile holder(dir.path() + "/login.lock");
    ASSERT_TRUE(holder.tryLock(0));
    AccountLockFile second(dir.path() + "/login.lock");
    Failure failure;
    EXPECT_FALSE(lock(second, failure));
    EXPECT_EQ(str(failure.code), "account_busy");
    EXPECT_EQ(str(failure.message),
              "Another Editor is updating this account. Please wait and retry.");
    holder.unlock();
    // The object that was refused before can take the lock once it is free, so a caller may retry
    // with the same one.
    EXPECT_TRUE(lock(second, failure));
}

TEST(ClientSameOrigin, ComparesSchemeHostAndPortOnly)
{
    const QString ref = "https://auth.example.test";
    // The host is compared without regard to case, and the path does not matter. User information
    // or a fragment in the candidate refuses it even when scheme, host and port agree, and an
    // empty or unreadable address is never the same origin.
    struct Case
    {
        const char* candidate;
        bool same;
    } cases[] = {
        {"https://auth.example.test/token", true},
        {"https://AUTH.example.test/token", true},
        {"https://auth.example.test:443/token", false}, // an explicit port is another port
        {"http://auth.example.test/token", false},
        {"https://other.example.test/token", false},
        {"https://auth.example.test:8443/token", false},
        {"https://user@auth.example.test/token", false},
        {"https://auth.example.test/token#frag", false},
        {"", false},
        {"not a url", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sameOrigin(c.candidate, ref), c.same) << c.candidate;
    // The reference may carry user information and a fragment, although a candidate may not. The
    // two arguments are therefore not interchangeable: the address under test has to come first.
    EXPECT_TRUE(sameOrigin("https://auth.example.test/x", "https://me@auth.example.test/#f"));
}

TEST_F(ClientSession, RefreshWaitsUntilSixtySecondsAreLeft)
{
    const QJsonObject before = state();
    // With 61 seconds left the call succeeds without any request, not even for the discovery
    // document.
    edit([&](QJsonObject& s) { s.insert("access_exp", double(now() + 61)); });
    Failure failure;
    EXPECT_TRUE(refresh(failure)) << str(failure.message);
    EXPECT_EQ(service.count(), 0);

    dueForRefresh();
    EXPECT_TRUE(refresh(failure)) << str(failure.message);
    EXPECT_EQ(service.count("token"), 1);
    const QJsonObject after = state();
    // Both tokens must change, because the service replaces the refresh token together with the
    // access token. Keeping the old one would leave the next renewal with a credential that has
    // been replaced.
    EXPECT_NE(after.value("access_token"), before.value("access_token"));
    EXPECT_NE(after.value("refresh_token"), before.value("refresh_token"));
    EXPECT_GT(after.value("access_exp").toDouble(), now() + 3000);
    EXPECT_FALSE(after.contains("pendingAuth"));
    EXPECT_EQ(after.value("sub"), QJsonValue("user-1"));

    // The form: sorted fields, "+" as %2B and a space as %20, "&" and "=" kept in the value.
    const std::string body = service.requests("token").front().body;
    // In a form body a plain "+" is read as a space, so a token containing one would arrive
    // changed. Finding none in the whole body means that each was escaped.
    EXPECT_EQ(body.find('+'), std::string::npos) << body;
    EXPECT_EQ(body.find(' '), std::string::npos) << body;
    EXPECT_NE(body.find("%2B"), std::string::npos) << body;
    EXPECT_NE(body.find("%20"), std::string::npos) << body;
    // rfind with position 0 can match at the start alone, so this tests for a prefix and also
    // fixes the order of the first three fields.
    EXPECT_EQ(body.rfind("client_id=tolvane-editor&grant_type=refresh_token&refresh_token=", 0), 0u)
        << body;
    const QMap<QString, QString> form = service.lastForm();
    // The fake decodes the form, so equality with the stored token shows that the escaping can be
    // undone without loss.
    EXPECT_EQ(form.value("refresh_token"), before.value("refresh_token").toString());
    EXPECT_EQ(form.size(), 4);
    EXPECT_EQ(form.value("request_id").size(), 43);
}

TEST_F(ClientSession, AStoredRequestIsSentAgainWithItsOwnIdentifier)
{
    const QString refreshToken = state().value("refresh_token").toString();
    // Looks like a request that an earlier run stored and did not finish. The access token is
    // still fresh, so a refresh would normally send nothing; the stored request alone causes the
    // exchange.
    const QJsonObject pending{{"grant_type", "refresh_token"},
                              {"client_id", "tolvane-editor"},
                              {"refresh_token", refreshToken},
                              {"request_id", "crashed-run-request"}};
    edit([&](QJsonObject& s) { s.insert("pendingAuth", pending); }); // token still fresh
    Failure failure;
    EXPECT_TRUE(refresh(failure)) << str(failure.message);
    // The identifier is kept so that the service can recognise the repeat and give the same answer
    // again. A new one would make it a second exchange of the same refresh token.
    EXPECT_EQ(service.lastForm().value("request_id"), "crashed-run-request");
    EXPECT_FALSE(state().contains("pendingAuth"));
}

TEST_F(ClientSession, NothingToExchangeSendsNothing)
{
    Client client(config, secrets);
    Store store(config);
    Snapshot snapshot;
    Failure failure;
    ASSERT_TRUE(client.load(store, snapshot, failure));
    const qint64 revision = snapshot.revision;
    // Calls the exchange directly on a state without pendingAuth. That is a success with nothing
    // to do, and the unchanged revision shows that the state was not written either.
    EXPECT_TRUE(client.authExchange(store, snapshot, failure));
    EXPECT_EQ(service.count(), 0);
    EXPECT_EQ(stored().revision, revision);
}

TEST_F(ClientSession, RefreshNeedsACurrentStateAndARefreshToken)
{
    // The token is made due first, since a fresh one would let refresh succeed without looking for
    // the refresh token.
    dueForRefresh();
    edit([](QJsonObject& s) { s.remove("refresh_token"); });
    Failure failure;
    EXPECT_FALSE(refresh(failure));
    EXPECT_EQ(str(failure.code), "login_required");
    EXPECT_EQ(str(failure.message), "Sign in using Tolvane Editor.");

    // The stored generation no longer matches the snapshot's, so the state counts as signed out.
    // The result is the same login_required, again before any request.
    edit([](QJsonObject& s) { s.insert("generation", "999"); });
    failure = Failure();
    EXPECT_FALSE(refresh(failure));
    EXPECT_EQ(str(failure.code), "login_required");
    EXPECT_EQ(service.count(), 0);
}

TEST_F(ClientSession, BearerInAnyCaseIsAccepted)
{
    dueForRefresh();
    // The access token is a valid one from the service, so the spelling of the token type is what
    // this answer tests. The refresh token is an opaque text to the client and is stored as
    // received.
    service.replyOnce("token", jsonAnswer(200, QJsonObject{{"token_type", "bearer"},
                                                           {"access_token", service.accessToken()},
                                                           {"refresh_token", "next"}}));
    Failure failure;
    EXPECT_TRUE(refresh(failure)) << str(failure.message);
    EXPECT_EQ(state().value("refresh_token"), QJsonValue("next"));
}

// Every failing answer leaves the stored tokens; the request stays stored
// for the next run.
TEST_F(ClientSession, RejectedExchangesKeepTheStoredTokens)
{
    const QString auth = service.authOrigin();
    const QString hub = service.hubOrigin();
    // Starts from a document that would be accepted and overwrites the given fields, so each row
    // below differs from a good answer in one respect.
    auto discovery = [&](QJsonObject changes) {
        QJsonObject d{
            {"issuer", auth}, {"token_endpoint", auth + "/token"}, {"jwks_uri", auth + "/jwks"}};
        for (auto it = changes.begin(); it != changes.end(); ++it)
            d.insert(it.key(), it.value());
        return jsonAnswer(200, d);
    };
    // The refresh token "r2" never belongs in the state: if it turned up there, part of a refused
    // answer would have been stored.
    auto tokens = [&](const QString& access, QJsonObject extra = {}) {
        QJsonObject t{{"token_type", "Bearer"}, {"access_token", access}, {"refresh_token", "r2"}};
        for (auto it = extra.begin(); it != extra.end(); ++it)
            t.insert(it.key(), it.value());
        return jsonAnswer(200, t);
    };
    const QString accessFailed = "Auth access token verification failed.";
    const QString discoveryFailed = QString::fromUtf8(
        "Tolvane Editor couldn’t verify the sign-in service. Sign-in stopped to protect your "
        "account.");
    // tokenRequested tells where the exchange stopped. A problem in the discovery document must
    // end it before the form with the refresh token is sent, while the later rows fail after that.
    // An empty message means that the text is not compared.
    struct Case
    {
        const char* name;
        std::function<void()> script;
        QString code;
        QString message;
        bool tokenRequested;
    };
    const Case cases[] = {
        {"issuer with a trailing slash",
         [&] {
             // The origin is the same and one slash is extra. The issuer is compared as exact
             // text, so this is already another issuer.
             service.replyOnce("discovery", discovery({{"issuer", auth + "/"}}));
         },
         "invalid_discovery", discoveryFailed, false},
        {"token endpoint on another origin",
         [&] {
             service.replyOnce("discovery", discovery({{"token_endpoint", hub + "/token"}}));
         },
         "invalid_discovery", discoveryFailed, false},
        {"token endpoint on another host",
         [&] {
             QString other = auth;
             other.replace("127.0.0.1", "localhost");
             service.replyOnce("discovery", discovery({{"token_endpoint", other + "/token"}}));
         },
         "invalid_discovery", discoveryFailed, false},
        {"key set with user information",
         [&] {
             // Scheme, host and port all match here. The address is refused for the user
             // information alone, as in the sameOrigin test above.
             QString withUser = auth;
             withUser.replace("://", "://user@");
             service.replyOnce("discovery", discovery({{"jwks_uri", withUser + "/jwks"}}));
         },
         "invalid_discovery", discoveryFailed, false},
        {"key set with a fragment",
         [&] {
             service.replyOnce("discovery", discovery({{"jwks_uri", auth + "/jwks#x"}}));
         },
         "invalid_discovery", discoveryFailed, false},
        {"discovery not JSON",
         [&] { service.replyOnce("discovery", FakeResponse::text(200, "<html>")); },
         "invalid_response",
         {},
         false},
        {"discovery with a duplicate key",
         [&] {
             // Many JSON parsers quietly keep one of the two values. Refusing the document avoids
             // having to choose which issuer counts.
             service.replyOnce("discovery",
                               FakeResponse::json(200, R"({"issuer":"a","issuer":"b"})"));
         },
         "invalid_response",
         {},
         false},
        {"discovery redirected",
         [&] {
             // A redirect is treated as a failed answer. Its body has no error code, so the result
             // is the general "unavailable".
             FakeResponse redirect = FakeResponse::json(302, "{}");
             redirect.headers.emplace_back("Location", (auth + "/elsewhere").toStdString());
             service.replyOnce("discovery", redirect);
         },
         "unavailable",
         {},
         false},
        {"service unavailable with retry",
         [&] {
             FakeResponse busy = FakeResponse::empty(503);
             busy.headers.emplace_back("Retry-After", "30");
             service.replyOnce("discovery", busy);
         },
         "unavailable",
         "The Zubrik Account service is temporarily unavailable. Retry after 30 seconds.", false},
        {"connection dropped",
         [&] {
             FakeResponse dropped = FakeResponse::json(200, "{}");
             dropped.fault = FakeResponse::Fault::Drop;
             service.replyOnce("discovery", dropped);
         },
         "unavailable",
         {},
         false},
        {"invalid grant",
         [&] {
             service.replyOnce("token", jsonAnswer(400, QJsonObject{{"error", "invalid_grant"}}));
         },
         "invalid_grant", "invalid_grant", true},
        {"token type DPoP",
         [&] {
             service.replyOnce("token",
                               jsonAnswer(200, QJsonObject{{"token_type", "DPoP"},
                                                           {"access_token", service.accessToken()},
                                                           {"refresh_token", "r2"}}));
         },
         "invalid_token", accessFailed, true},
        {"wrong issuer",
         [&] {
             // The token is issued by the test service itself with one claim replaced, so the
             // issuer is what is wrong with it.
             service.replyOnce("token", tokens(service.accessToken({{"iss", hub}})));
         },
         "invalid_token", accessFailed, true},
        {"wrong audience",
         [&] {
             service.replyOnce("token", tokens(service.accessToken({{"aud", "tolvane-editor"}})));
         },
         "invalid_token", accessFailed, true},
        {"expired",
         [&] {
             // The expiry is one second in the past and is already refused. The issue time is
             // moved back two hours so that it still comes before the expiry, which leaves the
             // expiry as the one fault.
             service.replyOnce("token", tokens(service.accessToken({{"iat", double(now() - 7200)},
                                                                    {"exp", double(now() - 1)}})));
         },
         "invalid_token", accessFailed, true},
        {"issued in the future",
         [&] {
             // This token has not expired, with two hours left, but its issue time is an hour
             // ahead. Looking at the expiry alone would let it through.
             service.replyOnce("token",
                               tokens(service.accessToken({{"iat", double(now() + 3600)},
                                                           {"exp", double(now() + 7200)}})));
         },
         "invalid_token", accessFailed, true},
        {"key set of another key type",
         [&] {
             // Takes the service's real key and changes its type only. The token is in order, so
             // the refusal comes from not accepting that key for checking it.
             QJsonObject key = service.keySet().value("keys").toArray().first().toObject();
             key.insert("kty", "EC");
             service.replyOnce("jwks", jsonAnswer(200, QJsonObject{{"keys", QJsonArray{key}}}));
         },
         "invalid_token", accessFailed, true},
        {"another subject",
         [&] {
             // The token passes verification by itself but names a different user from the stored
             // one. This later comparison has its own message, and it stops a renewal from
             // switching the account; the next row does the same for the session.
             service.replyOnce("token", tokens(service.accessToken({{"sub", "user-2"}})));
         },
         "invalid_token", "Refresh changed the account or grant.", true},
        {"another session",
         [&] {
             service.replyOnce("token", tokens(service.accessToken({{"sid", "session-2"}})));
         },
         "invalid_token", "Refresh changed the account or grant.", true},
        {"no refresh token",
         [&] {
             service.replyOnce(
                 "token", jsonAnswer(200, QJsonObject{{"token_type", "Bearer"},
                                                      {"access_token", service.accessToken()}}));
         },
         "invalid_token", "Auth did not return a refresh credential.", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comes before the row's script, because it would otherwise throw away the answer just
        // queued.
        service.clearReplies();
        // Every row leaves its request in pendingAuth. Removing it makes the next row build a
        // request of its own, and the 60 seconds make sure that a renewal is due.
        edit([&](QJsonObject& s) {
            s.remove("pendingAuth");
            s.insert("access_exp", double(now() + 60));
        });
        const QJsonObject before = state();
        // The fake's count adds up over the rows, so the number before the call is needed to tell
        // whether this row sent the form.
        const int tokenRequests = service.count("token");
        c.script();
        Failure failure;
        EXPECT_FALSE(refresh(failure));
        EXPECT_EQ(str(failure.code), str(c.code));
        if (!c.message.isEmpty()) {
            EXPECT_EQ(str(failure.message), str(c.message));
        }
        EXPECT_EQ(service.count("token") > tokenRequests, c.tokenRequested);
        const QJsonObject after = state();
        EXPECT_EQ(after.value("access_token"), before.value("access_token"));
        EXPECT_EQ(after.value("refresh_token"), before.value("refresh_token"));
        EXPECT_EQ(after.value("sub"), before.value("sub"));
        // Holds also for the rows that stop at discovery, so the request is stored before the
        // token endpoint is asked. If the program ended in between, the next run could send the
        // same request again.
        EXPECT_EQ(after.value("pendingAuth").toObject().value("refresh_token"),
                  before.value("refresh_token"));
    }
}

TEST_F(ClientSession, ASignInExchangeChecksTheIdentityToken)
{
    // The code contains the characters that matter in a form. Without escaping, "&" would start a
    // new field, "+" would turn into a space and "%41" into "A".
    const QJsonObject code{{"grant_type", "authorization_code"},
                           {"client_id", "tolvane-editor"},
                           {"redirect_uri", "http://127.0.0.1:5000/callback"},
                           {"code", "c+d e&f=g%41"},
                           {"code_verifier", "v"},
                           {"request_id", "sign-in-1"}};
    service.setLoginNonce("nonce-1");
    service.setIdentity("user-1", "session-1", QJsonValue("Ada"));
    // The service will put nonce-1 into the identity token while the pending sign-in expects
    // nonce-other, so the first exchange has to fail on the nonce.
    edit([&](QJsonObject& s) {
        s.insert("pendingAuth", code);
        s.insert("pendingLogin", QJsonObject{{"nonce", "nonce-other"}});
        s.insert("email", "a@example.test");
    });
    Client client(config, secrets);
    // Loads the state anew for each attempt, so the corrected nonce is seen by the second one.
    auto exchange = [&](Failure& failure) {
        Store store(config);
        Snapshot snapshot;
        EXPECT_TRUE(client.load(store, snapshot, failure));
        return client.authExchange(store, snapshot, failure);
    };
    Failure failure;
    EXPECT_FALSE(exchange(failure));
    EXPECT_EQ(str(failure.message), "Auth identity token verification failed.");
    // The whole request is still stored, including its request_id, and that is what allows the
    // same code to be exchanged again below.
    EXPECT_EQ(state().value("pendingAuth").toObject(), code);
    EXPECT_EQ(service.lastForm().value("code"), "c+d e&f=g%41");

    // The same request again gets the service's same answer, now with the right nonce.
    edit([&](QJsonObject& s) { s.insert("pendingLogin", QJsonObject{{"nonce", "nonce-1"}}); });
    failure = Failure();
    EXPECT_TRUE(exchange(failure)) << str(failure.message);
    const QJsonObject after = state();
    EXPECT_EQ(str(after.value("name").toString()), "Ada");
    // A successful sign-in takes the name from the identity token and drops an email stored
    // earlier, as a profile sync does.
    EXPECT_FALSE(after.contains("email"));
    EXPECT_FALSE(after.contains("pendingAuth"));

    // An identity token of another subject than the access token.
    edit([&](QJsonObject& s) {
        // Uses a new code and a new request_id, so it is not a repeat of the exchange above.
        s.insert("pendingAuth", QJsonObject{{"grant_type", "authorization_code"},
                                            {"client_id", "tolvane-editor"},
                                            {"code", "c2"},
                                            {"code_verifier", "v"},
                                            {"request_id", "sign-in-2"}});
    });
    // The access token is valid and still for user-1, but the identity token speaks of "x". Each
    // could pass alone; they are refused because they do not name the same subject.
    service.replyOnce("token",
                      jsonAnswer(200, QJsonObject{{"token_type", "Bearer"},
                                                  {"access_token", service.accessToken()},
                                                  {"id_token", service.idToken({{"sub", "x"}})},
                                                  {"refresh_token", "r"}}));
    failure = Failure();
    EXPECT_FALSE(exchange(failure));
    EXPECT_EQ(str(failure.message), "Auth identity token verification failed.");
}

TEST_F(ClientSession, WithoutServiceAddressesNothingIsSent)
{
    dueForRefresh();
    // Builds a whole new Config, so the state folder has to be set again for the stored account to
    // be found.
    config = Config::forOrigins({}, {});
    config.stateDir = dir.path();
    Failure failure;
    EXPECT_FALSE(refresh(failure));
    EXPECT_EQ(failure.code, notConfiguredCode());
    EXPECT_EQ(failure.message, notConfiguredMessage());
    // proved reports the same text in the Response, with status 0 because no request was made.
    const Response r = activity();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, notConfiguredMessage());

    // The upkeep reports it; the status still reads the stored account.
    failure = Failure();
    // maintain and maintainDorezo treat the missing addresses differently: the first fails with
    // the code, the second succeeds with nothing sent.
    EXPECT_FALSE(Client(config, secrets).maintain(true, failure));
    EXPECT_EQ(failure.code, notConfiguredCode());
    EXPECT_TRUE(status().value("signedIn").toBool());
    EXPECT_TRUE(Client(config, secrets).maintainDorezo(failure));
    EXPECT_EQ(service.count(), 0);
}

TEST_F(ClientSession, OperationsOnAFolderNotMadeYetAreNotBusy)
{
    // The folder does not exist, so no lock file can be in it and no other Editor can be holding
    // one. That must not be reported as account_busy.
    config.stateDir = dir.path() + "/not-yet";
    Failure failure;
    EXPECT_TRUE(Client(config, secrets).maintainDorezo(failure)) << str(failure.message);
    // With no stored account, the generation text "1" cannot match a current session. The answer
    // is therefore stale_context, and the same goes for the rename below.
    EXPECT_FALSE(Client(config, secrets).scheduleAccountCheck("1", failure));
    EXPECT_EQ(str(failure.code), "stale_context");
    EXPECT_FALSE(Client(config, secrets).renameComputer("x", "1", 0, failure));
    EXPECT_EQ(str(failure.code), "stale_context");
}

} // namespace
