#pragma once

#include <httplib.h>

#include <sys/socket.h>
#include <unistd.h>

// The HTTP library's server with two additions on its listening socket.
class LocalApiHttpServer : public httplib::Server
{
public:
    // The library listens with a backlog of 5: a burst of connections then
    // has its handshakes dropped and each client waits a second or more to
    // retry. Listening again only lengthens the queue.
    void raiseBacklog()
    {
        const socket_t listening = svr_sock_.load();
        if (listening != INVALID_SOCKET)
            ::listen(listening, SOMAXCONN);
    }

    // Closes the listening socket whether or not the accept loop has
    // started. The library's own stop() acts only once the loop runs, so a
    // stop right after the bind would leave the loop to start later and
    // never end.
    void closeListeningSocket()
    {
        const socket_t listening = svr_sock_.exchange(INVALID_SOCKET);
        if (listening != INVALID_SOCKET) {
            ::shutdown(listening, SHUT_RDWR);
            ::close(listening);
        }
    }
};
