// Request lines from the AI tool: framing, inspection (with its nesting
// bound), the key a cancellation looks up, and the replies built from what
// the inspection found. Every reply must parse back as a JSON-RPC
// error object that echoes the request's id exactly.
#include "assistant_proxy/message_framing.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <sstream>

using namespace mcp_stdio_http;
using nlohmann::json;

namespace {

void check_reply(const std::string& text, const json& id)
{
    const json reply = json::parse(text, nullptr, false);
    if (!reply.is_object() || reply["jsonrpc"] != "2.0"
        || !reply["error"]["code"].is_number_integer())
        std::abort();
    if (reply["id"].dump() != id.dump())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    for (;;) {
        // A small limit, so the oversized path is reached too.
        const ReadResult line = read_message(in, 4096);
        if (line.status == ReadStatus::end_of_input)
            break;
        if (line.status != ReadStatus::message)
            continue;
        if (line.message.empty() || line.message.find('\n') != std::string::npos)
            std::abort();
        const RequestMetadata metadata = inspect_request_payload(line.message);
        if (metadata.kind != RequestMetadata::valid) {
            check_reply(metadata.kind == RequestMetadata::parse_error
                            ? make_parse_error_response()
                            : make_invalid_request_response("Invalid Request"),
                        nullptr);
            continue;
        }
        // What the dispatcher does with a cancellation: look up its request id.
        const std::string key = cancelled_request_key(json::parse(line.message));
        if (!key.empty()) {
            const json cancelled = json::parse(key);
            if (!(cancelled.is_string() || cancelled.is_number()))
                std::abort();
        }
        const json id = metadata.has_id ? json::parse(metadata.id) : json();
        if (metadata.has_id && !(id.is_string() || id.is_number()))
            std::abort();
        check_reply(make_transport_error_response(metadata, line.message, "request_busy", 401L),
                    id);
    }
    return 0;
}
