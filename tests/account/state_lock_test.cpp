// The state folder's lock files: held against other objects, other
// processes and QLockFile users of the same path; free again when the holder's
// process is gone, never because of age.
#include "account/StateLock.h"
#include "helper_processes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QSysInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <unistd.h>

using tvaccount::StateLock;
using Attempt = tvaccount::StateLock::Attempt;

namespace {

// Each test gets a temporary folder with a lock path in it and sets StateLock against a second
// holder: another object here, a QLockFile, or a helper process started through the fixture. A
// helper prints "locked" once it holds its lock, so a test waits for that line before it contends
// for the path. Outcomes are told apart as Taken, Busy when someone holds the lock or may hold it,
// and Failed when the path cannot serve as a lock file. TearDown kills the helpers, so one still
// waiting does not outlive its test.
class StateLockTest : public ::testing::Test
{
protected:
    void TearDown() override { helpers.killAll(); }

    QProcess& helper(const QStringList& arguments) { return helpers.start(arguments); }
    // Output can arrive in pieces, so this waits for a whole line. A helper that exits or stays
    // silent for 10 seconds gives false instead of hanging the test.
    static bool saysLocked(QProcess& process)
    {
        while (!process.canReadLine())
            if (!process.waitForReadyRead(10000))
                return false;
        return process.readLine().trimmed() == "locked";
    }
    // WriteOnly truncates, so the file holds exactly these bytes, and no flock() is taken on it. A
    // failed ASSERT returns from this function only, not from the calling test.
    void leave(const QByteArray& contents)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
    }
    // The number of a process that has ended.
    qint64 endedPid()
    {
        QProcess process;
        process.start("true", QStringList());
        EXPECT_TRUE(process.waitForFinished(5000));
        return process.processId() ? process.processId() : 999999;
    }

    QTemporaryDir dir;
    // Must follow `dir`, because members initialise in declaration order and this reads
    // dir.path(). `helpers` comes last and so is destroyed first, before the folder is removed.
    QString path = dir.path() + "/dorezo.lock";
    AccountHelperProcesses helpers;
};

TEST_F(StateLockTest, TwoObjectsOfOneProcessExcludeEachOther)
{
    StateLock first(path);
    StateLock second(path);
    ASSERT_EQ(first.tryLock(), Attempt::Taken);
    EXPECT_TRUE(QFile::exists(path));
    // The lock belongs to the object, not to the process: a second object here is refused like a
    // stranger.
    EXPECT_EQ(second.tryLock(), Attempt::Busy);
    EXPECT_FALSE(second.lockWithin(20));

    first.unlock();
    EXPECT_FALSE(QFile::exists(path));
    EXPECT_TRUE(second.lockWithin(20));
    // Having held the lock before gives `first` no claim while `second` has it.
    EXPECT_EQ(first.tryLock(), Attempt::Busy);
}

TEST_F(StateLockTest, QLockFileUsersOfThePathAreExcludedBothWays)
{
    {
        QLockFile theirs(path);
        // Zero switches off QLockFile's judging by age, so only the state of the holder can
        // decide.
        theirs.setStaleLockTime(0);
        ASSERT_TRUE(theirs.tryLock(0));
        StateLock mine(path);
        EXPECT_EQ(mine.tryLock(), Attempt::Busy);
        theirs.unlock();
        EXPECT_EQ(mine.tryLock(), Attempt::Taken);

        QLockFile later(path);
        later.setStaleLockTime(0);
        // The roles are swapped: the file StateLock made has to be one that QLockFile also takes
        // as held.
        EXPECT_FALSE(later.tryLock(0));
        mine.unlock();
        // `later` gives the lock back in its destructor at the end of this block. Without the
        // inner scope the helper below could not take the path.
        EXPECT_TRUE(later.tryLock(0));
    }
    // A QLockFile holder in another process.
    QProcess& holder = helper({"hold-lock", dir.path(), "10000"});
    // hold-lock takes <stateDir>/dorezo.lock, which is `path`.
    ASSERT_TRUE(saysLocked(holder));
    StateLock mine(path);
    EXPECT_FALSE(mine.lockWithin(50));
    // kill() sends SIGKILL, so the holder cannot tidy up its file. waitForFinished() also reaps
    // the child, after which its number no longer names a process.
    holder.kill();
    ASSERT_TRUE(holder.waitForFinished(5000));
    EXPECT_TRUE(mine.lockWithin(2000));
}

TEST_F(StateLockTest, AHolderInAnotherProcessIsWaitedForUntilItLetsGo)
{
    QProcess& holder = helper({"state-lock", path, "release"});
    ASSERT_TRUE(saysLocked(holder));
    StateLock mine(path);
    EXPECT_FALSE(mine.lockWithin(50));
    // The helper lets go after reading a line, so the 50 ms attempt must have failed before the
    // newline is sent. In the other order its result would depend on timing.
    holder.write("\n");
    ASSERT_TRUE(holder.waitForBytesWritten(5000));
    EXPECT_TRUE(mine.lockWithin(10000));
    EXPECT_TRUE(holder.waitForFinished(5000));
}

// A holder killed while it held the lock leaves the file; it is free at once
// for the next holder of either kind.
TEST_F(StateLockTest, AKilledHoldersLockIsFreeForEitherKindOfTaker)
{
    for (const bool qtTaker : {false, true}) {
        SCOPED_TRACE(qtTaker ? "QLockFile" : "StateLock");
        QProcess& holder = helper({"state-lock", path, "die"});
        ASSERT_TRUE(saysLocked(holder));
        ASSERT_TRUE(holder.waitForFinished(5000));
        // The left file is the precondition: without it the taker would simply create a new lock
        // and the takeover would go untested.
        ASSERT_TRUE(QFile::exists(path));
        if (qtTaker) {
            QLockFile theirs(path);
            theirs.setStaleLockTime(0);
            EXPECT_TRUE(theirs.tryLock(1000));
        } else {
            StateLock mine(path);
            EXPECT_EQ(mine.tryLock(), Attempt::Taken);
        }
        // The taker has gone out of scope, and its destructor has released the lock and removed
        // the file. The second round needs the path clear.
        EXPECT_FALSE(QFile::exists(path));
    }
}

// A file at the path that no one holds with flock(): taken over only when
// the holder it records is certainly gone.
TEST_F(StateLockTest, ALeftFileIsTakenOverOnlyWhenItsHolderIsGone)
{
    const QByteArray host = QSysInfo::machineHostName().toUtf8();
    const QByteArray machine = QSysInfo::machineUniqueId();
    const QByteArray self = QByteArray::number(qint64(::getpid()));
    // The recorded name has to match the program really running under this number. A made-up one
    // would turn the live-holder row into the case of a reused number.
    const QByteArray selfProgram =
        QFileInfo(QFile::symLinkTarget("/proc/self/exe")).fileName().toUtf8();
    // Lends the table a live process number whose program is not the recorded one, so it has to
    // keep running until that row is done.
    QProcess& otherProgram = helper({"hold-login-lock", dir.path()});
    ASSERT_TRUE(saysLocked(otherProgram));
    // Contents are lines of process number, program name and host, with machine and boot ids in
    // one row. Busy is the answer when the record proves nothing: an empty file may be half
    // written, and a process on another host cannot be checked from here. Taken needs proof, as
    // when this process's own live number stands beside "earlier-boot".
    const struct
    {
        const char* name;
        QByteArray contents;
        Attempt expected;
    } rows[] = {
        {"empty, as while a QLockFile holder is writing it", "", Attempt::Busy},
        {"a live holder", self + "\n" + selfProgram + "\n" + host + "\n", Attempt::Busy},
        {"an ended process", QByteArray::number(endedPid()) + "\nx\n" + host + "\n",
         Attempt::Taken},
        {"a number now used by another program",
         QByteArray::number(otherProgram.processId()) + "\nnot-that-program\n" + host + "\n",
         Attempt::Taken},
        {"a live holder of another machine", self + "\n" + selfProgram + "\nelsewhere\n",
         Attempt::Busy},
        {"a holder of an earlier start of this machine",
         self + "\n" + selfProgram + "\n" + host + "\n" + machine + "\nearlier-boot\n",
         Attempt::Taken},
        {"no number", "holder\nx\n" + host + "\n", Attempt::Busy},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        leave(row.contents);
        StateLock mine(path);
        EXPECT_EQ(mine.tryLock(), row.expected);
        if (row.expected == Attempt::Taken) {
            // It now names this process, so another taker waits for it.
            StateLock other(path);
            EXPECT_EQ(other.tryLock(), Attempt::Busy);
        }
        // Busy rows come here too, without having taken the lock. The remove() then clears
        // whatever remains, so no row sees the file of the one before.
        mine.unlock();
        QFile::remove(path);
    }
}

TEST_F(StateLockTest, APathThatIsNoRegularFileFailsAtOnce)
{
    // The link's target does not exist, so a lock that followed the link while creating its file
    // would make "elsewhere"; the check below shows it did not.
    ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", path));
    StateLock linked(path);
    EXPECT_EQ(linked.tryLock(), Attempt::Failed);
    EXPECT_FALSE(linked.lockWithin(30000)); // no wait
    EXPECT_FALSE(QFile::exists(dir.path() + "/elsewhere"));
    // Removes the link itself, which frees the name for the folder.
    QFile::remove(path);

    ASSERT_TRUE(QDir(dir.path()).mkdir("dorezo.lock"));
    StateLock folder(path);
    EXPECT_EQ(folder.tryLock(), Attempt::Failed);
}

} // namespace
