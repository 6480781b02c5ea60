#pragma once

// Work run side by side on threads of its own, where the system starts them.

#include <atomic>
#include <functional>
#include <system_error>
#include <thread>
#include <vector>

namespace sidebyside {

// The start after this many more fails, as when the system has no thread
// left; negative: none fails. Tests set it.
inline std::atomic<int> s_startsBeforeFailure{-1};

// Returns the previous value.
inline int setStartsBeforeFailure(int starts) { return s_startsBeforeFailure.exchange(starts); }

// A thread running work; throws std::system_error when none starts.
template <typename Work> std::thread start(Work&& work)
{
    int left = s_startsBeforeFailure.load();
    while (left >= 0 && !s_startsBeforeFailure.compare_exchange_weak(left, left - 1)) {
    }
    if (left == 0)
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::forward<Work>(work));
}

// Runs every task and returns when all are done: the first on the calling
// thread, each other one on a thread of its own or, where none starts, on the
// calling thread after the first.
inline void run(const std::vector<std::function<void()>>& tasks)
{
    std::vector<std::thread> threads;
    std::vector<const std::function<void()>*> here;
    threads.reserve(tasks.size());
    for (size_t k = 1; k < tasks.size(); ++k) {
        try {
            threads.push_back(start(tasks[k]));
        } catch (const std::system_error&) {
            here.push_back(&tasks[k]);
        }
    }
    try {
        if (!tasks.empty())
            tasks.front()();
        for (const std::function<void()>* task : here)
            (*task)();
    } catch (...) {
        for (std::thread& thread : threads)
            thread.join();
        throw;
    }
    for (std::thread& thread : threads)
        thread.join();
}

} // namespace sidebyside
