// The server under local clients that do not play by the rules: bodies far
// over the cap, request heads sent slowly or never. Raw sockets, so that the
// test decides what is sent and when.
#include "local_api_client.h"
#include "tests/support/http/slow_clients.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

// Readable failures for texts and lists of texts.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif
#else
constexpr bool SANITIZED = false;
#endif

constexpr int HANG_GUARD_MS = 10000;
const std::uint64_t ANNOUNCED_BYTES = 100ULL * 1024 * 1024;

bool sendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

// Everything up to the end of the answer's head, or what came before the
// hang guard or the end of the connection.
std::string readHead(int socket)
{
    std::string received;
    QElapsedTimer timer;
    timer.start();
    while (received.find("\r\n\r\n") == std::string::npos && timer.elapsed() < HANG_GUARD_MS) {
        pollfd entry{socket, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        char buffer[1024];
        const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        received.append(buffer, size_t(n));
    }
    return received;
}

// A whole answer: its head and the body its Content-Length announces.
std::string readAnswer(int socket)
{
    std::string answer = readHead(socket);
    const size_t end = answer.find("\r\n\r\n");
    const size_t at = answer.find("Content-Length: ");
    if (end == std::string::npos || at == std::string::npos || at > end)
        return answer;
    const size_t length = std::stoul(answer.substr(at + 16));
    while (answer.size() < end + 4 + length) {
        pollfd entry{socket, POLLIN, 0};
        char buffer[1024];
        const ssize_t n =
            ::poll(&entry, 1, HANG_GUARD_MS) == 1 ? ::recv(socket, buffer, sizeof(buffer), 0) : 0;
        if (n <= 0)
            break;
        answer.append(buffer, size_t(n));
    }
    return answer;
}

long residentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int portOf(const TolvaneLocalApiServer& server) { return QUrl(server.baseUrl()).port(); }

struct OversizedRequest
{
    const char* name;
    std::string head;
};

std::vector<OversizedRequest> oversizedRequests()
{
    const std::string length = "Content-Length: " + std::to_string(ANNOUNCED_BYTES) + "\r\n";
    const std::string host = "Host: 127.0.0.1\r\nContent-Type: application/json\r\n";
    return {
        {"route", "POST /api/v1/apply-preset-patch HTTP/1.1\r\n" + host + length + "\r\n"},
        {"unknown path", "POST /api/v1/no-such-route HTTP/1.1\r\n" + host + length + "\r\n"},
        {"renewal", "POST /api/v1/account/dorezo/renew HTTP/1.1\r\n" + host + length + "\r\n"},
        {"chunked",
         "POST /api/v1/connect HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n"},
        {"chunked in capitals",
         "POST /api/v1/connect HTTP/1.1\r\n" + host + "Transfer-Encoding: Chunked\r\n\r\n"},
    };
}

class LocalApiHostileClients : public ::testing::Test
{
protected:
    void SetUp() override { qputenv("TOLVANE_MCP_STATE_DIR", m_state.path().toUtf8()); }
    void TearDown() override
    {
        server.stop();
        qunsetenv("TOLVANE_MCP_STATE_DIR");
    }

    QTemporaryDir m_state;
    CountingHost host;
    TolvaneLocalApiServer server{host};
};

// After the refusal the client goes on sending: the server must have closed
// the connection instead of reading the rest.
void sendBodyUntilRefused(int socket, std::uint64_t bytes)
{
    const std::string chunk(1024 * 1024, 'x');
    for (std::uint64_t sent = 0; sent < bytes; sent += chunk.size()) {
        if (!sendAll(socket, chunk))
            return;
    }
}

// One buffer of filler for every client, so that the clients' own memory
// stays out of the server's resident figures.
const std::string& filler()
{
    static const std::string bytes(1024 * 1024, 'x');
    return bytes;
}

// What a client saw while it sent a request and went on sending.
struct Exchange
{
    std::string received;
    std::uint64_t sent = 0;
    bool closed = false; // the server ended the connection
};

// Sends `head` and then up to `bytes` filler bytes, reading all the while,
// so that a close after the answer does not turn into a reset before the
// answer is read; then reads on until the server closes or the hang guard.
Exchange sendWhileReading(int socket, const std::string& head, std::uint64_t bytes)
{
    Exchange exchange;
    std::string pending = head;
    std::uint64_t left = bytes;
    QElapsedTimer timer;
    timer.start();
    while (!exchange.closed && timer.elapsed() < HANG_GUARD_MS) {
        const bool sending = !pending.empty() || left > 0;
        pollfd entry{socket, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&entry, 1, 50) <= 0)
            continue;
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                exchange.received.append(buffer, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                exchange.closed = true;
            continue;
        }
        if ((entry.revents & POLLOUT) == 0)
            continue;
        if (pending.empty()) {
            const size_t take = size_t(std::min<std::uint64_t>(left, filler().size()));
            pending.assign(filler(), 0, take);
            left -= take;
        }
        const ssize_t n =
            ::send(socket, pending.data(), pending.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            exchange.sent += std::uint64_t(n);
            pending.erase(0, size_t(n));
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            pending.clear();
            left = 0;
        }
    }
    return exchange;
}

// `count` connections that each send `start` (a request head and the first
// body bytes) and then a byte every 100 ms, reopened when the server closes
// them, until destroyed.
class BodyTricklers
{
public:
    BodyTricklers(int port, int count, std::string start)
        : m_thread([this, port, count, start] { run(port, count, start); })
    {}
    ~BodyTricklers()
    {
        m_done = true;
        m_thread.join();
    }
    int opened() const { return m_opened.load(); }
    int closed() const { return m_closed.load(); }

private:
    void run(int port, int count, const std::string& start)
    {
        std::vector<int> sockets(size_t(count), -1);
        while (!m_done) {
            for (int& socket : sockets) {
                pollfd entry{socket, POLLIN, 0};
                if (socket >= 0 && ::poll(&entry, 1, 0) == 1) { // answered or closed
                    ::close(socket);
                    socket = -1;
                    ++m_closed;
                }
                if (socket < 0) {
                    socket = tvtest::connectToLoopback(port);
                    if (socket >= 0 && sendAll(socket, start))
                        ++m_opened;
                    continue;
                }
                ::send(socket, " ", 1, MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        for (int socket : sockets) {
            if (socket >= 0)
                ::close(socket);
        }
    }

    std::atomic<bool> m_done{false};
    std::atomic<int> m_opened{0};
    std::atomic<int> m_closed{0};
    std::thread m_thread;
};

std::string requestHead(const std::string& requestLine, const std::string& headers)
{
    return requestLine + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
}

int statusOf(const std::string& answer)
{
    return answer.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(answer.c_str() + 9) : -1;
}

} // namespace

TEST_F(LocalApiHostileClients, AnOversizedBodyIsRefusedFromItsHeadAndTheConnectionEnds)
{
    ASSERT_TRUE(server.start());
    for (const OversizedRequest& request : oversizedRequests()) {
        SCOPED_TRACE(request.name);
        const int socket = tvtest::connectToLoopback(portOf(server));
        ASSERT_GE(socket, 0);
        // Only the head goes out; the answer must come without any body byte.
        ASSERT_TRUE(sendAll(socket, request.head));
        const std::string head = readHead(socket);
        EXPECT_EQ(head.rfind("HTTP/1.1 413 ", 0), 0u) << head;
        EXPECT_NE(head.find("Connection: close"), std::string::npos) << head;
        // The server closed its side: what the client sends now is refused
        // and the reading end sees the close.
        sendBodyUntilRefused(socket, ANNOUNCED_BYTES);
        char byte = 0;
        pollfd entry{socket, POLLIN, 0};
        ASSERT_EQ(::poll(&entry, 1, HANG_GUARD_MS), 1);
        EXPECT_LE(::recv(socket, &byte, 1, 0), 0);
        ::close(socket);
    }
}

TEST_F(LocalApiHostileClients, ConcurrentOversizedBodiesLeaveMemoryFlat)
{
    if (SANITIZED)
        GTEST_SKIP() << "sanitizer builds keep freed memory in quarantine";
    ASSERT_TRUE(server.start());
    const int port = portOf(server);
    const std::string head = oversizedRequests().front().head;
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    std::vector<std::thread> clients;
    std::atomic<int> refused{0};
    for (int i = 0; i < 32; ++i) {
        clients.emplace_back([&] {
            const int socket = tvtest::connectToLoopback(port);
            if (socket < 0)
                return;
            if (sendAll(socket, head) && readHead(socket).rfind("HTTP/1.1 413 ", 0) == 0)
                ++refused;
            sendBodyUntilRefused(socket, ANNOUNCED_BYTES);
            ::close(socket);
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_EQ(refused.load(), 32);
    const long grownKiB = residentKiB() - before;
    EXPECT_LT(grownKiB, 64 * 1024) << "resident memory grew by " << grownKiB / 1024 << " MiB";
}

namespace {} // namespace

TEST_F(LocalApiHostileClients, SilentAndTricklingConnectionsStallNoRequest)
{
    LocalApiConnectionLimits limits;
    limits.headDeadline = std::chrono::milliseconds(200);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};
    {
        tvtest::SlowClients slow(portOf(server), 200, 50);
        ASSERT_TRUE(pumpUntil([&] { return slow.opened() >= 250; }, HANG_GUARD_MS));
        // The server closes them at their head deadline, and they come back.
        ASSERT_TRUE(pumpUntil([&] { return slow.opened() >= 2 * 250; }, HANG_GUARD_MS));
        // Each answered within the hang guard while the slow clients go on.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(round);
            auto health = sendAsync(base, [](httplib::Client& c) { return c.Get("/healthz"); });
            auto status = sendAsync(
                base, [auth](httplib::Client& c) { return c.Get("/api/v1/status", auth); });
            ASSERT_TRUE(pumpUntilReady(health, HANG_GUARD_MS));
            ASSERT_TRUE(pumpUntilReady(status, HANG_GUARD_MS));
            EXPECT_EQ(health.get().status, 200);
            EXPECT_EQ(status.get().status, 200);
        }
        EXPECT_LE(server.openConnectionCount(), limits.maxConnections + 2);
    }
}

// More clients than workers send their request heads a byte at a time, with
// a head deadline longer than the hang guard: none of them holds a worker.
TEST_F(LocalApiHostileClients, HeadsSentSlowlyHoldNoWorker)
{
    LocalApiConnectionLimits limits;
    limits.headDeadline = std::chrono::milliseconds(HANG_GUARD_MS * 3);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    tvtest::SlowClients slow(portOf(server), 0, limits.workers * 2);
    ASSERT_TRUE(pumpUntil([&] { return slow.opened() >= limits.workers * 2; }, HANG_GUARD_MS));
    // Each has sent a few bytes.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto health = sendAsync(server.baseUrl().toStdString(),
                            [](httplib::Client& c) { return c.Get("/healthz"); });
    ASSERT_TRUE(pumpUntilReady(health, HANG_GUARD_MS));
    EXPECT_EQ(health.get().status, 200);
    EXPECT_EQ(slow.opened(), limits.workers * 2);
}

// More clients than workers each have one request answered, keep their
// connection and send the next head a byte at a time, reconnecting when the
// server closes it.
TEST_F(LocalApiHostileClients, KeptAliveConnectionsSendingTheNextHeadSlowlyHoldNoWorker)
{
    // Long enough that a worker held for each would miss the hang guard.
    LocalApiConnectionLimits limits;
    limits.keepAliveIdle = std::chrono::milliseconds(5000);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const int port = portOf(server);
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Slow
    {
        int socket = -1;
        std::string received;
        size_t sent = 0;
    };
    std::vector<Slow> slow(400);
    for (Slow& client : slow) {
        client.socket = tvtest::connectToLoopback(port);
        ASSERT_GE(client.socket, 0);
        ASSERT_TRUE(sendAll(client.socket, request));
    }
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    // Each goes on to its next head as soon as its answer is in.
    std::thread trickle([&] {
        while (!done) {
            for (Slow& client : slow) {
                {
                    char probe;
                    pollfd entry{client.socket, POLLIN, 0};
                    if (client.received.find("\r\n\r\n") != std::string::npos
                        && ::poll(&entry, 1, 0) == 1
                        && ::recv(client.socket, &probe, 1, MSG_DONTWAIT) <= 0) {
                        ::close(client.socket);
                        client.socket = tvtest::connectToLoopback(port);
                        client.received.clear();
                        client.sent = 0;
                        sendAll(client.socket, request);
                    }
                }
                if (client.received.find("\r\n\r\n") == std::string::npos) {
                    char buffer[1024];
                    const ssize_t n = ::recv(client.socket, buffer, sizeof(buffer), MSG_DONTWAIT);
                    if (n > 0) {
                        client.received.append(buffer, size_t(n));
                        if (client.received.find("\r\n\r\n") != std::string::npos)
                            ++answered;
                    }
                    continue;
                }
                ::send(client.socket, &request[client.sent++ % (request.size() - 2)], 1,
                       MSG_NOSIGNAL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    const bool allAnswered = pumpUntil([&] { return answered == int(slow.size()); }, HANG_GUARD_MS);
    auto health = sendAsync(server.baseUrl().toStdString(),
                            [](httplib::Client& c) { return c.Get("/healthz"); });
    const bool healthAnswered = pumpUntilReady(health, HANG_GUARD_MS);
    done = true;
    trickle.join();
    EXPECT_TRUE(allAnswered) << answered.load();
    ASSERT_TRUE(healthAnswered);
    EXPECT_EQ(health.get().status, 200);
    for (Slow& client : slow)
        ::close(client.socket);
}

// More clients than workers send a request head at once and then its body a
// byte at a time: each holds a worker only until the body's deadline.
TEST_F(LocalApiHostileClients, BodiesSentSlowlyHoldNoWorkerPastTheirDeadline)
{
    LocalApiConnectionLimits limits;
    limits.bodyDeadline = std::chrono::milliseconds(300);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const int port = portOf(server);
    // With the token: a tokenless one is answered from its head.
    const std::string head =
        requestHead("POST /api/v1/connect", "X-Tolvane-Auth: " + server.authToken().toStdString()
                                                + "\r\nContent-Type: application/json\r\n"
                                                  "Content-Length: 1000\r\n");
    std::vector<int> slow;
    for (int i = 0; i < limits.workers + 12; ++i) {
        slow.push_back(tvtest::connectToLoopback(port));
        ASSERT_GE(slow.back(), 0);
        ASSERT_TRUE(sendAll(slow.back(), head));
    }
    std::atomic<bool> done{false};
    std::thread trickle([&] {
        // A byte every 100 ms would take 100 s for the whole body.
        while (!done) {
            for (int socket : slow)
                ::send(socket, " ", 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    auto health = sendAsync(server.baseUrl().toStdString(),
                            [](httplib::Client& c) { return c.Get("/healthz"); });
    const bool answered = pumpUntilReady(health, HANG_GUARD_MS);
    done = true;
    trickle.join();
    ASSERT_TRUE(answered);
    EXPECT_EQ(health.get().status, 200);
    for (int socket : slow)
        ::close(socket);
}

TEST_F(LocalApiHostileClients, AKeptAliveConnectionServesSeveralRequests)
{
    ASSERT_TRUE(server.start());
    const int socket = tvtest::connectToLoopback(portOf(server));
    ASSERT_GE(socket, 0);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(sendAll(socket, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
        const std::string head = readHead(socket);
        EXPECT_EQ(head.rfind("HTTP/1.1 200 ", 0), 0u) << head;
        const size_t at = head.find("Content-Length: ");
        ASSERT_NE(at, std::string::npos);
        const size_t length = std::stoul(head.substr(at + 16));
        // The body arrived with the head or follows it.
        std::string body = head.substr(head.find("\r\n\r\n") + 4);
        while (body.size() < length) {
            char buffer[256];
            const ssize_t n = ::recv(socket, buffer, sizeof(buffer), 0);
            ASSERT_GT(n, 0);
            body.append(buffer, size_t(n));
        }
    }
    ::close(socket);
}

TEST_F(LocalApiHostileClients, AtTheBoundTheOldestConnectionWithoutAHeadMakesRoom)
{
    LocalApiConnectionLimits limits;
    limits.maxConnections = 8;
    limits.headDeadline = std::chrono::milliseconds(HANG_GUARD_MS * 3);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    std::vector<int> silent;
    for (int i = 0; i < limits.maxConnections; ++i) {
        silent.push_back(tvtest::connectToLoopback(portOf(server)));
        ASSERT_GE(silent.back(), 0);
    }
    ASSERT_TRUE(pumpUntil([&] { return server.openConnectionCount() == limits.maxConnections; },
                          HANG_GUARD_MS));

    auto health = sendAsync(server.baseUrl().toStdString(),
                            [](httplib::Client& c) { return c.Get("/healthz"); });
    ASSERT_TRUE(pumpUntilReady(health, HANG_GUARD_MS));
    EXPECT_EQ(health.get().status, 200);
    // The first silent connection was closed for it; the others stay open.
    for (size_t i = 0; i < silent.size(); ++i) {
        SCOPED_TRACE(i);
        pollfd entry{silent[i], POLLIN, 0};
        EXPECT_EQ(::poll(&entry, 1, i == 0 ? HANG_GUARD_MS : 0), i == 0 ? 1 : 0);
        ::close(silent[i]);
    }
}

TEST_F(LocalApiHostileClients, AtTheBoundWithEveryConnectionInARequestANewcomerIsRefused)
{
    LocalApiConnectionLimits limits;
    limits.maxConnections = 2;
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};
    // Two long polls, one per session, fill the bound with connections in a
    // request. Each registration waits until the server has let go of the
    // connections before it, which the bound would otherwise count.
    std::vector<std::future<LocalApiAnswer>> polls;
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(pumpUntil([&] { return server.openConnectionCount() == i; }, HANG_GUARD_MS));
        auto registered = sendAsync(base, [auth](httplib::Client& c) {
            return c.Post("/api/v1/mcp-sessions/register", auth, "{}", "application/json");
        });
        ASSERT_TRUE(pumpUntilReady(registered));
        const std::string id = registered.get().json().value("sessionId").toString().toStdString();
        ASSERT_FALSE(id.empty());
        polls.push_back(sendAsync(base, [auth, id](httplib::Client& c) {
            return c.Get(
                ("/api/v1/mcp-sessions/resource-changes?timeoutMs=60000&sessionId=" + id).c_str(),
                auth);
        }));
        ASSERT_TRUE(pumpUntil([&] { return server.waitingPollCount() == i + 1; }, HANG_GUARD_MS));
    }
    ASSERT_TRUE(pumpUntil([&] { return server.waitingPollCount() == 2; }, HANG_GUARD_MS));
    ASSERT_TRUE(pumpUntil([&] { return server.openConnectionCount() == 2; }, HANG_GUARD_MS));

    const int socket = tvtest::connectToLoopback(portOf(server));
    ASSERT_GE(socket, 0);
    sendAll(socket, "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(readHead(socket), "");
    ::close(socket);
    EXPECT_EQ(server.waitingPollCount(), 2);
    server.stop();
    for (auto& poll : polls) {
        ASSERT_EQ(poll.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(poll.get().status, 200);
    }
}

// A request with neither Content-Length nor Transfer-Encoding has no body:
// the bytes after its head are the next request, which then falls under the
// head bound. The client goes on sending as fast as the server takes it.
TEST_F(LocalApiHostileClients, ARequestWithoutALengthHasNoBody)
{
    LocalApiConnectionLimits limits;
    limits.bodyDeadline = std::chrono::milliseconds(HANG_GUARD_MS * 6);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const std::string token = "X-Tolvane-Auth: " + server.authToken().toStdString() + "\r\n";
    struct Case
    {
        const char* name;
        std::string bytes;
        std::uint64_t filler;
        std::vector<int> statuses;
    };
    const std::vector<Case> cases = {
        {"with the token",
         requestHead("POST /api/v1/apply-preset-patch", token),
         64ULL * 1024 * 1024,
         {400, 400}},
        {"without the token",
         requestHead("POST /api/v1/apply-preset-patch", ""),
         64ULL * 1024 * 1024,
         {401}},
        {"a pipelined request after it",
         requestHead("POST /api/v1/connect", token)
             + requestHead("GET /api/v1/status", token + "Connection: close\r\n"),
         0,
         {400, 200}},
    };
    for (const Case& request : cases) {
        SCOPED_TRACE(request.name);
        const int socket = tvtest::connectToLoopback(portOf(server));
        ASSERT_GE(socket, 0);
        const std::uint64_t readBefore = server.receivedByteCount();
        auto exchange = std::async(std::launch::async, [&] {
            return sendWhileReading(socket, request.bytes, request.filler);
        });
        ASSERT_TRUE(pumpUntilReady(exchange, HANG_GUARD_MS * 2));
        const Exchange seen = exchange.get();
        EXPECT_TRUE(seen.closed);
        std::vector<int> statuses;
        for (size_t at = seen.received.find("HTTP/1.1 "); at != std::string::npos;
             at = seen.received.find("HTTP/1.1 ", at + 1))
            statuses.push_back(std::atoi(seen.received.c_str() + at + 9));
        EXPECT_EQ(statuses, request.statuses) << seen.received;
        // The head, then at most the head bound and one read past it.
        EXPECT_LE(server.receivedByteCount() - readBefore,
                  request.bytes.size() + limits.maxHeadBytes + 4096);
        ::close(socket);
    }
}

// Tokenless requests and requests that no route takes, each announcing a
// body just under the cap, are answered from their heads: the client reads
// the answer before it sends a body byte.
TEST_F(LocalApiHostileClients, RefusedRequestsAreAnsweredFromTheirHeads)
{
    ASSERT_TRUE(server.start());
    const int port = portOf(server);
    const std::string length = "Content-Length: 8388000\r\nContent-Type: application/json\r\n";
    struct Shape
    {
        const char* name;
        std::string head;
        int status;
    };
    const std::vector<Shape> shapes = {
        {"route", requestHead("POST /api/v1/apply-preset-patch", length), 401},
        {"wrong token", requestHead("POST /api/v1/connect", length + "X-Tolvane-Auth: x\r\n"), 401},
        {"renewal", requestHead("POST /api/v1/account/dorezo/renew", length), 401},
        {"waits for 100 Continue",
         requestHead("POST /api/v1/set-port-names", length + "Expect: 100-continue\r\n"), 401},
        {"no route for the method", requestHead("POST /healthz", length), 404},
        {"no such method on a route", requestHead("PUT /api/v1/status", length), 404},
        {"no such path", requestHead("POST /api/v1/nothing-here", length), 404},
        {"a transfer coding of no known length",
         requestHead("POST /api/v1/connect", "Transfer-Encoding: gzip\r\n"), 400},
        {"lengths that disagree",
         requestHead("POST /api/v1/connect", length + "Content-Length: 10\r\n"), 400},
    };
    const long before = residentKiB();
    std::vector<std::thread> clients;
    std::mutex mutex;
    std::vector<std::string> failures;
    for (int i = 0; i < 100; ++i) {
        clients.emplace_back([&, i] {
            const Shape& shape = shapes[size_t(i) % shapes.size()];
            const int socket = tvtest::connectToLoopback(port);
            std::string head;
            if (socket >= 0 && sendAll(socket, shape.head))
                head = readAnswer(socket);
            const std::string body = head.substr(std::min(head.size(), head.find("\r\n\r\n") + 4));
            const bool ok =
                statusOf(head) == shape.status
                && head.find("Connection: close") != std::string::npos
                && (shape.status != 401 || body == R"({"error":"Unauthorized.","ok":false})");
            if (socket >= 0) {
                sendWhileReading(socket, "", 8388000);
                ::close(socket);
            }
            if (!ok) {
                std::lock_guard<std::mutex> lock(mutex);
                failures.push_back(std::string(shape.name) + ": [" + head + "]");
            }
        });
    }
    for (std::thread& client : clients)
        client.join();
    EXPECT_TRUE(failures.empty()) << failures.size() << " failed, first: " << failures.front();
    EXPECT_EQ(server.bodyByteCount(), 0u);
    if (!SANITIZED) {
        const long grownKiB = residentKiB() - before;
        EXPECT_LT(grownKiB, 16 * 1024) << "resident memory grew by " << grownKiB / 1024 << " MiB";
    }
}

// Tokenless bodies that trickle, far more of them than workers, with a body
// deadline longer than the hang guard: authorised requests on fresh
// connections are still answered.
TEST_F(LocalApiHostileClients, TricklingTokenlessBodiesStallNoAuthorisedRequest)
{
    LocalApiConnectionLimits limits;
    limits.bodyDeadline = std::chrono::milliseconds(HANG_GUARD_MS * 6);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};
    BodyTricklers noRoute(portOf(server), 100,
                          requestHead("POST /healthz", "Content-Length: 8000000\r\n")
                              + "0123456789");
    BodyTricklers tokenless(
        portOf(server), 100,
        requestHead("POST /api/v1/apply-preset-patch", "Content-Length: 8000000\r\n")
            + "0123456789");
    ASSERT_TRUE(
        pumpUntil([&] { return noRoute.opened() + tokenless.opened() >= 200; }, HANG_GUARD_MS));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        QElapsedTimer timer;
        timer.start();
        auto status =
            sendAsync(base, [auth](httplib::Client& c) { return c.Get("/api/v1/status", auth); });
        ASSERT_TRUE(pumpUntilReady(status, HANG_GUARD_MS));
        EXPECT_EQ(status.get().status, 200);
        std::cout << "status answered in " << timer.elapsed() << " ms under 200 tricklers\n";
    }
}

// Authorised bodies that trickle are ended at the floor rate, long before
// a body deadline set longer than the hang guard; a body that keeps above
// the rate is served.
TEST_F(LocalApiHostileClients, AuthorisedTricklingBodiesAreEndedAtTheFloorRate)
{
    LocalApiConnectionLimits limits;
    limits.bodyDeadline = std::chrono::milliseconds(HANG_GUARD_MS * 6);
    server.setConnectionLimits(limits);
    ASSERT_TRUE(server.start());
    const std::string token = "X-Tolvane-Auth: " + server.authToken().toStdString() + "\r\n";
    {
        BodyTricklers slow(portOf(server), limits.workers + 12,
                           requestHead("POST /api/v1/connect", token + "Content-Length: 100000\r\n")
                               + "{");
        // Every one of them was ended, and opened again.
        ASSERT_TRUE(pumpUntil([&] { return slow.closed() >= limits.workers + 12; }, HANG_GUARD_MS));
        auto health = sendAsync(server.baseUrl().toStdString(),
                                [](httplib::Client& c) { return c.Get("/healthz"); });
        ASSERT_TRUE(pumpUntilReady(health, HANG_GUARD_MS));
        EXPECT_EQ(health.get().status, 200);
    }
    // 4 KiB every 20 ms: well above the floor, and slow.
    const std::string body = "{\"pad\":\"" + std::string(8 * 4096 - 10, ' ') + "\"}";
    const int socket = tvtest::connectToLoopback(portOf(server));
    ASSERT_GE(socket, 0);
    auto answer = std::async(std::launch::async, [&] {
        sendAll(socket,
                requestHead("POST /api/v1/connect",
                            token + "Content-Length: " + std::to_string(body.size()) + "\r\n"));
        for (size_t at = 0; at < body.size(); at += 4096) {
            sendAll(socket, body.substr(at, 4096));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return readHead(socket);
    });
    ASSERT_TRUE(pumpUntilReady(answer, HANG_GUARD_MS));
    EXPECT_EQ(statusOf(answer.get()), 200);
    ::close(socket);
}

// Large authorised bodies that their route refuses: the memory that held
// them is given back once the requests end.
TEST_F(LocalApiHostileClients, LargeBodiesGiveTheirMemoryBack)
{
    if (SANITIZED)
        GTEST_SKIP() << "sanitizer builds keep freed memory in quarantine";
    ASSERT_TRUE(server.start());
    const int port = portOf(server);
    const std::string head =
        requestHead("POST /api/v1/apply-preset-patch",
                    "X-Tolvane-Auth: " + server.authToken().toStdString()
                        + "\r\nContent-Length: 8388000\r\nContent-Type: application/json\r\n");
    const long before = residentKiB();
    ASSERT_GT(before, 0);
    std::atomic<int> refused{0};
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> clients;
        for (int i = 0; i < 20; ++i) {
            clients.emplace_back([&] {
                const int socket = tvtest::connectToLoopback(port);
                if (socket < 0)
                    return;
                if (statusOf(sendWhileReading(socket, head, 8388000).received) == 400)
                    ++refused;
                ::close(socket);
            });
        }
        for (std::thread& client : clients)
            client.join();
    }
    EXPECT_EQ(refused.load(), 60);
    const long grownKiB = residentKiB() - before;
    EXPECT_LT(grownKiB, 64 * 1024) << "resident memory grew by " << grownKiB / 1024 << " MiB";
}

// The request logger counts what the HTTP library refuses before it reads
// the path: unknown methods under "OTHER", with the path from the request
// target.
TEST_F(LocalApiHostileClients, UnknownMethodsAreCountedUnderOther)
{
    server.setTelemetryEnabled(true);
    ASSERT_TRUE(server.start());
    QStringList seen;
    QObject::connect(&server, &TolvaneLocalApiServer::requestHandled,
                     [&](const QString& method, const QString& path, int status) {
                         seen << QStringLiteral("%1 %2 %3").arg(method, path).arg(status);
                     });
    QObject::connect(
        &server, &TolvaneLocalApiServer::requestSummary, [&](qint64, const QList<QVariant>& rows) {
            for (const QVariant& row : rows) {
                const QVariantMap map = row.toMap();
                seen << QStringLiteral("%1 %2 %3 x%4")
                            .arg(map.value("mt").toString(), map.value("ep").toString())
                            .arg(map.value("sc").toInt())
                            .arg(map.value("n").toULongLong());
            }
        });
    for (const char* line :
         {"BREW /api/v1/status", "get /api/v1/port-names?x=1", "BREW /healthz"}) {
        SCOPED_TRACE(line);
        const int socket = tvtest::connectToLoopback(portOf(server));
        ASSERT_GE(socket, 0);
        ASSERT_TRUE(sendAll(socket, requestHead(line, "")));
        EXPECT_EQ(statusOf(readHead(socket)), 400);
        ::close(socket);
    }
    pumpUntil([&] { return seen.size() >= 2; }, 1000);
    server.stop();
    seen.sort();
    EXPECT_EQ(seen, QStringList({"OTHER /api/v1/port-names 400", "OTHER /api/v1/status 400"}));
}
