/*
 * Wraps SQLite so that callers can chain binds and check a single result at the end. A constructor
 * prepares or borrows a statement, bind() and blob() fill its parameters from left to right, and
 * row(), run() or changedOne() step it; the column getters then read the current row. A failed
 * prepare or bind is remembered and makes every step return false. The free functions run SQL
 * without parameters, log failures and open the connection.
 */
#include "account/SqlStatement.h"

#include "account/Diagnostics.h"

#include <sqlite3.h>

namespace tvaccount {

SqlStatement::SqlStatement(sqlite3* db, const char* sql) : m_db(db)
{
    m_code = db ? sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr) : SQLITE_MISUSE;
}

SqlStatement::SqlStatement(sqlite3* db, sqlite3_stmt* kept)
    : m_db(db), m_statement(kept), m_kept(true), m_code(kept ? SQLITE_OK : SQLITE_MISUSE)
{}

// A kept statement goes back reset, so it holds no read open, and with no old values bound for its
// next user.
SqlStatement::~SqlStatement()
{
    if (!m_kept) {
        sqlite3_finalize(m_statement);
    } else if (m_statement) {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
}

SqlStatement& SqlStatement::bind(qint64 value)
{
    // SQLite numbers parameters from 1, hence the increment before use.
    if (m_statement && sqlite3_bind_int64(m_statement, ++m_index, value) != SQLITE_OK)
        m_bound = false;
    return *this;
}

SqlStatement& SqlStatement::bind(const QString& text)
{
    // This buffer dies on return, so SQLITE_TRANSIENT makes SQLite take its own copy.
    const QByteArray utf8 = text.toUtf8();
    if (m_statement
        && sqlite3_bind_text(m_statement, ++m_index, utf8.constData(), utf8.size(),
                             SQLITE_TRANSIENT)
               != SQLITE_OK)
        m_bound = false;
    return *this;
}

SqlStatement& SqlStatement::blob(const QByteArray& bytes)
{
    // A zero-length blob, not NULL, for an empty array: the columns are NOT NULL.
    if (m_statement
        && sqlite3_bind_blob(m_statement, ++m_index, bytes.constData() ? bytes.constData() : "",
                             bytes.size(), SQLITE_TRANSIENT)
               != SQLITE_OK)
        m_bound = false;
    return *this;
}

bool SqlStatement::row()
{
    if (!m_statement || !m_bound)
        return false;
    m_code = sqlite3_step(m_statement);
    return m_code == SQLITE_ROW;
}

bool SqlStatement::run()
{
    while (row()) {
    }
    return m_statement && m_bound && m_code == SQLITE_DONE;
}

// An UPDATE that matches no row still completes, so run() alone would report success.
bool SqlStatement::changedOne() { return run() && sqlite3_changes(m_db) == 1; }

qint64 SqlStatement::integer(int column) const { return sqlite3_column_int64(m_statement, column); }

QString SqlStatement::text(int column) const
{
    // The text is fetched before its length, because fetching may convert the value to UTF-8 and
    // change the byte count.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArray SqlStatement::bytes(int column) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, column));
    return QByteArray(data, sqlite3_column_bytes(m_statement, column));
}

bool execute(sqlite3* db, const char* sql, int* code)
{
    // Stops at the first statement that fails; earlier ones stay applied unless a transaction
    // encloses them.
    const int result = db ? sqlite3_exec(db, sql, nullptr, nullptr, nullptr) : SQLITE_MISUSE;
    if (code)
        *code = result;
    return result == SQLITE_OK;
}

void logSqlFailure(int code)
{
    diagnostics::Details details;
    details.sqliteCode = code;
    diagnostics::record(diagnostics::Stage::storage, diagnostics::Outcome::failed,
                        diagnostics::Reason::storage_unavailable, details);
}

bool executeLogged(sqlite3* db, const char* sql)
{
    int code = 0;
    if (execute(db, sql, &code))
        return true;
    logSqlFailure(code);
    return false;
}

void rollback(sqlite3* db) { executeLogged(db, "ROLLBACK"); }

sqlite3* openAccountDatabase(const QString& path, int& code)
{
    sqlite3* db = nullptr;
    // Without SQLITE_OPEN_CREATE a missing file is an error, so the caller must create it first.
    code = sqlite3_open_v2(path.toUtf8().constData(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (code == SQLITE_OK)
        code = sqlite3_busy_timeout(db, 5000);
    if (code != SQLITE_OK) {
        // SQLite can hand out a handle even when opening fails, and it must still be closed.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace tvaccount
