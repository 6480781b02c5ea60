// The local API's own connection layer on hostile bytes: one connection
// sends the input as it is (heads, lengths, chunked bodies, pipelined
// requests) and half-closes; the server must answer only in HTTP, end the
// connection and let it go.
#include "localapi/LocalApiHttpServer.h"
#include "tests/support/http/slow_clients.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

using httplib::Request;
using httplib::Response;

LocalApiHttpServer& server(int& port)
{
    // Built once and never destroyed: the accept loop runs until the end.
    static int boundPort = 0;
    static LocalApiHttpServer* instance = [] {
        LocalApiConnectionLimits limits;
        limits.workers = 4;
        limits.headDeadline = std::chrono::milliseconds(500);
        limits.bodyDeadline = std::chrono::milliseconds(500);
        limits.bodyGrace = std::chrono::milliseconds(200);
        limits.keepAliveIdle = std::chrono::milliseconds(200);
        limits.maxHeadBytes = 8 * 1024;
        auto* http = new LocalApiHttpServer(limits);
        http->set_payload_max_length(64 * 1024);
        http->setHeadCheck([](const Request& request, Response& response) {
            if (request.path == "/refused") {
                response.status = 401;
                return httplib::Server::HandlerResponse::Handled;
            }
            return httplib::Server::HandlerResponse::Unhandled;
        });
        http->Get("/a", [](const Request& request, Response& response) {
            response.set_content(request.target, "text/plain");
        });
        http->Post("/b", [](const Request& request, Response& response) {
            response.set_content(std::to_string(request.body.size()), "text/plain");
        });
        http->Post("/c",
                   [](const Request&, Response& response, const httplib::ContentReader& reader) {
                       size_t total = 0;
                       reader([&](const char*, size_t length) {
                           total += length;
                           return true;
                       });
                       response.set_content(std::to_string(total), "text/plain");
                   });
        boundPort = http->bind_to_any_port("127.0.0.1");
        if (boundPort < 1)
            std::abort();
        std::thread([http] { http->serve([] {}); }).detach();
        return http;
    }();
    port = boundPort;
    return *instance;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    int port = 0;
    LocalApiHttpServer& http = server(port);
    const int socket = tvtest::connectToLoopback(port);
    if (socket < 0)
        std::abort();
    // Sent and read at once, so that neither side waits on a full buffer.
    size_t sent = 0;
    std::string received;
    bool halfClosed = false;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (sent == size && !halfClosed) {
            ::shutdown(socket, SHUT_WR);
            halfClosed = true;
        }
        pollfd entry{socket, short(POLLIN | (halfClosed ? 0 : POLLOUT)), 0};
        // libFuzzer's time-out alarm can interrupt the wait.
        if (::poll(&entry, 1, 100) < 0) {
            if (errno == EINTR)
                continue;
            std::abort();
        }
        if ((entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            char buffer[4096];
            const ssize_t n = ::recv(socket, buffer, sizeof(buffer), MSG_DONTWAIT);
            if (n > 0)
                received.append(buffer, size_t(n));
            else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        } else if ((entry.revents & POLLOUT) != 0) {
            const ssize_t n = ::send(socket, data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += size_t(n);
            else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                sent = size; // the server closed: only its answer is left to read
        }
        // Every deadline of the server is under a second.
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(10)) {
            std::fprintf(stderr, "the connection was not ended\n");
            std::abort();
        }
    }
    ::close(socket);
    // Whatever came back is answers.
    if (!received.empty() && received.compare(0, 9, "HTTP/1.1 ") != 0) {
        std::fprintf(stderr, "not an HTTP answer: %.40s\n", received.c_str());
        std::abort();
    }
    // And the server let the connection go.
    for (int i = 0; http.openConnectionCount() != 0; ++i) {
        if (i == 1000) {
            std::fprintf(stderr, "a connection was kept\n");
            std::abort();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}
