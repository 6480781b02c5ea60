#pragma once

#include "localapi/LocalApiConnectionLimits.h"

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The HTTP library's server with an accept loop and connection handling of
// our own around the library's request parsing and routing. The library
// serves each connection on one worker for its life and allows 5 s per
// socket read, so a few dozen clients that send their request head slowly,
// or not at all, held every worker. Here a connection waits on the accept
// thread until a request head has arrived in full, and goes back there
// between kept-alive requests, so a worker only ever serves a request. The
// request line and headers must arrive within a deadline counted from
// accept (for a later request, from its first byte), the body within one
// counted from its head and at a floor rate, an idle keep-alive connection
// is dropped sooner, and the number of open connections is bounded: at the
// bound, the oldest connection that has not completed its request head is
// closed to make room.
class LocalApiHttpServer : public httplib::Server
{
public:
    using Limits = LocalApiConnectionLimits;

    explicit LocalApiHttpServer(Limits limits);
    ~LocalApiHttpServer() override;

    // The library listens with a backlog of 5: a burst of connections then
    // has its handshakes dropped and each client waits a second or more to
    // retry. Listening again only lengthens the queue.
    void raiseBacklog();

    // Ends the accept loop whether or not it has started yet. The socket
    // is shut down here and closed by the loop as it ends (or by the
    // destructor when no loop ran), never under a thread still polling it.
    void closeListeningSocket();

    // Runs the accept loop on the bound socket until the socket is closed,
    // then closes the connections still waiting for a request and waits for
    // the workers. `entered` is called once the loop is about to accept.
    void serve(const std::function<void()>& entered);

    // Open connections right now, less those already being closed.
    int openConnectionCount() const;

    // Answers a request from its head when `check` handles it: before any
    // byte of its body is read (in place of a 100 Continue too), with
    // Connection: close, and the connection then ends. The framing is
    // checked first: a Transfer-Encoding other than a lone chunked, or
    // Content-Length fields that disagree, get 400. A request with neither
    // field has no body, whatever its method: what follows its head is the
    // next request. Set before serve; replaces the library's pre-routing
    // and 100 Continue handlers.
    void setHeadCheck(HandlerWithResponse check);

    // The request's body comes in chunks.
    static bool isChunked(const httplib::Request& request);

    // Bytes read from the connections so far, and of them the body bytes
    // handed to the library.
    std::uint64_t receivedByteCount() const { return m_receivedBytes.load(); }
    std::uint64_t bodyByteCount() const { return m_bodyBytes.load(); }

private:
    struct Connection
    {
        socket_t socket = INVALID_SOCKET;
        std::chrono::steady_clock::time_point acceptedAt;
        // While the connection waits on the accept thread: when it is closed
        // unless its request head is in by then.
        std::chrono::steady_clock::time_point deadline;
        // Between requests: no byte of the next one has come yet.
        bool idle = false;
        size_t served = 0;
        // The next request's bytes read so far, up to the end of its head;
        // the worker's stream starts with them.
        std::string received;
        bool awaitingHead = true;  // guarded by m_connectionsMutex
        bool headReceived = false; // guarded by m_connectionsMutex
        bool evicted = false;      // guarded by m_connectionsMutex
    };
    enum class Gathered { More, Head, Closed };
    class ConnectionStream;

    // Registers a new connection, closing one awaiting its head at the
    // bound; null when there was no room.
    std::shared_ptr<Connection> admit(socket_t socket);
    // Reads what has arrived of the next request's head without waiting.
    Gathered gather(Connection& connection);
    // Serves one request, then hands a kept-alive connection back to the
    // accept thread.
    void serveConnection(const std::shared_ptr<Connection>& connection);
    void handBack(const std::shared_ptr<Connection>& connection);
    // False when the connection was evicted meanwhile.
    bool setAwaitingHead(Connection& connection, bool awaiting);
    void release(const std::shared_ptr<Connection>& connection);
    void evictAwaitingHeadLocked(const std::shared_ptr<Connection>& connection);
    // The pre-routing step: true when the request was answered from its head.
    bool answerFromHead(const httplib::Request& request, httplib::Response& response) const;

    const Limits m_limits;
    mutable std::mutex m_connectionsMutex;
    std::list<std::shared_ptr<Connection>> m_connections; // in accept order
    std::unique_ptr<httplib::ThreadPool> m_pool;
    // Kept-alive connections handed back by the workers; the event wakes
    // the accept thread for them.
    std::vector<std::shared_ptr<Connection>> m_handedBack; // guarded by m_connectionsMutex
    int m_handBackEvent = -1;
    int m_liveConnections = 0; // not evicted
    bool m_closing = false;
    std::atomic<bool> m_stopRequested{false};
    HandlerWithResponse m_headCheck;
    std::atomic<std::uint64_t> m_receivedBytes{0};
    std::atomic<std::uint64_t> m_bodyBytes{0};
};
