#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
}

namespace tvtest {

// One request as the fake service received it. The target is the raw
// request target ("/a%20b?x=1"): nothing is decoded, so tests can check
// exactly what a client put on the wire.
struct FakeRequest
{
    std::string method;
    std::string target; // path and query, as sent
    std::string path;   // target up to '?', still encoded
    std::string query;  // after '?', still encoded; empty when there is none
    std::vector<std::pair<std::string, std::string>> headers; // in arrival order
    std::string body;
    int remotePort = 0; // tells the connections apart

    // The first header of this name (case-insensitive), or "" if none.
    std::string header(const std::string& name) const;
    bool hasHeader(const std::string& name) const;
};

// What the fake answers to one request.
struct FakeResponse
{
    enum class Fault {
        None,
        Drop, // the connection is closed after the status line and headers, before the body
        DropAfterChunks, // the chunks are sent, then the connection is closed without the body's end
    };

    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0}; // before anything is sent
    Fault fault = Fault::None;
    // When set, the body is sent chunked, one write per element, with
    // chunkDelay before each one after the first (streamed replies).
    std::vector<std::string> chunks;
    std::chrono::milliseconds chunkDelay{0};
    // When set (and there are no chunks), the body goes out under its
    // Content-Length one byte at a time, with this pause before each byte
    // after the first: a service that trickles.
    std::chrono::milliseconds trickle{0};

    static FakeResponse json(int status, std::string body);
    static FakeResponse text(int status, std::string body);
    static FakeResponse typed(int status, std::string body, std::string contentType);
    static FakeResponse empty(int status);
};

// A scripted HTTP or HTTPS service in the test's own process, listening on
// 127.0.0.1 at a port the system picks. Routes answer by method and path
// (the target without its query); a route can answer from a fixed reply, a
// queue of replies, or a function of the request. Every request is recorded
// (hit counts, headers, bodies), including those no route matched, which
// get 404. TLS uses a self-signed certificate for 127.0.0.1 made at start.
// All members are safe to call from the test thread while requests run,
// and from inside a handler.
class FakeHttpService
{
public:
    enum class Scheme { Plain, Tls };
    using Handler = std::function<FakeResponse(const FakeRequest&)>;

    explicit FakeHttpService(Scheme scheme = Scheme::Plain);
    ~FakeHttpService();
    FakeHttpService(const FakeHttpService&) = delete;
    FakeHttpService& operator=(const FakeHttpService&) = delete;

    // Binds and starts serving; false if the socket or the certificate
    // could not be made. Routes may be set before or after.
    bool start();
    // Stops serving and wakes delayed replies; called by the destructor.
    void stop();

    int port() const { return m_port; }
    Scheme scheme() const { return m_scheme; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no slash.
    std::string baseUrl() const;
    std::string url(const std::string& target) const { return baseUrl() + target; }

    // PEM of the service's certificate (its own CA); "" for Plain.
    std::string certificatePem() const;
    // Writes certificatePem() to a file, for clients that take a CA file.
    bool writeCertificate(const std::string& path) const;

    // The same route set again replaces the earlier one.
    void route(const std::string& method, const std::string& path, FakeResponse response);
    void route(const std::string& method, const std::string& path, Handler handler);
    // Replies in turn, the last one repeated once the others are used.
    void routeSequence(const std::string& method, const std::string& path,
                       std::vector<FakeResponse> responses);
    // Answers for every route not set (default: 404 with an empty body).
    void fallback(Handler handler);
    void clearRoutes();

    // Requests received for a method and path (matched or not), and in all.
    int hits(const std::string& method, const std::string& path) const;
    int hits() const;
    std::vector<FakeRequest> requests() const;
    // The last request for this method and path; an empty record if none.
    FakeRequest lastRequest(const std::string& method, const std::string& path) const;
    void clearRequests();

    // Blocks until `count` requests have arrived in all, or the timeout.
    bool waitForHits(int count, std::chrono::milliseconds timeout) const;

private:
    FakeResponse answer(const FakeRequest& request);
    bool waitOrStop(std::chrono::milliseconds delay);

    const Scheme m_scheme;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = -1;
    std::string m_certificatePem;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    bool m_stopping = false;
    std::map<std::pair<std::string, std::string>, Handler> m_routes;
    Handler m_fallback;
    std::vector<FakeRequest> m_requests;
};

} // namespace tvtest
