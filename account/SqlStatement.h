#pragma once
#include <QByteArray>
#include <QString>

struct sqlite3;
struct sqlite3_stmt;

namespace tvaccount {

// One prepared SQLite statement whose parameters are bound in order. A
// statement that did not prepare fails every step.
class SqlStatement
{
public:
    SqlStatement(sqlite3* db, const char* sql);
    // A statement prepared before and kept by its owner (who finalizes it):
    // reset and unbound here when this object goes.
    SqlStatement(sqlite3* db, sqlite3_stmt* kept);
    ~SqlStatement();
    SqlStatement(const SqlStatement&) = delete;
    SqlStatement& operator=(const SqlStatement&) = delete;

    SqlStatement& bind(qint64 value);
    SqlStatement& bind(const QString& text);
    SqlStatement& blob(const QByteArray& bytes);

    // True while a row is available.
    bool row();
    // Runs the statement to its end; true when it completed.
    bool run();
    // True when the statement completed and changed exactly one row.
    bool changedOne();

    qint64 integer(int column) const;
    QString text(int column) const;
    QByteArray bytes(int column) const;
    // The SQLite result code of the last step (or of the preparation).
    int code() const { return m_code; }

private:
    sqlite3* m_db;
    sqlite3_stmt* m_statement = nullptr;
    bool m_kept = false;
    int m_code;
    int m_index = 0;
    bool m_bound = true;
};

// Runs a batch of statements without parameters; `code`, when given, gets
// SQLite's result code.
bool execute(sqlite3* db, const char* sql, int* code = nullptr);

// A storage/failed/storage_unavailable record with the result code.
void logSqlFailure(int code);
// execute(), logging a failure as logSqlFailure() does.
bool executeLogged(sqlite3* db, const char* sql);
// Executes "ROLLBACK", logging its failure.
void rollback(sqlite3* db);

// The open flags, busy time-out and pragmas every account connection uses.
// Null when the file cannot be opened so (the handle is closed).
sqlite3* openAccountDatabase(const QString& path, int& code);

} // namespace tvaccount
