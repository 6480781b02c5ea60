#pragma once

#include <QLockFile>

#include <chrono>
#include <thread>

namespace tvoracle {

// Takes the lock within `timeoutMs`. QLockFile::tryLock doubles its sleep
// between tries up to seconds, while the admission and renewal locks are
// held for milliseconds, so a contended waiter polls on a short interval.
inline bool lockWithin(QLockFile& lock, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (lock.tryLock(0))
            return true;
        if (lock.error() != QLockFile::LockFailedError
            || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace tvoracle
