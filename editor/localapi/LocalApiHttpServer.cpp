#include "localapi/LocalApiHttpServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

using Clock = std::chrono::steady_clock;

// The library's per-operation defaults, kept once a request head is in.
constexpr int READ_TIMEOUT_MS = 5000;
constexpr int WRITE_TIMEOUT_MS = 5000;
// glibc raises its mmap threshold to the largest block freed so far (up
// to 32 MiB) and lets each thread's arena keep twice that at its top, where
// malloc_trim does not reach: after large bodies on a few dozen workers,
// hundreds of MiB stayed resident. Fixed bounds make a block of a MiB or
// more a mapping of its own, given back when freed, and bound what an arena
// keeps. For the whole process, once, when the first server is made.
void boundAllocatorRetention()
{
#if defined(__GLIBC__)
    static const bool bounded = [] {
        constexpr int BYTES = 1024 * 1024;
        return ::mallopt(M_MMAP_THRESHOLD, BYTES) == 1 && ::mallopt(M_TRIM_THRESHOLD, BYTES) == 1;
    }();
    (void)bounded;
#endif
}

// The worker's current request: set while process_request runs, so that
// the pre-routing step can mark a request answered from its head.
thread_local bool* t_answeredFromHead = nullptr;

// A body whose length cannot be told (RFC 9112, 6.3): a transfer coding
// other than a lone chunked, or Content-Length fields that disagree.
bool framingIsSound(const httplib::Request& request)
{
    const size_t encodings = request.get_header_value_count("Transfer-Encoding");
    if (encodings > 1 || (encodings == 1 && !LocalApiHttpServer::isChunked(request)))
        return false;
    const size_t lengths = request.get_header_value_count("Content-Length");
    const std::string first = request.get_header_value("Content-Length");
    for (size_t i = 1; i < lengths; ++i) {
        if (request.get_header_value("Content-Length", i) != first)
            return false;
    }
    return true;
}

int pollSocket(socket_t socket, short events, int timeoutMs)
{
    pollfd entry{socket, events, 0};
    int ready = 0;
    do {
        ready = ::poll(&entry, 1, std::max(0, timeoutMs));
    } while (ready < 0 && errno == EINTR);
    return ready;
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return int(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

void addressOf(const sockaddr_storage& address, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof(text));
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof(text));
        port = ntohs(v6.sin6_port);
    }
    ip = text;
}

} // namespace

// The library's parser reads a request head one byte at a time: this stream
// buffers the socket, bounds the head's size and makes every wait for head
// bytes end at the head's deadline.
class LocalApiHttpServer::ConnectionStream : public httplib::Stream
{
public:
    // `received`: bytes of the first request already read from the socket;
    // `count` adds up every byte read from it.
    ConnectionStream(socket_t socket, size_t maxHeadBytes, std::string received,
                     std::atomic<std::uint64_t>& count)
        : m_socket(socket), m_maxHeadBytes(maxHeadBytes), m_buffer(std::move(received)),
          m_end(m_buffer.size()), m_count(count)
    {}

    void beginHead(Clock::time_point deadline)
    {
        m_inHead = true;
        m_headDeadline = deadline;
        m_headBytes = 0;
    }
    void endHead(const LocalApiConnectionLimits& limits)
    {
        m_inHead = false;
        m_bodyStart = Clock::now();
        m_bodyDeadline = m_bodyStart + limits.bodyDeadline;
        m_bodyGrace = limits.bodyGrace;
        m_minBodyRate = limits.minBodyBytesPerSecond;
        m_bodyBytes = 0;
    }
    std::uint64_t bodyBytes() const { return m_bodyBytes; }
    // The head went past its bound before it ended.
    bool headOverflowed() const { return m_headOverflowed; }
    // What was read from the socket and not yet taken: the start of a
    // pipelined next request.
    std::string takeBuffered() { return m_buffer.substr(m_begin, m_end - m_begin); }
    bool waitReadable(int timeoutMs) const
    {
        return buffered() || pollSocket(m_socket, POLLIN, timeoutMs) > 0;
    }

    bool is_readable() const override { return waitReadable(readTimeoutMs()); }
    bool is_writable() const override
    {
        return pollSocket(m_socket, POLLOUT, WRITE_TIMEOUT_MS) > 0;
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (!buffered() && !fill())
            return -1;
        size_t count = std::min(size, m_end - m_begin);
        if (m_inHead) {
            if (m_headBytes + count > m_maxHeadBytes) {
                m_headOverflowed = true;
                return -1;
            }
            m_headBytes += count;
        } else {
            m_bodyBytes += count;
        }
        std::memcpy(ptr, m_buffer.data() + m_begin, count);
        m_begin += count;
        return ssize_t(count);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        ssize_t sent = 0;
        do {
            sent = ::send(m_socket, ptr, size, MSG_NOSIGNAL);
        } while (sent < 0 && errno == EINTR);
        return sent;
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getpeername(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof(address);
        if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            addressOf(address, ip, port);
    }
    socket_t socket() const override { return m_socket; }

private:
    bool buffered() const { return m_begin < m_end; }
    // When the body falls behind the floor rate unless more of it comes,
    // or its deadline, whichever is sooner.
    Clock::time_point bodyDue() const
    {
        if (m_minBodyRate == 0)
            return m_bodyDeadline;
        // No overflow for what can arrive before the deadline.
        const std::chrono::microseconds allowed(m_bodyBytes * 1000000 / m_minBodyRate);
        return std::min(m_bodyDeadline, m_bodyStart + m_bodyGrace + allowed);
    }
    int readTimeoutMs() const
    {
        return m_inHead ? millisecondsUntil(m_headDeadline)
                        : std::min(READ_TIMEOUT_MS, millisecondsUntil(bodyDue()));
    }
    // Head bytes already there are taken even past the deadline: a request
    // that waited for a worker is not refused for that. The body's deadline
    // and rate count from a worker's reading of the head, and hold.
    bool fill()
    {
        if (!m_inHead && Clock::now() >= bodyDue())
            return false;
        if (pollSocket(m_socket, POLLIN, readTimeoutMs()) <= 0)
            return false;
        m_buffer.resize(4096);
        ssize_t received = 0;
        do {
            received = ::recv(m_socket, m_buffer.data(), m_buffer.size(), 0);
        } while (received < 0 && errno == EINTR);
        if (received <= 0)
            return false;
        m_count += std::uint64_t(received);
        m_begin = 0;
        m_end = size_t(received);
        return true;
    }

    const socket_t m_socket;
    const size_t m_maxHeadBytes;
    std::string m_buffer;
    size_t m_begin = 0;
    size_t m_end = 0;
    std::atomic<std::uint64_t>& m_count;
    bool m_inHead = true;
    bool m_headOverflowed = false;
    Clock::time_point m_headDeadline;
    Clock::time_point m_bodyStart;
    Clock::time_point m_bodyDeadline;
    std::chrono::milliseconds m_bodyGrace{0};
    std::uint64_t m_minBodyRate = 0;
    size_t m_headBytes = 0;
    std::uint64_t m_bodyBytes = 0;
};

LocalApiHttpServer::LocalApiHttpServer(Limits limits) : m_limits(limits)
{
    boundAllocatorRetention();
    const auto idleSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(m_limits.keepAliveIdle).count();
    set_keep_alive_timeout(std::max<time_t>(1, time_t(idleSeconds)));
    set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
        return answerFromHead(request, response) ? HandlerResponse::Handled
                                                 : HandlerResponse::Unhandled;
    });
    // A client that waits for "100 Continue" gets the answer instead; the
    // library writes it without a length of its body.
    set_expect_100_continue_handler(
        [this](const httplib::Request& request, httplib::Response& response) {
            if (!answerFromHead(request, response))
                return 100;
            if (!response.body.empty())
                response.set_header("Content-Length", std::to_string(response.body.size()));
            return response.status;
        });
}

LocalApiHttpServer::~LocalApiHttpServer()
{
    const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET)
        ::close(listening);
}

void LocalApiHttpServer::raiseBacklog()
{
    const socket_t listening = svr_sock_.load();
    if (listening != INVALID_SOCKET)
        ::listen(listening, SOMAXCONN);
}

void LocalApiHttpServer::closeListeningSocket()
{
    m_stopRequested = true;
    const socket_t listening = svr_sock_.load();
    if (listening != INVALID_SOCKET)
        ::shutdown(listening, SHUT_RDWR);
}

int LocalApiHttpServer::openConnectionCount() const
{
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    return m_liveConnections;
}

void LocalApiHttpServer::setHeadCheck(HandlerWithResponse check) { m_headCheck = std::move(check); }

bool LocalApiHttpServer::isChunked(const httplib::Request& request)
{
    return ::strcasecmp(request.get_header_value("Transfer-Encoding").c_str(), "chunked") == 0;
}

bool LocalApiHttpServer::answerFromHead(const httplib::Request& request,
                                        httplib::Response& response) const
{
    if (!framingIsSound(request))
        response.status = 400;
    else if (!m_headCheck || m_headCheck(request, response) != HandlerResponse::Handled)
        return false;
    // The body is never read: the connection ends after the answer.
    response.set_header("Connection", "close");
    if (t_answeredFromHead)
        *t_answeredFromHead = true;
    return true;
}

void LocalApiHttpServer::serve(const std::function<void()>& entered)
{
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        m_closing = false;
    }
    m_handBackEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_pool = std::make_unique<httplib::ThreadPool>(size_t(std::max(1, m_limits.workers)));
    entered();
    // Connections wait here, on this thread, until a request head is in: one
    // that stays silent or sends it slowly never holds a worker, and is
    // closed at its deadline.
    std::vector<std::shared_ptr<Connection>> waiting;
    std::vector<pollfd> entries;
    const auto enqueue = [this](const std::shared_ptr<Connection>& connection) {
        m_pool->enqueue([this, connection] { serveConnection(connection); });
    };
    const socket_t listening = svr_sock_.load();
    while (listening != INVALID_SOCKET && !m_stopRequested) {
        entries.assign(1, pollfd{listening, POLLIN, 0});
        entries.push_back(pollfd{m_handBackEvent, POLLIN, 0});
        // Bounded, so that a closed listening socket is seen soon.
        int timeoutMs = 100;
        for (const auto& connection : waiting) {
            entries.push_back(pollfd{connection->socket, POLLIN, 0});
            timeoutMs = std::min(timeoutMs, millisecondsUntil(connection->deadline));
        }
        if (::poll(entries.data(), entries.size(), timeoutMs) < 0 && errno != EINTR)
            break;

        const Clock::time_point now = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < waiting.size(); ++i) {
            const std::shared_ptr<Connection> connection = waiting[i];
            const Gathered gathered =
                entries[i + 2].revents != 0 ? gather(*connection) : Gathered::More;
            if (gathered == Gathered::Head)
                enqueue(connection);
            else if (gathered == Gathered::Closed || now >= connection->deadline)
                release(connection);
            else
                waiting[kept++] = connection;
        }
        waiting.resize(kept);

        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = ::read(m_handBackEvent, &count, sizeof(count));
            std::vector<std::shared_ptr<Connection>> handedBack;
            {
                std::lock_guard<std::mutex> lock(m_connectionsMutex);
                handedBack.swap(m_handedBack);
            }
            for (const auto& connection : handedBack) {
                connection->idle = true;
                connection->deadline = now + m_limits.keepAliveIdle;
                // A pipelined request may be in already.
                if (connection->received.find("\r\n\r\n") != std::string::npos) {
                    connection->idle = false;
                    connection->deadline = now + m_limits.headDeadline;
                    enqueue(connection);
                } else {
                    waiting.push_back(connection);
                }
            }
        }

        if ((entries[0].revents & POLLIN) == 0)
            continue;
        const socket_t accepted = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted == INVALID_SOCKET) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN)
                continue;
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            break; // the listening socket was shut down
        }
        if (std::shared_ptr<Connection> connection = admit(accepted))
            waiting.push_back(std::move(connection));
    }
    if (svr_sock_.exchange(INVALID_SOCKET) != INVALID_SOCKET)
        ::close(listening);
    for (const auto& connection : waiting)
        release(connection);
    // Connections waiting for a request end now; those in a request finish it.
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        m_closing = true;
        for (const auto& connection : m_connections) {
            if (connection->awaitingHead && !connection->evicted)
                evictAwaitingHeadLocked(connection);
        }
    }
    m_pool->shutdown();
    m_pool.reset();
    std::vector<std::shared_ptr<Connection>> handedBack;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        handedBack.swap(m_handedBack);
    }
    for (const auto& connection : handedBack)
        release(connection);
    ::close(m_handBackEvent);
    m_handBackEvent = -1;
}

LocalApiHttpServer::Gathered LocalApiHttpServer::gather(Connection& connection)
{
    char buffer[4096];
    ssize_t received = 0;
    do {
        received = ::recv(connection.socket, buffer, sizeof(buffer), MSG_DONTWAIT);
    } while (received < 0 && errno == EINTR);
    if (received < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? Gathered::More : Gathered::Closed;
    if (received == 0)
        return Gathered::Closed;
    m_receivedBytes += std::uint64_t(received);
    if (connection.idle) {
        // The next request's first byte: its head may take no longer than
        // the idle wait.
        connection.idle = false;
        connection.deadline =
            Clock::now() + std::min(m_limits.headDeadline, m_limits.keepAliveIdle);
    }
    std::string& head = connection.received;
    const size_t searchFrom = head.size() < 3 ? 0 : head.size() - 3;
    head.append(buffer, size_t(received));
    // A head over the limit goes to a worker too, which answers it.
    if (head.find("\r\n\r\n", searchFrom) == std::string::npos
        && head.size() <= m_limits.maxHeadBytes)
        return Gathered::More;
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    if (connection.evicted)
        return Gathered::Closed;
    connection.headReceived = true;
    return Gathered::Head;
}

std::shared_ptr<LocalApiHttpServer::Connection> LocalApiHttpServer::admit(socket_t socket)
{
    const int yes = 1;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    timeval sendTimeout{WRITE_TIMEOUT_MS / 1000, 0};
    ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof(sendTimeout));

    auto connection = std::make_shared<Connection>();
    connection->socket = socket;
    connection->acceptedAt = Clock::now();
    connection->deadline = connection->acceptedAt + m_limits.headDeadline;
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        if (m_liveConnections >= m_limits.maxConnections) {
            // The oldest connection without a complete head and with nothing
            // waiting to be read goes first, so that a request already sent
            // in full is not dropped for a silent or slow one.
            const auto awaiting = [](const std::shared_ptr<Connection>& open) {
                return open->awaitingHead && !open->evicted;
            };
            auto oldest = std::find_if(m_connections.begin(), m_connections.end(),
                                       [&awaiting](const std::shared_ptr<Connection>& open) {
                                           return awaiting(open) && !open->headReceived
                                                  && pollSocket(open->socket, POLLIN, 0) == 0;
                                       });
            if (oldest == m_connections.end())
                oldest = std::find_if(m_connections.begin(), m_connections.end(), awaiting);
            if (oldest == m_connections.end()) {
                // Every open connection is in a request: no room.
                ::close(socket);
                return nullptr;
            }
            evictAwaitingHeadLocked(*oldest);
        }
        m_connections.push_back(connection);
        ++m_liveConnections;
    }
    return connection;
}

void LocalApiHttpServer::evictAwaitingHeadLocked(const std::shared_ptr<Connection>& connection)
{
    // Its worker, or the worker that takes it from the queue, sees the
    // shut-down socket at once and closes it.
    connection->evicted = true;
    --m_liveConnections;
    ::shutdown(connection->socket, SHUT_RDWR);
}

bool LocalApiHttpServer::setAwaitingHead(Connection& connection, bool awaiting)
{
    std::lock_guard<std::mutex> lock(m_connectionsMutex);
    if (connection.evicted || (awaiting && m_closing))
        return false;
    connection.awaitingHead = awaiting;
    return true;
}

void LocalApiHttpServer::release(const std::shared_ptr<Connection>& connection)
{
    {
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        m_connections.remove(connection);
        if (!connection->evicted)
            --m_liveConnections;
    }
    ::close(connection->socket);
}

void LocalApiHttpServer::serveConnection(const std::shared_ptr<Connection>& connection)
{
    if (!setAwaitingHead(*connection, true)) {
        release(connection);
        return;
    }
    ConnectionStream stream(connection->socket, m_limits.maxHeadBytes,
                            std::move(connection->received), m_receivedBytes);
    connection->received.clear();
    stream.beginHead(connection->deadline);

    bool headRead = false;
    bool chunked = false;
    bool answeredFromHead = false;
    std::uint64_t announced = 0;
    bool connectionClosed = false;
    const size_t maxRequests = std::max<size_t>(1, keep_alive_max_count_);
    const bool last = ++connection->served >= maxRequests;
    t_answeredFromHead = &answeredFromHead;
    const bool answered =
        process_request(stream, last, connectionClosed, [&](httplib::Request& request) {
            setAwaitingHead(*connection, false);
            stream.endHead(m_limits);
            headRead = true;
            chunked = request.has_header("Transfer-Encoding");
            const std::string length = request.get_header_value("Content-Length");
            if (!length.empty()) {
                char* end = nullptr;
                errno = 0;
                announced = std::strtoull(length.c_str(), &end, 10);
                if (errno != 0 || end == length.c_str() || *end != '\0')
                    announced = UINT64_MAX;
            } else if (!chunked) {
                // Neither field: no body, whatever the method; the library
                // would read one up to the connection's end.
                request.set_header("Content-Length", "0");
            }
        });
    t_answeredFromHead = nullptr;
    m_bodyBytes += stream.bodyBytes();
    // A request line past the head bound: the library stops without an
    // answer (and there is no request to log).
    if (!answered && !headRead && stream.headOverflowed()) {
        static const char TOO_LARGE[] =
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
        stream.write(TOO_LARGE, sizeof(TOO_LARGE) - 1);
    }
    // A body left unread (refused, or read by its route only in part)
    // would be parsed as the next request: the connection ends here.
    if (!answered || connectionClosed || last || !headRead || chunked || answeredFromHead
        || stream.bodyBytes() < announced) {
        release(connection);
        return;
    }
    connection->received = stream.takeBuffered();
    handBack(connection);
}

void LocalApiHttpServer::handBack(const std::shared_ptr<Connection>& connection)
{
    {
        // Idle until the next request: closed first at the bound and at stop.
        std::lock_guard<std::mutex> lock(m_connectionsMutex);
        if (!connection->evicted && !m_closing) {
            connection->awaitingHead = true;
            connection->headReceived = false;
            m_handedBack.push_back(connection);
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_handBackEvent, &one, sizeof(one));
            return;
        }
    }
    release(connection);
}
