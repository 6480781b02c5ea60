#pragma once
// A state folder without an account, the fake account service, a fake
// browser and settable clocks, for the browser sign-in tests.
#include "account/AccountClock.h"
#include "account/Client.h"
#include "account/MemorySecrets.h"
#include "account/Store.h"
#include "tests/support/account/FakeAccountService.h"
#include "tests/support/account/FakeBrowser.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace tvaccount::testing {

inline const QString WAITING = QStringLiteral("Waiting for browser sign-in…");
inline const QString SIGNING = QStringLiteral("Signing in…");
inline const QString REGISTERING = QStringLiteral("Registering this installation…");

class LoginTest : public ::testing::Test
{
protected:
    static std::atomic<qint64>& wallMs()
    {
        static std::atomic<qint64> ms{0};
        return ms;
    }
    // Added to the system's monotonic clock.
    static std::atomic<qint64>& monotonicOffsetMs()
    {
        static std::atomic<qint64> ms{0};
        return ms;
    }
    static qint64 wall() { return wallMs().load(); }
    static qint64 monotonic()
    {
        static QElapsedTimer timer = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return timer.elapsed() + monotonicOffsetMs().load();
    }

    void SetUp() override
    {
        wallMs() = QDateTime::currentMSecsSinceEpoch() / 1000 * 1000;
        monotonicOffsetMs() = 0;
        setWallClockForTesting(&LoginTest::wall);
        setMonotonicClockForTesting(&LoginTest::monotonic);
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(service.start());
        config = service.config(dir.path());
    }
    void TearDown() override
    {
        browser.join();
        setWallClockForTesting(nullptr);
        setMonotonicClockForTesting(nullptr);
    }

    static qint64 now() { return wallMs().load() / 1000; }
    static void advance(qint64 seconds) { wallMs() += seconds * 1000; }

    // One sign-in with the fake browser, on the test thread.
    bool login(Failure& failure, const std::function<void(QString)>& open = {},
               const QString& name = QStringLiteral("Studio PC"))
    {
        Client client(config, secrets);
        progressTexts.clear();
        return client.login(
            name, cancelled, [this](QString text) { progressTexts.push_back(text); },
            open ? open : browser.opener(), failure);
    }

    Snapshot stored() { return stored(secrets); }
    Snapshot stored(SecretStore& from)
    {
        Store store(config);
        Snapshot snapshot;
        QString error;
        EXPECT_TRUE(store.read(snapshot, from, error)) << error.toStdString();
        return snapshot;
    }
    QJsonObject state() { return stored().state; }
    QJsonObject pendingLogin() { return state().value("pendingLogin").toObject(); }
    void edit(const std::function<void(QJsonObject&)>& change)
    {
        Store store(config);
        Snapshot snapshot;
        QString error;
        ASSERT_TRUE(store.read(snapshot, secrets, error)) << error.toStdString();
        change(snapshot.state);
        ASSERT_TRUE(store.save(snapshot, secrets, error)) << error.toStdString();
    }
    // Only the logout queue and the generation are left, and no key.
    void expectDiscarded()
    {
        const Snapshot snapshot = stored();
        for (const QString& key : snapshot.state.keys())
            EXPECT_TRUE(key == "generation" || key == "logoutOutbox") << key.toStdString();
        EXPECT_TRUE(snapshot.signer.isEmpty());
        for (const QString& item : secrets.items().keys())
            EXPECT_FALSE(item.startsWith("installation-")) << item.toStdString();
    }

    // An open browser whose callback is never sent: the sign-in is left at
    // "authorized" by letting its wait run out.
    void interruptAtAuthorized()
    {
        Failure failure;
        const bool ok = login(failure, timeOutWait());
        jumper.join();
        ASSERT_FALSE(ok);
        ASSERT_EQ(failure.code, "login_failed");
        ASSERT_EQ(failure.message, "Browser sign-in timed out.");
        ASSERT_TRUE(pendingLogin().contains("handle"));
    }

    // An openBrowser that lets the wait's deadline pass: the monotonic clock
    // jumps by ten days once the wait has begun. Join `jumper` afterwards.
    std::function<void(QString)> timeOutWait()
    {
        return [this](QString) {
            jumper = std::thread([] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                monotonicOffsetMs() += qint64(10) * 86400 * 1000;
            });
        };
    }

    std::thread jumper;
    QTemporaryDir dir;
    FakeAccountService service;
    MemorySecrets secrets;
    Config config;
    FakeBrowser browser;
    std::atomic<bool> cancelled{false};
    std::vector<QString> progressTexts;
};

inline std::string str(const QString& s) { return s.toStdString(); }

} // namespace tvaccount::testing
