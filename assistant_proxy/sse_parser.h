#pragma once

// Turns a text/event-stream body, fed in arbitrary chunks, into the data of
// its events (one JSON-RPC message each). Only the "data" and "event" fields
// matter here; an event typed other than "" or "message" is skipped.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace mcp_stdio_http {

// The current line plus the pending data of one event may not exceed this.
inline constexpr std::size_t MAX_SSE_BYTES = 16777216;

class SseParser
{
public:
    // False from the callback stops the stream.
    explicit SseParser(std::function<bool(const std::string& data)> callback);

    // False when the stream must be abandoned: oversized, or the callback
    // refused an event; the rest of the chunk is then not looked at.
    bool feed(const char* bytes, std::size_t length);
    // At the end of the body: an event not closed by an empty line is still
    // dispatched.
    bool finish();

private:
    bool line();
    bool event();

    std::function<bool(const std::string&)> m_callback;
    std::string m_line;
    std::string m_data;
    std::string m_event;
    bool m_has_data = false;
    bool m_last_was_cr = false; // kept across feeds: a CR LF pair may be split
};

struct SseMessages
{
    bool ok = false;
    std::vector<std::string> messages;
    std::string error;
};

SseMessages parse_sse_messages(const std::string& text);

} // namespace mcp_stdio_http
