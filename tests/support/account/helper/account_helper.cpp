// The second process of the account database tests:
//   open <stateDir>                          open the store once
//   hold-lock <stateDir> <ms>                hold dorezo.lock, say "locked", then wait
//   stale-save <stateDir> <keychain> <what>  read ("dorezo" or "snapshot"), say "read",
//                                            wait for a line on stdin, then save
//   hold-login-lock <stateDir>               hold login.lock, say "locked", wait for a line
//   state-lock <path> <end>                  take a StateLock on <path>, say "locked", then
//                                            "release" it after a line on stdin or "die"
//                                            by SIGKILL holding it
//   lock-loop <path> <kind>                  take and give back the lock at <path> until
//                                            killed: "once" (login.lock's one try),
//                                            "qt-wait" or "state-wait" (the two waits)
//   dorezo-token <stateDir> <keychain>       read the assistant credential state and print
//                                            "<credentialRevision> <token>"
//   login <stateDir> <keychain> <authOrigin> <hubOrigin> <killAt>
//                                            a browser sign-in with the fake browser that
//                                            dies by SIGKILL when it reaches <killAt>:
//                                            "browser" (opening it), "signing" or
//                                            "registering" (those progress texts), or
//                                            "never"; says "killing" first
// Exit status 0 when the operation succeeded, 1 when it failed, 2 on bad use.
#include "account/Client.h"
#include "account/DorezoStore.h"
#include "account/FileSecrets.h"
#include "account/StateLock.h"
#include "account/Store.h"
#include "tests/support/account/FakeBrowser.h"

#include <QLockFile>
#include <QThread>

#include <csignal>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

using namespace tvaccount;

namespace {

Config configFor(const char* stateDir)
{
    Config config;
    config.stateDir = QString::fromLocal8Bit(stateDir);
    return config;
}

void say(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

int finish(bool ok, const QString& error)
{
    if (!ok)
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
    return ok ? 0 : 1;
}

void waitForLine()
{
    std::string line;
    std::getline(std::cin, line);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], "open") == 0) {
        Store store(configFor(argv[2]));
        QString error;
        return finish(store.open(error), error);
    }
    if (argc >= 4 && std::strcmp(argv[1], "hold-lock") == 0) {
        QLockFile lock(configFor(argv[2]).stateDir + "/dorezo.lock");
        lock.setStaleLockTime(0);
        if (!lock.tryLock(10000))
            return 1;
        say("locked");
        QThread::msleep(std::strtoul(argv[3], nullptr, 10));
        return 0;
    }
    if (argc >= 5 && std::strcmp(argv[1], "stale-save") == 0) {
        const Config config = configFor(argv[2]);
        FileSecrets secrets(QString::fromLocal8Bit(argv[3]));
        QString error;
        if (std::strcmp(argv[4], "dorezo") == 0) {
            DorezoStore store(config, secrets);
            DorezoState state;
            if (!store.read(state, error))
                return finish(false, error);
            say("read");
            waitForLine();
            state.payload.insert("position", state.payload.value("position").toInt() + 1);
            return finish(store.save(state, error), error);
        }
        Store store(config);
        Snapshot snapshot;
        if (!store.read(snapshot, secrets, error))
            return finish(false, error);
        say("read");
        waitForLine();
        snapshot.state.insert("helper", true);
        return finish(store.save(snapshot, secrets, error), error);
    }
    if (argc >= 4 && std::strcmp(argv[1], "state-lock") == 0) {
        StateLock lock(QString::fromLocal8Bit(argv[2]));
        if (!lock.lockWithin(10000))
            return 1;
        say("locked");
        if (std::strcmp(argv[3], "die") == 0)
            ::kill(::getpid(), SIGKILL);
        waitForLine();
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "lock-loop") == 0) {
        const QString path = QString::fromLocal8Bit(argv[2]);
        const std::string kind = argv[3];
        for (;;) {
            if (kind == "state-wait") {
                StateLock(path).lockWithin(100);
            } else if (kind == "qt-wait") {
                AccountLockFile(path).tryWithin(100);
            } else {
                AccountLockFile lockFile(path);
                Failure failure;
                lock(lockFile, failure);
            }
        }
    }
    if (argc >= 3 && std::strcmp(argv[1], "hold-login-lock") == 0) {
        QLockFile lock(configFor(argv[2]).stateDir + "/login.lock");
        lock.setStaleLockTime(0);
        if (!lock.tryLock(0))
            return 1;
        say("locked");
        waitForLine();
        return 0;
    }
    if (argc >= 4 && std::strcmp(argv[1], "dorezo-token") == 0) {
        FileSecrets secrets(QString::fromLocal8Bit(argv[3]));
        DorezoStore store(configFor(argv[2]), secrets);
        DorezoState state;
        QString error;
        if (!store.read(state, error))
            return finish(false, error);
        const QByteArray line =
            QByteArray::number(qint64(state.payload.value("credentialRevision").toDouble())) + ' '
            + state.payload.value("token").toString().toUtf8();
        say(line.constData());
        return 0;
    }
    if (argc >= 7 && std::strcmp(argv[1], "login") == 0) {
        Config config =
            Config::forOrigins(QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
        config.stateDir = QString::fromLocal8Bit(argv[2]);
        FileSecrets secrets(QString::fromLocal8Bit(argv[3]));
        const std::string killAt = argv[6];
        auto die = [] {
            say("killing");
            ::kill(::getpid(), SIGKILL);
        };
        testing::FakeBrowser browser;
        const auto opener = browser.opener();
        std::atomic<bool> cancelled{false};
        Failure failure;
        const bool ok =
            Client(config, secrets)
                .login(
                    QStringLiteral("Helper PC"), cancelled,
                    [&](QString text) {
                        if ((killAt == "signing" && text.startsWith("Signing"))
                            || (killAt == "registering" && text.startsWith("Registering")))
                            die();
                    },
                    [&](QString url) {
                        if (killAt == "browser")
                            die();
                        opener(url);
                    },
                    failure);
        browser.join();
        return finish(ok, failure.code + ": " + failure.message);
    }
    return 2;
}
