// Reply bodies through the HTTP bridge's checks: a loopback server answers
// every call with the fuzz input as a JSON or an event-stream body. What the
// bridge hands on must be JSON-RPC 2.0 objects with at most one response,
// and that response must carry the request's id.
#include "assistant_proxy/http_bridge.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <thread>

using namespace mcp_stdio_http;
using nlohmann::json;

namespace {

std::mutex body_mutex;
std::string body;
std::string content_type;

int start_server()
{
    static httplib::Server server;
    server.Post("/mcp", [](const httplib::Request&, httplib::Response& response) {
        std::lock_guard<std::mutex> lock(body_mutex);
        response.set_content(body, content_type.c_str());
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread([] { server.listen_after_bind(); }).detach();
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int port = start_server();
    static const HttpBridge bridge("http://127.0.0.1:" + std::to_string(port) + "/mcp");
    if (size < 1)
        return 0;
    {
        std::lock_guard<std::mutex> lock(body_mutex);
        content_type = data[0] & 1 ? "text/event-stream" : "application/json";
        body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
    }
    int responses = 0;
    ForwardOptions options;
    options.on_message = [&](const std::string& text) {
        const json message = json::parse(text, nullptr, false);
        if (!message.is_object() || message["jsonrpc"] != "2.0")
            std::abort();
        if (message.contains("id") && (message.contains("result") || message.contains("error"))) {
            if (message["id"] != 7 || ++responses > 1)
                std::abort();
        }
        return true;
    };
    const UpstreamResponse result =
        bridge.forward(R"({"jsonrpc":"2.0","id":7,"method":"m"})", options);
    if ((result.ok && responses != 1) || (!result.ok && result.category.empty()))
        std::abort();
    return 0;
}
