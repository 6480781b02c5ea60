// The browser sign-in against the fake account service and the fake browser.
#include "account/Crypto.h"
#include "account/FileSecrets.h"
#include "login_fixture.h"
#include "helper_processes.h"

#include <QProcess>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>
#include <csignal>
#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tvaccount;
using namespace tvaccount::testing;

namespace {

// Whether something accepts connections on 127.0.0.1:port.
bool listening(int port)
{
    // On loopback a closed port refuses the connection at once, so the probe does not have to
    // wait. A failed socket() also ends as "not listening".
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

int portOf(const QString& url) { return QUrl(url).port(); }

// The sign-in running on a thread of its own, as the editor's worker runs it.
struct Background
{
    // Set from the opener on the sign-in thread. The test blocks on its future until the browser
    // URL is known, which also means that the callback port is open.
    std::promise<QString> opened;
    std::future<bool> result;
    // Written by the sign-in thread, so it may be read once result is ready and not before.
    Failure failure;
};

} // namespace

TEST_F(LoginTest, SignsInThroughTheBrowserAndRedirectsItOnlyAfterFinishing)
{
    // -1 means that the hook has not run, which differs from a count of 0 taken too early.
    int completedWhenAnswered = -1;
    int acknowledgedWhenAnswered = -1;
    browser.afterCallback([&] {
        completedWhenAnswered = service.authorizationsCompleted();
        acknowledgedWhenAnswered = service.count("login-completion");
    });
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.code) << " " << str(failure.message);
    // Waits for the browser's thread, which fills the two counters and the callback answer read
    // below.
    browser.join();

    EXPECT_EQ(progressTexts, (std::vector<QString>{WAITING, SIGNING, REGISTERING}));
    for (const QString& text : progressTexts)
        EXPECT_EQ(text.back(), QChar(0x2026));
    const QJsonObject transaction = service.lastAuthorization();
    const std::vector<QString> opened = browser.openedUrls();
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0],
              service.hubOrigin() + "/authorize/" + transaction.value("handle").toString());

    // Held until registration and the login completion were done.
    const BrowserAnswer answer = browser.callbackAnswer();
    EXPECT_EQ(answer.status, 303);
    EXPECT_EQ(answer.header("Location"), str(service.authOrigin() + "/signed-in"));
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.header("Content-Security-Policy"), "default-src 'none'");
    EXPECT_EQ(answer.header("Referrer-Policy"), "no-referrer");
    EXPECT_TRUE(answer.body.empty());
    // Both counts were already 1 when the browser got its answer. Had the redirect been sent on
    // arrival of the code, they would still be 0.
    EXPECT_EQ(completedWhenAnswered, 1);
    EXPECT_EQ(acknowledgedWhenAnswered, 1);

    // The service saw a matching verifier, nonce, key and state.
    EXPECT_TRUE(service.signInErrors().isEmpty()) << str(service.signInErrors().join(", "));
    EXPECT_TRUE(service.proofErrors().empty());
    EXPECT_EQ(service.lastForm().value("redirect_uri"),
              transaction.value("redirectUri").toString());
    EXPECT_TRUE(transaction.value("redirectUri").toString().startsWith("http://127.0.0.1:"));
    EXPECT_EQ(transaction.value("name").toString(), "Studio PC");

    const Snapshot snapshot = stored();
    EXPECT_EQ(snapshot.state.value("installation_id").toString(),
              transaction.value("installationId").toString());
    EXPECT_FALSE(snapshot.state.value("logoutCredential").toString().isEmpty());
    EXPECT_FALSE(snapshot.state.contains("loginOutcome")); // acknowledged with 204
    EXPECT_FALSE(snapshot.state.contains("pendingLogin"));
    EXPECT_FALSE(snapshot.state.contains("pendingAuth"));
    EXPECT_EQ(snapshot.state.value("installationName").toString(), "Studio PC");
    QByteArray seed;
    QString error;
    ASSERT_TRUE(secrets.get(snapshot.signer, seed, error));
    // Three views of one key have to agree: the seed in the secret store, the thumbprint in the
    // state and the public key sent to the hub.
    EXPECT_EQ(thumbprint(publicKey(seed)), snapshot.state.value("jkt").toString());
    EXPECT_EQ(thumbprint(transaction.value("publicKey").toObject()),
              snapshot.state.value("jkt").toString());

    // The port is closed again, and a second sign-in is refused.
    EXPECT_FALSE(listening(portOf(transaction.value("redirectUri").toString())));
    // The refusal comes from the signed-in state; the first account stays as it is.
    Failure again;
    EXPECT_FALSE(login(again));
    EXPECT_EQ(again.code, "already_signed_in");
    EXPECT_EQ(again.message, "Sign out before switching accounts.");
}

TEST_F(LoginTest, KeepsTheLoginOutcomeWhenItsCompletionFails)
{
    // Registration is finished by the time this request is sent, so its failure does not undo the
    // sign-in. The outcome stays in the state with the handle, operation and flow that identify
    // it.
    service.reply("login-completion", tvtest::FakeResponse::json(500, "{}"));
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    const QJsonObject outcome = state().value("loginOutcome").toObject();
    const QJsonObject transaction = service.lastAuthorization();
    EXPECT_EQ(outcome.value("handle"), transaction.value("handle"));
    EXPECT_EQ(outcome.value("operationId"), transaction.value("operationId"));
    EXPECT_EQ(outcome.value("flowId").toString(), "flow-" + transaction.value("handle").toString());
}

TEST_F(LoginTest, WithoutServiceAddressesFailsAtOnceAndStoresNothing)
{
    config = Config::forOrigins({}, {});
    // The new Config has replaced the one from SetUp(), so the state folder is set again; the
    // check for a database file below relies on it.
    config.stateDir = dir.path();
    bool opened = false;
    Failure failure;
    EXPECT_FALSE(login(failure, [&](QString) { opened = true; }));
    EXPECT_EQ(failure.code, notConfiguredCode());
    EXPECT_EQ(failure.message, notConfiguredMessage());
    EXPECT_FALSE(opened);
    EXPECT_TRUE(progressTexts.empty());
    EXPECT_TRUE(secrets.items().isEmpty());
    // No database and no key: the missing addresses are noticed before the store or the secrets
    // are touched.
    EXPECT_FALSE(QFile::exists(Store::databasePath(config)));
    EXPECT_EQ(service.count(), 0);
}

TEST_F(LoginTest, RefusesForgedCallbacksWithoutDisturbingTheSignIn)
{
    // The fake browser stops before the callback, so the test can send forged ones first and the
    // real one last.
    browser.setFollowRedirect(false);
    Background run;
    // Starts the fake browser as usual, then hands the URL to the test thread, which is waiting
    // for it.
    auto open = [&](QString url) {
        browser.opener()(url);
        run.opened.set_value(url);
    };
    run.result = std::async(std::launch::async, [&] { return login(run.failure, open); });
    const QString browserUrl = run.opened.get_future().get();
    browser.join();

    // Loads the page as a browser would. Its redirect holds the real state and code, from which
    // the forgeries are made.
    const BrowserAnswer page = browserGet(browserUrl);
    ASSERT_EQ(page.status, 302);
    const QUrl callback(QString::fromStdString(page.header("Location")));
    const QString state = QUrlQuery(callback).queryItemValue("state");
    const QString code = QUrlQuery(callback).queryItemValue("code");
    const QString base = QStringLiteral("http://127.0.0.1:%1/auth_callback").arg(callback.port());

    struct Case
    {
        const char* name;
        QString query;
    };
    const QString big(100 * 1024, QLatin1Char('a'));
    // The state is random: its forgery changes the first character to another.
    const QString forged =
        (state.startsWith(QLatin1Char('x')) ? QStringLiteral("y") : QStringLiteral("x"))
        + state.mid(1);
    ASSERT_NE(forged, state);
    // Each query lacks or repeats a parameter, alters the state, or mixes code with error. None
    // may use up the pending callback, since the valid one has to succeed afterwards.
    const std::vector<Case> cases{
        {"wrong state", "state=" + forged + "&code=" + code},
        {"no state", "code=" + code},
        {"state twice", "state=" + state + "&state=" + state + "&code=" + code},
        {"code and error", "state=" + state + "&code=" + code + "&error=access_denied"},
        {"neither code nor error", "state=" + state},
        {"code twice", "state=" + state + "&code=" + code + "&code=" + code},
        {"state with a prefix", "state=" + state + "x&code=" + code},
    };
    for (const Case& c : cases) {
        const BrowserAnswer answer = browserGet(base + "?" + c.query, 10);
        EXPECT_EQ(answer.status, 400) << c.name << " " << str(c.query);
        EXPECT_EQ(answer.body, "Invalid or expired sign-in callback.") << c.name;
        // 36 is the length of the sentence itself, so no line break or page markup follows it.
        EXPECT_EQ(answer.body.size(), 36u) << c.name;
        EXPECT_EQ(answer.header("Content-Type"), "text/plain") << c.name;
        EXPECT_TRUE(answer.header("Location").empty()) << c.name;
    }
    // A huge query is refused by the HTTP library before the handler runs.
    const BrowserAnswer huge = browserGet(base + "?state=" + state + "&code=" + big, 10);
    EXPECT_GE(huge.status, 400);
    EXPECT_LT(huge.status, 500);
    // The last letter of the path is swapped, giving /auth_callbacx. Correct parameters on a wrong
    // path are answered with 404, not with the callback's own 400.
    EXPECT_EQ(
        browserGet(base.left(base.size() - 1) + "x?state=" + state + "&code=" + code, 10).status,
        404);

    // The real callback is held; its replay is refused meanwhile.
    const QString valid = base + "?state=" + state + "&code=" + code;
    // Runs on its own thread because the answer is held back until the sign-in is over; a direct
    // call would block this thread before it could wait for the result.
    auto first = std::async(std::launch::async, [&] { return browserGet(valid); });
    ASSERT_EQ(run.result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const bool ok = run.result.get();
    EXPECT_TRUE(ok) << str(run.failure.message);
    const BrowserAnswer held = first.get();
    EXPECT_EQ(held.status, 303);
    EXPECT_FALSE(listening(callback.port()));
    EXPECT_TRUE(service.signInErrors().isEmpty()) << str(service.signInErrors().join(", "));
}

TEST_F(LoginTest, ReplayWhileTheFirstCallbackIsHeldIsRefused)
{
    BrowserAnswer replay;
    // The token request arrives while the first callback is held open.
    service.onRequest("token", [&] {
        // Keeps the first replay's answer should the token request be made again.
        if (replay.status == 0)
            replay = browserGet(browser.callbackUrl(), 10);
    });
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    browser.join();
    // The state was correct, so the 400 comes from the callback having been taken already. The
    // first request still gets its redirect.
    EXPECT_EQ(replay.status, 400);
    EXPECT_EQ(replay.body, "Invalid or expired sign-in callback.");
    EXPECT_EQ(browser.callbackAnswer().status, 303);
}

TEST_F(LoginTest, DeclinedSignInFailsAndStillRedirectsTheBrowser)
{
    // A decline arrives as a valid callback with an error in place of a code. It ends the sign-in
    // before a token request, but the browser is still sent on.
    service.setDeclineSignIn(true);
    Failure failure;
    EXPECT_FALSE(login(failure));
    browser.join();
    EXPECT_EQ(failure.code, "login_failed");
    EXPECT_EQ(failure.message, "Browser sign-in was declined.");
    EXPECT_EQ(browser.callbackAnswer().status, 303);
    EXPECT_EQ(browser.callbackAnswer().header("Location"),
              str(service.authOrigin() + "/signed-in"));
    EXPECT_EQ(service.count("token"), 0);
    // The transaction stays for a later attempt.
    EXPECT_TRUE(pendingLogin().contains("handle"));
}

TEST_F(LoginTest, CancelWhileWaitingEndsTheWaitAndUndoesEverything)
{
    browser.setFollowRedirect(false);
    QString handle;
    std::thread canceller;
    std::chrono::steady_clock::time_point cancelledAt;
    auto open = [&](QString url) {
        // The handle is the last path segment: /authorize/h-1 gives h-1.
        handle = QUrl(url).path().section('/', -1);
        // Cancels from a second thread while login() is waiting for a callback that will not come.
        // The time is taken before the flag is set, so the measured delay covers the whole
        // reaction.
        canceller = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            cancelledAt = std::chrono::steady_clock::now();
            cancelled = true;
        });
    };
    Failure failure;
    EXPECT_FALSE(login(failure, open));
    // Taken before join(), so that ending the helper thread is not counted in the delay.
    const auto returned = std::chrono::steady_clock::now();
    canceller.join();
    EXPECT_LT(returned - cancelledAt, std::chrono::milliseconds(1000));
    EXPECT_EQ(failure.code, "cancelled");
    EXPECT_EQ(failure.message, "Sign-in cancelled.");
    EXPECT_EQ(service.cancelledAuthorizations(), QStringList{handle});
    // The transaction's credential was queued and then revoked.
    EXPECT_EQ(service.revokedCredentials(),
              QStringList{service.lastAuthorization().value("logoutCredential").toString()});
    expectDiscarded();
    // The revocation went through the outbox and was delivered within the same call, so nothing is
    // left waiting.
    EXPECT_TRUE(state().value("logoutOutbox").toArray().isEmpty());
    EXPECT_FALSE(listening(portOf(service.lastAuthorization().value("redirectUri").toString())));
}

TEST_F(LoginTest, CancelAfterRegistrationStillUndoesTheSignIn)
{
    QString installationCredential;
    // Cancelled while the completion answer is on its way.
    service.onRequest("complete", [&] { cancelled = true; });
    Failure failure;
    EXPECT_FALSE(login(failure));
    browser.join();
    EXPECT_EQ(failure.code, "cancelled");
    EXPECT_EQ(service.authorizationsCompleted(), 1);
    EXPECT_EQ(service.count("login-completion"), 0);
    // Both the transaction and the installation's own credential: the
    // installation's is the one queued.
    EXPECT_EQ(service.revokedCredentials().size(), 1);
    // Registration replaces the transaction's logout credential with the installation's own.
    // Revoking the older one would leave the new installation signed in at the service.
    EXPECT_NE(service.revokedCredentials().value(0),
              service.lastAuthorization().value("logoutCredential").toString());
    EXPECT_EQ(service.cancelledAuthorizations().size(), 1);
    expectDiscarded();
    EXPECT_EQ(browser.callbackAnswer().status, 303);
}

TEST_F(LoginTest, CancelBeforeStartingChangesNothing)
{
    // The flag is set before the call: no request goes out and no key is created.
    cancelled = true;
    Failure failure;
    EXPECT_FALSE(login(failure));
    EXPECT_EQ(failure.code, "cancelled");
    EXPECT_EQ(service.count(), 0);
    EXPECT_TRUE(secrets.items().isEmpty());
}

TEST_F(LoginTest, InstallationLimitDiscardsTheSignInAndDrainsTheOutbox)
{
    // The code has been redeemed by now and only the registration is refused. The sign-in cannot
    // go on, so its credential is revoked and its state removed.
    service.reply("complete", tvtest::FakeResponse::json(403, R"({"error":"installation_limit"})"));
    Failure failure;
    EXPECT_FALSE(login(failure));
    browser.join();
    EXPECT_EQ(failure.code, "installation_limit");
    EXPECT_EQ(failure.httpStatus, 403);
    expectDiscarded();
    EXPECT_TRUE(state().value("logoutOutbox").toArray().isEmpty());
    EXPECT_EQ(service.revokedCredentials(),
              QStringList{service.lastAuthorization().value("logoutCredential").toString()});
    EXPECT_EQ(browser.callbackAnswer().status, 303);
}

TEST_F(LoginTest, SpentTransactionCodesDiscardWithAHint)
{
    // The second pass starts from the state the first one left, so it also shows that a new
    // attempt is possible after a discard.
    for (const char* code : {"invalid_grant", "expired_transaction"}) {
        SCOPED_TRACE(code);
        service.replyOnce(
            "token", tvtest::FakeResponse::json(400, std::string(R"({"error":")") + code + "\"}"));
        Failure failure;
        EXPECT_FALSE(login(failure));
        browser.join();
        EXPECT_EQ(failure.code, code);
        EXPECT_TRUE(failure.message.endsWith(". Start a new sign-in attempt."))
            << str(failure.message);
        expectDiscarded();
    }
}

TEST_F(LoginTest, RefusesATransactionOnAnotherOriginAndSavesNothingOfIt)
{
    struct Case
    {
        const char* name;
        QJsonObject answer;
    };
    // A valid flow with an expiry far in the future, so that a refusal can come from the changed
    // member alone.
    const QJsonObject flow{{"flowId", "f"},
                           {"resultUrl", service.authOrigin() + "/signed-in"},
                           {"expiresAt", "2099-01-01T00:00:00Z"}};
    QJsonObject foreignResult = flow;
    foreignResult.insert("resultUrl", "http://127.0.0.2:1/signed-in");
    const QJsonObject good{{"handle", "h"},
                           {"browserUrl", service.hubOrigin() + "/authorize/h"},
                           {"logoutCredential", "lc"},
                           {"authFlow", flow}};
    // Copies the good answer and replaces one member. An empty QJsonValue stores a JSON null under
    // the key; it does not remove the key.
    auto with = [&](const char* key, const QJsonValue& value) {
        QJsonObject answer = good;
        answer.insert(key, value);
        return answer;
    };
    const std::vector<Case> cases{
        {"result on another origin", with("authFlow", foreignResult)},
        {"browser page on the authorization server",
         with("browserUrl", service.authOrigin() + "/authorize/h")},
        {"browser page with user information",
         with("browserUrl", "http://me@" + service.hubOrigin().mid(7) + "/authorize/h")},
        {"empty handle", with("handle", "")},
        {"no logout credential", with("logoutCredential", QJsonValue())},
        {"no flow id", with("authFlow", QJsonObject{{"resultUrl", flow.value("resultUrl")}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        service.replyOnce("authorization-create",
                          tvtest::FakeResponse::json(200, encode(c.answer).toStdString()));
        bool opened = false;
        Failure failure;
        EXPECT_FALSE(login(failure, [&](QString) { opened = true; }));
        EXPECT_EQ(failure.code, "invalid_response");
        EXPECT_EQ(failure.message, "Hub returned an invalid authorization transaction.");
        EXPECT_FALSE(opened);
        // The pending login may remain, but without the refused handle or URLs. The next pass can
        // therefore ask for a transaction again instead of resuming a bad one.
        const QJsonObject pending = pendingLogin();
        EXPECT_FALSE(pending.contains("handle"));
        EXPECT_FALSE(pending.contains("browserUrl"));
        EXPECT_FALSE(pending.contains("authFlow"));
    }
}

TEST_F(LoginTest, InstallationNamesAreTrimmedCutAndChecked)
{
    struct Case
    {
        const char* name;
        QString input;
        QString code;
        QString message;
    };
    // Spaces at the ends are trimmed before the length is checked, so a name of three spaces has 0
    // bytes. The other two names are short enough and fail on the control character alone.
    const std::vector<Case> cases{
        {"spaces only", "   ", "invalid_label",
         "Installation name must contain 1–120 UTF-8 bytes."},
        {"tab inside", "Studio\tPC", "invalid_label",
         "Installation name contains control characters."},
        {"line feed inside", "Studio\nPC", "invalid_label",
         "Installation name contains control characters."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Failure failure;
        EXPECT_FALSE(login(failure, {}, c.input));
        EXPECT_EQ(failure.code, c.code);
        EXPECT_EQ(failure.message, c.message);
        EXPECT_EQ(service.count(), 0);
    }
    // 119 ASCII bytes and a two-byte character: the character is left out whole.
    browser.setFollowRedirect(false);
    // Trimmed, this is 119 + 2 + 4 = 125 bytes. A cut at 120 would fall between the two bytes of
    // the é, so the name ends at 119.
    const QString longName = "  " + QString(119, 'n') + QString::fromUtf8("é") + "tail";
    Failure failure;
    EXPECT_FALSE(login(failure, timeOutWait(), longName));
    jumper.join();
    // The attempt timed out but kept its pending login, which is where the shortened name can be
    // read.
    EXPECT_EQ(pendingLogin().value("name").toString(), QString(119, 'n'));
}

TEST_F(LoginTest, ResumesExactlyADayLaterWithTheSameTransactionAndPort)
{
    // Three days of flow lifetime leave the one-day age limit of a pending login as the deciding
    // rule.
    service.setAuthorizationLifetime(3 * 86400);
    interruptAtAuthorized();
    const QJsonObject first = pendingLogin();

    advance(86400); // exactly one day: resumed with the same transaction and port
    Failure failure;
    // The name was fixed when the transaction was created, so the one passed on resuming has no
    // effect.
    ASSERT_TRUE(login(failure, {}, "ignored name")) << str(failure.message);
    browser.join();
    ASSERT_EQ(browser.openedUrls().size(), 1u);
    EXPECT_EQ(browser.openedUrls()[0], first.value("browserUrl").toString());
    EXPECT_EQ(portOf(browser.callbackUrl()), portOf(first.value("redirectUri").toString()));
    EXPECT_EQ(service.count("authorization-create"), 1);
    EXPECT_EQ(service.installationName(), "Studio PC");
}

TEST_F(LoginTest, PendingLoginOlderThanADayIsDiscardedAndStartedAfresh)
{
    service.setAuthorizationLifetime(3 * 86400);
    interruptAtAuthorized();
    const QJsonObject first = pendingLogin();
    const QString firstKey = stored().signer;

    // One second past the 86400 s that the test above still resumes.
    advance(86401);
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    EXPECT_EQ(service.count("authorization-create"), 2);
    EXPECT_NE(service.lastAuthorization().value("operationId"), first.value("operationId"));
    // Discarding also removes the signing key of the abandoned attempt; the new one makes its own.
    EXPECT_FALSE(secrets.items().contains(firstKey));
    // The abandoned transaction's revocation waits in the queue.
    const QJsonArray outbox = state().value("logoutOutbox").toArray();
    ASSERT_EQ(outbox.size(), 1);
    EXPECT_EQ(outbox[0].toObject().value("credential"), first.value("logoutCredential"));
}

TEST_F(LoginTest, ExpiredFlowIsDiscardedUnlessTheCodeWasDelivered)
{
    interruptAtAuthorized(); // the flow expires 600 s after creation
    // Exactly 600 s counts as expired. The one-day limit is far off, so the flow's own expiry
    // decides here.
    advance(600);
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    EXPECT_EQ(service.count("authorization-create"), 2);
}

TEST_F(LoginTest, ResumedPortHeldByAnotherSocketFailsAndKeepsTheSignIn)
{
    interruptAtAuthorized();
    const QJsonObject pending = pendingLogin();
    const int port = portOf(pending.value("redirectUri").toString());

    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Listening on the port makes it taken for the sign-in, which has to come back on the very
    // port named in its stored redirect URI.
    ASSERT_EQ(::listen(fd, 1), 0);

    bool opened = false;
    Failure failure;
    EXPECT_FALSE(login(failure, [&](QString) { opened = true; }));
    ::close(fd);
    EXPECT_EQ(failure.code, "callback_unavailable");
    EXPECT_EQ(failure.message,
              "Cannot open the sign-in callback. Retry after closing the competing application.");
    EXPECT_FALSE(opened);
    // Compared as a whole: the failure changed nothing, so a later attempt can resume once the
    // port is free.
    EXPECT_EQ(pendingLogin(), pending);
}

TEST_F(LoginTest, ResumeAfterTheCodeOpensNoPortAndNoBrowser)
{
    // The code has been delivered and saved when this answer comes. A 503 is no verdict on the
    // code, so pendingAuth stays for the next call.
    service.replyOnce("token", tvtest::FakeResponse::json(503, R"({"error":"unavailable"})"));
    Failure failure;
    EXPECT_FALSE(login(failure));
    browser.join();
    EXPECT_EQ(failure.code, "unavailable");
    ASSERT_TRUE(state().contains("pendingAuth"));
    const int port = portOf(pendingLogin().value("redirectUri").toString());

    // Past the flow's expiry: a delivered code is still redeemed.
    advance(601);
    // Starts as true, so the check below fails if the hook did not run at all.
    std::atomic<bool> portOpen{true};
    service.onRequest("token", [&] { portOpen = listening(port); });
    bool opened = false;
    Failure resumed;
    ASSERT_TRUE(login(resumed, [&](QString) { opened = true; })) << str(resumed.message);
    EXPECT_FALSE(opened);
    EXPECT_FALSE(portOpen);
    // No waiting text: the resumed call goes straight to redeeming the stored code.
    EXPECT_EQ(progressTexts, (std::vector<QString>{SIGNING, REGISTERING}));
    EXPECT_EQ(service.authorizationsCompleted(), 1);
}

TEST_F(LoginTest, AStateOfAnEarlierGenerationIsDiscarded)
{
    interruptAtAuthorized();
    // The state now claims another generation than the account has, so its pending login no longer
    // counts and a second transaction is created.
    edit([](QJsonObject& state) { state.insert("generation", "999"); });
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    EXPECT_EQ(service.count("authorization-create"), 2);
}

TEST_F(LoginTest, AMismatchedKeyDiscardsThePendingLogin)
{
    interruptAtAuthorized();
    const QString key = stored().signer;
    QString error;
    // Other key bytes under the same name: the key can be read, but it no longer fits the one the
    // transaction was created with.
    ASSERT_TRUE(secrets.put(key, randomBytes(32), error));
    Failure failure;
    ASSERT_TRUE(login(failure)) << str(failure.message);
    EXPECT_EQ(service.count("authorization-create"), 2);
    EXPECT_EQ(service.authorizationsCompleted(), 1);
}

TEST_F(LoginTest, AnUnreadableKeyStoreEndsWithEverythingInPlace)
{
    interruptAtAuthorized();
    const QJsonObject pending = pendingLogin();
    MemorySecrets::Faults faults;
    // A key that cannot be read is not the same as a wrong key. The failure may pass, so the
    // pending login is kept and not discarded.
    faults.getFails = true;
    secrets.setFaults(faults);
    Failure failure;
    EXPECT_FALSE(login(failure));
    // Lifted before pendingLogin(), since reading the stored state needs the secrets as well.
    secrets.setFaults({});
    EXPECT_EQ(failure.code, SecretStore::failureCode());
    EXPECT_EQ(pendingLogin(), pending);
}

namespace {

// A second process signing in on the same state folder and key files.
class LoginProcessTest : public LoginTest
{
protected:
    QProcess& helper(const QStringList& arguments) { return helpers.start(arguments); }
    // killAt names the step at which the helper dies; a word that matches none, such as "never",
    // lets it run until the test kills it.
    QProcess& helperLogin(const QString& killAt)
    {
        return helper(
            {"login", dir.path(), keychain(), service.authOrigin(), service.hubOrigin(), killAt});
    }
    static bool finished(QProcess& process) { return process.waitForFinished(30000); }
    bool loginWithFiles(Failure& failure, const std::function<void(QString)>& open)
    {
        // The texts of an earlier call would otherwise be taken for those of this one.
        progressTexts.clear();
        return Client(config, files)
            .login(
                "Studio PC", cancelled, [this](QString text) { progressTexts.push_back(text); },
                open, failure);
    }
    QString keychain() const { return dir.path() + "/keychain"; }

    // The same folder is passed to the helper processes, so both sides find the same keys. dir
    // belongs to the base class and therefore exists before this member is built.
    FileSecrets files{keychain()};
    AccountHelperProcesses helpers;
};

} // namespace

TEST_F(LoginProcessTest, ASignInOfAnotherProcessMakesThisOneBusyAtOnce)
{
    Store store(config);
    QString error;
    ASSERT_TRUE(store.open(error)) << str(error);
    QProcess& holder = helper({"hold-login-lock", dir.path()});
    // The line is printed by the helper; waiting for it makes sure that the lock is taken before
    // the sign-in below tries to get it.
    ASSERT_TRUE(holder.waitForReadyRead(10000));
    ASSERT_EQ(holder.readLine().trimmed(), "locked");

    QElapsedTimer timer;
    timer.start();
    Failure failure;
    EXPECT_FALSE(loginWithFiles(failure, browser.opener()));
    // The refusal comes at once; the call does not wait for the other process to let go.
    EXPECT_LT(timer.elapsed(), 2000);
    EXPECT_EQ(failure.code, "account_busy");
    EXPECT_EQ(failure.message, "Another Editor is updating this account. Please wait and retry.");
    EXPECT_EQ(service.count(), 0);
    // A line on its standard input lets the helper go on and exit.
    holder.write("\n");
    EXPECT_TRUE(finished(holder));
}

TEST_F(LoginProcessTest, AKilledSignInIsResumedByTheNextCallAtEveryPersistedStep)
{
    struct Case
    {
        const char* killAt;
        const char* stateReached;
        bool browserAgain;
    };
    // Killed at the browser step, the helper leaves a transaction without a code, so the browser
    // is needed again. At the later two steps the code or the tokens are already saved, and the
    // next call goes on without it.
    const std::vector<Case> cases{
        {"browser", "authorized", true},
        {"signing", "code received", false},
        {"registering", "exchanged", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.killAt);
        QProcess& killed = helperLogin(c.killAt);
        ASSERT_TRUE(finished(killed));
        // A crash exit proves that the process was killed at the step and did not end by itself.
        EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
        Store store(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(store.read(snapshot, files, error)) << str(error);
        const QJsonObject pending = snapshot.state.value("pendingLogin").toObject();
        ASSERT_TRUE(pending.contains("handle")) << c.stateReached;
        // pendingAuth exists between receiving the code and exchanging it. After the exchange the
        // access token stands in its place.
        EXPECT_EQ(snapshot.state.contains("pendingAuth"), std::string(c.killAt) == "signing");
        EXPECT_EQ(snapshot.state.contains("access_token"), std::string(c.killAt) == "registering");

        // The service counts across the three cases, so each compares with the numbers at its own
        // start.
        const int completedBefore = service.authorizationsCompleted();
        const int createdBefore = service.count("authorization-create");
        Failure failure;
        ASSERT_TRUE(loginWithFiles(failure, browser.opener())) << str(failure.message);
        browser.join();
        EXPECT_EQ(service.count("authorization-create"), createdBefore);
        EXPECT_EQ(service.authorizationsCompleted(), completedBefore + 1);
        EXPECT_EQ(std::find(progressTexts.begin(), progressTexts.end(), WAITING)
                      != progressTexts.end(),
                  c.browserAgain);
        EXPECT_EQ(service.lastAuthorization().value("handle"), pending.value("handle"));
        EXPECT_FALSE(stored(files).state.value("installation_id").toString().isEmpty());

        // Signed out again for the next case.
        Failure out;
        // Without this the next case would be refused as already signed in.
        ASSERT_TRUE(Client(config, files).logout(out)) << str(out.message);
    }
}

TEST_F(LoginProcessTest, AKillDuringRegistrationNeverRegistersTwice)
{
    std::atomic<qint64> pid{0};
    // The service has done the registration by then, but the process dies without having saved it.
    // The pause gives the signal time to act.
    service.afterAnswer("complete", [&] {
        ::kill(pid_t(pid.load()), SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    QProcess& killed = helperLogin("never");
    pid = killed.processId();
    ASSERT_TRUE(finished(killed));
    EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
    service.afterAnswer("complete", {});
    EXPECT_EQ(service.authorizationsCompleted(), 1);

    // The service has spent the transaction: the next call discards it.
    Failure failure;
    // Repeating the request is refused because the transaction is spent. The sign-in is then
    // discarded, and the count of registrations stays at 1.
    EXPECT_FALSE(loginWithFiles(failure, browser.opener()));
    EXPECT_EQ(failure.code, "expired_transaction");
    EXPECT_TRUE(failure.message.endsWith(". Start a new sign-in attempt."));
    EXPECT_EQ(service.authorizationsCompleted(), 1);
    const QJsonObject left = stored(files).state;
    // What may remain is the generation and the queued revocations; keys of the dead attempt would
    // make a later call resume it.
    for (const QString& key : left.keys())
        EXPECT_TRUE(key == "generation" || key == "logoutOutbox") << str(key);
}

TEST_F(LoginTest, AResultUrlWithALineBreakNeverReachesTheLocationHeader)
{
    // A result URL on the right origin with a header injection appended.
    const QString handle = "h-crlf";
    const QJsonObject answer{
        {"handle", handle},
        {"browserUrl", service.hubOrigin() + "/authorize/" + handle},
        {"logoutCredential", "lc-crlf"},
        {"authFlow", QJsonObject{{"flowId", "f"},
                                 {"resultUrl", service.authOrigin() + "/done\r\nSet-Cookie: a=b"},
                                 {"expiresAt", "2099-01-01T00:00:00Z"}}},
    };
    service.replyOnce("authorization-create",
                      tvtest::FakeResponse::json(200, encode(answer).toStdString()));
    browser.setFollowRedirect(false);
    Background run;
    auto open = [&](QString url) { run.opened.set_value(url); };
    run.result = std::async(std::launch::async, [&] { return login(run.failure, open); });
    auto opened = run.opened.get_future();
    // Two outcomes are accepted: the transaction is refused outright, or the URL is taken in a
    // form that can no longer break the header. A refusal does not call the opener, so this branch
    // uses up the full ten seconds.
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // Refused as an invalid transaction: nothing to redirect to.
        EXPECT_FALSE(run.result.get());
        EXPECT_EQ(run.failure.code, "invalid_response");
        return;
    }
    opened.get();
    // Read from the store while the sign-in is waiting, since this test never loads the
    // authorization page that would give the callback URL.
    const QString state = pendingLogin().value("state").toString();
    const int port = portOf(pendingLogin().value("redirectUri").toString());
    // error=x ends the sign-in without a token request. The answer is held until then, hence the
    // separate thread.
    auto callback = std::async(std::launch::async, [&] {
        return browserGet(QStringLiteral("http://127.0.0.1:%1/auth_callback?state=%2&error=x")
                              .arg(port)
                              .arg(state));
    });
    EXPECT_FALSE(run.result.get());
    EXPECT_EQ(run.failure.code, "login_failed");
    const BrowserAnswer held = callback.get();
    EXPECT_EQ(held.status, 303);
    EXPECT_TRUE(held.header("Set-Cookie").empty());
    // A carriage return or line feed here would let the rest of the URL start a header of its own.
    EXPECT_EQ(held.header("Location").find_first_of("\r\n"), std::string::npos);
}

TEST_F(LoginProcessTest, AKillBeforeTheTransactionExistsResumesOnTheSamePort)
{
    // Killed while its create request is on the way: the state is "bound".
    std::atomic<qint64> pid{0};
    service.onRequest("authorization-create", [&] {
        // kill() with pid 0 would signal the test's own process group, so nothing is sent until
        // the pid is known. exchange(0) also limits it to one signal.
        if (pid.load() != 0)
            ::kill(pid_t(pid.exchange(0)), SIGKILL);
        // Delays the answer, so the process is gone before it could save the transaction.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    QProcess& killed = helperLogin("never");
    pid = killed.processId();
    ASSERT_TRUE(finished(killed));
    EXPECT_EQ(killed.exitStatus(), QProcess::CrashExit);
    service.onRequest("authorization-create", {});
    const QJsonObject bound = stored(files).state.value("pendingLogin").toObject();
    // The redirect URI and the operation id were saved before the request went out, but no handle
    // came back.
    ASSERT_FALSE(bound.contains("handle"));
    const int port = portOf(bound.value("redirectUri").toString());
    ASSERT_GT(port, 0);

    Failure failure;
    ASSERT_TRUE(loginWithFiles(failure, browser.opener())) << str(failure.message);
    browser.join();
    EXPECT_EQ(portOf(browser.callbackUrl()), port);
    // The repeated request carries the saved operation id, so it continues the same operation
    // instead of starting another.
    EXPECT_EQ(service.lastAuthorization().value("operationId"), bound.value("operationId"));
    EXPECT_EQ(service.authorizationsCompleted(), 1);
}

TEST_F(LoginTest, AFlowWithoutAReadableExpiryGivesNoTimeToWait)
{
    // "soon" cannot be read as a time. The transaction itself is accepted, which is why the
    // browser is still opened.
    const QJsonObject answer{
        {"handle", "h-1"},
        {"browserUrl", service.hubOrigin() + "/authorize/h-1"},
        {"logoutCredential", "lc-1"},
        {"authFlow", QJsonObject{{"flowId", "f"},
                                 {"resultUrl", service.authOrigin() + "/done"},
                                 {"expiresAt", "soon"}}},
    };
    service.replyOnce("authorization-create",
                      tvtest::FakeResponse::json(200, encode(answer).toStdString()));
    std::vector<QString> opened;
    Failure failure;
    EXPECT_FALSE(login(failure, [&](QString url) { opened.push_back(url); }));
    EXPECT_EQ(failure.code, "login_failed");
    EXPECT_EQ(failure.message, "Browser sign-in timed out.");
    EXPECT_EQ(opened, std::vector<QString>{service.hubOrigin() + "/authorize/h-1"});
    // A timeout does not discard the transaction; its handle stays in the pending login.
    EXPECT_EQ(pendingLogin().value("handle").toString(), "h-1");
}
