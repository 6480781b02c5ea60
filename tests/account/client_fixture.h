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
    static std::atomic<qint64>& clockMs()
    {
        static std::atomic<qint64> ms{0};
        return ms;
    }
    static qint64 testClock() { return clockMs().load(); }

    void SetUp() override
    {
        clockMs() = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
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

    QTemporaryDir dir;
    FakeAccountService service;
    MemorySecrets secrets;
    Config config;
    SignedInAccount account;
};

inline std::string str(const QString& s)
{
    return s.toStdString();
}

} // namespace tvaccount::testing
