/*
 * Keeps a token's stop hook, stored, run and dropped under one mutex.
 */
#include "assistant_proxy/cancellation.h"

namespace mcp_stdio_http {

void Cancellation::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    cancelled.store(true);
    // The hook must not call cancel, attach or detach on this token: the mutex is not recursive.
    if (m_hook)
        m_hook();
}

void Cancellation::attach(std::function<void()> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
    if (cancelled.load() && m_hook)
        m_hook();
}

void Cancellation::detach()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = nullptr;
}

} // namespace mcp_stdio_http
