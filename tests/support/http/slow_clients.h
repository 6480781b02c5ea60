#pragma once
// Raw loopback clients for servers under clients that do not play by the
// rules: the caller decides what is sent and when.
#include <atomic>
#include <thread>

namespace tvtest {

// A blocking TCP connection to 127.0.0.1:port, or -1.
int connectToLoopback(int port);

// Keeps `silent` connections that never send and `trickling` ones that send
// a byte of a request head every 100 ms open, reopening what the server
// closes, until destroyed. The trickled head never completes.
class SlowClients
{
public:
    SlowClients(int port, int silent, int trickling);
    ~SlowClients();
    int opened() const { return m_opened.load(); }

private:
    void run(int port, int silent, int trickling);

    std::atomic<bool> m_done{false};
    std::atomic<int> m_opened{0};
    std::thread m_thread;
};

} // namespace tvtest
