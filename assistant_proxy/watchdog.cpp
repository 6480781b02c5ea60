/*
 * Keeps a table of deadlines and runs an entry's action once its time has come. The first add()
 * starts a detached thread that sleeps until the earliest deadline, and adding or moving an entry
 * wakes it to choose again. Removing an entry waits for its action if that is already running, so
 * an action must not remove its own entry.
 */
#include "assistant_proxy/watchdog.h"

#include <thread>
#include <utility>

namespace mcp_stdio_http {

Watchdog& Watchdog::instance()
{
    static Watchdog* const watchdog = new Watchdog();
    return *watchdog;
}

Watchdog::Id Watchdog::add(Clock::time_point deadline, std::function<void()> expire)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_started) {
        std::thread([this] { run(); }).detach();
        m_started = true;
    }
    const Id id = m_next++;
    m_entries.emplace(id, Entry{deadline, std::move(expire)});
    m_wake.notify_one();
    return id;
}

void Watchdog::move(Id id, Clock::time_point deadline)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_entries.find(id);
    if (it == m_entries.end())
        return;
    it->second.deadline = deadline;
    m_wake.notify_one();
}

void Watchdog::remove(Id id)
{
    // m_firing is 0 while no action runs, so the wait below would not end for id 0 on an idle
    // watchdog.
    if (id == 0)
        return;
    std::unique_lock<std::mutex> lock(m_mutex);
    m_entries.erase(id);
    m_fired.wait(lock, [&] { return m_firing != id; });
}

void Watchdog::set_wait_hook(std::function<void(Clock::time_point)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wait_hook = std::move(hook);
}

void Watchdog::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        auto earliest = m_entries.end();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
            if (earliest == m_entries.end() || it->second.deadline < earliest->second.deadline)
                earliest = it;
        if (earliest == m_entries.end()) {
            m_wake.wait(lock);
            continue;
        }
        // A copy: the wait releases the lock, and a call that finishes
        // meanwhile erases its entry, deadline and all; the wait still reads
        // its deadline when it wakes.
        const Clock::time_point deadline = earliest->second.deadline;
        if (Clock::now() < deadline) {
            if (m_wait_hook)
                m_wait_hook(deadline);
            // Any wake leads back to the scan, as an earlier deadline may have come or this entry
            // may be gone.
            m_wake.wait_until(lock, deadline);
            continue;
        }
        const std::function<void()> expire = std::move(earliest->second.expire);
        m_firing = earliest->first;
        // Erased before the lock is dropped, so a later move() finds nothing and the action cannot
        // run twice.
        m_entries.erase(earliest);
        lock.unlock();
        expire();
        lock.lock();
        m_firing = 0;
        m_fired.notify_all();
    }
}

} // namespace mcp_stdio_http
