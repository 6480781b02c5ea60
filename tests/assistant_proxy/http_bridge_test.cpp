/*
 * Exercises HttpBridge, which sends one JSON-RPC message to an upstream over HTTP and returns the
 * reply as messages, a raw body or a categorised failure. Most tests script a fake upstream,
 * forward a message, then compare both the result and the request the upstream recorded. A bridge
 * keeps a session id and, if configured, open connections between calls, so tests of those use one
 * bridge throughout while others make a new one per call. The later tests stop calls from outside
 * through time limits and cancellation, and check that each ends promptly.
 */
#include "assistant_proxy/http_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "tests/support/http/mcp_upstream.h"

using namespace mcp_stdio_http;
using nlohmann::json;
using tvtest::FakeHttpService;
using tvtest::McpScript;
using tvtest::McpUpstream;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string REQUEST =
    R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"x"}})";
const std::string NOTIFICATION = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
const std::string PROGRESS =
    R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"p":1}})";

// Hangs are what these tests guard against; the bounds are far above the
// expected times and far below the upstream's own delays.
constexpr milliseconds PROMPT{2000};
// Serves as the upstream's delay before headers. It is ten times PROMPT, so a call that ends
// within PROMPT was stopped by the client and not by a late answer.
constexpr milliseconds NEVER{20000};

// One progress message, then keep-alive comments until the upstream stops.
McpScript endless_stream()
{
    McpScript script;
    script.reply = McpScript::Reply::EventStream;
    script.before = {PROGRESS};
    // The stream carries no response to the request, so a call on it ends only when the client
    // refuses a message, cancels or reaches a limit.
    script.endless = true;
    script.eventDelay = milliseconds(20);
    return script;
}

// Gives each test its own running upstream, so scripts and recorded requests do not leak between
// tests.
class HttpBridgeTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(upstream.start()); }

    UpstreamResponse forward(const std::string& message, const ForwardOptions& options = {}) const
    {
        // Builds a new bridge per call, so no session id or connection carries over. Tests that
        // need either must keep a bridge of their own.
        return HttpBridge(upstream.url()).forward(message, options);
    }

    McpUpstream upstream;
};

// error is the text for people and category the finer key: several different faults share
// "upstream transport failed" and are told apart by category alone.
void expect_failure(const UpstreamResponse& result, const std::string& error,
                    const std::string& category)
{
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, error);
    EXPECT_EQ(result.category, category);
}

TEST(HttpBridgeUrl, ParsesEndpoints)
{
    struct Row
    {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* path;
    };
    const Row rows[] = {
        {"https://example.test:8443", "https", "example.test", 8443, "/"},
        {"http://example.test/a/b?x=1", "http", "example.test", 80, "/a/b?x=1"},
        {"https://127.0.0.1/mcp", "https", "127.0.0.1", 443, "/mcp"},
        {"http://h:81/p:q", "http", "h", 81, "/p:q"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        const Endpoint endpoint = HttpBridge::parse_url(row.url);
        EXPECT_EQ(endpoint.scheme, row.scheme);
        EXPECT_EQ(endpoint.host, row.host);
        EXPECT_EQ(endpoint.port, row.port);
        EXPECT_EQ(endpoint.path, row.path);
    }
    struct Bad
    {
        const char* url;
        const char* message; // "" for the integer conversion's own message
    };
    const Bad bad[] = {
        {"ftp://example.test/", "upstream URL must start with http:// or https://"},
        {"HTTP://example.test/", "upstream URL must start with http:// or https://"},
        {"http:///mcp", "upstream URL host is empty"},
        {"https://:443/", "upstream URL host is empty"},
        {"http://h:port/", ""},
    };
    for (const Bad& row : bad) {
        SCOPED_TRACE(row.url);
        try {
            // The constructor parses the URL, so a bad one fails here, before any message is
            // forwarded.
            HttpBridge bridge{std::string(row.url)};
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument&) {
            // The integer conversion throws std::invalid_argument, which is a logic_error and so
            // is not caught by the runtime_error handler below. Comparing with "" confirms that
            // this row expected it.
            EXPECT_STREQ(row.message, "");
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), row.message);
        }
    }
}

TEST(HttpBridgeHeaders, ValuesThatCouldBreakAHeaderAreBase64Wrapped)
{
    // Printable ASCII goes out unchanged, and a control character or a byte above ASCII causes the
    // whole value to be wrapped. For example, the five bytes of "caf\xc3\xa9" become Y2Fmw6k=
    // between the markers. A plain value that already looks wrapped is wrapped again, so the
    // receiver can tell it from an encoded one.
    const std::pair<std::string, std::string> rows[] = {
        {"plain ASCII ~", "plain ASCII ~"},
        {"", ""},
        {"caf\xc3\xa9", "=?base64?Y2Fmw6k=?="},
        {"a\r\nX-Injected: 1", "=?base64?YQ0KWC1JbmplY3RlZDogMQ==?="},
        {"tab\there", "=?base64?dGFiCWhlcmU=?="},
        {"=?base64?abc?=", "=?base64?PT9iYXNlNjQ/YWJjPz0=?="},
        {"ab", "ab"},
        {"\x7f", "=?base64?fw==?="},
    };
    for (const auto& [value, sent] : rows) {
        SCOPED_TRACE(value);
        EXPECT_EQ(header_value(value), sent);
    }
}

TEST_F(HttpBridgeTest, AJsonReplyAndTheHeadersSent)
{
    TransportConfig config;
    config.upstream_url = upstream.url();
    config.client_name = "Tester";
    config.bearer_token = "tok";
    const UpstreamResponse result = HttpBridge(config).forward(REQUEST, {});
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.messages, std::vector<std::string>{McpUpstream::responseFor(REQUEST)});
    // The status is left unset after a parsed success; raw mode and HTTP errors are the cases that
    // fill it.
    EXPECT_FALSE(result.http_status);

    const tvtest::FakeRequest sent = upstream.lastRequest();
    EXPECT_EQ(sent.body, REQUEST);
    EXPECT_EQ(sent.header("Content-Type"), "application/json");
    EXPECT_EQ(sent.header("Accept"), "application/json, text/event-stream");
    EXPECT_EQ(sent.header("User-Agent"), "Tester/1.0");
    EXPECT_EQ(sent.header("Authorization"), "Bearer tok");
    // REQUEST names no protocol version, so the bridge's default is sent, and the method and name
    // headers stay out.
    EXPECT_EQ(sent.header("MCP-Protocol-Version"), "2025-11-25");
    EXPECT_FALSE(sent.hasHeader("Mcp-Method"));
    EXPECT_FALSE(sent.hasHeader("Mcp-Name"));
}

// Nothing goes out beyond the listed headers and what HTTP itself needs
// (the host and the body's length), each once: on a new connection and on
// a kept one, with the caller's headers replacing defaults.
TEST_F(HttpBridgeTest, OnlyTheListedHeadersAreSent)
{
    TransportConfig config;
    config.upstream_url = upstream.url();
    config.client_name = "Tester";
    // Long enough for the second call to find the first one's connection still open, which is the
    // case the second round is about.
    config.connection_idle_ms = 4000;
    const HttpBridge bridge(config);
    ForwardOptions options;
    options.headers = {{"authorization", "DPoP x"}, {"DPoP", "proof"}};
    for (int call = 0; call < 2; ++call) {
        SCOPED_TRACE(call == 0 ? "new connection" : "kept connection");
        // Clears the record so that lastRequest can only show the request of this round.
        upstream.service().clearRequests();
        ASSERT_TRUE(bridge.forward(REQUEST, options).ok);
        // A multiset keeps repeats, so a header sent twice fails the comparison where a set would
        // hide it.
        std::multiset<std::string> names;
        for (const auto& [name, value] : upstream.lastRequest().headers) {
            std::string lower = name;
            // Header names are compared in lower case, since their case has no meaning in HTTP.
            // The lambda takes unsigned char because tolower is undefined for negative char
            // values.
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char c) { return char(std::tolower(c)); });
            // What the test server itself adds to every request it records.
            if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr"
                && lower != "local_port")
                names.insert(lower);
        }
        EXPECT_EQ(names, (std::multiset<std::string>{"accept", "authorization", "content-length",
                                                     "content-type", "dpop", "host",
                                                     "mcp-protocol-version", "user-agent"}));
    }
}

const std::string INITIALIZE =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25",)"
    R"("capabilities":{},"clientInfo":{"name":"t","version":"1"}}})";

// A session-keeping server refuses every message after "initialize" that
// does not carry the session id its answer gave.
TEST_F(HttpBridgeTest, TheSessionIdOfInitializeGoesWithEveryLaterMessage)
{
    McpScript script;
    script.sessionId = "1868a90c-session";
    upstream.script(script);
    const HttpBridge bridge(upstream.url());
    // Without a session id the scripted server answers 400; further down, an id from an ended
    // session gets 404 instead.
    EXPECT_EQ(bridge.forward(REQUEST, {}).http_status, 400) << "no session before initialize";

    ASSERT_TRUE(bridge.forward(INITIALIZE, {}).ok);
    // The initialize message itself goes out without an id, as there is none yet to send.
    EXPECT_FALSE(upstream.lastRequest().hasHeader("Mcp-Session-Id"));
    for (const std::string& message : {NOTIFICATION, REQUEST}) {
        SCOPED_TRACE(message);
        const UpstreamResponse result = bridge.forward(message, {});
        EXPECT_TRUE(result.ok) << result.error << " " << result.http_status.value_or(0);
        EXPECT_EQ(upstream.lastRequest().header("Mcp-Session-Id"), "1868a90c-session");
    }
    // Eight threads share one bridge, so the kept id has to be readable by several calls at once.
    std::vector<std::future<bool>> parallel;
    for (int i = 0; i < 8; ++i)
        parallel.push_back(
            std::async(std::launch::async, [&] { return bridge.forward(REQUEST, {}).ok; }));
    for (std::future<bool>& done : parallel)
        EXPECT_TRUE(done.get()) << "every worker sends the session id";

    ForwardOptions own;
    own.headers = {{"mcp-session-id", "the caller's"}};
    // The result is ignored on purpose: only the header that went out matters. The differing case
    // of "mcp-session-id" shows that replacement does not depend on case.
    bridge.forward(REQUEST, own);
    EXPECT_EQ(upstream.lastRequest().header("Mcp-Session-Id"), "the caller's")
        << "a caller's header replaces the kept one";

    // A new initialize starts a new session.
    script.sessionId = "second";
    upstream.script(script);
    // The bridge still sends the first id, which the server now scripted for "second" does not
    // know. The bridge does not start a new session by itself; the caller has to send initialize
    // again.
    EXPECT_EQ(bridge.forward(REQUEST, {}).http_status, 404);
    ASSERT_TRUE(bridge.forward(INITIALIZE, {}).ok);
    EXPECT_TRUE(bridge.forward(REQUEST, {}).ok);
    EXPECT_EQ(upstream.lastRequest().header("Mcp-Session-Id"), "second");
}

TEST_F(HttpBridgeTest, NoSessionIdIsSentWhenInitializeGaveNoneOrAnUnusableOne)
{
    struct Row
    {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    // Each row is what the second initialize answers. An id that is empty, or holds a space or a
    // byte above ASCII, counts as no id at all.
    const Row rows[] = {
        {"a server without sessions", {}},
        {"a space in the id", {{"Mcp-Session-Id", "a b"}}},
        {"an empty id", {{"Mcp-Session-Id", ""}}},
        {"a byte above ASCII", {{"Mcp-Session-Id", "caf\xc3\xa9"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        McpScript kept;
        // The bridge first gets a usable id. Without it the final check would pass even if an
        // unusable answer left the old id in place.
        kept.sessionId = "earlier";
        upstream.script(kept);
        const HttpBridge bridge(upstream.url());
        ASSERT_TRUE(bridge.forward(INITIALIZE, {}).ok);
        McpScript script;
        script.headers = row.headers;
        upstream.script(script);
        ASSERT_TRUE(bridge.forward(INITIALIZE, {}).ok);
        EXPECT_TRUE(bridge.forward(REQUEST, {}).ok);
        EXPECT_FALSE(upstream.lastRequest().hasHeader("Mcp-Session-Id"))
            << "the earlier session ended with the new initialize";
    }
}

TEST_F(HttpBridgeTest, ProtocolHeadersAndCallerReplacements)
{
    struct Row
    {
        const char* name;
        std::string message;
        std::string version;
        std::string method; // "" = no Mcp-Method header
        std::string target; // "" = no Mcp-Name header
    };
    // Joins params in as raw JSON text, so a row can include members of the wrong type as easily
    // as correct ones.
    const auto with = [](const std::string& method, const std::string& params) {
        return R"({"jsonrpc":"2.0","id":1,"method":")" + method + R"(","params":)" + params + "}";
    };
    const std::string meta = R"("_meta":{"io.modelcontextprotocol/protocolVersion":"2026-07-28"})";
    // The version header follows the message's own _meta and falls back to 2025-11-25 when that is
    // not a string. For 2026-07-28 the method is sent too, and the name header is taken from a
    // member chosen by method: name for tools and prompts, uri for resources, taskId for tasks. A
    // missing or non-string member leaves the name header out, while 2025-06-18 gets neither
    // header.
    const std::vector<Row> rows = {
        {"older version",
         with("tools/call",
              R"({"name":"n","_meta":{"io.modelcontextprotocol/protocolVersion":"2025-06-18"}})"),
         "2025-06-18", "", ""},
        {"tools/call",
         with("tools/call", R"({"name":"caf)"
                            "\xc3\xa9"
                            R"(",)"
                                + meta + "}"),
         "2026-07-28", "tools/call", "=?base64?Y2Fmw6k=?="},
        {"prompts/get", with("prompts/get", R"({"name":"p",)" + meta + "}"), "2026-07-28",
         "prompts/get", "p"},
        {"resources/read", with("resources/read", R"({"uri":"tv://a",)" + meta + "}"), "2026-07-28",
         "resources/read", "tv://a"},
        {"tasks/get", with("tasks/get", R"({"taskId":"t1",)" + meta + "}"), "2026-07-28",
         "tasks/get", "t1"},
        {"tasks/update", with("tasks/update", R"({"taskId":"t2",)" + meta + "}"), "2026-07-28",
         "tasks/update", "t2"},
        {"tasks/cancel", with("tasks/cancel", R"({"taskId":"t3",)" + meta + "}"), "2026-07-28",
         "tasks/cancel", "t3"},
        {"no name member", with("tools/list", "{" + meta + "}"), "2026-07-28", "tools/list", ""},
        {"name not a string", with("tools/call", R"({"name":5,)" + meta + "}"), "2026-07-28",
         "tools/call", ""},
        {"version not a string",
         with("tools/call", R"({"_meta":{"io.modelcontextprotocol/protocolVersion":1}})"),
         "2025-11-25", "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(forward(row.message).ok);
        const tvtest::FakeRequest sent = upstream.lastRequest();
        EXPECT_EQ(sent.header("MCP-Protocol-Version"), row.version);
        EXPECT_EQ(sent.header("Mcp-Method"), row.method);
        // The value check alone cannot tell an absent header from one sent empty, so presence is
        // checked as well.
        EXPECT_EQ(sent.hasHeader("Mcp-Method"), !row.method.empty());
        EXPECT_EQ(sent.header("Mcp-Name"), row.target);
        EXPECT_EQ(sent.hasHeader("Mcp-Name"), !row.target.empty());
    }

    TransportConfig config;
    config.upstream_url = upstream.url();
    config.bearer_token = "default";
    ForwardOptions options;
    options.headers = {
        {"mcp-protocol-version", "9999-01-01"}, {"AUTHORIZATION", "DPoP t"}, {"X-Extra", "1"}};
    ASSERT_TRUE(HttpBridge(config).forward(REQUEST, options).ok);
    const tvtest::FakeRequest sent = upstream.lastRequest();
    // Counts each name without regard to case. If the caller's "AUTHORIZATION" were added beside
    // the default instead of replacing it, the count would be 2.
    int versions = 0;
    int authorizations = 0;
    for (const auto& [name, value] : sent.headers) {
        versions += strcasecmp(name.c_str(), "MCP-Protocol-Version") == 0;
        authorizations += strcasecmp(name.c_str(), "Authorization") == 0;
    }
    EXPECT_EQ(versions, 1);
    EXPECT_EQ(authorizations, 1);
    EXPECT_EQ(sent.header("MCP-Protocol-Version"), "9999-01-01");
    EXPECT_EQ(sent.header("Authorization"), "DPoP t");
    EXPECT_EQ(sent.header("X-Extra"), "1");
}

TEST_F(HttpBridgeTest, OutcomesOfOneExchange)
{
    const std::string response = McpUpstream::responseFor(REQUEST);
    // One byte over the limit, the smallest body that has to be refused.
    const std::string big = std::string(MAX_BODY_BYTES + 1, 'e');
    struct Row
    {
        const char* name;
        McpScript script;
        std::string message;
        bool raw;
        bool ok;
        std::string error;
        std::string category;
        // Set for HTTP errors and for raw replies, and empty otherwise, including failures found
        // in the body of a 200 reply.
        std::optional<long> status;
        std::string body;
        std::vector<std::string> messages;
    };
    const auto script = [](McpScript::Reply reply) {
        McpScript s;
        s.reply = reply;
        return s;
    };
    McpScript stream = script(McpScript::Reply::EventStream);
    stream.before = {PROGRESS};
    stream.contentType = "text/event-stream; charset=utf-8";
    McpScript wrong_json = script(McpScript::Reply::Json);
    wrong_json.idFault = McpScript::IdFault::Wrong;
    McpScript duplicate_json = script(McpScript::Reply::Json);
    duplicate_json.idFault = McpScript::IdFault::Duplicate;
    McpScript wrong_stream = script(McpScript::Reply::EventStream);
    wrong_stream.idFault = McpScript::IdFault::Wrong;
    // The same wrong id as in wrong_stream, but in an event without its closing blank line. That
    // event is only handled once the stream has ended, so the failure is reported as an SSE parse
    // error and not as a stopped transfer.
    McpScript wrong_last = wrong_stream;
    wrong_last.unterminatedLast = true;
    McpScript duplicate_stream = script(McpScript::Reply::EventStream);
    duplicate_stream.idFault = McpScript::IdFault::Duplicate;
    McpScript unterminated = script(McpScript::Reply::EventStream);
    unterminated.unterminatedLast = true;
    McpScript not_rpc = script(McpScript::Reply::EventStream);
    // This event comes before a valid response; one message that is not JSON-RPC is enough to fail
    // the whole exchange.
    not_rpc.before = {R"({"method":"x"})"};
    McpScript unauthorized = script(McpScript::Reply::HttpError);
    unauthorized.status = 401;
    unauthorized.errorBody = R"({"error":"denied"})";
    McpScript huge_error = unauthorized;
    huge_error.errorBody = big;
    McpScript huge_json = script(McpScript::Reply::Json);
    // The padding alone fills the limit, so the JSON around it takes the body over.
    huge_json.padding = MAX_BODY_BYTES;
    McpScript huge_event = script(McpScript::Reply::EventStream);
    huge_event.padding = MAX_BODY_BYTES;
    McpScript dropped = script(McpScript::Reply::EventStream);
    dropped.before = {PROGRESS};
    dropped.dropMidStream = true;
    McpScript plain_text = script(McpScript::Reply::Json);
    plain_text.contentType = "text/plain";
    McpScript not_json = script(McpScript::Reply::HttpError);
    // The error reply is used with status 200 because it lets the script send any text as the
    // body.
    not_json.status = 200;
    not_json.errorBody = "hello";

    // A JSON reply is judged after it has arrived and fails as "invalid JSON response", while a
    // fault in a completed stream event stops the transfer and fails as "upstream transport
    // failed". Raw mode checks neither and returns the text as the body. Ids are compared only
    // when the message sent was a request, so a notification's stream is passed on with an id that
    // matches nothing.
    const std::vector<Row> rows = {
        {"JSON", script(McpScript::Reply::Json), REQUEST, false, true, "", "", {}, "", {response}},
        {"stream with a notification first",
         stream,
         REQUEST,
         false,
         true,
         "",
         "",
         {},
         "",
         {PROGRESS, response}},
        {"202 for a notification",
         script(McpScript::Reply::Accepted),
         NOTIFICATION,
         false,
         true,
         "",
         "",
         {},
         "",
         {}},
        {"202 for a request",
         script(McpScript::Reply::Accepted),
         REQUEST,
         false,
         false,
         "upstream response ended before a result",
         "response_incomplete",
         {},
         "",
         {}},
        {"HTTP error with its body",
         unauthorized,
         REQUEST,
         false,
         false,
         "upstream server returned an HTTP error",
         "http_error",
         401L,
         R"({"error":"denied"})",
         {}},
        {"HTTP error in raw mode",
         unauthorized,
         REQUEST,
         true,
         false,
         "upstream server returned an HTTP error",
         "http_error",
         401L,
         R"({"error":"denied"})",
         {}},
        {"raw mode",
         script(McpScript::Reply::Json),
         REQUEST,
         true,
         true,
         "",
         "",
         200L,
         response,
         {}},
        {"raw mode keeps a stream unparsed",
         stream,
         REQUEST,
         true,
         true,
         "",
         "",
         200L,
         ": stream open\n\ndata: " + PROGRESS + "\n\ndata: " + response + "\n\n",
         {}},
        {"JSON with a wrong id",
         wrong_json,
         REQUEST,
         false,
         false,
         "invalid JSON response",
         "invalid_response",
         {},
         "",
         {}},
        {"JSON with two responses",
         duplicate_json,
         REQUEST,
         false,
         false,
         "invalid JSON response",
         "invalid_response",
         {},
         "",
         {}},
        {"JSON body not JSON",
         not_json,
         REQUEST,
         false,
         false,
         "invalid JSON response",
         "invalid_response",
         {},
         "",
         {}},
        {"stream with a wrong id",
         wrong_stream,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "invalid_response",
         {},
         "",
         {}},
        {"unterminated last event with a wrong id",
         wrong_last,
         REQUEST,
         false,
         false,
         "invalid SSE response",
         "sse_parse_error",
         {},
         "",
         {}},
        {"unterminated last event", unterminated, REQUEST, false, true, "", "", {}, "", {response}},
        {"stream with a duplicate response",
         duplicate_stream,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "invalid_response",
         {},
         "",
         {}},
        {"stream message without jsonrpc",
         not_rpc,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "invalid_response",
         {},
         "",
         {}},
        {"JSON over 16 MiB",
         huge_json,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "invalid_response",
         {},
         "",
         {}},
        {"error body over 16 MiB",
         huge_error,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "invalid_response",
         {},
         "",
         {}},
        {"event over 16 MiB",
         huge_event,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "transport_error",
         {},
         "",
         {}},
        {"stream cut before the response",
         dropped,
         REQUEST,
         false,
         false,
         "upstream transport failed",
         "transport_error",
         {},
         "",
         {}},
        {"another content type is read as JSON",
         plain_text,
         REQUEST,
         false,
         true,
         "",
         "",
         {},
         "",
         {response}},
        {"a notification's stream is passed on without id checks",
         wrong_stream,
         NOTIFICATION,
         false,
         true,
         "",
         "",
         {},
         "",
         {R"({"id":"not-null","jsonrpc":"2.0","result":{"method":"notifications/initialized"}})"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        upstream.script(row.script);
        ForwardOptions options;
        options.raw_response = row.raw;
        const UpstreamResponse result = forward(row.message, options);
        EXPECT_EQ(result.ok, row.ok);
        EXPECT_EQ(result.error, row.error);
        EXPECT_EQ(result.category, row.category);
        EXPECT_EQ(result.http_status, row.status);
        EXPECT_EQ(result.body, row.body);
        // On failure no messages are returned, even if some had arrived: the stream that is cut
        // after a progress message still expects an empty list.
        EXPECT_EQ(result.messages, row.messages);
    }
}

TEST_F(HttpBridgeTest, StreamMessagesAreHandedOnBeforeTheStreamEnds)
{
    const McpScript endless = endless_stream();
    upstream.script(endless);
    std::vector<std::string> seen;
    ForwardOptions options;
    // The stream never ends, so a message can only arrive while it is open;
    // refusing it aborts the exchange.
    options.on_message = [&](const std::string& message) {
        seen.push_back(message);
        return false;
    };
    const UpstreamResponse result = forward(REQUEST, options);
    // Refusing a message ends the call as a transport error, the same category as a dropped
    // connection, so a caller that refuses must remember having done so.
    expect_failure(result, "upstream transport failed", "transport_error");
    EXPECT_EQ(seen, std::vector<std::string>{PROGRESS});

    McpScript stream;
    stream.reply = McpScript::Reply::EventStream;
    // Two identical notifications must both be handed on, in order and ahead of the response.
    stream.before = {PROGRESS, PROGRESS};
    upstream.script(stream);
    seen.clear();
    options.on_message = [&](const std::string& message) {
        seen.push_back(message);
        return true;
    };
    const UpstreamResponse streamed = forward(REQUEST, options);
    EXPECT_TRUE(streamed.ok);
    EXPECT_TRUE(streamed.messages.empty()) << "on_message took them";
    EXPECT_EQ(seen,
              (std::vector<std::string>{PROGRESS, PROGRESS, McpUpstream::responseFor(REQUEST)}));
}

TEST_F(HttpBridgeTest, ResponseHeadersCanBeRejected)
{
    McpScript script;
    script.headers = {{"X-Chain", "abc"}};
    upstream.script(script);
    long seen_status = 0;
    std::string chain;
    ForwardOptions options;
    options.on_response_headers = [&](long status, const HeaderList& headers) {
        seen_status = status;
        for (const auto& [name, value] : headers)
            if (name == "X-Chain")
                chain = value;
        // Returning false rejects the reply on its headers, before any of its content is handed
        // on. That is why on_message below must not run.
        return false;
    };
    options.on_message = [](const std::string&) {
        ADD_FAILURE() << "a rejected reply has no messages";
        return true;
    };
    expect_failure(forward(REQUEST, options), "upstream headers rejected", "header_rejected");
    EXPECT_EQ(seen_status, 200);
    EXPECT_EQ(chain, "abc");
}

TEST_F(HttpBridgeTest, WatchdogsBoundTheWaitForHeadersAndTheStream)
{
    McpScript late;
    late.headerDelay = NEVER;
    upstream.script(late);
    ForwardOptions options;
    // The stream limit is set far above the header limit, so only the header limit can explain a
    // prompt end.
    options.response_timeout_ms = 100;
    options.stream_timeout_ms = 100000;
    Clock::time_point start = Clock::now();
    expect_failure(forward(REQUEST, options), "upstream transport failed", "transport_error");
    EXPECT_LT(Clock::now() - start, PROMPT);

    McpScript slow_but_in_time;
    slow_but_in_time.reply = McpScript::Reply::EventStream;
    slow_but_in_time.headerDelay = milliseconds(50);
    slow_but_in_time.before = {PROGRESS};
    slow_but_in_time.eventDelay = milliseconds(20);
    upstream.script(slow_but_in_time);
    // Both limits leave ample room for a 50 ms header delay and events 20 ms apart. This guards
    // against a watchdog that stops calls which are in time.
    options.response_timeout_ms = 5000;
    options.stream_timeout_ms = 10000;
    EXPECT_TRUE(forward(REQUEST, options).ok) << "headers in time, stream in time";

    McpScript endless = slow_but_in_time;
    endless.endless = true;
    upstream.script(endless);
    options.response_timeout_ms = 5000;
    // The headers arrive after about 50 ms, well inside their own limit, so the 200 ms stream
    // limit is what ends this call.
    options.stream_timeout_ms = 200;
    start = Clock::now();
    expect_failure(forward(REQUEST, options), "upstream transport failed", "transport_error");
    EXPECT_LT(Clock::now() - start, PROMPT) << "the stream limit counts from the start of the call";
}

// One timer serves every call in flight: a short limit set while a longer
// one is already waiting still fires first, and each stops only its own call.
TEST_F(HttpBridgeTest, ConcurrentCallsEachEndAtTheirOwnLimit)
{
    McpScript late;
    late.headerDelay = NEVER;
    upstream.script(late);
    // Each call gets its own limit and runs on its own thread. The options are captured by copy
    // because the local variable is gone before the thread is done with it.
    const auto call = [this](std::int32_t limit_ms) {
        ForwardOptions options;
        options.response_timeout_ms = limit_ms;
        options.stream_timeout_ms = 100000;
        return std::async(std::launch::async,
                          [this, options] { return forward(REQUEST, options); });
    };
    auto longer = call(1500);
    // Waiting for the request to arrive makes sure the longer call is in flight before the shorter
    // one is added.
    ASSERT_TRUE(upstream.service().waitForHits(1, PROMPT));
    auto shorter = call(100);
    ASSERT_EQ(shorter.wait_for(PROMPT), std::future_status::ready);
    // A zero wait only polls. The shorter call ends after about 100 ms, when the 1500 ms call has
    // more than a second left, so it must still be running.
    EXPECT_EQ(longer.wait_for(milliseconds(0)), std::future_status::timeout)
        << "the longer call was stopped with the shorter one";
    expect_failure(shorter.get(), "upstream transport failed", "transport_error");
    ASSERT_EQ(longer.wait_for(PROMPT), std::future_status::ready);
    expect_failure(longer.get(), "upstream transport failed", "transport_error");
}

// A connection left open by a clean exchange serves the next one while it
// is fresh; one whose exchange was stopped, or that sat idle too long, is
// not reused; a bridge that keeps none opens one per exchange.
TEST_F(HttpBridgeTest, KeptConnectionsServeOnlyCleanFreshFollowUps)
{
    // What happens on the bridge between the first and the last exchange of a case.
    enum class Between { Nothing, IdleTooLong, CancelledStream, StreamLimit };
    struct Case
    {
        const char* name;
        std::int32_t idle_ms;
        Between between;
        bool same_connection;
    };
    const Case cases[] = {
        {"kept and fresh", 10000, Between::Nothing, true},
        {"none kept", 0, Between::Nothing, false},
        {"idle past the limit", 50, Between::IdleTooLong, false},
        {"a cancelled stream in between", 10000, Between::CancelledStream, false},
        {"a stream stopped at its limit in between", 10000, Between::StreamLimit, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportConfig config;
        config.upstream_url = upstream.url();
        config.connection_idle_ms = c.idle_ms;
        const HttpBridge bridge(config);
        // Back to the default reply, so the first exchange is a clean one that may leave its
        // connection open.
        upstream.script(McpScript());
        upstream.service().clearRequests();
        ASSERT_TRUE(bridge.forward(REQUEST, {}).ok);

        // Three times the 50 ms idle limit of this case, so the kept connection is clearly too
        // old.
        if (c.between == Between::IdleTooLong)
            std::this_thread::sleep_for(milliseconds(150));
        if (c.between == Between::CancelledStream || c.between == Between::StreamLimit) {
            upstream.script(endless_stream());
            ForwardOptions options;
            // A promise can be set only once; a second set_value would throw. That fits here
            // because the endless stream sends a single message and then only comments, which do
            // not reach on_message.
            std::promise<void> first_message;
            options.on_message = [&](const std::string&) {
                first_message.set_value();
                return true;
            };
            if (c.between == Between::CancelledStream) {
                options.cancellation = std::make_shared<Cancellation>();
            } else {
                options.response_timeout_ms = 5000;
                options.stream_timeout_ms = 300;
            }
            auto call =
                std::async(std::launch::async, [&] { return bridge.forward(REQUEST, options); });
            // Waits until the stream is open and delivering, so the stop that follows hits a
            // connection in the middle of a reply, not one still being set up.
            first_message.get_future().wait();
            if (options.cancellation)
                options.cancellation->cancel();
            ASSERT_EQ(call.wait_for(PROMPT), std::future_status::ready);
            EXPECT_FALSE(call.get().ok);
            upstream.script(McpScript());
        }

        ASSERT_TRUE(bridge.forward(REQUEST, {}).ok);
        const std::vector<tvtest::FakeRequest> requests = upstream.service().requests();
        ASSERT_GE(requests.size(), 2u);
        // The client's port identifies its connection: two requests from the same port came over
        // the same one. The first and last requests are compared because the stopped stream adds a
        // third between them.
        EXPECT_EQ(requests.front().remotePort == requests.back().remotePort, c.same_connection);
    }
}

// The fake closes a kept connection after five requests, as servers do
// after some number; the exchange after that opens a new one.
TEST_F(HttpBridgeTest, AConnectionTheServerClosedIsNotReused)
{
    TransportConfig config;
    config.upstream_url = upstream.url();
    config.connection_idle_ms = 10000;
    const HttpBridge bridge(config);
    // With five requests per connection, twelve calls need about three: 5 + 5 + 2. Every call must
    // succeed, so a connection the server has closed must not surface as a failure.
    for (int call = 0; call < 12; ++call)
        ASSERT_TRUE(bridge.forward(REQUEST, {}).ok) << call;
    std::set<int> ports;
    for (const tvtest::FakeRequest& request : upstream.service().requests())
        ports.insert(request.remotePort);
    // The bounds are loose on purpose: more than one port shows that a closed connection was
    // replaced, and fewer than twelve that connections were reused at all.
    EXPECT_GT(ports.size(), 1u);
    EXPECT_LT(ports.size(), 12u);
}

TEST_F(HttpBridgeTest, CancellationBeforeSendingSendsNothing)
{
    ForwardOptions options;
    options.cancellation = std::make_shared<Cancellation>();
    options.cancellation->cancel();
    // A token cancelled beforehand is reported as "cancelled". Once a request is under way, the
    // tests below see a cancel as a transport error instead.
    expect_failure(forward(REQUEST, options), "request cancelled", "cancelled");
    EXPECT_EQ(upstream.hits(), 0);
}

TEST_F(HttpBridgeTest, CancellationWhileWaitingForHeadersAndDuringTheStream)
{
    McpScript late;
    late.headerDelay = NEVER;
    const McpScript endless = endless_stream();

    // Covers the two places where a call blocks: before any header has arrived and while reading
    // an open stream.
    for (const McpScript& script : {late, endless}) {
        SCOPED_TRACE(script.endless ? "during the stream" : "waiting for headers");
        upstream.script(script);
        upstream.service().clearRequests();
        ForwardOptions options;
        options.cancellation = std::make_shared<Cancellation>();
        std::promise<void> first_message;
        options.on_message = [&](const std::string&) {
            first_message.set_value();
            return true;
        };
        auto call = std::async(std::launch::async, [&] { return forward(REQUEST, options); });
        // Each script has its own sign that the call has reached the intended point. The late one
        // delivers no message, so the request's arrival is used there.
        if (script.endless)
            first_message.get_future().wait();
        else
            ASSERT_TRUE(upstream.service().waitForHits(1, PROMPT));
        const Clock::time_point cancelled = Clock::now();
        options.cancellation->cancel();
        ASSERT_EQ(call.wait_for(PROMPT), std::future_status::ready);
        // Stricter than PROMPT: a cancel has to wake the blocked call, not wait for some later
        // check to notice it.
        EXPECT_LT(Clock::now() - cancelled, milliseconds(500));
        expect_failure(call.get(), "upstream transport failed", "transport_error");
    }
}

// A port that completes TCP connects (in the kernel's backlog) but never
// accepts or answers: the client connects and sends, and then waits.
class SilentListener
{
public:
    SilentListener()
    {
        // The address is zeroed, so the port asked for is 0 and the system picks a free one, which
        // getsockname then reads back. If any step fails the port stays 0, and the tests check for
        // that before using the URL.
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), length) != 0
            || ::listen(m_fd, 512) != 0
            || ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~SilentListener()
    {
        // The descriptor is kept even when a later setup step failed, so it is closed here in that
        // case too.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// A cancel that lands anywhere around the connect, including before the
// socket exists, where httplib's stop() alone would do nothing.
TEST(HttpBridgeCancel, ACancelRacingTheConnectIsNotLost)
{
    // The connections of all rounds can pile up here because none is accepted; the backlog of 512
    // is meant to hold more than the 150 this test makes.
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const HttpBridge bridge(silent.url());
    // The cancel follows the start of the call by 0 to 300 microseconds:
    // before the hook is attached, before the socket, during the connect.
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        ForwardOptions options;
        options.cancellation = std::make_shared<Cancellation>();
        // Set by the call's thread as it begins, so the time the system takes to start that thread
        // does not count towards the delay.
        std::atomic<bool> go{false};
        auto call = std::async(std::launch::async, [&] {
            go.store(true);
            return bridge.forward(REQUEST, options);
        });
        while (!go.load())
            std::this_thread::yield();
        // The delay grows by 2 microseconds a round, from 0 in round 0 to 298 in round 149. The
        // loop below yields instead of sleeping, since a sleep is too coarse for such steps.
        const Clock::time_point until = Clock::now() + std::chrono::microseconds(round * 2);
        while (Clock::now() < until)
            std::this_thread::yield();
        options.cancellation->cancel();
        // The listener does not answer and these options set no limit, so a lost cancel would
        // leave the call waiting and show up here as a timeout.
        ASSERT_EQ(call.wait_for(PROMPT), std::future_status::ready);
        const UpstreamResponse result = call.get();
        EXPECT_FALSE(result.ok);
        // Either category is right: which one appears depends on whether the cancel was noticed
        // before the exchange began or stopped it on the way.
        EXPECT_TRUE(result.category == "cancelled" || result.category == "transport_error")
            << result.category;
    }
}

// The watchdog starts before the outgoing message is parsed; with a large
// message and a 1 ms limit it fires before the socket exists.
TEST(HttpBridgeCancel, AWatchdogFiringBeforeTheSocketExistsIsNotLost)
{
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const HttpBridge bridge(silent.url());
    // 4 << 20 is 4194304, so the padding is 4 MiB, enough for parsing to outlast the 1 ms limit.
    const std::string large = R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"pad":")"
                              + std::string(4 << 20, 'p') + R"("}})";
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ForwardOptions options;
        options.response_timeout_ms = 1;
        options.stream_timeout_ms = 1;
        auto call = std::async(std::launch::async, [&] { return bridge.forward(large, options); });
        ASSERT_EQ(call.wait_for(PROMPT), std::future_status::ready);
        // The category is fixed here, unlike in the cancel test: a limit that fires early is still
        // a transport error and not "cancelled".
        expect_failure(call.get(), "upstream transport failed", "transport_error");
    }
}

TEST_F(HttpBridgeTest, ANonJsonMessageThrowsAndSendsNothing)
{
    ForwardOptions options;
    options.response_timeout_ms = 10000; // the watchdog is joined on the way out
    options.cancellation = std::make_shared<Cancellation>();
    // A message that is not JSON is the caller's mistake, so it is thrown and not returned as a
    // failed response. The throw happens with a time limit and a cancellation in place, so both
    // have to be undone on this path as well.
    EXPECT_THROW(forward("{not json", options), std::invalid_argument);
    EXPECT_EQ(upstream.hits(), 0);
}

TEST(HttpBridgeTransport, AnUnreachableUpstreamIsATransportError)
{
    McpUpstream gone;
    // Starting and then stopping a server gives a well-formed URL whose port was free a moment ago
    // and now has no listener.
    ASSERT_TRUE(gone.start());
    const std::string url = gone.url();
    gone.stop();
    expect_failure(HttpBridge(url).forward(REQUEST, {}), "upstream transport failed",
                   "transport_error");
}

TEST(HttpBridgeTransport, TlsVerifiesTheServerAgainstTheGivenAuthority)
{
    McpUpstream upstream(FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(upstream.start());
    std::string name = (std::filesystem::temp_directory_path() / "tv-proxy-ca-XXXXXX").string();
    // mkstemp replaces the X characters in the string itself, so name holds the real path
    // afterwards. The descriptor is closed because the certificate is written by path.
    const int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    ::close(fd);
    const char* path = name.c_str();
    ASSERT_TRUE(upstream.service().writeCertificate(path));

    TransportConfig config;
    config.upstream_url = upstream.url();
    // Makes the server's own certificate the authority to verify against, which is what lets the
    // first exchange through.
    config.ca_cert_file = path;
    const UpstreamResponse trusted = HttpBridge(config).forward(REQUEST, {});
    EXPECT_TRUE(trusted.ok) << trusted.error;
    EXPECT_EQ(trusted.messages, std::vector<std::string>{McpUpstream::responseFor(REQUEST)});

    config.ca_cert_file.clear(); // the system's authorities do not know the fake
    expect_failure(HttpBridge(config).forward(REQUEST, {}), "upstream transport failed",
                   "transport_error");
    // Only the trusted exchange is counted: verification fails during the handshake, before the
    // second request, and any bearer token with it, could be sent.
    EXPECT_EQ(upstream.hits(), 1);
    std::remove(path);
}

} // namespace
