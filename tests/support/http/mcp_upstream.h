#pragma once

// An MCP endpoint for proxy tests, on top of the fake HTTP service: POST on
// one path, every JSON-RPC message answered as the current script says
// (a JSON reply, an event stream sent event by event, 202, an HTTP error)
// with the faults a hostile upstream may show.

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/http/fake_http_service.h"

namespace tvtest {

struct McpScript
{
    enum class Reply {
        Json,        // one JSON-RPC response; a notification gets 202
        EventStream, // text/event-stream: `before`, then the response, one event per chunk
        Accepted,    // 202 with an empty body, also for a request
        HttpError,   // `status` with `errorBody`
    };
    enum class IdFault {
        None,
        Wrong,     // the response carries another id
        Duplicate, // the response is sent twice
    };

    Reply reply = Reply::Json;
    IdFault idFault = IdFault::None;
    int status = 200;
    std::string errorBody;
    std::vector<std::string> before; // messages streamed ahead of the response
    std::chrono::milliseconds headerDelay{
        0}; // before the status line (a long one: no headers at all)
    std::chrono::milliseconds eventDelay{0}; // between events
    bool unterminatedLast = false;           // the last event is not closed by an empty line
    bool dropMidStream = false; // the stream is cut after `before`, without the response
    bool endless = false;       // `before` is followed by keep-alive comments until stop()
    std::size_t padding = 0;    // bytes of padding in the response's result (over-size bodies)
    std::string contentType;    // replaces the usual content type when set
    std::vector<std::pair<std::string, std::string>> headers;
    // Session keeping, as a stateful Streamable-HTTP server does: when set,
    // the answer to "initialize" carries it as "Mcp-Session-Id", and every
    // other message without that header gets 400, with a different one 404.
    std::string sessionId;
};

class McpUpstream
{
public:
    explicit McpUpstream(FakeHttpService::Scheme scheme = FakeHttpService::Scheme::Plain,
                         std::string path = "/mcp");

    bool start() { return m_service.start(); }
    void stop() { m_service.stop(); }
    // Applies to every following request.
    void script(McpScript script);

    std::string url() const { return m_service.url(m_path); }
    const std::string& path() const { return m_path; }
    FakeHttpService& service() { return m_service; }
    int hits() const { return m_service.hits("POST", m_path); }
    FakeRequest lastRequest() const { return m_service.lastRequest("POST", m_path); }

    // The response the upstream gives to a request: {"jsonrpc","id","result":{"method"}}.
    static std::string responseFor(const std::string& request, std::size_t padding = 0);

private:
    FakeResponse answer(const FakeRequest& request);

    FakeHttpService m_service;
    std::string m_path;
    std::mutex m_mutex;
    McpScript m_script;
};

} // namespace tvtest
