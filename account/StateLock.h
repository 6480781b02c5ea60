#pragma once

#include <QByteArray>
#include <QLockFile>
#include <QString>

namespace tvaccount {

// A lock file that names no holder (empty, cut short, or in another form)
// was left by a holder that died between making it and writing its record:
// once it was last modified this long ago it counts as abandoned.
inline constexpr qint64 kAbandonedLockAgeMs = 5000;

// Removes the lock file at `path` when it is abandoned: it names no holder,
// no one holds flock() on it, and its modification time lies more than
// kAbandonedLockAgeMs from accountNowMilliseconds(). Guarded by the
// "<path>.rmlock" that QLockFile takes to remove a stale lock, so it never
// races with that; a guard left by a crash holds the removal back until
// QLockFile takes the guard itself as stale (30 s). A file that names a
// holder is never touched here, whatever its age. True when removed.
bool removeAbandonedLockFile(const QString& path);

// A QLockFile of the account state folder with stale-lock time 0: taken
// over when its recorded holder's process no longer runs, never because of
// its age, and removed first when it is abandoned.
class AccountLockFile : public QLockFile
{
public:
    explicit AccountLockFile(const QString& path);

    // One try without waiting.
    bool tryOnce();
    // Tries until taken or `timeoutMs` has passed on the monotonic clock.
    bool tryWithin(int timeoutMs);

private:
    QString m_path;
};

// An exclusive lock file of the account state folder, held against other
// StateLock objects (in this process or any other) and against QLockFile
// users of the same path. The file exists while the lock is held and names
// its holder in QLockFile's form; the holder keeps a flock() on it, which the
// system drops when the holder's process ends, so a lock left by a process
// that is gone is free again, and never because of its age. Nothing is
// synced: a lock is not data, and no holder outlives a crash of the machine.
class StateLock
{
public:
    enum class Attempt { Taken, Busy, Failed };

    explicit StateLock(const QString& path);
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // One try. Busy: another holder has it; Failed: the path is not a
    // regular file, or the file cannot be made.
    Attempt tryLock();
    // Tries every 2 ms until taken or `timeoutMs` has passed; false at once
    // on a failure that waiting cannot mend.
    bool lockWithin(int timeoutMs);
    // Removes the file, then lets go; nothing when not held.
    void unlock();
    bool isLocked() const { return m_fd >= 0; }

private:
    // Takes over the opened file `fd` when its recorded holder is gone;
    // `unnamed` tells a Busy file that names no holder.
    Attempt takeOver(int fd, bool& unnamed);
    bool record(int fd, bool fresh);

    QByteArray m_path;
    int m_fd = -1;
};

} // namespace tvaccount
