#pragma once

#include <QByteArray>
#include <QString>

namespace tvaccount {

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
    // Takes over the opened file `fd` when its recorded holder is gone.
    Attempt takeOver(int fd);
    bool record(int fd, bool fresh);

    QByteArray m_path;
    int m_fd = -1;
};

} // namespace tvaccount
