// The server under local clients that do not play by the rules: bodies far
// over the cap, request heads sent slowly or never. Raw sockets, so that the
// test decides what is sent and when.
#include "local_api_client.h"
#include "tests/support/http/slow_clients.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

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
    const std::string head = "POST /api/v1/connect HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                             "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n";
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
