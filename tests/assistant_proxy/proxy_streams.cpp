/*
 * Stream buffers that let a test hold a conversation with code reading and writing ordinary
 * streams. One blocks its reader until the test feeds bytes or closes it; the other splits what is
 * written into lines the test can wait for. Each guards its data with a mutex and signals changes.
 */
#include "proxy_streams.h"

namespace proxytest {

void FedInput::feed(const std::string& bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += bytes;
    m_changed.notify_all();
}

void FedInput::close()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

FedInput::int_type FedInput::underflow()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Bytes fed before close() are still delivered; the end comes after them.
    m_changed.wait(lock, [this] { return !m_pending.empty() || m_closed; });
    if (m_pending.empty())
        return traits_type::eof();
    // The reader works in m_current without the lock, as feed() touches only m_pending.
    m_current.swap(m_pending);
    m_pending.clear();
    setg(m_current.data(), m_current.data(), m_current.data() + m_current.size());
    return traits_type::to_int_type(*gptr());
}

std::vector<std::string> CapturedOutput::lines() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

bool CapturedOutput::wait_for_lines(std::size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_lines.size() >= count; });
}

CapturedOutput::int_type CapturedOutput::overflow(int_type c)
{
    if (traits_type::eq_int_type(c, traits_type::eof()))
        return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

std::streamsize CapturedOutput::xsputn(const char* s, std::streamsize n)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Simulates a broken output once enough complete lines have arrived.
    if (m_lines.size() >= m_fail_after)
        return 0;
    for (std::streamsize i = 0; i < n; ++i) {
        if (s[i] != '\n') {
            m_partial.push_back(s[i]);
            continue;
        }
        m_lines.push_back(std::move(m_partial));
        m_partial.clear();
        m_changed.notify_all();
    }
    return n;
}

} // namespace proxytest
