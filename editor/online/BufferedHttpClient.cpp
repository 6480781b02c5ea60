/*
 * Reads plain http through a block buffer and builds the client that fits an address.
 * makeHttpClient() parses the address and picks the client; process_socket() of the buffered one
 * wraps the socket in a BlockReadStream and passes it to the library's callback. The stream fills
 * its block with one receive and serves read() from it until m_next reaches m_end, then waits on
 * the socket again. The block belongs to the stream, so it lasts for one process_socket() call.
 */
#include "online/BufferedHttpClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <stdexcept>
#include <vector>

namespace {

// Returns what poll does: positive when ready, 0 on time-out, negative on error.
int waitFor(socket_t sock, short events, time_t sec, time_t usec)
{
    pollfd fd{sock, events, 0};
    // poll counts milliseconds: 5 s and 300000 us give 5300, and a remainder under 1000 us is
    // dropped.
    const int timeout = int(sec * 1000 + usec / 1000);
    int ready = 0;
    // A signal is no failure; the wait starts over with the full time-out.
    do {
        ready = ::poll(&fd, 1, timeout);
    } while (ready < 0 && errno == EINTR);
    return ready;
}

// Not closed by the peer: nothing to read, or something that is no end.
bool socketAlive(socket_t sock)
{
    const int ready = waitFor(sock, POLLIN, 0, 0);
    if (ready == 0)
        return true;
    if (ready < 0 && errno == EBADF)
        return false;
    char byte = 0;
    // Peeking leaves the byte for the next real read. A result of 0 is the peer's orderly close
    // and a negative one an error, so both count as dead.
    return httplib::detail::read_socket(sock, &byte, 1, MSG_PEEK) > 0;
}

// Sets ip and port only when the address is long enough for its family and converts; otherwise the
// caller's values stay as they were.
void socketAddress(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (length >= socklen_t(sizeof(sockaddr_in)) && address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        if (::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(v4.sin_port);
        }
    } else if (length >= socklen_t(sizeof(sockaddr_in6)) && address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        if (::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text)) {
            ip = text;
            port = ntohs(v6.sin6_port);
        }
    }
}

class BlockReadStream final : public httplib::Stream
{
public:
    BlockReadStream(socket_t sock, time_t readSec, time_t readUsec, time_t writeSec,
                    time_t writeUsec)
        : m_sock(sock), m_readSec(readSec), m_readUsec(readUsec), m_writeSec(writeSec),
          m_writeUsec(writeUsec)
    {}

    bool is_readable() const override
    {
        // Bytes left in the block count as readable without asking the socket, which may have
        // nothing more to deliver and would run into the time-out.
        return m_next < m_end || waitFor(m_sock, POLLIN, m_readSec, m_readUsec) > 0;
    }

    bool is_writable() const override
    {
        return waitFor(m_sock, POLLOUT, m_writeSec, m_writeUsec) > 0 && socketAlive(m_sock);
    }

    ssize_t read(char* ptr, size_t size) override
    {
        if (m_next == m_end) {
            if (waitFor(m_sock, POLLIN, m_readSec, m_readUsec) <= 0)
                return -1;
            // A request at least as large as the block is received straight into the caller's
            // memory, which saves a copy.
            if (size >= BufferedHttpClient::READ_BLOCK)
                return httplib::detail::read_socket(m_sock, ptr, size, 0);
            // Allocated at the first small read, so a stream without one costs no block.
            if (m_block.empty())
                m_block.resize(BufferedHttpClient::READ_BLOCK);
            const ssize_t received =
                httplib::detail::read_socket(m_sock, m_block.data(), m_block.size(), 0);
            // On a close or error the positions stay equal, so the block still counts as empty.
            if (received <= 0)
                return received;
            m_next = 0;
            m_end = size_t(received);
        }
        // Hands out what is there without waiting for more: with 100 bytes left, a request for
        // 4096 returns 100.
        const size_t n = std::min(size, m_end - m_next);
        std::memcpy(ptr, m_block.data() + m_next, n);
        m_next += n;
        return ssize_t(n);
    }

    ssize_t write(const char* ptr, size_t size) override
    {
        if (!is_writable())
            return -1;
        return httplib::detail::send_socket(m_sock, ptr, size, 0);
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            socketAddress(address, length, ip, port);
    }

    void get_local_ip_and_port(std::string& ip, int& port) const override
    {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(m_sock, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            socketAddress(address, length, ip, port);
    }

    socket_t socket() const override { return m_sock; }

private:
    const socket_t m_sock;
    const time_t m_readSec;
    const time_t m_readUsec;
    const time_t m_writeSec;
    const time_t m_writeUsec;
    std::vector<char> m_block;
    size_t m_next = 0; // the unread bytes of the block: [m_next, m_end)
    size_t m_end = 0;
};

} // namespace

BufferedHttpClient::BufferedHttpClient(const std::string& host, int port)
    : httplib::ClientImpl(host, port)
{}

bool BufferedHttpClient::process_socket(const Socket& socket,
                                        std::function<bool(httplib::Stream& strm)> callback)
{
    // Passes on the client's own time-outs, so settings made on the client apply to each wait of
    // the stream.
    BlockReadStream stream(socket.sock, read_timeout_sec_, read_timeout_usec_, write_timeout_sec_,
                           write_timeout_usec_);
    return callback(stream);
}

std::unique_ptr<httplib::ClientImpl> makeHttpClient(const std::string& schemeHostPort)
{
    // httplib::Client's own reading of the address.
    static const std::regex address(R"((?:([a-z]+):\/\/)?(?:\[([\d:]+)\]|([^:/?#]+))(?::(\d+))?)");
    std::smatch m;
    // An address that does not match is taken whole as a host name on port 80, without block
    // reads.
    if (!std::regex_match(schemeHostPort, m, address))
        return std::make_unique<httplib::ClientImpl>(schemeHostPort, 80);
    const std::string scheme = m[1].str();
    // A missing scheme is accepted and handled as http.
    if (!scheme.empty() && scheme != "http" && scheme != "https")
        throw std::invalid_argument("'" + scheme + "' scheme is not supported.");
    const bool https = scheme == "https";
    std::string host = m[2].str();
    if (host.empty())
        host = m[3].str();
    const std::string portText = m[4].str();
    // A port in the address wins over the scheme's default of 443 or 80.
    const int port = !portText.empty() ? std::stoi(portText) : https ? 443 : 80;
    if (https)
        return std::make_unique<httplib::SSLClient>(host, port);
    return std::make_unique<BufferedHttpClient>(host, port);
}
