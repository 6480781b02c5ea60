/*
 * Keeps a set of idle or very slow connections open against a loopback server from one background
 * thread. About every 100 ms the thread visits each client, drops a socket the server has ended,
 * reconnects it and sends the next byte if it trickles. The destructor sets a flag and joins, so
 * it may wait for the current pass and its sleep.
 */
#include "tests/support/http/slow_clients.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace tvtest {

int connectToLoopback(int port)
{
    const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

// The thread starts in the initializer list, so m_thread must stay declared after the atomics that
// run() uses.
SlowClients::SlowClients(int port, int silent, int trickling)
    : m_thread([this, port, silent, trickling] { run(port, silent, trickling); })
{}

SlowClients::~SlowClients()
{
    m_done = true;
    m_thread.join();
}

void SlowClients::run(int port, int silent, int trickling)
{
    const std::string head = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    struct Slow
    {
        int socket = -1;
        bool trickles = false;
        size_t sent = 0;
    };
    std::vector<Slow> clients(size_t(silent + trickling));
    // With silent 2 and trickling 3, clients 0 and 1 are silent and 2 to 4 trickle.
    for (size_t i = 0; i < clients.size(); ++i)
        clients[i].trickles = int(i) >= silent;
    while (!m_done) {
        for (Slow& client : clients) {
            if (client.socket >= 0) {
                pollfd entry{client.socket, POLLIN, 0};
                // Data from the server also makes the socket readable and is treated as the end of
                // the connection.
                if (::poll(&entry, 1, 0) == 1) { // closed by the server
                    ::close(client.socket);
                    client.socket = -1;
                }
            }
            if (client.socket < 0) {
                // A failed connect leaves -1, so the next pass tries again.
                client.socket = connectToLoopback(port);
                client.sent = 0;
                ++m_opened;
            }
            if (client.socket >= 0 && client.trickles) {
                // The modulo leaves out the last CRLF: after 40 of the 42 bytes the head starts
                // over, so the blank line that would end it is never sent. MSG_NOSIGNAL keeps a
                // closed peer from raising SIGPIPE.
                const char byte = head[client.sent % (head.size() - 2)];
                ::send(client.socket, &byte, 1, MSG_NOSIGNAL);
                ++client.sent;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    for (Slow& client : clients) {
        if (client.socket >= 0)
            ::close(client.socket);
    }
}

} // namespace tvtest
