// The proxy against a real peer: the MCP TypeScript SDK's Streamable HTTP
// server, stateless and session-keeping, started from upstream/ with node.

#include "assistant_proxy/run_proxy.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <iterator>
#include <map>
#include <sstream>

#include "proxy_streams.h"

using namespace mcp_stdio_http;
using nlohmann::json;

namespace {

// The SDK server as a child process; closing its standard input ends it.
class SdkUpstream
{
public:
    // mode: "stateless" or "stateful".
    bool start(const char* mode)
    {
        // The first pipe carries no data: holding its write end open keeps the server alive. The
        // second brings back the port number.
        int to_child[2];
        int from_child[2];
        if (pipe(to_child) != 0 || pipe(from_child) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(to_child[0], 0);
            dup2(from_child[1], 1);
            ::close(to_child[1]);
            ::close(from_child[0]);
            execl(TOLVANE_NODE_PROGRAM, TOLVANE_NODE_PROGRAM, TOLVANE_SDK_UPSTREAM_SCRIPT, mode,
                  static_cast<char*>(nullptr));
            // If node cannot be started, the pipe closes without a line, the port parses as 0 and
            // start() returns false.
            _exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        m_stdin = to_child[1];
        std::string line;
        char c;
        // Blocks until the server has printed its port, so requests are not sent before it is
        // ready. An early exit ends the loop as well, as the read then returns 0.
        while (::read(from_child[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        ::close(from_child[0]);
        m_port = std::atoi(line.c_str());
        return m_pid > 0 && m_port > 0;
    }
    ~SdkUpstream()
    {
        if (m_stdin >= 0)
            ::close(m_stdin);
        if (m_pid > 0) {
            int status = 0;
            // Waits up to two seconds, 200 times 10 ms, for the server to end by itself after its
            // input was closed.
            for (int i = 0; i < 200 && waitpid(m_pid, &status, WNOHANG) == 0; ++i)
                usleep(10000);
            // Zero means it is still running. If the loop has already reaped the child, this
            // returns -1 and no signal is sent to a pid that may have been reused.
            if (waitpid(m_pid, &status, WNOHANG) == 0) {
                kill(m_pid, SIGKILL);
                waitpid(m_pid, &status, 0);
            }
        }
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/mcp"; }

private:
    pid_t m_pid = -1;
    int m_stdin = -1;
    int m_port = 0;
};

class SdkUpstreamTest : public ::testing::TestWithParam<const char*>
{
};

TEST_P(SdkUpstreamTest, AConversationThroughTheProxy)
{
    struct stat info;
    if (stat(TOLVANE_SDK_UPSTREAM_MODULES, &info) != 0)
        GTEST_SKIP()
            << "run scripts/prepare-tests first (npm ci in tests/assistant_proxy/upstream)";
    SdkUpstream upstream;
    ASSERT_TRUE(upstream.start(GetParam()));

    // Six requests and one notification, with both number and string ids. The two bytes in the
    // middle of the echo text stand outside the raw strings because escapes are not interpreted
    // inside them.
    const std::string lines[] = {
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{},"clientInfo":{"name":"t","version":"1"}}})",
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})",
        R"({"jsonrpc":"2.0","id":"list","method":"tools/list"})",
        R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"echo","arguments":{"text":"caf)"
        "\xc3\xa9"
        R"("}}})",
        R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"count","arguments":{"n":3},"_meta":{"progressToken":"p4"}}})",
        R"({"jsonrpc":"2.0","id":5,"method":"ping"})",
        R"({"jsonrpc":"2.0","id":6,"method":"no/such/method"})",
    };
    // As a tool does: everything else only once "initialize" is answered.
    proxytest::FedInput in;
    proxytest::CapturedOutput out;
    ProxyOptions options;
    options.transport.upstream_url = upstream.url();
    std::future<int> proxy = std::async(
        std::launch::async, [&] { return run_proxy(in.stream(), out.stream(), options); });
    in.feed_line(lines[0]);
    const bool initialized = out.wait_for_lines(1);
    // If "initialize" was not answered in time the rest is skipped, but the input is still closed
    // and the proxy joined before any assertion can return; the thread uses local streams.
    for (std::size_t i = 1; initialized && i < std::size(lines); ++i)
        in.feed_line(lines[i]);
    in.close();
    ASSERT_EQ(proxy.get(), 0);
    ASSERT_TRUE(initialized);

    std::map<std::string, json> responses;
    int progress = 0;
    for (const std::string& line : out.lines()) {
        const json message = json::parse(line);
        EXPECT_EQ(message["jsonrpc"], "2.0");
        if (message.contains("id")) {
            // dump() keeps the quotes of a string id, so the keys are 1 and "list" with its
            // quotes, and a number never collides with a string of the same digits.
            EXPECT_EQ(responses.count(message["id"].dump()), 0u) << "one response per id";
            responses[message["id"].dump()] = message;
        } else {
            EXPECT_EQ(message["method"], "notifications/progress");
            EXPECT_EQ(message["params"]["progressToken"], "p4");
            EXPECT_EQ(responses.count("4"), 0u) << "progress comes before the result";
            ++progress;
        }
    }
    // The count tool is called with n = 3 and reports progress once per step.
    EXPECT_EQ(progress, 3);
    // Seven lines were sent, and the "initialized" notification gets no reply, which leaves six.
    ASSERT_EQ(responses.size(), 6u) << "the notification's 202 writes nothing";
    EXPECT_EQ(responses["1"]["result"]["serverInfo"]["name"], "proxy-upstream");
    EXPECT_EQ(responses["\"list\""]["result"]["tools"].size(), 2u);
    EXPECT_EQ(responses["3"]["result"]["content"][0]["text"], "caf\xc3\xa9");
    EXPECT_EQ(responses["4"]["result"]["content"][0]["text"], "counted to 3");
    EXPECT_EQ(responses["5"]["result"], json::object());
    // JSON-RPC's "method not found": the server's own error passes through the proxy unchanged in
    // code.
    EXPECT_EQ(responses["6"]["error"]["code"], -32601);
}

// A session-keeping server answers "initialize" and refuses with 400 every
// later message that does not send back the session id it gave.
INSTANTIATE_TEST_SUITE_P(Servers, SdkUpstreamTest, ::testing::Values("stateless", "stateful"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace
