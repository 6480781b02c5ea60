// The renewal route with the editor's own account client behind it, against
// the fake account service.
#include "local_api_fixture.h"

#include "account/MemorySecrets.h"
#include "account/Store.h"
#include "localapi/LocalApiAccountSeam.h"
#include "tests/support/account/FakeAccountService.h"

#include <QTemporaryDir>

namespace {

// Hands the route a store that reads and writes the test's secrets.
struct SharedSecrets : tvaccount::SecretStore
{
    // Keeps a reference and owns nothing. The route can destroy its wrapper after use while the
    // secrets behind it stay, but those secrets have to outlive the wrapper.
    explicit SharedSecrets(tvaccount::SecretStore& target) : target(target) {}
    bool get(const QString& key, QByteArray& value, QString& error, bool* missing) override
    {
        return target.get(key, value, error, missing);
    }
    bool put(const QString& key, const QByteArray& value, QString& error) override
    {
        return target.put(key, value, error);
    }
    bool remove(const QString& key, QString& error) override { return target.remove(key, error); }
    tvaccount::SecretStore& target;
};

} // namespace

// Signs an account in against the fake service and then restarts the local API server with a seam
// that leads to that account's configuration and secrets. Tests post renewals to the server and
// count what reaches the service.
class LocalApiAccountRenewalTest : public LocalApiFixture
{
protected:
    void SetUp() override
    {
        LocalApiFixture::SetUp();
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(service.start());
        // The configuration comes from the running service and the temporary folder, and the
        // sign-in uses it to fill the secrets and the account. Both must be done before the server
        // is given access to them.
        config = service.config(dir.path());
        QString error;
        ASSERT_TRUE(service.signIn(config, secrets, account, error)) << error.toStdString();

        // The base fixture's server is stopped while the seam is swapped and then started again,
        // so no request is served halfway through the change.
        server().stop();
        // Starts from the platform's seam and replaces two entries; whatever else it holds stays
        // as it was.
        LocalApiAccountSeam seam = LocalApiAccountSeam::platform();
        seam.config = [this] { return config; };
        // The caller takes ownership of what it gets, so each call makes a new wrapper around the
        // one set of secrets.
        seam.secretStore = [this] {
            return std::unique_ptr<tvaccount::SecretStore>(new SharedSecrets(secrets));
        };
        server().setAccountSeam(seam);
        ASSERT_TRUE(server().start());
    }

    // Builds the body from the stored state at the time of the call, so the generation is the
    // current one. The generation and the credential revision are sent as strings, the revision
    // always as "1".
    std::string request(const QString& installation, bool force)
    {
        tvaccount::Store store(config);
        tvaccount::Snapshot snapshot;
        QString error;
        // An ASSERT can't be used here, since it returns without a value and this function returns
        // a string.
        EXPECT_TRUE(store.read(snapshot, secrets, error)) << error.toStdString();
        const QJsonObject body{{"installation", installation},
                               {"generation", QString::number(snapshot.generation)},
                               {"credentialRevision", "1"},
                               {"force", force}};
        return QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
    }

    QTemporaryDir dir;
    tvaccount::testing::FakeAccountService service;
    tvaccount::Config config;
    tvaccount::MemorySecrets secrets;
    tvaccount::testing::SignedInAccount account;
};

TEST_F(LocalApiAccountRenewalTest, AForcedRenewalReachesTheAccountServiceAndAStaleOneIsRefused)
{
    const LocalApiAnswer renewed =
        post("/api/v1/account/dorezo/renew", request(account.installationId, true));
    EXPECT_EQ(renewed.status, 200) << renewed.body;
    EXPECT_EQ(renewed.body, R"({"updated":true})");
    EXPECT_EQ(service.count("dorezo-credentials"), 1);

    // Differs from the renewal above in the installation id. Forcing doesn't get it through: it is
    // refused with 409, and the service's count stays at 1.
    const LocalApiAnswer stale =
        post("/api/v1/account/dorezo/renew", request("ins_other", true));
    EXPECT_EQ(stale.status, 409);
    EXPECT_EQ(stale.body, R"({"error":"stale_context"})");
    EXPECT_EQ(service.count("dorezo-credentials"), 1);
}

TEST_F(LocalApiAccountRenewalTest, AFailedAttemptDefersTheNextOneWithRetryAfter)
{
    // Scripts a failure for the credentials request, so the first attempt reaches the service and
    // fails there.
    service.reply("dorezo-credentials",
                  tvtest::FakeResponse::json(500, R"({"error":"internal"})"));
    const LocalApiAnswer failed =
        post("/api/v1/account/dorezo/renew", request(account.installationId, true));
    EXPECT_NE(failed.status, 200);
    EXPECT_EQ(failed.body, R"({"error":"internal"})");

    // The same forced request again, straight after the failure. Forcing doesn't lift the delay,
    // and the answer is 429 instead of another call.
    const LocalApiAnswer deferred =
        post("/api/v1/account/dorezo/renew", request(account.installationId, true));
    EXPECT_EQ(deferred.status, 429);
    EXPECT_EQ(deferred.body, R"({"error":"renewal_deferred"})");
    // The header has to hold a number, as stoi throws on empty text. The exact delay isn't fixed,
    // so a range from 1 to 60 is accepted.
    const int retryAfter = std::stoi(deferred.header("Retry-After"));
    EXPECT_GE(retryAfter, 1);
    EXPECT_LE(retryAfter, 60);
    EXPECT_EQ(deferred.header("Cache-Control"), "no-store");
    EXPECT_EQ(service.count("dorezo-credentials"), 1) << "the deferred attempt stays local";
}
