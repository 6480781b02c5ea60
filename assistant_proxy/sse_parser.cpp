/*
 * Splits the body at CR, LF or CR LF, wherever the chunks break, and gathers fields until an empty
 * line ends the event. Each complete line is sorted into the pending event, which is then handed
 * to the callback and cleared. finish() must follow the last feed(), or an unclosed event is lost.
 */
#include "assistant_proxy/sse_parser.h"

#include <string_view>

namespace mcp_stdio_http {

SseParser::SseParser(std::function<bool(const std::string& data)> callback)
    : m_callback(std::move(callback))
{}

bool SseParser::feed(const char* bytes, std::size_t length)
{
    std::size_t i = 0;
    while (i < length) {
        if (m_last_was_cr) {
            m_last_was_cr = false;
            // The CR already ended the line. Counting this LF too would make an empty line and
            // dispatch the event early.
            if (bytes[i] == '\n') {
                ++i;
                continue;
            }
        }
        std::size_t end = i;
        while (end < length && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        if (end > i) {
            // Checked before appending, so a huge chunk is never copied whole.
            if (m_line.size() + m_data.size() + (end - i) > MAX_SSE_BYTES)
                return false;
            m_line.append(bytes + i, end - i);
        }
        if (end == length)
            return true;
        m_last_was_cr = bytes[end] == '\r';
        i = end + 1;
        if (!line())
            return false;
    }
    return true;
}

bool SseParser::line()
{
    if (m_line.empty())
        return event();
    if (m_line[0] == ':') {
        m_line.clear();
        return true;
    }
    const std::string_view text(m_line);
    const std::size_t colon = text.find(':');
    const std::string_view name = text.substr(0, colon);
    std::string_view value =
        colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
    // Only one space is dropped; further ones belong to the value.
    if (!value.empty() && value[0] == ' ')
        value.remove_prefix(1);
    if (name == "event") {
        m_event.assign(value);
    } else if (name == "data") {
        m_data.append(value);
        // Data lines a and b are joined with a newline between them; event() removes the one left
        // at the end.
        m_data.push_back('\n');
        m_has_data = true;
    }
    m_line.clear();
    return m_data.size() <= MAX_SSE_BYTES;
}

bool SseParser::event()
{
    if (!m_data.empty() && m_data.back() == '\n')
        m_data.pop_back();
    bool result = true;
    // An event with empty data is dropped without stopping the stream.
    if (m_has_data && !m_data.empty() && (m_event.empty() || m_event == "message"))
        result = m_callback(m_data);
    m_data.clear();
    m_event.clear();
    m_has_data = false;
    return result;
}

bool SseParser::finish()
{
    if (!m_line.empty() && !line())
        return false;
    return event();
}

SseMessages parse_sse_messages(const std::string& text)
{
    SseMessages result;
    SseParser parser([&result](const std::string& data) {
        result.messages.push_back(data);
        return true;
    });
    // This callback accepts everything, so failure here means the size limit; messages found
    // before it stay in the result.
    result.ok = parser.feed(text.data(), text.size()) && parser.finish();
    if (!result.ok)
        result.error = "invalid or oversized SSE event";
    return result;
}

} // namespace mcp_stdio_http
