// With the activity log on, no token, proof, code or credential of an
// account session reaches standard error or a failure message. A binary of
// its own: the log is switched on once per process.
#include "account/Crypto.h"
#include "account/Diagnostics.h"
#include "account/DorezoStore.h"
#include "account/StrictJson.h"
#include "captured_stderr.h"
#include "client_fixture.h"

#include <QFile>
#include <QJsonArray>

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

class ClientLog : public ClientTest
{
};

TEST_F(ClientLog, NoSecretReachesTheLogOrAMessage)
{
    qputenv("TV_ACCOUNT_LOG", "1");
    diagnostics::initialize(config);
    ASSERT_TRUE(diagnostics::enabled());
    QStringList secretTexts;
    QStringList messages;
    auto remember = [&](const Failure& f) { messages << f.message << f.code; };

    CapturedStandardError captured(dir.path() + "/stderr.log");
    Client client(config, secrets);
    Failure failure;
    // Refresh, profile, activity, renewal and rename, each succeeding...
    edit([&](QJsonObject& s) { s.insert("access_exp", double(now() + 10)); });
    // Noted before the refresh, which may replace it in the state.
    secretTexts << state().value("refresh_token").toString();
    client.maintain(true, failure);
    remember(failure);
    client.maintainDorezo(failure);
    remember(failure);
    client.renameComputer("Desk", QString::number(generation()), 1, failure);
    remember(failure);
    // ... and failing with answers that echo what they were sent.
    const QString access = state().value("access_token").toString();
    // The error description carries the access token itself, so copying the service's text into a
    // message or the log would be caught.
    service.replyOnce("userinfo",
                      FakeResponse::json(401, encode(QJsonObject{{"error", "invalid_token"},
                                                                 {"error_description", access}})
                                                  .toStdString()));
    client.maintain(true, failure);
    remember(failure);
    edit([&](QJsonObject& s) {
        // Fixed, recognisable values are put in place of a real browser sign-in, so that the
        // exchange sends them and they can be searched for later.
        s.insert("pendingAuth", QJsonObject{{"grant_type", "authorization_code"},
                                            {"client_id", "tolvane-editor"},
                                            {"code", "code-secret-4711"},
                                            {"code_verifier", "verifier-secret-4711"},
                                            {"request_id", "r"}});
        s.insert("pendingLogin", QJsonObject{{"nonce", "nonce-secret-4711"}});
    });
    // The refusal echoes the authorization code. The exchange after it gets the service's normal
    // answer and fails on the planted nonce instead.
    service.replyOnce(
        "token", FakeResponse::json(400, R"({"error":"invalid_grant","code":"code-secret-4711"})"));
    Store store(config);
    Snapshot snapshot;
    client.load(store, snapshot, failure);
    client.authExchange(store, snapshot, failure);
    remember(failure);
    client.authExchange(store, snapshot, failure); // the nonce does not match
    remember(failure);
    // Read before the logout, which clears it from the state.
    secretTexts << state().value("logoutCredential").toString();
    // With the hub gone, the logout runs into a connection error, one more path that writes to the
    // log.
    service.hubServer().stop();
    client.logout(failure);
    remember(failure);
    // Ends the capture before the checks, so that the store reads below add nothing to the text
    // being searched.
    const QByteArray log = captured.finish();

    for (const QString& t : {state().value("access_token").toString(), access})
        secretTexts << t;
    for (const auto& r : service.requests("activity"))
        secretTexts << QString::fromStdString(r.header("Tolvane-Installation-Proof"));
    for (const auto& r : service.requests("dorezo-credentials"))
        secretTexts << QString::fromStdString(r.header("Tolvane-Installation-Proof"));
    secretTexts << "code-secret-4711"
                << "verifier-secret-4711"
                << "nonce-secret-4711" << b64(account.signerKey) << account.token;
    DorezoState held;
    QString error;
    // The state may be gone after the logout; then there is no further token to look for.
    if (DorezoStore(config, secrets).read(held, error))
        secretTexts << held.payload.value("token").toString();

    // An empty log would pass each search below, so a minimum number of lines is required first.
    EXPECT_GT(log.count('\n'), 20) << "the log was written";
    for (const QString& secret : secretTexts) {
        // After the logout some state values are empty, and an empty string is found in any text.
        // Skipping short ones prevents that false alarm.
        if (secret.size() < 8)
            continue;
        // A token's signature part is its most telling piece.
        const QString tail = secret.right(24);
        // Searching for the last 24 characters also finds a token that was logged with its start
        // cut off. A shorter secret, such as the 16-character code, is compared whole.
        EXPECT_FALSE(log.contains(tail.toUtf8())) << str(secret);
        for (const QString& m : messages)
            EXPECT_FALSE(m.contains(tail)) << str(m);
    }
}

} // namespace
