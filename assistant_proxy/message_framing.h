#pragma once

// Line framing on standard input and output, inspection of incoming JSON-RPC
// messages and the proxy's own error replies. The inspection and reply
// builders are pure and may run on any thread.

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "assistant_proxy/records.h"

namespace mcp_stdio_http {

// Longer input lines are skipped rather than held, so a hostile writer cannot
// make the reader buffer without bound.
inline constexpr std::size_t MAX_LINE_BYTES = std::size_t(64) * 1024 * 1024;

// One line up to "\n" with one trailing "\r" removed. A last line without a
// line feed is still a message; nothing read at all is `end_of_input`, an
// empty line is `error` ("empty stdin message line"), and a line longer than
// max_line_bytes is `oversized` with its bytes consumed and dropped.
ReadResult read_message(std::istream& in, std::size_t max_line_bytes = MAX_LINE_BYTES);

// Lines that nest arrays and objects deeper than this are parse errors: no
// real message comes near it, and nothing after the inspection then walks an
// unbounded nesting (serialising and comparing JSON values recurse).
inline constexpr std::size_t MAX_NESTING_DEPTH = 512;

// Whether the text opens more than max_depth arrays or objects at once;
// brackets inside strings do not count. Linear, no recursion.
bool nests_deeper_than(const std::string& text, std::size_t max_depth);

// Writes the text and one "\n" and flushes; false when the stream failed.
bool write_message(std::ostream& out, const std::string& text);

// parse_error also for a line nested deeper than MAX_NESTING_DEPTH.
RequestMetadata inspect_request_payload(const std::string& text);

// The in-flight key ("id" of RequestMetadata) that a "notifications/cancelled"
// message names in params.requestId. Only a string or a number can be an id
// in flight: any other request id gives "" (found nowhere) without being
// serialised.
std::string cancelled_request_key(const nlohmann::json& message);

// Compact replies with the keys of every object in ascending byte order.
std::string make_parse_error_response();
std::string make_invalid_request_response(const std::string& message);
std::string make_transport_error_response(const RequestMetadata& metadata,
                                          const std::string& message, const std::string& category,
                                          std::optional<long> http_status = std::nullopt,
                                          std::optional<std::string> details = std::nullopt);

} // namespace mcp_stdio_http
