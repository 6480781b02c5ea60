/*
 * Sends a JSON-RPC message as an HTTP POST and turns the answer, a JSON body or an event stream,
 * into checked messages or an error with a category. forward() leads to a kept or new client, on
 * which forward_stream() runs the exchange through httplib's callbacks: body provider, response
 * handler, content receiver. They share its local state, above all the stop flag, which the
 * watchdog and the cancellation hook set. A client returns to the pool only after a complete send
 * without a stop. The session id from a successful initialize goes out with later messages.
 */
#include "assistant_proxy/http_bridge.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include <httplib.h>
#include <signal.h>
#include <nlohmann/json.hpp>

#include "assistant_proxy/sse_parser.h"
#include "assistant_proxy/watchdog.h"

namespace mcp_stdio_http {

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* DEFAULT_PROTOCOL_VERSION = "2025-11-25";
// The one version for which protocol_headers() also sends Mcp-Method and Mcp-Name. The match is
// exact, so a message that declares any other version goes without them.
constexpr const char* HEADER_PROTOCOL_VERSION = "2026-07-28";
constexpr const char* PROTOCOL_VERSION_KEY = "io.modelcontextprotocol/protocolVersion";

// Which member of "params" names the target of a method, for "Mcp-Name".
struct NamedMethod
{
    const char* method;
    const char* member;
};
constexpr NamedMethod NAMED_METHODS[] = {
    {"tools/call", "name"},  {"prompts/get", "name"},    {"resources/read", "uri"},
    {"tasks/get", "taskId"}, {"tasks/update", "taskId"}, {"tasks/cancel", "taskId"},
};

// Points into `object`, so the result is valid only while that value lives unchanged. Null stands
// for a non-object, a missing key and a value that is not a string alike, so callers need no type
// check of their own.
const json* string_member(const json& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_string() ? &*it : nullptr;
}

// Packs three bytes into a 24-bit number and splits it into four 6-bit indexes. One or two bytes
// left at the end are padded to four characters: "M" gives "TQ==" and "Ma" gives "TWE=". Empty
// input gives an empty string.
std::string base64(const std::string& bytes)
{
    static const char ALPHABET[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // The casts matter where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and give an index outside ALPHABET.
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8
                           | (unsigned char)bytes[i + 2];
        out += {ALPHABET[n >> 18], ALPHABET[n >> 12 & 63], ALPHABET[n >> 6 & 63], ALPHABET[n & 63]};
    }
    if (i + 1 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16;
        out += {ALPHABET[n >> 18], ALPHABET[n >> 12 & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const unsigned n = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
        out += {ALPHABET[n >> 18], ALPHABET[n >> 12 & 63], ALPHABET[n >> 6 & 63], '='};
    }
    return out;
}

httplib::Headers make_headers(const TransportConfig& config)
{
    httplib::Headers headers{{"Content-Type", "application/json"},
                             {"Accept", "application/json, text/event-stream"},
                             {"User-Agent", config.client_name + "/1.0"}};
    if (!config.bearer_token.empty())
        headers.emplace("Authorization", "Bearer " + config.bearer_token);
    return headers;
}

void protocol_headers(httplib::Headers& headers, const json& message)
{
    std::string version = DEFAULT_PROTOCOL_VERSION;
    const auto params = message.find("params");
    const bool has_params = params != message.end() && params->is_object();
    if (has_params) {
        const auto meta = params->find("_meta");
        if (meta != params->end())
            if (const json* declared = string_member(*meta, PROTOCOL_VERSION_KEY))
                version = declared->get<std::string>();
    }
    headers.emplace("MCP-Protocol-Version", header_value(version));
    if (version != HEADER_PROTOCOL_VERSION)
        return;
    const json* method = string_member(message, "method");
    if (!method)
        return;
    const std::string& name = method->get_ref<const std::string&>();
    headers.emplace("Mcp-Method", header_value(name));
    if (!has_params)
        return;
    for (const NamedMethod& named : NAMED_METHODS) {
        if (name != named.method)
            continue;
        if (const json* target = string_member(*params, named.member))
            headers.emplace("Mcp-Name", header_value(target->get<std::string>()));
        // A method stands in the table once, so the search ends here even when the target member
        // is missing.
        return;
    }
}

// Runs its action once, early through run() or else in the destructor. forward_stream() needs
// both: finish() runs it before the last look at the stop flag, and an exception leaves it to the
// destructor.
class ScopeExit
{
public:
    explicit ScopeExit(std::function<void()> action) : m_action(std::move(action)) {}
    ~ScopeExit() { run(); }
    void run() const
    {
        // The action is taken out before it is called, so a later run() finds nothing to do.
        if (m_action)
            std::exchange(m_action, nullptr)();
    }

private:
    mutable std::function<void()> m_action;
};

// A cancel or a watchdog shuts the socket down under a running send, and
// httplib's writes can then raise SIGPIPE, which would end the process.
// Ignored unless the program has a handler of its own.
void ignore_sigpipe()
{
    // The initialiser of a local static runs once, even when several threads build their first
    // bridge together.
    static const bool done = [] {
        struct sigaction current = {};
        if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL)
            std::signal(SIGPIPE, SIG_IGN);
        return true;
    }();
    (void)done;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

constexpr const char* SESSION_HEADER = "Mcp-Session-Id";

// A session id is visible ASCII; any other is not kept, so never sent.
bool usable_session_id(const std::string& id)
{
    // The range starts above the space, so a blank, a line break or another control character
    // rules an id out, as does an empty id.
    return !id.empty()
           && std::all_of(id.begin(), id.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

} // namespace

// Printable ASCII passes unchanged and anything else is wrapped in base64, so no line break can
// reach a header: the two UTF-8 bytes of "é" become "=?base64?w6k=?=".
std::string header_value(const std::string& value)
{
    // Plain text that already begins like a wrapped value is wrapped too; otherwise a reader would
    // decode what was never encoded.
    bool plain = value.rfind("=?base64?", 0) != 0;
    for (const char c : value)
        plain = plain && c >= 0x20 && c <= 0x7E;
    return plain || value.empty() ? value : "=?base64?" + base64(value) + "?=";
}

std::string McpSession::id() const
{
    // Returns a copy made under the lock, so a set() on another thread cannot change the string
    // while it is read.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_id;
}

void McpSession::set(std::string id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_id = std::move(id);
}

HttpBridge::HttpBridge() : HttpBridge(TransportConfig()) {}

// The initialisers read m_config, since `config` has been moved from, so m_config must stay
// declared ahead of the members built from it. A URL that parse_url() refuses makes the
// constructor throw. A negative idle time counts as 0.
HttpBridge::HttpBridge(TransportConfig config)
    : m_config(std::move(config)), m_endpoint(parse_url(m_config.upstream_url)),
      m_url(m_config.upstream_url),
      m_connections(std::make_shared<ConnectionPool>(
          std::chrono::milliseconds(std::max(0, m_config.connection_idle_ms))))
{
    ignore_sigpipe();
}

HttpBridge::HttpBridge(const std::string& url)
    : HttpBridge([&url] {
          TransportConfig config;
          config.upstream_url = url;
          return config;
      }())
{}

Endpoint HttpBridge::parse_url(const std::string& url)
{
    Endpoint endpoint;
    std::string rest;
    if (url.rfind("https://", 0) == 0) {
        endpoint = {"https", "", 443, ""};
        rest = url.substr(8);
    } else if (url.rfind("http://", 0) == 0) {
        endpoint = {"http", "", 80, ""};
        rest = url.substr(7);
    } else {
        throw std::runtime_error("upstream URL must start with http:// or https://");
    }
    const std::size_t slash = rest.find('/');
    const std::string authority = rest.substr(0, slash);
    endpoint.path = slash == std::string::npos ? "/" : rest.substr(slash);
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        endpoint.host = authority.substr(0, colon);
        // std::stoi throws when no number follows the colon, so such a URL fails at construction
        // and not at the first message.
        endpoint.port = std::stoi(authority.substr(colon + 1));
    } else {
        endpoint.host = authority;
    }
    if (endpoint.host.empty())
        throw std::runtime_error("upstream URL host is empty");
    return endpoint;
}

UpstreamResponse HttpBridge::make_result_from_transport_error(const std::string& message,
                                                              const std::string& category)
{
    UpstreamResponse result;
    result.error = message;
    result.category = category;
    return result;
}

// Unlike a transport error, this keeps the status and the body the server sent, so the caller can
// still look at them.
UpstreamResponse HttpBridge::make_result_from_http_error(long status, const std::string& body)
{
    UpstreamResponse result =
        make_result_from_transport_error("upstream server returned an HTTP error", "http_error");
    result.http_status = status;
    result.body = body;
    return result;
}

UpstreamResponse HttpBridge::forward(const std::string& message,
                                     const ForwardOptions& options) const
{
    if (m_endpoint.scheme == "https" || m_endpoint.scheme == "http")
        return forward_on_connection(message, options);
    return make_result_from_transport_error("unsupported upstream URL scheme",
                                            "configuration_error");
}

namespace {

template <typename Client> void configure(Client& client, const TransportConfig& config)
{
    // httplib takes seconds and microseconds: 1500 ms becomes 1 s and 500 * 1000 = 500000 us.
    client.set_connection_timeout(config.connect_timeout_ms / 1000,
                                  config.connect_timeout_ms % 1000 * 1000);
    client.set_read_timeout(config.read_timeout_ms / 1000, config.read_timeout_ms % 1000 * 1000);
    client.set_write_timeout(config.write_timeout_ms / 1000, config.write_timeout_ms % 1000 * 1000);
    client.set_keep_alive(true);
    // A request's headers and body go out in two writes; without this, a
    // kept connection holds the second back until the first is acknowledged.
    client.set_tcp_nodelay(true);
    // A redirect comes back as its 3xx status and ends as an http_error, so the message and its
    // bearer token go to no other address.
    client.set_follow_location(false);
}

} // namespace

ConnectionPool::ConnectionPool(std::chrono::milliseconds idle_limit) : m_idle_limit(idle_limit) {}
ConnectionPool::~ConnectionPool() = default;

// Tries the most recently kept client first, as it is the likeliest to be still open, and returns
// null when none is usable. Clients found too old or closed on the way are dropped.
std::unique_ptr<httplib::ClientImpl> ConnectionPool::take()
{
    std::vector<Idle> stale;
    std::unique_ptr<httplib::ClientImpl> found;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const Clock::time_point now = Clock::now();
        while (!m_idle.empty() && !found) {
            Idle idle = std::move(m_idle.back());
            m_idle.pop_back();
            // With a limit of 5000 ms, a client idle for 4999 ms is still used and one idle for
            // 5000 ms is not.
            if (now - idle.since < m_idle_limit && idle.client->is_socket_open())
                found = std::move(idle.client);
            else
                stale.push_back(std::move(idle));
        }
    }
    return found; // the stale ones close here, outside the lock
}

void ConnectionPool::put(std::unique_ptr<httplib::ClientImpl> client)
{
    if (!client->is_socket_open())
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    // When the pool is full the client is not stored and closes as its owner goes away.
    if (m_idle.size() < MAX_IDLE)
        m_idle.push_back({std::move(client), Clock::now()});
}

std::unique_ptr<httplib::ClientImpl> HttpBridge::new_client() const
{
    std::unique_ptr<httplib::ClientImpl> client;
    // Both kinds are held as a ClientImpl, the base of SSLClient, so the pool and forward_stream()
    // need not know which one they have.
    if (m_endpoint.scheme == "https") {
        auto tls = std::make_unique<httplib::SSLClient>(m_endpoint.host, m_endpoint.port);
        tls->enable_server_certificate_verification(true);
        if (!m_config.ca_cert_file.empty())
            tls->set_ca_cert_path(m_config.ca_cert_file.c_str());
        client = std::move(tls);
    } else {
        client = std::make_unique<httplib::ClientImpl>(m_endpoint.host, m_endpoint.port);
    }
    configure(*client, m_config);
    return client;
}

UpstreamResponse HttpBridge::forward_on_connection(const std::string& message,
                                                   const ForwardOptions& options) const
{
    std::unique_ptr<httplib::ClientImpl> client;
    // With an idle time of 0 or less the pool is left out at both ends: each message gets a new
    // client, which closes on return. The same happens to a client whose forward_stream() throws,
    // since put() is then skipped.
    const bool keep = m_config.connection_idle_ms > 0;
    if (keep)
        client = m_connections->take();
    if (!client)
        client = new_client();
    bool reusable = false;
    UpstreamResponse result = forward_stream(*client, message, options, reusable);
    if (reusable && keep)
        m_connections->put(std::move(client));
    return result;
}

UpstreamResponse HttpBridge::forward_stream(httplib::ClientImpl& client, const std::string& message,
                                            const ForwardOptions& options, bool& reusable) const
{
    // Cleared first, so an early return or an exception cannot send the client back to the pool.
    reusable = false;
    // httplib's stop() only reaches a socket that is already in flight; a
    // stop before that would be lost. So every stop also sets this flag, and
    // the body provider (which runs once the socket is in flight), the
    // response handler and the content receiver check it.
    std::atomic<bool> stop_requested{false};
    const auto stop_client = [&] {
        stop_requested.store(true);
        client.stop();
    };
    // The limits count from the start of the call, so the watchdog starts
    // before the message is even parsed.
    const Clock::time_point start = Clock::now();
    Watchdog& watchdog = Watchdog::instance();
    const Watchdog::Id watch =
        options.response_timeout_ms > 0 ? watchdog.add(
            start + std::chrono::milliseconds(options.response_timeout_ms), stop_client)
                                        : 0;
    // Also on an exception: the hook and the watchdog reach the client, so
    // both are gone before it is destroyed.
    const ScopeExit cleanup([&] {
        if (options.cancellation)
            options.cancellation->detach();
        watchdog.remove(watch);
    });
    // Parsed without exceptions, so bad input shows as a discarded value. The throw that follows
    // leaves through `cleanup`, before anything is sent.
    const json outgoing = json::parse(message, nullptr, false);
    if (outgoing.is_discarded())
        throw std::invalid_argument("outgoing message is not JSON");
    httplib::Request request;
    request.method = "POST";
    request.path = m_endpoint.path;
    request.headers = make_headers(m_config);
    if (outgoing.is_object())
        protocol_headers(request.headers, outgoing);
    // An "initialize" starts a new session (or none); every other message
    // goes in the current one.
    const bool initialize = outgoing.is_object() && outgoing.contains("id")
                            && outgoing.value("method", json()) == "initialize";
    if (!initialize) {
        const std::string session = m_session->id();
        if (!session.empty())
            request.headers.emplace(SESSION_HEADER, session);
    }
    // Applied last, so a caller's header replaces one set above, the session and authorization
    // included. Without the erase, the multimap would send both.
    for (const auto& [name, value] : options.headers) {
        request.headers.erase(name); // the multimap compares names without regard to case
        request.headers.emplace(name, value);
    }

    // The length is set by hand because the body comes from a provider. That reads straight from
    // `message`, which must stay unchanged until send() returns.
    request.content_length_ = message.size();
    request.content_provider_ = [&](std::size_t offset, std::size_t length,
                                    httplib::DataSink& sink) {
        return !stop_requested.load() && sink.write(message.data() + offset, length);
    };

    // Stays null for a message without an id or with a null one: no answer is then matched or
    // required. Otherwise it points into `outgoing`.
    const json* request_id = nullptr;
    if (outgoing.is_object()) {
        const auto id = outgoing.find("id");
        if (id != outgoing.end() && !id->is_null())
            request_id = &*id;
    }
    long status = 0;
    bool is_event_stream = false;
    bool rejected = false;
    bool invalid = false;
    bool response_seen = false;
    std::string body;
    std::vector<std::string> messages;

    // Checks one message, from the event stream or from a whole JSON body, and hands it on.
    // Returning false ends the exchange; `invalid` records that the server's data was the cause.
    const auto handle_message = [&](const std::string& text) {
        const json parsed = json::parse(text, nullptr, false);
        if (!parsed.is_object() || parsed.value("jsonrpc", json()) != "2.0") {
            invalid = true;
            return false;
        }
        const auto id = parsed.find("id");
        // Only a result or error with an id counts as the answer. For request id 7, a progress
        // notification passes through and the first result for 7 is accepted, but a result for 8
        // or a second one for 7 makes the response invalid.
        if (request_id && id != parsed.end()
            && (parsed.contains("result") || parsed.contains("error"))) {
            if (*id != *request_id || response_seen) {
                invalid = true;
                return false;
            }
            response_seen = true;
        }
        // With a callback each message is handed over as it arrives, and the result's own list
        // stays empty.
        if (options.on_message)
            return options.on_message(text);
        messages.push_back(text);
        return true;
    };
    SseParser parser(handle_message);

    request.response_handler = [&](const httplib::Response& response) {
        if (stop_requested.load())
            return false;
        status = response.status;
        // Kept before the answer reaches the tool, so its next message
        // already goes in the session.
        if (initialize && is_success(status)) {
            // A missing or unusable id clears the session, so an id from an earlier initialize is
            // not sent on.
            const std::string session = response.get_header_value(SESSION_HEADER);
            m_session->set(usable_session_id(session) ? session : std::string());
        }
        is_event_stream = response.get_header_value("Content-Type").find("text/event-stream")
                          != std::string::npos;
        if (options.on_response_headers) {
            HeaderList headers(response.headers.begin(), response.headers.end());
            rejected = !options.on_response_headers(status, headers);
        }
        // The stream limit replaces the response limit but still counts from the start: with
        // limits of 10 s and 60 s, headers that arrive after 9 s leave 51 s. An error answer keeps
        // the shorter first limit.
        if (!rejected && is_success(status))
            watchdog.move(watch, start + std::chrono::milliseconds(options.stream_timeout_ms));
        return !rejected;
    };
    request.content_receiver = [&](const char* data, std::size_t length, uint64_t, uint64_t) {
        if (stop_requested.load())
            return false;
        // Only a successful event stream is parsed as it arrives. Error answers, plain JSON and
        // raw responses collect in `body`, whatever their content type.
        if (!options.raw_response && is_success(status) && is_event_stream)
            return parser.feed(data, length);
        // Tested before the append, so `body` never grows past the limit. Setting `invalid` turns
        // the failed send into invalid_response instead of transport_error.
        if (body.size() + length > MAX_BODY_BYTES) {
            invalid = true;
            return false;
        }
        body.append(data, length);
        return true;
    };

    // Every return after this point goes through here. The hook is detached first and the flag
    // read after it, so a cancel cannot stop a client that has already been judged reusable.
    const auto finish = [&](UpstreamResponse result) {
        cleanup.run();
        reusable = reusable && !stop_requested.load();
        return result;
    };

    if (options.cancellation) {
        // A cancel that came earlier runs the hook inside attach(), and the check below then
        // returns without sending. A later one stops the running send, which shows as a
        // transport_error.
        options.cancellation->attach(stop_client);
        if (options.cancellation->is_cancelled())
            return finish(make_result_from_transport_error("request cancelled", "cancelled"));
    }

    httplib::Response response;
    httplib::Error error = httplib::Error::Success;
    const bool sent = client.send(request, response, error);
    // A stop may have come after the last byte; the socket is then shut.
    reusable = sent && !rejected && !stop_requested.load();

    // Tested before `sent`, because refusing the headers also makes send() fail and would
    // otherwise be reported as a transport error.
    if (rejected)
        return finish(
            make_result_from_transport_error("upstream headers rejected", "header_rejected"));
    if (!sent)
        return finish(make_result_from_transport_error(
            "upstream transport failed", invalid ? "invalid_response" : "transport_error"));
    // The exchange itself was complete, so the connection can still be kept after an error status.
    if (!is_success(status))
        return finish(make_result_from_http_error(status, body));
    // Returned as received: neither the JSON nor the matching id is checked.
    if (options.raw_response) {
        UpstreamResponse result;
        result.ok = true;
        result.http_status = status;
        result.body = std::move(body);
        return finish(std::move(result));
    }
    // The events were handled during the send, so only the parser's end state is left to check. A
    // plain JSON body is handled here as a single message, and an empty one is skipped.
    if (is_event_stream) {
        if (!parser.finish())
            return finish(
                make_result_from_transport_error("invalid SSE response", "sse_parse_error"));
    } else if (!body.empty() && !handle_message(body)) {
        return finish(
            make_result_from_transport_error("invalid JSON response", "invalid_response"));
    }
    // An empty 202 is therefore a success for a notification but response_incomplete for a request
    // with an id.
    if (request_id && !response_seen)
        return finish(make_result_from_transport_error("upstream response ended before a result",
                                                       "response_incomplete"));
    UpstreamResponse result;
    result.ok = true;
    result.messages = std::move(messages);
    return finish(std::move(result));
}

} // namespace mcp_stdio_http
