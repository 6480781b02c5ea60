/*
 * Lets database tests look at and change the account tables from beside the store under test.
 * raw() opens one SQLite connection on first use, and scalar(), text(), exec() and execBlob() run
 * their SQL through it. closeRaw() or TearDown() ends that connection, while writable() opens a
 * short-lived one of its own to probe the write lock.
 */
#pragma once
// A state folder in a temporary directory, an in-memory secret store and a
// connection of the test's own for looking at and changing the tables.
#include "account/AccountClock.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"

#include "tests/support/account/SignedInAccount.h"

#include "tests/support/qtcore/qt_print.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <sqlite3.h>

class AccountDbTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        closeRaw();
        tvaccount::setWallClockForTesting(nullptr);
    }

    QString stateDir() const { return dir.path() + "/state"; }
    QString databasePath() const { return stateDir() + "/account.db"; }

    sqlite3* raw()
    {
        if (!m_raw) {
            // SQLite creates a missing file here but not a missing folder, so stateDir() has to
            // exist before the first call.
            EXPECT_EQ(sqlite3_open_v2(databasePath().toUtf8().constData(), &m_raw,
                                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
                      SQLITE_OK);
            sqlite3_busy_timeout(m_raw, 5000);
        }
        return m_raw;
    }
    void closeRaw()
    {
        // Closing a null handle does nothing, so a second call is harmless. With the pointer
        // reset, the next raw() opens a new connection.
        sqlite3_close(m_raw);
        m_raw = nullptr;
    }
    qint64 scalar(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(raw(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        // -1 stands for "no row", so a stored -1 looks the same; a NULL column reads as 0.
        const qint64 value =
            sqlite3_step(statement) == SQLITE_ROW ? sqlite3_column_int64(statement, 0) : -1;
        sqlite3_finalize(statement);
        return value;
    }
    QString text(const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(raw(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        QString value;
        if (sqlite3_step(statement) == SQLITE_ROW)
            value =
                QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return value;
    }
    void exec(const char* sql)
    {
        ASSERT_EQ(sqlite3_exec(raw(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    }
    void execBlob(const char* sql, const QByteArray& blob)
    {
        sqlite3_stmt* statement = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw(), sql, -1, &statement, nullptr), SQLITE_OK) << sql;
        // SQLite counts parameters from 1. SQLITE_TRANSIENT makes it copy the bytes before the
        // call returns.
        sqlite3_bind_blob(statement, 1, blob.constData(), blob.size(), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(statement), SQLITE_DONE);
        sqlite3_finalize(statement);
    }
    // No process or connection holds a write transaction: a writer that
    // does not wait gets the lock at once.
    bool writable()
    {
        sqlite3* db = nullptr;
        // Without SQLITE_OPEN_CREATE a missing database gives false instead of leaving a new empty
        // file.
        sqlite3_open_v2(databasePath().toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        const bool ok =
            sqlite3_exec(db, "BEGIN IMMEDIATE; ROLLBACK;", nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(db);
        return ok;
    }
    // generation, revision and the sealed state of the account row.
    QString accountRow()
    {
        return text(
            "SELECT generation||'/'||revision||'/'||vault||'/'||signer||'/'||hex(encrypted_state) "
            "FROM account_context");
    }

    QTemporaryDir dir;
    // Built from stateDir(), which reads dir, so dir has to stay declared above it.
    tvaccount::Config config = tvaccount::testing::testConfig(stateDir());
    tvaccount::MemorySecrets secrets;

private:
    sqlite3* m_raw = nullptr;
};
