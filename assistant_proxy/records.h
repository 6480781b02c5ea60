#pragma once

// The plain value records shared by the proxy's framing, dispatcher and HTTP
// bridge. Every string is UTF-8 bytes.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant_proxy/cancellation.h"

namespace mcp_stdio_http {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct TransportConfig
{
    // Port 1 on the loopback address: a placeholder that reaches nothing.
    std::string upstream_url = "http://127.0.0.1:1/mcp";
    std::string client_name = "mcp-stdio-http";
    std::string bearer_token;
    std::int32_t connect_timeout_ms = 10000;
    std::int32_t read_timeout_ms = 30000;
    std::int32_t write_timeout_ms = 30000;
    std::string ca_cert_file;
    // How long a connection left open by a completed exchange may wait for
    // the next exchange; 0: a new connection for every exchange.
    std::int32_t connection_idle_ms = 0;
};

struct UpstreamResponse
{
    bool ok = false;
    std::vector<std::string> messages;
    std::string body;
    std::string error;
    std::string category;
    std::optional<long> http_status;
};

struct ForwardOptions
{
    bool raw_response = false;
    std::int32_t response_timeout_ms = 0;
    std::int32_t stream_timeout_ms = 0;
    HeaderList headers;
    std::function<bool(long status, const HeaderList& headers)> on_response_headers;
    std::function<bool(const std::string& message)> on_message;
    std::shared_ptr<Cancellation> cancellation;
};

struct ProxyOptions
{
    TransportConfig transport;
    std::function<UpstreamResponse(const std::string& message, const ForwardOptions& options)>
        forward;
    std::function<void(const std::string& notification, std::shared_ptr<Cancellation> request)>
        cancel;
    bool cancel_on_shutdown = false;
};

struct RequestMetadata
{
    enum Kind : std::int32_t { valid = 0, parse_error = 1, invalid_request = 2 };
    std::int32_t kind = valid;
    bool has_id = false;
    std::string id; // compact JSON text: 7 and "7" are different keys
};

// The values of ReadResult::status. `oversized`: the line was longer than the
// reader's limit; its bytes were skipped, not kept, and the message is empty.
struct ReadStatus
{
    enum : std::int32_t { message = 0, end_of_input = 1, error = 2, oversized = 3 };
};

struct ReadResult
{
    std::int32_t status = ReadStatus::end_of_input;
    std::string message;
    std::string error;
};

} // namespace mcp_stdio_http
