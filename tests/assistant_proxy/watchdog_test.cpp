#include "assistant_proxy/watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

using mcp_stdio_http::Watchdog;
using Clock = Watchdog::Clock;

namespace {

constexpr std::chrono::milliseconds PROMPT{2000};

// Records the deadlines the watchdog's thread goes to wait for.
class WaitLog
{
public:
    explicit WaitLog(Watchdog& watchdog) : m_watchdog(watchdog)
    {
        m_watchdog.set_wait_hook([this](Clock::time_point deadline) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_deadlines.push_back(deadline);
            m_changed.notify_all();
        });
    }
    ~WaitLog() { m_watchdog.set_wait_hook(nullptr); }

    // Whether the thread went to wait for `deadline` within PROMPT.
    bool waitsFor(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, PROMPT, [&] {
            return !m_deadlines.empty() && m_deadlines.back() == deadline;
        });
    }

private:
    Watchdog& m_watchdog;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Clock::time_point> m_deadlines;
};

// A call that ends while the thread waits for that call's deadline removes
// its entry under the thread; the thread, woken by the next call, must not
// read the removed entry (AddressSanitizer reports it if it does).
TEST(Watchdog, ACallEndingWhileTheThreadWaitsForItsDeadlineLeavesNothingBehind)
{
    Watchdog& watchdog = Watchdog::instance();
    WaitLog log(watchdog);
    const Clock::time_point first_deadline = Clock::now() + std::chrono::hours(1);
    const Watchdog::Id first =
        watchdog.add(first_deadline, [] { ADD_FAILURE() << "the first limit fired"; });
    ASSERT_TRUE(log.waitsFor(first_deadline));
    // The hook runs under the watchdog's lock, so this removal comes only
    // once the thread is inside its wait.
    watchdog.remove(first);

    const Clock::time_point second_deadline = first_deadline + std::chrono::hours(1);
    const Watchdog::Id second =
        watchdog.add(second_deadline, [] { ADD_FAILURE() << "the second limit fired"; });
    EXPECT_TRUE(log.waitsFor(second_deadline)) << "the thread waits for the call still in flight";
    watchdog.remove(second);
}

} // namespace
