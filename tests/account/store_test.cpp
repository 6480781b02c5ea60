/*
 * Opens account stores on temporary folders and checks what ends up on disk: permissions, schema,
 * rows, and that a refused path or newer database is left as it was. The fixture's raw SQL helpers
 * prepare a database before open() or inspect it afterwards, beside the Store under test. Where a
 * file is prepared first, closeRaw() comes before open(), so the store meets a finished file.
 * Results come back as a bool with an error text, which success empties and refusal sets to a
 * fixed sentence.
 */
#include "account_db_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <sys/stat.h>

using tvaccount::Store;

namespace {

const QString UNSAFE = "Account storage is unavailable or unsafe.";

// lstat() reports on a link itself, not on its target. The mask drops the file type, so a folder's
// mode compares equal to plain 0700. A missing file gives 0, which none of the expected modes
// equals.
mode_t modeOf(const QString& path)
{
    struct stat info;
    return ::lstat(path.toUtf8().constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A file that cannot be opened reads as empty, so a comparison means something only for a file
// known to exist.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST_F(AccountDbTest, FreshFolderGetsModesSchemaAndInitialRow)
{
    // Neither `a` nor `b` exists yet, so open() has to create the whole chain of folders.
    config.stateDir = dir.path() + "/a/b/state";
    Store store(config);
    // A non-empty start shows that success clears the text and does not merely leave it alone.
    QString error = "stale";
    ASSERT_TRUE(store.open(error));
    EXPECT_EQ(error, "");
    EXPECT_EQ(modeOf(config.stateDir), 0700u);
    const QString db = config.stateDir + "/account.db";
    EXPECT_EQ(modeOf(db), 0600u);
    // SQLite keeps these files only while it needs them, so each is checked if present. The log
    // can hold rows not yet moved into the database and needs the same protection.
    for (const QString& side : {db + "-wal", db + "-shm"})
        if (QFileInfo::exists(side)) {
            EXPECT_EQ(modeOf(side), 0600u) << side.toStdString();
        }

    qint64 generation = -1, revision = -1;
    ASSERT_TRUE(store.version(generation, revision, error));
    EXPECT_EQ(generation, 0);
    EXPECT_EQ(revision, 0);

    sqlite3* check = nullptr;
    // A second, read-only connection looks at the file while the store is still open, so the
    // checks do not rely on the store's own answers.
    ASSERT_EQ(sqlite3_open_v2(db.toUtf8().constData(), &check, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    const auto one = [&](const char* sql) {
        sqlite3_stmt* s = nullptr;
        sqlite3_prepare_v2(check, sql, -1, &s, nullptr);
        const QString v =
            sqlite3_step(s) == SQLITE_ROW
                ? QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)))
                : QString("<none>");
        sqlite3_finalize(s);
        return v;
    };
    EXPECT_EQ(one("PRAGMA user_version"), "4");
    EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
    // In SQL, || with a NULL operand gives NULL. The result "1,0,0,,,0" therefore also proves that
    // vault and signer are empty strings, not NULL; the last 0 is the length of the state.
    EXPECT_EQ(
        one("SELECT id||','||generation||','||revision||','||vault||','||signer||','||length(encrypted_state)"
            " FROM account_context"),
        "1,0,0,,,0");
    // The comparison is exact and in name order, so a table added to the schema must be added here
    // at its sorted place.
    EXPECT_EQ(
        one("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master WHERE type='table' ORDER BY name)"),
        "account_context,dorezo_availability,dorezo_context,dorezo_notice,dorezo_secret_cleanup,"
        "logout_outbox,pending_operations");
    sqlite3_close(check);
}

TEST_F(AccountDbTest, UnsafePathsAreRefusedAndNothingIsCreated)
{
    struct Row
    {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture; everything they need
        // comes in through `root`.
        void (*arrange)(const QString& root); // root/state is the state folder
    };
    const Row rows[] = {
        {"state folder is a link",
         [](const QString& root) {
             QDir().mkpath(root + "/elsewhere");
             QFile::link(root + "/elsewhere", root + "/state");
         }},
        {"database is a link",
         [](const QString& root) {
             QDir().mkpath(root + "/state");
             QFile::link(root + "/target.db", root + "/state/account.db");
         }},
        {"log is a link",
         [](const QString& root) {
             QDir().mkpath(root + "/state");
             QFile::link(root + "/target.db", root + "/state/account.db-wal");
         }},
        {"index is a link",
         [](const QString& root) {
             QDir().mkpath(root + "/state");
             QFile::link(root + "/target.db", root + "/state/account.db-shm");
         }},
        {"database is a folder",
         [](const QString& root) { QDir().mkpath(root + "/state/account.db"); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir root;
        row.arrange(root.path());
        Store store(tvaccount::testing::testConfig(root.path() + "/state"));
        QString error;
        EXPECT_FALSE(store.open(error));
        EXPECT_EQ(error, UNSAFE);
        // The links to target.db dangle, so following one while creating a file would bring the
        // target into being. The linked folder does exist, so there the search is for a database
        // inside it.
        EXPECT_FALSE(QFileInfo::exists(root.path() + "/target.db"));
        EXPECT_FALSE(QFileInfo::exists(root.path() + "/elsewhere/account.db"));
        const QFileInfo database(root.path() + "/state/account.db");
        // exists() follows links, so a dangling account.db counts as absent, and the folder row
        // passes through isDir(). What fails is a regular file, which matters for the log and
        // index rows, where the name account.db is free.
        EXPECT_TRUE(!database.exists() || database.isSymLink() || database.isDir());
    }
}

TEST_F(AccountDbTest, NewerSchemaIsRefusedAndTheFileKept)
{
    QDir().mkpath(stateDir());
    // One above the 4 that this store writes, so the smallest step that counts as newer.
    exec("PRAGMA user_version=5; CREATE TABLE future(x);");
    closeRaw();
    // Read after closeRaw(), so the raw connection's last writes are in the bytes that are
    // compared later.
    const QByteArray before = contents(databasePath());
    Store store(config);
    QString error;
    EXPECT_FALSE(store.open(error));
    EXPECT_EQ(error, "Account database belongs to a newer Editor. Please update.");
    EXPECT_EQ(contents(databasePath()), before);
    EXPECT_FALSE(QFileInfo::exists(databasePath() + "-wal"));
}

TEST_F(AccountDbTest, VersionTwoFileIsMigratedToFour)
{
    QDir().mkpath(stateDir());
    // A version 2 database with three tables. Generation 7 and revision 12 differ from the 0 and 0
    // of a fresh row, so the final check can tell a kept row from a new one: 7, 12 and three empty
    // fields joined by slashes give "7/12///".
    exec(
        "CREATE TABLE account_context(id INTEGER PRIMARY KEY CHECK(id=1),generation INTEGER NOT NULL,"
        "revision INTEGER NOT NULL,vault TEXT NOT NULL,signer TEXT NOT NULL,encrypted_state BLOB NOT NULL);"
        "INSERT INTO account_context VALUES(1,7,12,'','',X'');"
        "CREATE TABLE pending_operations(kind TEXT PRIMARY KEY CHECK(kind IN ('pendingAuth','pendingLogin')),"
        "encrypted_state BLOB NOT NULL);"
        "CREATE TABLE logout_outbox(request_id TEXT PRIMARY KEY,operation TEXT NOT NULL "
        "CHECK(operation='revoke_installation'),encrypted_state BLOB NOT NULL);"
        "PRAGMA user_version=2;");
    closeRaw();
    Store store(config);
    QString error;
    ASSERT_TRUE(store.open(error)) << error.toStdString();
    EXPECT_EQ(scalar("PRAGMA user_version"), 4);
    EXPECT_EQ(
        scalar(
            "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('dorezo_context',"
            "'dorezo_notice','dorezo_secret_cleanup','dorezo_availability')"),
        4);
    EXPECT_EQ(accountRow(), "7/12///");
}

TEST_F(AccountDbTest, SecondOpenChecksNothingAgain)
{
    Store store(config);
    QString error;
    ASSERT_TRUE(store.open(error));
    // A first open would restrict both again.
    ::chmod(stateDir().toUtf8().constData(), 0755);
    ::chmod(databasePath().toUtf8().constData(), 0644);
    error = "stale";
    EXPECT_TRUE(store.open(error));
    EXPECT_EQ(error, "");
    // The wider modes are still there, whereas another round of checks would have brought back
    // 0700 and 0600.
    EXPECT_EQ(modeOf(stateDir()), 0755u);
    EXPECT_EQ(modeOf(databasePath()), 0644u);
}

TEST_F(AccountDbTest, InvalidateStartsGenerationAndQueuesContextKey)
{
    Store store(config);
    QString error;
    ASSERT_TRUE(store.open(error));
    exec(
        "INSERT INTO dorezo_context VALUES(1,0,3,'ins_x','installation-x','dorezo-vault-old',X'01')");

    // With -1 the call goes ahead without naming a generation; the later calls pass 0 and 1, which
    // are compared with the stored one.
    ASSERT_TRUE(store.invalidate(error, -1));
    EXPECT_EQ(error, "");
    qint64 generation = -1, revision = -1;
    ASSERT_TRUE(store.version(generation, revision, error));
    EXPECT_EQ(generation, 1);
    EXPECT_EQ(revision, 1);
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_context"), 0);
    // The context row is gone, but its key reference has moved to the cleanup table, so the key
    // can still be found.
    EXPECT_EQ(text("SELECT group_concat(key_ref) FROM dorezo_secret_cleanup"), "dorezo-vault-old");

    // A stale generation changes nothing, and leaves no transaction open.
    exec(
        "INSERT INTO dorezo_context VALUES(1,1,1,'ins_x','installation-x','dorezo-vault-new',X'01')");
    // The stored generation is 1 by now, so 0 is out of date: counters and context row must both
    // stay as they are.
    EXPECT_FALSE(store.invalidate(error, 0));
    EXPECT_EQ(error, "Could not invalidate account state.");
    EXPECT_EQ(accountRow(), "1/1///");
    EXPECT_EQ(scalar("SELECT count(*) FROM dorezo_context"), 1);
    EXPECT_TRUE(writable());

    ASSERT_TRUE(store.invalidate(error, 1));
    ASSERT_TRUE(store.version(generation, revision, error));
    EXPECT_EQ(generation, 2);
    // The new reference joins the old one and does not replace it. The inner ORDER BY fixes the
    // order in which group_concat() receives them.
    EXPECT_EQ(
        text(
            "SELECT group_concat(key_ref) FROM (SELECT key_ref FROM dorezo_secret_cleanup ORDER BY key_ref)"),
        "dorezo-vault-new,dorezo-vault-old");
}
