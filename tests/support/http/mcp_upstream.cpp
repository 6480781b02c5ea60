/*
 * Answers the JSON-RPC messages posted to one path of the fake HTTP service in the way a test has
 * scripted. A message passes the session check first, then becomes an HTTP error, a 202, a JSON
 * body or a chunked event stream. The script is the only state shared with the test thread, and it
 * can be replaced while the service runs.
 */
#include "tests/support/http/mcp_upstream.h"

#include <nlohmann/json.hpp>

namespace tvtest {

namespace {

using nlohmann::json;

// The blank line closes the event, so the data must be a single line, as dump() gives it.
std::string event(const std::string& data) { return "data: " + data + "\n\n"; }

} // namespace

McpUpstream::McpUpstream(FakeHttpService::Scheme scheme, std::string path)
    : m_service(scheme), m_path(std::move(path))
{
    m_service.route("POST", m_path, [this](const FakeRequest& request) { return answer(request); });
    m_service.fallback([](const FakeRequest&) { return FakeResponse::text(405, "POST only"); });
}

void McpUpstream::script(McpScript script)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_script = std::move(script);
}

// A body that is not a JSON object gives an empty method and a null id instead of a parse
// exception. {"id":7,"method":"ping"} with padding 3 gives the result
// {"method":"ping","pad":"xxx"} under id 7.
std::string McpUpstream::responseFor(const std::string& request, std::size_t padding)
{
    const json message = json::parse(request, nullptr, false);
    json result{{"method", message.is_object() ? message.value("method", "") : ""}};
    if (padding > 0)
        result["pad"] = std::string(padding, 'x');
    return json{{"jsonrpc", "2.0"},
                {"id", message.is_object() ? message.value("id", json()) : json()},
                {"result", std::move(result)}}
        .dump();
}

FakeResponse McpUpstream::answer(const FakeRequest& request)
{
    McpScript script;
    {
        // Copied so that the lock is not held while the reply is built and one request never sees
        // parts of two scripts.
        std::lock_guard<std::mutex> lock(m_mutex);
        script = m_script;
    }
    const json message = json::parse(request.body, nullptr, false);
    // Only the key counts: a message with "id": null is still a request.
    const bool is_request = message.is_object() && message.contains("id");

    FakeResponse reply;
    reply.delay = script.headerDelay;
    reply.headers = script.headers;
    if (!script.sessionId.empty()) {
        const bool initialize = is_request && message.value("method", json()) == "initialize";
        if (initialize) {
            reply.headers.emplace_back("Mcp-Session-Id", script.sessionId);
        } else if (request.header("Mcp-Session-Id") != script.sessionId) {
            // sessionId is not empty here, so the "" that header() returns for an absent header
            // can't match it; hasHeader() then tells 400 from 404.
            const bool missing = !request.hasHeader("Mcp-Session-Id");
            FakeResponse refused = FakeResponse::json(
                missing ? 400 : 404,
                json{{"jsonrpc", "2.0"},
                     {"id", nullptr},
                     {"error",
                      {{"code", missing ? -32000 : -32001},
                       {"message", missing ? "Bad Request: Mcp-Session-Id header is required"
                                           : "Session not found"}}}}
                    .dump());
            refused.delay = reply.delay;
            return refused;
        }
    }
    if (script.reply == McpScript::Reply::HttpError) {
        reply.status = script.status;
        reply.body = script.errorBody;
        reply.contentType = script.contentType.empty() ? "application/json" : script.contentType;
        return reply;
    }
    // In EventStream mode a notification is not caught here: it gets a stream whose response has a
    // null id.
    if (script.reply == McpScript::Reply::Accepted
        || (!is_request && script.reply == McpScript::Reply::Json)) {
        FakeResponse accepted = FakeResponse::empty(202);
        accepted.delay = reply.delay;
        accepted.headers = reply.headers;
        return accepted;
    }

    std::string response = responseFor(request.body, script.padding);
    if (script.idFault == McpScript::IdFault::Wrong) {
        json wrong = json::parse(response);
        // Id 7 becomes the string "not-7".
        wrong["id"] = "not-" + message.value("id", json()).dump();
        response = wrong.dump();
    }
    reply.status = script.status;
    if (script.reply == McpScript::Reply::Json) {
        reply.contentType = script.contentType.empty() ? "application/json" : script.contentType;
        reply.body = response;
        if (script.idFault == McpScript::IdFault::Duplicate)
            reply.body += "\n" + response; // two messages where one is allowed
        return reply;
    }

    reply.contentType = script.contentType.empty() ? "text/event-stream" : script.contentType;
    reply.chunkDelay = script.eventDelay;
    reply.chunks.push_back(": stream open\n\n"); // the headers go out before the first message
    for (const std::string& before : script.before)
        reply.chunks.push_back(event(before));
    if (script.endless) {
        // The run is finite: with an eventDelay of 10 ms the 100000 comments last about 1000
        // seconds. Returning here leaves out the response and lets endless win over dropMidStream.
        reply.chunks.resize(reply.chunks.size() + 100000, ": keep-alive\n\n");
        return reply;
    }
    if (script.dropMidStream) {
        reply.fault = FakeResponse::Fault::DropAfterChunks;
        return reply;
    }
    reply.chunks.push_back(event(response));
    if (script.idFault == McpScript::IdFault::Duplicate)
        reply.chunks.push_back(event(response));
    // Cuts the two newlines event() added; with Duplicate, only the second copy is left open.
    if (script.unterminatedLast)
        reply.chunks.back().resize(reply.chunks.back().size() - 2);
    return reply;
}

} // namespace tvtest
