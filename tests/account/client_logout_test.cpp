// Sign-out, the logout queue and the status report.
#include "account/Crypto.h"
#include "account/StrictJson.h"
#include "client_fixture.h"

#include <QJsonArray>
#include <QProcess>

using namespace tvaccount;
using namespace tvaccount::testing;
using tvtest::FakeResponse;

namespace {

// login.lock held by another process until release().
class LockHolder
{
public:
    // Starts the helper and waits up to ten seconds for its first output, which must begin with
    // "locked". If the start, the wait or the text fails, m_locked stays false and no exception is
    // thrown, so a test has to assert locked() before it relies on the lock.
    explicit LockHolder(const QString& stateDir)
    {
        m_process.start(TV_ACCOUNT_HELPER, {"hold-login-lock", stateDir});
        m_locked = m_process.waitForReadyRead(10000)
                   && m_process.readAllStandardOutput().startsWith("locked");
    }
    ~LockHolder() { release(); }
    bool locked() const { return m_locked; }
    // Signals the helper through its standard input, then blocks until it exits or ten seconds
    // pass, so the code after this call does not race with a helper that is still shutting down.
    void release()
    {
        // Covers a helper that never started as well as a second call, since the destructor calls
        // release() again after an explicit one.
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("\n");
        m_process.closeWriteChannel();
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    bool m_locked = false;
};

// Builds one logoutOutbox entry. The defaults describe a revocation that has never been tried;
// nextAttempt is the time from which it is due, so 0 is due at once.
QJsonObject entry(const QString& credential, qint64 nextAttempt, int attempts = 0,
                  const QString& operation = "revoke_installation")
{
    return QJsonObject{{"operation", operation},   {"requestId", randomId()},
                       {"credential", credential}, {"createdAt", 1},
                       {"attempts", attempts},     {"nextAttempt", double(nextAttempt)}};
}

class ClientLogout : public ClientTest
{
protected:
    // Runs one pass over the queue inside the fixture's run(). The failure is dropped because the
    // tests judge the pass by the state stored afterwards.
    void drain()
    {
        Failure failure;
        run(
            [](Client& c, Store& s, Snapshot& n, Failure&) {
                c.drainLogout(s, n);
                return true;
            },
            failure);
    }
};

TEST_F(ClientLogout, SigningOutWithoutANetworkQueuesTheRevocation)
{
    // Read before signing out, because afterwards the state holds nothing but the generation and
    // the queue.
    const QString credential = state().value("logoutCredential").toString();
    const qint64 oldGeneration = generation();
    // With the server stopped the revocation cannot be delivered, yet logout() must still succeed
    // locally.
    service.hubServer().stop();
    Failure failure;
    EXPECT_TRUE(Client(config, secrets).logout(failure)) << str(failure.message);

    const Snapshot after = stored();
    EXPECT_EQ(after.generation, oldGeneration + 1);
    EXPECT_TRUE(after.signer.isEmpty());
    EXPECT_FALSE(secrets.items().contains(account.signer));
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list also proves that no account data is left behind.
    ASSERT_EQ(after.state.keys(), (QStringList{"generation", "logoutOutbox"}));
    EXPECT_EQ(after.state.value("generation"), QJsonValue(QString::number(after.generation)));
    const QJsonArray queue = after.state.value("logoutOutbox").toArray();
    ASSERT_EQ(queue.size(), 1);
    const QJsonObject queued = queue[0].toObject();
    EXPECT_EQ(queued.value("operation"), QJsonValue("revoke_installation"));
    EXPECT_EQ(queued.value("credential"), QJsonValue(credential));
    EXPECT_EQ(queued.value("requestId").toString().size(), 43);
    EXPECT_EQ(qint64(queued.value("createdAt").toDouble()), now());
    // logout() itself already made the first try, so the entry is stored with one attempt and the
    // first wait of 60 s.
    EXPECT_EQ(queued.value("attempts").toInt(), 1);
    EXPECT_EQ(qint64(queued.value("nextAttempt").toDouble()), now() + 60);

    const QJsonObject s = status();
    EXPECT_FALSE(s.value("signedIn").toBool());
    EXPECT_TRUE(s.value("serverLogoutPending").toBool());
    EXPECT_FALSE(s.contains("name"));
}

TEST_F(ClientLogout, SigningOutOnlineRevokesAtOnce)
{
    const QString credential = state().value("logoutCredential").toString();
    Failure failure;
    EXPECT_TRUE(Client(config, secrets).logout(failure));
    EXPECT_EQ(service.revokedCredentials(), QStringList{credential});
    const auto sent = service.requests("logout");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].hasHeader("Authorization"));
    EXPECT_FALSE(sent[0].hasHeader("Tolvane-Installation-Proof"));
    // A missing key also reads as an empty array, so this holds whether the queue is stored empty
    // or left out.
    EXPECT_EQ(state().value("logoutOutbox").toArray().size(), 0);
    EXPECT_FALSE(status().value("serverLogoutPending").toBool());
}

TEST_F(ClientLogout, WithoutALogoutCredentialNothingIsQueued)
{
    edit([](QJsonObject& s) { s.remove("logoutCredential"); });
    Failure failure;
    EXPECT_TRUE(Client(config, secrets).logout(failure));
    // An empty queue is stored as no entries at all.
    const Snapshot after = stored();
    EXPECT_EQ(after.state, (QJsonObject{{"generation", QString::number(after.generation)}}));
    // The server is running here, so a count of zero means no request was tried, not that one
    // failed.
    EXPECT_EQ(service.count(), 0);
}

TEST_F(ClientLogout, APendingSignInsCredentialIsRevokedToo)
{
    // The main credential is removed so that the one revoked below can only come from
    // pendingLogin.
    edit([](QJsonObject& s) {
        s.remove("logoutCredential");
        s.insert("pendingLogin", QJsonObject{{"nonce", "n"}, {"logoutCredential", "lc-pending"}});
    });
    Failure failure;
    EXPECT_TRUE(Client(config, secrets).logout(failure));
    EXPECT_EQ(service.revokedCredentials(), QStringList{"lc-pending"});
}

// With login.lock taken, logout() reports account_busy but still raises the generation and ends
// the signed-in status. Deleting the signer secret and sending the revocation are left to
// maintain().
TEST_F(ClientLogout, ABusyLockStillSignsOutAndTheUpkeepFinishes)
{
    const qint64 oldGeneration = generation();
    const QString credential = state().value("logoutCredential").toString();
    {
        // The inner block ends the holder's life, and so releases the lock, before maintain()
        // runs.
        LockHolder holder(dir.path());
        ASSERT_TRUE(holder.locked());
        Failure failure;
        EXPECT_FALSE(Client(config, secrets).logout(failure));
        EXPECT_EQ(str(failure.code), "account_busy");
        EXPECT_EQ(generation(), oldGeneration + 1);
        EXPECT_FALSE(status().value("signedIn").toBool());
        EXPECT_TRUE(secrets.items().contains(account.signer)) << "the upkeep deletes it";
    }
    Failure failure;
    // This is a new Client, so the unfinished work must be found in what was stored, not in the
    // first object's memory.
    EXPECT_TRUE(Client(config, secrets).maintain(false, failure)) << str(failure.message);
    EXPECT_EQ(service.revokedCredentials(), QStringList{credential});
    EXPECT_FALSE(secrets.items().contains(account.signer));
    const Snapshot after = stored();
    EXPECT_TRUE(after.signer.isEmpty());
    EXPECT_EQ(after.state.keys(), QStringList{"generation"}) << "revoked: the queue is empty";
}

TEST_F(ClientLogout, DrainingSendsOnlyDueEntriesAndNeverGivesUp)
{
    // The store refuses to keep an entry of another operation; one met in
    // memory is dropped without a request.
    Failure ignored;
    run(
        [&](Client& c, Store& st, Snapshot& n, Failure&) {
            // One entry is due, one is due in ten seconds, and one is due but has a foreign
            // operation. After the pass only "later" may remain: the first is sent and removed,
            // the last is dropped unsent.
            n.state.insert("logoutOutbox", QJsonArray{entry("due", 0), entry("later", now() + 10),
                                                      entry("foreign", 0, 0, "revoke_everything")});
            c.drainLogout(st, n);
            return true;
        },
        ignored);
    EXPECT_EQ(service.revokedCredentials(), QStringList{"due"});
    QJsonArray queue = state().value("logoutOutbox").toArray();
    ASSERT_EQ(queue.size(), 1);
    EXPECT_EQ(queue[0].toObject().value("credential"), QJsonValue("later"));

    // A refusal is retried with a growing wait that stops at 1920 s.
    service.reply("logout", FakeResponse::json(404, "{}"));
    // The wait doubles from 60 s: the sixth attempt gives 60 * 32 = 1920, and the seventh stays
    // there instead of reaching 3840.
    const qint64 waits[] = {60, 120, 240, 480, 960, 1920, 1920, 1920};
    for (int i = 0; i < 8; ++i) {
        // 4000 s is longer than the longest wait, so the entry is due again in each round.
        advance(4000);
        drain();
        const QJsonObject e = state().value("logoutOutbox").toArray().at(0).toObject();
        EXPECT_EQ(e.value("attempts").toInt(), i + 1);
        EXPECT_EQ(qint64(e.value("nextAttempt").toDouble()), now() + waits[i]) << i;
    }
    // Eight refusals have not removed the entry; the next accepted request does.
    service.clearReplies();
    advance(4000);
    drain();
    EXPECT_TRUE(state().value("logoutOutbox").toArray().isEmpty());
}

class ClientStatus : public ClientTest
{
};

TEST_F(ClientStatus, ReportsTheSignedInAccount)
{
    edit([](QJsonObject& s) {
        s.insert("name", " Ada ");
        s.insert("installationName", QString("a") + QString(43, QChar(0x20AC))); // 130 bytes
        s.insert("nameRevision", 3);
    });
    const Snapshot snapshot = stored();
    QJsonObject s = status();
    EXPECT_EQ(s.value("signedIn"), QJsonValue(true));
    // The generation and revision are reported as decimal strings, while nameRevision below is a
    // number. Comparing QJsonValue objects checks the type too.
    EXPECT_EQ(s.value("generation"), QJsonValue(QString::number(snapshot.generation)));
    EXPECT_EQ(s.value("revision"), QJsonValue(QString::number(snapshot.revision)));
    EXPECT_EQ(s.value("signInPending"), QJsonValue(false));
    EXPECT_FALSE(s.contains("signingIn"));
    EXPECT_EQ(s.value("serverLogoutPending"), QJsonValue(false));
    EXPECT_EQ(str(s.value("name").toString()), " Ada ");
    // The euro sign takes three bytes in UTF-8, so this is 1 + 39 * 3 = 118 bytes and one more
    // sign would make 121. The cut falls between characters, never inside one.
    EXPECT_EQ(s.value("installationName").toString(), QString("a") + QString(39, QChar(0x20AC)));
    EXPECT_EQ(s.value("nameRevision"), QJsonValue(3));
    EXPECT_FALSE(s.contains("accountFollowupDue"));

    // A name of spaces alone counts as blank and gets the fallback, although " Ada " above keeps
    // its spaces.
    for (const char* blank : {"", "   "}) {
        edit([&](QJsonObject& st) { st.insert("name", blank); });
        EXPECT_EQ(str(status().value("name").toString()), "Zubrik Account");
    }
    edit([&](QJsonObject& st) {
        st.insert("accountFollowupAt", double(now() + 100));
        st.insert("nextAttempt", double(now() + 900));
    });
    // The follow-up is set for 100 s from now, but nextAttempt holds it back to 900 s, and the
    // later time is reported.
    EXPECT_EQ(qint64(status().value("accountFollowupDue").toDouble()), now() + 900);
    EXPECT_EQ(service.count(), 0);
}

TEST_F(ClientStatus, ReportsNoAccountAndAPendingSignIn)
{
    // An empty state directory is a valid state: status() succeeds and leaves out the optional
    // keys.
    QTemporaryDir empty;
    Config other = config;
    other.stateDir = empty.path();
    QJsonObject s;
    Failure failure;
    ASSERT_TRUE(Client(other, secrets).status(s, failure)) << str(failure.message);
    EXPECT_EQ(s.keys(), (QStringList{"generation", "revision", "serverLogoutPending",
                                     "signInPending", "signedIn"}));
    EXPECT_FALSE(s.value("signedIn").toBool());

    edit([](QJsonObject& st) { st.insert("pendingLogin", QJsonObject{{"nonce", "n"}}); });
    EXPECT_EQ(status().value("signingIn"), QJsonValue(false)) << "its process has ended";
    // The stored pendingLogin is unchanged; only the held lock turns signingIn from false to true.
    LockHolder holder(dir.path());
    ASSERT_TRUE(holder.locked());
    EXPECT_EQ(status().value("signingIn"), QJsonValue(true));
}

TEST_F(ClientStatus, AnUnreadableKeychainLeavesTheCallersObject)
{
    MemorySecrets::Faults faults;
    faults.unavailable = true;
    secrets.setFaults(faults);
    // The marker key shows that a failing status() neither clears nor partly fills the caller's
    // object.
    QJsonObject s{{"kept", true}};
    Failure failure;
    EXPECT_FALSE(Client(config, secrets).status(s, failure));
    EXPECT_EQ(str(failure.code), "secret_store_unavailable");
    EXPECT_EQ(s, (QJsonObject{{"kept", true}}));
}

} // namespace
