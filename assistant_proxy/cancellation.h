#pragma once

// The cancellation token of one request, shared by the dispatcher, its
// in-flight table, the worker and the forwarding code.

#include <atomic>
#include <functional>
#include <mutex>

namespace mcp_stdio_http {

class Cancellation
{
public:
    // Sets `cancelled` (never cleared), then runs the hook if one is attached.
    // The hook runs under the token's lock, so it never overlaps attach or
    // detach, and whatever it stops cannot be destroyed while it runs.
    void cancel();
    // Replaces the hook; runs it at once when the token is already cancelled.
    void attach(std::function<void()> hook);
    void detach();

    bool is_cancelled() const { return cancelled.load(); }

    std::atomic<bool> cancelled{false};

private:
    std::mutex m_mutex;
    std::function<void()> m_hook;
};

} // namespace mcp_stdio_http
