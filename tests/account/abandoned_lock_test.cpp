// The three lock files of the account state folder when a crash left them
// without a holder's record: taken over once old enough, never while they
// name a live process; a left-over removal guard holds that back for no
// longer than QLockFile's 30 s. Ages are set through modification times.
#include "account/Client.h"
#include "account/MemorySecrets.h"
#include "account/StateLock.h"
#include "helper_processes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tvaccount;

namespace {

// QLockFile's stale time for its removal guard.
constexpr qint64 kGuardStaleMs = 30000;

// How each lock is taken by the code that uses it: login.lock once, the
// other two waited for (here only briefly).
enum class Taker { Once, QtWait, StateWait };

struct LockKind
{
    const char* file;
    Taker taker;
    const char* helperKind; // for the account helper's lock-loop
};

const LockKind kKinds[] = {
    {"login.lock", Taker::Once, "once"},
    {"dorezo.lock", Taker::QtWait, "qt-wait"},       // the editor's snapshot save
    {"dorezo.lock", Taker::StateWait, "state-wait"}, // tolvane-dorezo's exchange
    {"dorezo-renew.lock", Taker::StateWait, "state-wait"},
};

const char* takerName(Taker taker)
{
    switch (taker) {
    case Taker::Once: return "tried once";
    case Taker::QtWait: return "QLockFile, waited for";
    case Taker::StateWait: return "StateLock, waited for";
    }
    return "";
}

// Takes the lock the kind's way and keeps it until destroyed.
class Taking
{
public:
    Taking(const LockKind& kind, const QString& path) : m_qt(path), m_state(path)
    {
        switch (kind.taker) {
        case Taker::Once: {
            Failure failure;
            m_taken = lock(m_qt, failure);
            m_code = failure.code;
            break;
        }
        case Taker::QtWait: m_taken = m_qt.tryWithin(20); break;
        case Taker::StateWait: m_taken = m_state.lockWithin(20); break;
        }
    }
    bool taken() const { return m_taken; }
    const QString& code() const { return m_code; }

private:
    AccountLockFile m_qt;
    StateLock m_state;
    bool m_taken = false;
    QString m_code;
};

// Sets the file's modification time `ageMs` before now.
void age(const QString& path, qint64 ageMs)
{
    const qint64 at = QDateTime::currentMSecsSinceEpoch() - ageMs;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = time_t(at / 1000);
    times[0].tv_nsec = times[1].tv_nsec = long(at % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0)
        << path.toStdString();
}

void leave(const QString& path, const QByteArray& contents, qint64 ageMs)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
    file.close();
    age(path, ageMs);
}

// A record naming this test process, as QLockFile writes it.
QByteArray liveRecord()
{
    return QByteArray::number(qint64(::getpid())) + '\n'
           + QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName().toUtf8() + '\n'
           + QSysInfo::machineHostName().toUtf8() + '\n';
}

class AbandonedLock : public ::testing::Test
{
protected:
    QString path(const LockKind& kind) const { return dir.path() + '/' + kind.file; }

    QTemporaryDir dir;
};

TEST_F(AbandonedLock, IsTakenOverOnlyWhenOldAndNamingNoHolder)
{
    const struct
    {
        const char* name;
        QByteArray contents;
        qint64 ageMs;
        bool taken;
    } rows[] = {
        {"empty, older than the limit", "", kAbandonedLockAgeMs + 1000, true},
        {"empty, two minutes old", "", 120000, true},
        {"not a holder's record, old", "not a lock\n", kAbandonedLockAgeMs + 1000, true},
        {"a record cut short, old", "12345\n", kAbandonedLockAgeMs + 1000, true},
        {"empty and fresh: its holder may be writing it", "", 1000, false},
        {"empty, just within the limit", "", kAbandonedLockAgeMs - 500, false},
        {"naming a running process, an hour old", liveRecord(), 3600000, false},
        {"naming a running process, fresh", liveRecord(), 0, false},
    };
    for (const LockKind& kind : kKinds) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(kind.file) + ", " + takerName(kind.taker) + ": " + row.name);
            const QString file = path(kind);
            leave(file, row.contents, row.ageMs);
            {
                Taking taking(kind, file);
                EXPECT_EQ(taking.taken(), row.taken);
                if (kind.taker == Taker::Once && !row.taken) {
                    EXPECT_EQ(taking.code().toStdString(), "account_busy");
                }
                if (row.taken) {
                    // Now held by this process: every other taker waits.
                    for (const LockKind& other : kKinds) {
                        if (other.file == kind.file) {
                            EXPECT_FALSE(Taking(other, file).taken());
                        }
                    }
                } else {
                    QFile left(file);
                    ASSERT_TRUE(left.open(QIODevice::ReadOnly));
                    EXPECT_EQ(left.readAll(), row.contents) << "the file was changed";
                }
            }
            EXPECT_FALSE(QFile::exists(file + ".rmlock"));
            QFile::remove(file);
        }
    }
}

// Every account operation takes login.lock through the same try.
TEST_F(AbandonedLock, AnEmptyLoginLockNoLongerKeepsTheAccountBusy)
{
    Config config;
    config.stateDir = dir.path() + "/account";
    ASSERT_TRUE(QDir().mkpath(config.stateDir));
    MemorySecrets secrets;
    leave(config.stateDir + "/login.lock", "", 120000);
    Failure failure;
    Client(config, secrets).logout(failure);
    EXPECT_NE(failure.code.toStdString(), "account_busy");

    leave(config.stateDir + "/login.lock", "", 1000);
    EXPECT_FALSE(Client(config, secrets).logout(failure));
    EXPECT_EQ(failure.code.toStdString(), "account_busy");
}

// A removal guard left empty by a crash (QLockFile's own ".rmlock") holds
// the take-over back until QLockFile takes the guard as stale itself.
TEST_F(AbandonedLock, ALeftRemovalGuardDelaysTheTakeOverByNoMoreThanThirtySeconds)
{
    for (const LockKind& kind : kKinds) {
        SCOPED_TRACE(std::string(kind.file) + ", " + takerName(kind.taker));
        const QString file = path(kind);
        const QString guard = file + ".rmlock";
        leave(file, "", 120000);
        for (const qint64 guardAge : {qint64(0), kGuardStaleMs - 1000}) {
            leave(guard, "", guardAge);
            EXPECT_FALSE(Taking(kind, file).taken()) << "guard " << guardAge << " ms old";
            EXPECT_TRUE(QFile::exists(file));
        }
        age(guard, kGuardStaleMs + 100);
        EXPECT_TRUE(Taking(kind, file).taken());
        EXPECT_FALSE(QFile::exists(guard));
        EXPECT_FALSE(QFile::exists(file));
    }
}

// Processes that take and give back a lock in a loop, each killed at a
// random moment, as renewals cut off by a crash: whatever they leave, the
// lock is free once every file left is as old as the bound above.
TEST_F(AbandonedLock, KilledTakersLeaveTheLockUsableWithinTheBound)
{
    AccountHelperProcesses helpers;
    for (const LockKind& kind : kKinds) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            std::printf("lock kill loop: %s (%s), seed %u\n", kind.file, takerName(kind.taker),
                        seed);
            std::fflush(stdout);
            SCOPED_TRACE(std::string(kind.file) + ", " + takerName(kind.taker) + ", seed "
                         + std::to_string(seed));
            std::mt19937 random(seed);
            std::uniform_int_distribution<int> killAfterMs(5, 80);
            const QString file = path(kind);
            for (int run = 0; run < 12; ++run) {
                QProcess& taker = helpers.start({"lock-loop", file, kind.helperKind});
                std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
                taker.kill();
                ASSERT_TRUE(taker.waitForFinished(5000));
            }
            helpers.killAll();
            for (const QFileInfo& left : QDir(dir.path()).entryInfoList(QDir::Files))
                age(left.filePath(), kGuardStaleMs + 100);
            EXPECT_TRUE(Taking(kind, file).taken());
            for (const QString& left : QDir(dir.path()).entryList(QDir::Files))
                QFile::remove(dir.path() + '/' + left);
        }
    }
}

} // namespace
