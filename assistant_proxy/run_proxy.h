#pragma once

// The dispatcher: one thread reads JSON-RPC lines, answers malformed input
// itself and queues the rest for eight request workers and one worker of
// forwarded cancellations; replies are written in completion order.

#include <iosfwd>

#include "assistant_proxy/records.h"

namespace mcp_stdio_http {

inline constexpr int REQUEST_WORKERS = 8;
inline constexpr std::size_t MAX_WAITING = 64; // per queue, besides the ones running

// Returns 0 after the end of input, 1 after an empty line or a failed write.
// Throws only when the transport's URL is unusable.
int run_proxy(std::istream& in, std::ostream& out, ProxyOptions options);
int run_proxy(std::istream& in, std::ostream& out);
// Standard input and output. A non-blocking standard input is waited on
// rather than read as its end, and SIGPIPE is ignored so a closed standard
// output only fails the write.
int run_proxy(ProxyOptions options);
// The same with the transport defaults, cancelling everything at the end of input.
int run_proxy();

} // namespace mcp_stdio_http
