#pragma once

// The time limits of every HTTP call in flight, kept by one thread for the
// process, so a call starts no thread of its own. Its expiry actions run on
// that thread, one at a time, outside the lock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace mcp_stdio_http {

class Watchdog
{
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t; // 0: no entry

    // Never destroyed: calls may still be in flight on other threads while
    // the process exits.
    static Watchdog& instance();

    Id add(Clock::time_point deadline, std::function<void()> expire);
    // No effect once the entry has expired or was removed.
    void move(Id id, Clock::time_point deadline);
    // Once this returns, the entry's action is not running and never will.
    void remove(Id id);

    // For tests: runs on the watchdog's thread, under its lock, each time it
    // is about to wait for the earliest deadline (which it is given). Calls
    // into the watchdog from the hook would deadlock.
    void set_wait_hook(std::function<void(Clock::time_point)> hook);

private:
    struct Entry
    {
        Clock::time_point deadline;
        std::function<void()> expire;
    };

    Watchdog() = default;
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_fired;
    std::map<Id, Entry> m_entries;
    std::function<void(Clock::time_point)> m_wait_hook;
    Id m_next = 1;
    Id m_firing = 0;
    bool m_started = false;
};

} // namespace mcp_stdio_http
