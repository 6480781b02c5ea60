#pragma once

// Carries one JSON-RPC message to an MCP endpoint over HTTP or HTTPS: a POST
// whose reply is one JSON message or an event stream of messages. Every
// failure comes back as an UpstreamResponse with a fixed message and a
// category; only an unusable URL throws (at construction).

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assistant_proxy/records.h"

namespace httplib {
class ClientImpl;
}

namespace mcp_stdio_http {

// Reply bodies and event-stream buffers are bounded by this.
inline constexpr std::size_t MAX_BODY_BYTES = 16777216;

struct Endpoint
{
    std::string scheme; // "http" or "https"
    std::string host;
    std::int32_t port = 0;
    std::string path; // begins with "/", keeps the query
};

// The MCP session a session-keeping server gave in its answer to
// "initialize"; shared by the copies of a bridge and their threads.
class McpSession
{
public:
    std::string id() const;
    void set(std::string id);

private:
    mutable std::mutex m_mutex;
    std::string m_id;
};

// Connections left open by completed exchanges, for the next exchange of
// the bridge and its copies. A connection idle for longer than the limit is
// closed instead of reused: servers close idle connections on their own, and
// a request sent just as that happens would fail.
class ConnectionPool
{
public:
    static constexpr std::size_t MAX_IDLE = 4;

    explicit ConnectionPool(std::chrono::milliseconds idle_limit);
    ~ConnectionPool();
    // An open connection idle for less than the limit, or null.
    std::unique_ptr<httplib::ClientImpl> take();
    void put(std::unique_ptr<httplib::ClientImpl> client);

private:
    struct Idle
    {
        std::unique_ptr<httplib::ClientImpl> client;
        std::chrono::steady_clock::time_point since;
    };
    const std::chrono::milliseconds m_idle_limit;
    std::mutex m_mutex;
    std::vector<Idle> m_idle;
};

// Immutable after construction but for the session id that the answer to
// "initialize" gives and every later message sends back ("Mcp-Session-Id");
// forward may run on many threads at once, each call with its own client.
class HttpBridge
{
public:
    HttpBridge();
    explicit HttpBridge(TransportConfig config);
    explicit HttpBridge(const std::string& url);

    static Endpoint parse_url(const std::string& url);

    // Throws only when the message is not JSON, which the dispatcher's
    // inspection rules out.
    UpstreamResponse forward(const std::string& message, const ForwardOptions& options) const;

    static UpstreamResponse make_result_from_transport_error(const std::string& message,
                                                             const std::string& category);
    static UpstreamResponse make_result_from_http_error(long status, const std::string& body);

    const Endpoint& endpoint() const { return m_endpoint; }

private:
    UpstreamResponse forward_on_connection(const std::string& message,
                                           const ForwardOptions& options) const;
    // `reusable`: the exchange ended cleanly, so the connection may serve
    // another one.
    UpstreamResponse forward_stream(httplib::ClientImpl& client, const std::string& message,
                                    const ForwardOptions& options, bool& reusable) const;
    std::unique_ptr<httplib::ClientImpl> new_client() const;

    TransportConfig m_config;
    Endpoint m_endpoint;
    std::string m_url;
    std::shared_ptr<McpSession> m_session = std::make_shared<McpSession>();
    std::shared_ptr<ConnectionPool> m_connections;
};

// A header value as sent: unchanged when it is printable ASCII and does not
// look encoded, else "=?base64?" + Base64 of its bytes + "?=" (so CR and LF
// can never split a header).
std::string header_value(const std::string& value);

} // namespace mcp_stdio_http
