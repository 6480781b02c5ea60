// With the activity log on, a browser sign-in writes its steps but no code,
// state, verifier, nonce, credential or token. A binary of its own: the log
// is switched on once per process.
#include "account/Diagnostics.h"
#include "captured_stderr.h"
#include "login_fixture.h"

#include <QFile>
#include <QUrl>
#include <QUrlQuery>

using namespace tvaccount;
using namespace tvaccount::testing;

TEST_F(LoginTest, TheLogShowsTheStepsButNoSecretOfTheSignIn)
{
    qputenv("TV_ACCOUNT_LOG", "1");
    diagnostics::initialize(config);
    ASSERT_TRUE(diagnostics::enabled());

    CapturedStandardError captured(dir.path() + "/stderr.log");
    // A forged callback too: its query must not be logged either.
    browser.beforeCallback([](QString url) { browserGet(url.replace("state=", "state=x"), 10); });
    Failure failure;
    const bool ok = login(failure);
    browser.join();
    const QByteArray log = captured.finish();
    ASSERT_TRUE(ok) << str(failure.message);

    const QJsonObject transaction = service.lastAuthorization();
    const QMap<QString, QString> form = service.lastForm();
    const Snapshot snapshot = stored();
    const QStringList secretTexts{
        transaction.value("state").toString(),
        transaction.value("nonce").toString(),
        transaction.value("codeChallenge").toString(),
        transaction.value("logoutCredential").toString(),
        form.value("code"),
        form.value("code_verifier"),
        snapshot.state.value("access_token").toString(),
        snapshot.state.value("refresh_token").toString(),
        snapshot.state.value("logoutCredential").toString(),
        QUrlQuery(QUrl(browser.callbackUrl())).query(),
    };
    for (const QString& secret : secretTexts) {
        ASSERT_GE(secret.size(), 20);
        EXPECT_FALSE(log.contains(secret.toUtf8())) << str(secret);
    }
    EXPECT_FALSE(log.contains("auth_callback?"));
    for (const char* event : {"callback.started", "callback.rejected", "callback.accepted",
                              "browser.started", "registration.succeeded", "login.succeeded"})
        EXPECT_TRUE(log.contains(event)) << event << "\n" << log.constData();
    const QString port = QString::number(QUrl(browser.callbackUrl()).port());
    EXPECT_TRUE(log.contains(("\"port\":" + port).toUtf8())) << log.constData();
}
