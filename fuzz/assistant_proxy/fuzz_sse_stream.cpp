// Event streams cut at random places: the messages must not depend on where
// the body was cut, and no buffer may outgrow its bound.
#include "assistant_proxy/sse_parser.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace mcp_stdio_http;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // The first two bytes seed the cut points; the rest is the stream.
    unsigned seed = data[0] | data[1] << 8;
    const std::string stream(reinterpret_cast<const char*>(data) + 2, size - 2);
    const SseMessages whole = parse_sse_messages(stream);

    std::vector<std::string> seen;
    SseParser parser([&](const std::string& message) {
        if (message.empty() || message.size() > MAX_SSE_BYTES)
            std::abort();
        seen.push_back(message);
        return true;
    });
    bool ok = true;
    for (std::size_t at = 0; ok && at < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const std::size_t length = std::min<std::size_t>(stream.size() - at, 1 + (seed >> 16) % 64);
        ok = parser.feed(stream.data() + at, length);
        at += length;
    }
    ok = ok && parser.finish();
    if (ok != whole.ok || seen != whole.messages)
        std::abort();
    return 0;
}
