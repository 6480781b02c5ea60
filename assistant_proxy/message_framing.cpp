/*
 * Cuts input into bounded lines, sorts each one into parse error, invalid request or valid
 * request, and builds the reply lines for failures. An id travels as serialised JSON text:
 * inspection stores it, a cancellation yields the same form to compare with, and the transport
 * error builder parses it back. No call keeps state for the next one beyond the stream itself.
 */
#include "assistant_proxy/message_framing.h"

#include <istream>
#include <ostream>

#include <nlohmann/json.hpp>

namespace mcp_stdio_http {

namespace {

using nlohmann::json;

json make_error_object(int code, const std::string& message)
{
    return json{{"code", code}, {"message", message}};
}

// Indent -1 keeps the reply on one line, and JSON escapes a line feed inside a string, so one
// reply stays one line on output.
std::string serialize(const json& reply)
{
    // A caller's message need not be valid UTF-8; a reply must never throw.
    return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

json reply(json id, json error)
{
    return json{{"error", std::move(error)}, {"id", std::move(id)}, {"jsonrpc", "2.0"}};
}

} // namespace

ReadResult read_message(std::istream& in, std::size_t max_line_bytes)
{
    ReadResult result;
    // The second argument keeps leading whitespace in the line. The sentry also fails on a stream
    // that already ended, which is how the call after an unterminated last line reports
    // end_of_input.
    std::istream::sentry sentry(in, true);
    if (!sentry) {
        result.status = ReadStatus::end_of_input;
        return result;
    }
    std::streambuf* buffer = in.rdbuf();
    std::string line;
    bool any = false;
    bool oversized = false;
    for (;;) {
        const int c = buffer->sbumpc();
        if (c == std::char_traits<char>::eof()) {
            // As with std::getline, failbit is set only when nothing was read; an unterminated
            // last line still goes through the checks below.
            in.setstate(any ? std::ios::eofbit : std::ios::eofbit | std::ios::failbit);
            if (!any) {
                result.status = ReadStatus::end_of_input;
                return result;
            }
            break;
        }
        any = true;
        if (c == '\n')
            break;
        if (oversized)
            continue;
        // With a limit of 4, "abcd" passes and a fifth byte makes the line oversized; a "\r"
        // counts as such a byte. Reading goes on to the line feed so that the next call starts on
        // a new line.
        if (line.size() >= max_line_bytes) {
            oversized = true;
            // Swapping releases the memory of the line, which clear() would keep.
            std::string().swap(line);
            continue;
        }
        line.push_back(char(c));
    }
    if (oversized) {
        result.status = ReadStatus::oversized;
        return result;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (line.empty()) {
        result.status = ReadStatus::error;
        result.error = "empty stdin message line";
        return result;
    }
    result.status = ReadStatus::message;
    result.message = std::move(line);
    return result;
}

bool write_message(std::ostream& out, const std::string& text)
{
    out.write(text.data(), std::streamsize(text.size()));
    out.put('\n');
    out.flush();
    return !out.fail();
}

// Bracket kinds are not matched, since malformed text is left to the parser. With max_depth 2,
// "[{[" returns true at the third bracket and "[[],[]]" returns false.
bool nests_deeper_than(const std::string& text, std::size_t max_depth)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > max_depth)
                return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

RequestMetadata inspect_request_payload(const std::string& text)
{
    RequestMetadata metadata;
    if (nests_deeper_than(text, MAX_NESTING_DEPTH)) {
        metadata.kind = RequestMetadata::parse_error;
        return metadata;
    }
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) {
        metadata.kind = RequestMetadata::parse_error;
        return metadata;
    }
    // Each return below this point but the last reports invalid_request. The id is checked last,
    // so has_id is set only for a message that passed the other checks.
    metadata.kind = RequestMetadata::invalid_request;
    if (!message.is_object())
        return metadata;
    const auto jsonrpc = message.find("jsonrpc");
    if (jsonrpc == message.end() || !jsonrpc->is_string() || *jsonrpc != "2.0")
        return metadata;
    const auto method = message.find("method");
    if (method == message.end() || !method->is_string())
        return metadata;
    const auto params = message.find("params");
    if (params != message.end() && !params->is_object())
        return metadata;
    const auto id = message.find("id");
    if (id != message.end()) {
        if (!id->is_string() && !id->is_number())
            return metadata;
        metadata.has_id = true;
        // dump keeps the types apart: the number 7 is stored bare and the string "7" with its
        // quotes, so they are different keys.
        metadata.id = id->dump();
    }
    metadata.kind = RequestMetadata::valid;
    return metadata;
}

std::string cancelled_request_key(const json& message)
{
    if (!message.is_object())
        return {};
    const auto params = message.find("params");
    if (params == message.end() || !params->is_object())
        return {};
    const auto id = params->find("requestId");
    if (id == params->end() || !(id->is_string() || id->is_number()))
        return {};
    return id->dump();
}

std::string make_parse_error_response()
{
    return serialize(reply(nullptr, make_error_object(-32700, "Parse error")));
}

std::string make_invalid_request_response(const std::string& message)
{
    return serialize(reply(nullptr, make_error_object(-32600, message)));
}

std::string make_transport_error_response(const RequestMetadata& metadata,
                                          const std::string& message, const std::string& category,
                                          std::optional<long> http_status,
                                          std::optional<std::string> details)
{
    json data{{"category", category}};
    if (http_status)
        data["httpStatus"] = *http_status;
    if (details)
        data["details"] = *details;
    json error = make_error_object(-32603, message);
    error["data"] = std::move(data);
    json id = nullptr;
    // Parsing the stored text gives the caller its id back with its type; without a usable id the
    // reply carries null.
    if (metadata.has_id) {
        id = json::parse(metadata.id, nullptr, false);
        if (id.is_discarded())
            id = nullptr;
    }
    return serialize(reply(std::move(id), std::move(error)));
}

} // namespace mcp_stdio_http
