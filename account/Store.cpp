/*
 * Opens the account database, brings its schema up to date, and reads or advances the generation
 * and revision kept in its single context row. version() and invalidate() both go through open(),
 * which does its work once and then returns at once until takeConnection() gives the handle away.
 * openChecked() settles folder and file types and permissions before SQLite touches them, then
 * checks the schema version, switches to WAL and migrates. Changes to the schema and to the row
 * run in immediate transactions, so other processes see a whole step or none of it.
 */
#include "account/Store.h"

#include "account/Diagnostics.h"
#include "account/Failure.h"
#include "account/SqlStatement.h"

#include <QDir>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tvaccount {

namespace {

// The highest user_version accepted by openChecked() and the one at which migrate() stops.
constexpr int SCHEMA_VERSION = 4;

// The migration from version `target` - 1 to `target`. The version-3 step
// creates its tables plainly, so it fails if they exist.
const char* migrationStep(int target)
{
    switch (target) {
    case 1:
        // This inserts the row with id 1 that version() reads and invalidate() updates. Each step
        // also sets user_version, so inside migrate()'s transaction the number and the tables
        // change together.
        return "CREATE TABLE IF NOT EXISTS account_context(id INTEGER PRIMARY KEY CHECK(id=1),"
               "generation INTEGER NOT NULL,revision INTEGER NOT NULL,vault TEXT NOT NULL,"
               "signer TEXT NOT NULL,encrypted_state BLOB NOT NULL);"
               "INSERT OR IGNORE INTO account_context VALUES(1,0,0,'','',X'');"
               "PRAGMA user_version=1;";
    case 2:
        return "CREATE TABLE IF NOT EXISTS pending_operations(kind TEXT PRIMARY KEY "
               "CHECK(kind IN ('pendingAuth','pendingLogin')),encrypted_state BLOB NOT NULL);"
               "CREATE TABLE IF NOT EXISTS logout_outbox(request_id TEXT PRIMARY KEY,"
               "operation TEXT NOT NULL CHECK(operation='revoke_installation'),encrypted_state BLOB NOT NULL);"
               "PRAGMA user_version=2;";
    case 3:
        return "CREATE TABLE dorezo_context(id INTEGER PRIMARY KEY CHECK(id=1),generation INTEGER NOT NULL,"
               "revision INTEGER NOT NULL,installation TEXT NOT NULL,signer TEXT NOT NULL,"
               "key_ref TEXT NOT NULL,encrypted_state BLOB NOT NULL);"
               "CREATE TABLE dorezo_notice(id INTEGER PRIMARY KEY CHECK(id=1),generation INTEGER NOT NULL);"
               "CREATE TABLE dorezo_secret_cleanup(key_ref TEXT PRIMARY KEY);"
               "PRAGMA user_version=3;";
    default:
        // Serves target 4. A higher SCHEMA_VERSION needs a case of its own, or this step would run
        // again and leave the version at 4.
        return "CREATE TABLE IF NOT EXISTS dorezo_availability(id INTEGER PRIMARY KEY CHECK(id=1),"
               "generation INTEGER NOT NULL,status TEXT NOT NULL);"
               "PRAGMA user_version=4;";
    }
}

bool isLink(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISLNK(info.st_mode);
}

// Absent, or present as a regular file (not a link).
bool absentOrRegular(const QByteArray& path)
{
    struct stat info;
    // Only ENOENT counts as absent; any other lstat() error, such as a denied search of the
    // folder, counts as unfit.
    if (::lstat(path.constData(), &info) != 0)
        return errno == ENOENT;
    return S_ISREG(info.st_mode);
}

bool isRegular(const QByteArray& path)
{
    struct stat info;
    return ::lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode);
}

int userVersion(sqlite3* db)
{
    SqlStatement statement(db, "PRAGMA user_version");
    // A new, empty database reports 0, so -1 is free to mean that the version could not be read.
    return statement.row() ? int(statement.integer(0)) : -1;
}

} // namespace

Store::Store(const Config& config) : m_config(config) {}

// After takeConnection() the pointer is null and closing it does nothing, so the connection handed
// out survives this object.
Store::~Store() { sqlite3_close(m_db); }

QString Store::databasePath(const Config& config)
{
    return config.stateDir + QStringLiteral("/account.db");
}

QString Store::unsafeMessage()
{
    return QStringLiteral("Account storage is unavailable or unsafe.");
}

bool Store::open(QString& error)
{
    if (m_opened) {
        error.clear();
        return true;
    }
    Failure failure{QStringLiteral("storage_error"), unsafeMessage(), 0, 0};
    diagnostics::Operation operation(diagnostics::Stage::storage, &failure, true);
    operation.succeeded = openChecked(error);
    failure.message = error;
    return operation.succeeded;
}

sqlite3* Store::takeConnection()
{
    // The caller owns the returned handle and must close it. Null comes back when open() has not
    // succeeded; after a handover the next open() makes a new connection.
    sqlite3* db = m_opened ? m_db : nullptr;
    if (db) {
        m_db = nullptr;
        m_opened = false;
    }
    return db;
}

bool Store::openChecked(QString& error)
{
    // Set up front so that the early returns below report it; only the newer-schema case replaces
    // it, and success clears it.
    error = unsafeMessage();
    if (m_db) {
        // An attempt that failed after connecting leaves its handle here, so it is closed before a
        // new one is made.
        sqlite3_close(m_db);
        m_db = nullptr;
    }

    const QByteArray dir = QFile::encodeName(m_config.stateDir);
    // The link test comes before chmod(), which follows links and would change the mode of the
    // link's target.
    if (m_config.stateDir.isEmpty() || isLink(dir) || !QDir().mkpath(m_config.stateDir)
        || ::chmod(dir.constData(), 0700) != 0)
        return false;
    const QByteArray database = QFile::encodeName(databasePath(m_config));
    // SQLite opens the -wal and -shm files itself by these names, so they are checked before it
    // can.
    for (const QByteArray& path : {database, database + "-wal", database + "-shm"})
        if (!absentOrRegular(path))
            return false;
    if (!isRegular(database)) {
        // openAccountDatabase() does not create files. Making the file here gives it mode 0600
        // from the start, and SQLite takes an empty file as an empty database with version 0, so
        // all four migration steps then run.
        const int fd = ::open(database.constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (!isRegular(database)) // another process may have created it just now
            return false;
    }
    if (::chmod(database.constData(), 0600) != 0)
        return false;

    int code = 0;
    m_db = openAccountDatabase(databasePath(m_config), code);
    if (!m_db)
        return false;
    const int version = userVersion(m_db);
    if (version < 0)
        return false;
    if (version > SCHEMA_VERSION) {
        diagnostics::record(diagnostics::Stage::storage, diagnostics::Outcome::rejected,
                            diagnostics::Reason::unsupported_schema);
        error = QStringLiteral("Account database belongs to a newer Editor. Please update.");
        return false;
    }
    if (!execute(m_db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;",
                 &code)) {
        logSqlFailure(code);
        return false;
    }
    {
        // When SQLite cannot switch to WAL it keeps the old mode without reporting an error, so
        // the mode in force is read back.
        SqlStatement mode(m_db, "PRAGMA journal_mode");
        if (!mode.row() || mode.text(0) != QLatin1String("wal"))
            return false;
    }
    if (!migrate(version))
        return false;
    // Repeated because SQLite may have created the -wal and -shm files since the first check.
    for (const QByteArray& path : {database, database + "-wal", database + "-shm"})
        if (isRegular(path) && ::chmod(path.constData(), 0600) != 0)
            return false;
    m_opened = true;
    error.clear();
    return true;
}

bool Store::migrate(int from)
{
    for (int target = from + 1; target <= SCHEMA_VERSION; ++target) {
        // Under the write lock the version is read again: another process
        // may have migrated since, and running an earlier step again would
        // move the version back below a step that cannot be repeated.
        int code = 0;
        bool ok = execute(m_db, "BEGIN IMMEDIATE", &code);
        if (ok) {
            const int now = userVersion(m_db);
            // If another process has already reached the target, the transaction ends with nothing
            // done. For example, when this one read version 2 and the other has since moved to 4,
            // targets 3 and 4 both just commit. An unreadable version (-1) fails instead of
            // running a step.
            ok = now >= target ? execute(m_db, "COMMIT", &code)
                               : now >= 0 && execute(m_db, migrationStep(target), &code)
                                     && execute(m_db, "COMMIT", &code);
        }
        if (!ok) {
            logSqlFailure(code);
            rollback(m_db);
            return false;
        }
    }
    return true;
}

bool Store::version(qint64& generation, qint64& revision, QString& error)
{
    if (!open(error))
        return false;
    SqlStatement row(m_db, "SELECT generation,revision FROM account_context WHERE id=1");
    if (!row.row())
        return false;
    // Both values come from one row read, so they belong together; on failure the caller's
    // variables are not written.
    generation = row.integer(0);
    revision = row.integer(1);
    return true;
}

// A negative generation advances whatever is stored; otherwise the row must still hold the given
// one. With 7 passed and 8 stored, no row changes, changedOne() is false and the transaction is
// rolled back.
bool Store::invalidate(QString& error, qint64 generation)
{
    Failure failure{QStringLiteral("storage_error"), QString(), 0, 0};
    diagnostics::Operation operation(diagnostics::Stage::storage, &failure, true);
    if (!open(error)) {
        failure.message = error;
        return false;
    }
    error = QStringLiteral("Could not invalidate account state.");
    failure.message = error;
    if (!executeLogged(m_db, "BEGIN IMMEDIATE"))
        return false;
    SqlStatement update(m_db,
                        "UPDATE account_context SET generation=generation+1,revision=revision+1 "
                        "WHERE id=1 AND (?<0 OR generation=?)");
    // The two question marks are separate parameters, so the value is bound twice.
    if (update.bind(generation).bind(generation).changedOne()
        && executeLogged(
            m_db, "INSERT OR IGNORE INTO dorezo_secret_cleanup SELECT key_ref FROM dorezo_context;"
                  "DELETE FROM dorezo_context; COMMIT;")) {
        error.clear();
        operation.succeeded = true;
        return true;
    }
    rollback(m_db);
    return false;
}

} // namespace tvaccount
