/*
 * Signs an account in against a local fake service before each test, then lets the test move time
 * by hand. Client calls write to the state folder, and stored(), state() and generation() read it
 * back through a new Store, so tests see what was saved and not what a Client holds in memory.
 * edit() changes that saved state between calls. The clock is shared by the whole process and is
 * taken out again in TearDown().
 */
#pragma once
// A signed-in account in a temporary state folder, a fake account service
// on 127.0.0.1 and a settable account clock, for the client tests.
#include "account/AccountClock.h"
#include "account/Client.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"
#include "tests/support/account/FakeAccountService.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace tvaccount::testing {

class ClientTest : public ::testing::Test
{
protected:
    // Static, because the clock hook is a plain function pointer without an object. Atomic,
    // because sign-ins and service callbacks also run on other threads.
    static std::atomic<qint64>& clockMs()
    {
        static std::atomic<qint64> ms{0};
        return ms;
    }
    static qint64 testClock() { return clockMs().load(); }

    void SetUp() override
    {
        // Cut to whole seconds, 1234567 becoming 1234000, so that sums made with now() match
        // stored times exactly.
        clockMs() = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
        // Set before the sign-in, so the account's own times already follow the test clock.
        setWallClockForTesting(&ClientTest::testClock);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(service.start());
        config = service.config(dir.path());
        QString error;
        ASSERT_TRUE(service.signIn(config, secrets, account, error)) << error.toStdString();
    }
    void TearDown() override { setWallClockForTesting(nullptr); }

    static qint64 now() { return clockMs().load() / 1000; }
    static void advance(qint64 seconds) { clockMs() += seconds * 1000; }

    Snapshot stored()
    {
        Store store(config);
        Snapshot snapshot;
        QString error;
        EXPECT_TRUE(store.read(snapshot, secrets, error)) << error.toStdString();
        return snapshot;
    }
    QJsonObject state() { return stored().state; }
    // Changes the stored state and saves it.
    void edit(const std::function<void(QJsonObject&)>& change)
    {
        Store store(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(store.read(snapshot, secrets, error)) << error.toStdString();
        change(snapshot.state);
        ASSERT_TRUE(store.save(snapshot, secrets, error)) << error.toStdString();
    }
    qint64 generation() { return stored().generation; }

    // Runs a member that works inside an operation on a freshly loaded snapshot.
    bool run(const std::function<bool(Client&, Store&, Snapshot&, Failure&)>& step,
             Failure& failure)
    {
        Client client(config, secrets);
        Store store(config);
        Snapshot snapshot;
        // load() comes first because the step receives the snapshot and store as they stand within
        // an operation.
        EXPECT_TRUE(client.load(store, snapshot, failure)) << failure.message.toStdString();
        return step(client, store, snapshot, failure);
    }
    QJsonObject status()
    {
        QJsonObject json;
        Failure failure;
        EXPECT_TRUE(Client(config, secrets).status(json, failure)) << failure.message.toStdString();
        return json;
    }

    QTemporaryDir dir;
    FakeAccountService service;
    MemorySecrets secrets;
    Config config;
    SignedInAccount account;
};

inline std::string str(const QString& s) { return s.toStdString(); }

} // namespace tvaccount::testing
