#include "account/StateLock.h"

#include "account/AccountClock.h"

#include <QFileInfo>
#include <QList>
#include <QSysInfo>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tvaccount {

namespace {

// The name of a process's program as QLockFile records and compares it.
QByteArray programName(const QByteArray& link)
{
    char target[4096];
    const ssize_t size = ::readlink(link.constData(), target, sizeof target - 1);
    if (size <= 0)
        return QByteArray();
    QByteArray path(target, int(size));
    if (path.endsWith(" (deleted)"))
        path.chop(10);
    return QFileInfo(QFile::decodeName(path)).fileName().toUtf8();
}

struct Holder
{
    QByteArray program;
    QByteArray host;
    QByteArray machine;
    QByteArray boot;
    QByteArray contents; // pid, program, host, machine and boot ids, one a line
};

const Holder& self()
{
    static const Holder holder = [] {
        Holder made;
        made.program = programName("/proc/self/exe");
        made.host = QSysInfo::machineHostName().toUtf8();
        made.machine = QSysInfo::machineUniqueId();
        made.boot = QSysInfo::bootUniqueId();
        made.contents = QByteArray::number(qint64(::getpid())) + '\n' + made.program + '\n'
                        + made.host + '\n' + made.machine + '\n' + made.boot + '\n';
        return made;
    }();
    return holder;
}

// Whether `contents` is a holder's record: its process number, program and
// host, one a line.
bool namesHolder(const QByteArray& contents)
{
    const QList<QByteArray> lines = contents.split('\n');
    bool number = false;
    return lines.size() >= 3 && lines[0].toLongLong(&number) > 0 && number;
}

// Whether the holder recorded in `contents` is certainly gone: its process
// has ended (or its number now belongs to another program), or it ran before
// this machine's last start. A record that cannot be read names no one who is
// gone: it may be one being written just now.
bool holderGone(const QByteArray& contents)
{
    if (!namesHolder(contents))
        return false;
    const QList<QByteArray> lines = contents.split('\n');
    const qint64 pid = lines[0].toLongLong();
    const Holder& me = self();
    if (!lines[2].isEmpty() && lines[2] != me.host)
        return false; // another machine's holder, which this one cannot see
    if (lines.size() >= 5 && lines[3] == me.machine && !lines[4].isEmpty() && lines[4] != me.boot)
        return true;
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH)
        return true;
    const QByteArray running = programName("/proc/" + QByteArray::number(pid) + "/exe");
    return !running.isEmpty()
           && running != QFileInfo(QFile::decodeName(lines[1])).fileName().toUtf8();
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Either way: a clock set back after the crash must not keep the file.
bool oldEnough(const struct stat& file)
{
    const qint64 modified = qint64(file.st_mtim.tv_sec) * 1000 + file.st_mtim.tv_nsec / 1000000;
    return qAbs(accountNowMilliseconds() - modified) > kAbandonedLockAgeMs;
}

bool readsAsAbandoned(int fd, const struct stat& file)
{
    char contents[1024];
    const ssize_t size = ::pread(fd, contents, sizeof contents, 0);
    return size >= 0 && S_ISREG(file.st_mode) && oldEnough(file)
           && !namesHolder(QByteArray(contents, int(size)));
}

struct Descriptor
{
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

} // namespace

bool removeAbandonedLockFile(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat named;
    if (::lstat(name.constData(), &named) != 0 || !S_ISREG(named.st_mode) || !oldEnough(named))
        return false;
    {
        const Descriptor peek{
            ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
        struct stat opened;
        if (peek.fd < 0 || ::fstat(peek.fd, &opened) != 0 || !readsAsAbandoned(peek.fd, opened))
            return false;
    }
    QLockFile guard(path + QStringLiteral(".rmlock"));
    guard.setStaleLockTime(30000); // QLockFile's own, as its stale-lock removal uses it
    if (!guard.tryLock(0))
        return false;
    // Checked again under the guard, on the file that is at the path now. A
    // live holder keeps flock() on it, taken just after making it; the age
    // covers that moment.
    const Descriptor file{::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
    struct stat opened;
    if (file.fd < 0 || ::fstat(file.fd, &opened) != 0 || ::flock(file.fd, LOCK_EX | LOCK_NB) != 0
        || !readsAsAbandoned(file.fd, opened) || ::lstat(name.constData(), &named) != 0
        || !sameFile(named, opened))
        return false;
    return ::unlink(name.constData()) == 0;
}

AccountLockFile::AccountLockFile(const QString& path) : QLockFile(path), m_path(path)
{
    setStaleLockTime(0);
}

bool AccountLockFile::tryOnce()
{
    removeAbandonedLockFile(m_path);
    return tryLock(0);
}

bool AccountLockFile::tryWithin(int timeoutMs)
{
    const qint64 deadline = monotonicMilliseconds() + timeoutMs;
    for (;;) {
        if (tryOnce())
            return true;
        if (error() != QLockFile::LockFailedError || monotonicMilliseconds() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

StateLock::StateLock(const QString& path) : m_path(QFile::encodeName(path)) {}

StateLock::~StateLock() { unlock(); }

// Written over whatever a file taken over held, then cut to its length: a
// cut to zero length first would make ext4 write the file out when it is
// closed (its safeguard for files rewritten in place), which costs more than
// the whole lock.
bool StateLock::record(int fd, bool fresh)
{
    const QByteArray& contents = self().contents;
    return ::pwrite(fd, contents.constData(), size_t(contents.size()), 0) == contents.size()
           && (fresh || ::ftruncate(fd, contents.size()) == 0);
}

StateLock::Attempt StateLock::tryLock()
{
    if (m_fd >= 0)
        return Attempt::Taken;
    // A few rounds for a file that its holder removes between our two opens.
    for (int round = 0; round < 4; ++round) {
        int fd =
            ::open(m_path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            // A new file: anyone else who opened it only looks at its
            // record, finds none and lets go, so this wait is short.
            if (::flock(fd, LOCK_EX) != 0 || !record(fd, true)) {
                ::unlink(m_path.constData());
                ::close(fd);
                return Attempt::Failed;
            }
            m_fd = fd;
            return Attempt::Taken;
        }
        if (errno != EEXIST)
            return Attempt::Failed;
        fd = ::open(m_path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                continue;
            return Attempt::Failed;
        }
        bool unnamed = false;
        const Attempt attempt = takeOver(fd, unnamed);
        if (attempt == Attempt::Taken) {
            m_fd = fd;
            return attempt;
        }
        ::close(fd);
        if (unnamed && removeAbandonedLockFile(QFile::decodeName(m_path)))
            continue;
        return attempt;
    }
    return Attempt::Busy;
}

StateLock::Attempt StateLock::takeOver(int fd, bool& unnamed)
{
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode))
        return Attempt::Failed;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return errno == EWOULDBLOCK ? Attempt::Busy : Attempt::Failed;
    // Free of flock(), but a QLockFile holder takes its flock() only after
    // creating the file: the file is free only when its recorded holder is
    // gone, and only while it is still the file at the path.
    char contents[1024];
    const ssize_t size = ::pread(fd, contents, sizeof contents, 0);
    unnamed = size >= 0 && !namesHolder(QByteArray(contents, int(size)));
    struct stat named;
    if (size <= 0 || !holderGone(QByteArray(contents, int(size)))
        || ::lstat(m_path.constData(), &named) != 0 || !sameFile(named, opened))
        return Attempt::Busy;
    return record(fd, false) ? Attempt::Taken : Attempt::Failed;
}

bool StateLock::lockWithin(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const Attempt attempt = tryLock();
        if (attempt != Attempt::Busy)
            return attempt == Attempt::Taken;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void StateLock::unlock()
{
    if (m_fd < 0)
        return;
    // Removed while still held, so no one takes the old file over; a file
    // put in its place by someone else stays.
    struct stat held;
    struct stat named;
    if (::fstat(m_fd, &held) == 0 && ::lstat(m_path.constData(), &named) == 0
        && sameFile(held, named))
        ::unlink(m_path.constData());
    ::close(m_fd);
    m_fd = -1;
}

} // namespace tvaccount
