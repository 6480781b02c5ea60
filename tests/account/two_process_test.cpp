// The editor and tolvane-dorezo processes share account.db, its lock files
// and the secret store; a helper process plays the other side.
#include "account_db_fixture.h"
#include "helper_processes.h"

#include "account/DorezoStore.h"
#include "account/FileSecrets.h"

#include <QProcess>

#include <memory>
#include <vector>

using tvaccount::DorezoState;
using tvaccount::DorezoStore;
using tvaccount::FileSecrets;
using tvaccount::Snapshot;
using tvaccount::Store;

namespace {

// Sets a helper process against the test process on one state folder and one keychain folder. The
// tests keep the two in step with lines on the helper's standard output and input, and read its
// verdict from the exit code.
class TwoProcessTest : public AccountDbTest
{
protected:
    void TearDown() override
    {
        // Helpers go first, so none still uses the state folder while the base fixture is torn
        // down.
        helpers.killAll();
        AccountDbTest::TearDown();
    }

    QProcess& helper(const QStringList& arguments) { return helpers.start(arguments); }
    static bool saysLine(QProcess& process, const QByteArray& line)
    {
        // Data can arrive in pieces, so this waits until a whole line is buffered. Each wait may
        // take 10 seconds; a helper that ends or stays silent gives false instead of a hang.
        while (!process.canReadLine())
            if (!process.waitForReadyRead(10000))
                return false;
        return process.readLine().trimmed() == line;
    }
    static int exitCode(QProcess& process)
    {
        // A timeout or a crash gives -1, so neither can pass for the 0 or 1 the tests expect.
        return process.waitForFinished(40000) && process.exitStatus() == QProcess::NormalExit
                   ? process.exitCode()
                   : -1;
    }

    QString keychain() const { return dir.path() + "/keychain"; }

    // The initialiser calls keychain(), which reads dir; that works because base class members are
    // constructed before this one.
    FileSecrets files{keychain()};
    AccountHelperProcesses helpers;
};

} // namespace

TEST_F(TwoProcessTest, StaleSaveOfTheOtherProcessIsRefused)
{
    tvaccount::testing::SignedInAccount account;
    QString error;
    ASSERT_TRUE(tvaccount::testing::seedSignedInAccount(config, files, account, error))
        << error.toStdString();

    const struct
    {
        const char* what;
        QString message;
    } rows[] = {
        {"dorezo", "Dorezo account context changed; stale state discarded."},
        {"snapshot", "Account changed in another process; stale result discarded."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        QProcess& other = helper({"stale-save", stateDir(), keychain(), row.what});
        // The helper has now read its copy. The save below must fall between that read and the
        // "go" line, or the helper's copy would not be stale.
        ASSERT_TRUE(saysLine(other, "read"));
        if (QByteArray(row.what) == "dorezo") {
            DorezoStore dorezo(config, files);
            DorezoState state;
            ASSERT_TRUE(dorezo.read(state, error));
            state.payload.insert("position", 1);
            ASSERT_TRUE(dorezo.save(state, error));
        } else {
            Store store(config);
            Snapshot snapshot;
            ASSERT_TRUE(store.read(snapshot, files, error));
            // The snapshot goes back unchanged: the save alone has to make the helper's copy
            // stale.
            ASSERT_TRUE(store.save(snapshot, files, error));
        }
        other.write("go\n");
        EXPECT_EQ(exitCode(other), 1);
        EXPECT_EQ(QString::fromUtf8(other.readAllStandardError()).trimmed(), row.message);
        EXPECT_TRUE(writable());
    }
}

TEST_F(TwoProcessTest, PublishingSaveWaitsForTheDorezoLock)
{
    tvaccount::testing::SignedInAccount account;
    QString error;
    ASSERT_TRUE(tvaccount::testing::seedSignedInAccount(config, files, account, error))
        << error.toStdString();
    Store store(config);
    Snapshot snapshot;
    ASSERT_TRUE(store.read(snapshot, files, error));
    snapshot.dorezoPublication = tvaccount::testing::firstPublication(account);
    // The publication carries revision 2, so the read at the end can tell this save from the
    // seeded state.
    snapshot.dorezoPublication.insert("credentialRevision", 2);

    QProcess& holder = helper({"hold-lock", stateDir(), "1500"});
    // Without waiting for this line the save could run before the helper holds the lock, and the
    // test would prove nothing.
    ASSERT_TRUE(saysLine(holder, "locked"));
    ASSERT_TRUE(store.save(snapshot, files, error)) << error.toStdString();
    // The save could only take the lock once the holder had let it go.
    EXPECT_EQ(exitCode(holder), 0);
    DorezoState state;
    ASSERT_TRUE(DorezoStore(config, files).read(state, error));
    EXPECT_EQ(state.payload.value("credentialRevision").toInt(), 2);
    EXPECT_EQ(state.revision, 2);
}

TEST_F(TwoProcessTest, TwoOpensOfAFreshFolder)
{
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        const QString folder = dir.path() + "/fresh" + QString::number(round);
        QProcess& a = helper({"open", folder});
        QProcess& b = helper({"open", folder});
        // Both helpers were started before either is waited for, so their opens can overlap. One
        // may lose the race and fail, but not both.
        const int failures = (exitCode(a) != 0) + (exitCode(b) != 0);
        EXPECT_LE(failures, 1);
        Store store(tvaccount::testing::testConfig(folder));
        QString error;
        EXPECT_TRUE(store.open(error)) << error.toStdString();
        // Starting at -1 keeps outputs that were not filled in from passing as generation 0.
        qint64 generation = -1, revision = -1;
        EXPECT_TRUE(store.version(generation, revision, error));
        EXPECT_EQ(generation, 0);
    }
}
