// A server's raw answer as the buffered client reads it from its socket:
// the status line, the headers, and chunked, gzip or plain bodies. A local
// listener sends the input to each request, in pieces so that reads cross
// the client's block boundaries, and closes. The first input byte picks the
// piece size and whether the body goes to a receiver or to the response.
#include "online/BufferedHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

int s_listener = -1;
int s_port = 0;

void listenOnLoopback()
{
    s_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (s_listener < 0 || ::bind(s_listener, reinterpret_cast<sockaddr*>(&address), length) != 0
        || ::listen(s_listener, 4) != 0
        || ::getsockname(s_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        std::abort();
    s_port = ntohs(address.sin_port);
}

// One connection: the request head is read and dropped, the answer sent.
void answerOnce(const std::string& answer, size_t piece)
{
    pollfd waiting{s_listener, POLLIN, 0};
    if (::poll(&waiting, 1, 5000) != 1)
        return;
    const int connection = ::accept(s_listener, nullptr, nullptr);
    if (connection < 0)
        return;
    // Each piece goes out at once, not held back for the last one's ACK.
    const int on = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        head.append(buffer, size_t(n));
    }
    for (size_t at = 0; at < answer.size(); at += piece) {
        const size_t n = std::min(piece, answer.size() - at);
        if (::send(connection, answer.data() + at, n, MSG_NOSIGNAL) != ssize_t(n))
            break;
    }
    ::shutdown(connection, SHUT_WR);
    // Until the client has read what it wants and closed its end.
    while (::recv(connection, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(connection);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    if (s_listener < 0)
        listenOnLoopback();
    const uint8_t mode = data[0];
    static const size_t pieces[] = {1, 7, 4096, BufferedHttpClient::READ_BLOCK};
    const size_t piece = pieces[mode & 3];
    const bool receiver = mode & 4;
    const std::string answer(reinterpret_cast<const char*>(data + 1), size - 1);

    std::thread server(answerOnce, answer, piece);
    {
        BufferedHttpClient client("127.0.0.1", s_port);
        client.set_connection_timeout(2, 0);
        client.set_read_timeout(2, 0);
        client.set_write_timeout(2, 0);
        client.set_keep_alive(false);
        client.set_decompress(mode & 8);
        size_t received = 0;
        httplib::Result result = receiver ? client.Get("/",
                                                       [&](const char*, size_t length) {
                                                           received += length;
                                                           return true;
                                                       })
                                          : client.Get("/");
        if (result) {
            // A body that was not inflated is never longer than what was sent.
            const bool inflated = (mode & 8) && result->has_header("Content-Encoding");
            const size_t body = receiver ? received : result->body.size();
            if (!inflated && body > answer.size())
                std::abort();
            for (const auto& [name, value] : result->headers)
                (void)(name.size() + value.size());
        }
    }
    server.join();
    return 0;
}
