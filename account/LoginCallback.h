#pragma once
// The loopback server of one browser sign-in: it takes the one callback that
// echoes the sign-in's state, hands its code or error to the waiting sign-in
// thread and holds the browser's request until the sign-in has finished.
#include <QJsonObject>
#include <QMultiMap>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Request;
class Response;
class Server;
} // namespace httplib

namespace tvaccount::client {

// What the sign-in thread shares with the server's threads. Every member
// but `listenerEnded` is guarded by `mutex`; `condition` is notified after
// each change.
struct LoginRendezvous
{
    explicit LoginRendezvous(std::atomic<bool>& cancelFlag) : cancelled(cancelFlag) {}

    std::mutex mutex;
    std::condition_variable condition;
    QString code;
    QString error;
    bool completed = false;
    bool served = false;
    bool stoppedByCancel = false;
    std::atomic<bool> listenerEnded{false};

    std::atomic<bool>& cancelled;
    // The sign-in's pending login; written only before the browser opens.
    QJsonObject pendingLogin;
};

class LoginCallbackServer
{
public:
    // Registers the route and starts the cancel watcher. `parentOperation`
    // is the sign-in's log operation.
    LoginCallbackServer(std::atomic<bool>& cancelled, quint64 parentOperation);
    // Shuts down when shutDown() was not called.
    ~LoginCallbackServer();
    LoginCallbackServer(const LoginCallbackServer&) = delete;
    LoginCallbackServer& operator=(const LoginCallbackServer&) = delete;

    LoginRendezvous& rendezvous() { return m_rendezvous; }

    // 127.0.0.1 on `port`, or on a port the system chooses for 0. The bound
    // port, or -1.
    int bind(int port);
    // Starts the accept loop and returns once it runs (or has already ended),
    // so that a shutdown right after cannot miss the socket.
    void listen();
    // Marks the sign-in finished, lets a held callback answer (up to 250 ms
    // unless cancelled), closes the socket and joins every thread.
    void shutDown();

private:
    void handle(const httplib::Request& request, httplib::Response& response);
    void watch();

    LoginRendezvous m_rendezvous;
    quint64 m_parentOperation;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_watcher;
    std::thread m_listener;
    bool m_shutDown = false;
};

// The query of a request target ("/path?a=1&b=2"), URL-decoded, with every
// occurrence of a name kept.
QMultiMap<QString, QString> callbackQuery(const std::string& target);

// "/auth_callback" answer texts.
inline constexpr char CALLBACK_PATH[] = "/auth_callback";
inline constexpr char CALLBACK_REFUSAL[] = "Invalid or expired sign-in callback.";

} // namespace tvaccount::client
