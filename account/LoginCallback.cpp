#include "account/LoginCallback.h"

#include "account/Diagnostics.h"

#include <QMultiMap>
#include <QUrl>

#include <httplib.h>

namespace tvaccount::client {

using diagnostics::Outcome;
using diagnostics::Reason;
using diagnostics::Stage;

namespace {

constexpr auto WATCH_INTERVAL = std::chrono::milliseconds(50);
constexpr auto HOLD_LIMIT = std::chrono::seconds(90);
constexpr auto SERVED_GRACE = std::chrono::milliseconds(250);

} // namespace

// The library's own parameter map folds repeated identical pairs into one,
// which would let "state=s&state=s" pass as a single state.
QMultiMap<QString, QString> callbackQuery(const std::string& target)
{
    QMultiMap<QString, QString> values;
    const std::size_t mark = target.find('?');
    if (mark == std::string::npos)
        return values;
    const QByteArray query = QByteArray::fromStdString(target.substr(mark + 1));
    for (QByteArray pair : query.split('&')) {
        if (pair.isEmpty())
            continue;
        // Plus signs become spaces before percent-decoding, so an encoded plus survives: "1+2%2B3"
        // gives "1 2+3".
        pair.replace('+', ' ');
        // The first "=" splits the pair, so "code=ab==" keeps the value "ab=="; a pair without "="
        // counts as a name with an empty value.
        const int eq = pair.indexOf('=');
        const QString name = QUrl::fromPercentEncoding(eq < 0 ? pair : pair.left(eq));
        values.insert(name, eq < 0 ? QString() : QUrl::fromPercentEncoding(pair.mid(eq + 1)));
    }
    return values;
}

LoginCallbackServer::LoginCallbackServer(std::atomic<bool>& cancelled, quint64 parentOperation)
    : m_rendezvous(cancelled), m_parentOperation(parentOperation),
      m_server(std::make_unique<httplib::Server>())
{
    m_server->Get(CALLBACK_PATH,
                  [this](const httplib::Request& request, httplib::Response& response) {
                      handle(request, response);
                  });
    m_watcher = std::thread([this] { watch(); });
}

LoginCallbackServer::~LoginCallbackServer() { shutDown(); }

int LoginCallbackServer::bind(int port)
{
    if (port == 0)
        return m_server->bind_to_any_port("127.0.0.1");
    // A resumed sign-in must get the port its registered redirect names.
    return m_server->bind_to_port("127.0.0.1", port) ? port : -1;
}

void LoginCallbackServer::listen()
{
    m_listener = std::thread([this] {
        m_server->listen_after_bind();
        // Set also when the accept loop fails at once; otherwise listen() would spin forever
        // waiting for is_running().
        m_rendezvous.listenerEnded = true;
    });
    while (!m_server->is_running() && !m_rendezvous.listenerEnded)
        std::this_thread::yield();
}

void LoginCallbackServer::handle(const httplib::Request& request, httplib::Response& response)
{
    diagnostics::Operation operation(Stage::callback, nullptr, true, m_parentOperation);
    LoginRendezvous& rv = m_rendezvous;
    std::unique_lock<std::mutex> lock(rv.mutex);
    const QString state = rv.pendingLogin.value("state").toString();
    const QMultiMap<QString, QString> query = callbackQuery(request.target);
    // A repeated state is refused, and so is a callback with both a code and an error (1 + 1 = 2)
    // or with neither (0). An empty pending state matches nothing.
    const bool valid = !rv.cancelled && rv.code.isEmpty() && query.count("state") == 1
                       && !state.isEmpty() && query.value("state") == state
                       && query.count("code") + query.count("error") == 1;
    if (!valid) {
        diagnostics::record(Stage::callback, Outcome::rejected, Reason::invalid_callback, {}, true);
        response.status = 400;
        response.set_content(CALLBACK_REFUSAL, "text/plain");
        return;
    }
    diagnostics::record(Stage::callback, Outcome::accepted, Reason::none);
    rv.code = query.value("code");
    rv.error = query.value("error");
    // A callback with an empty code still ends the wait, as a refusal.
    if (rv.code.isEmpty() && rv.error.isEmpty())
        rv.error = QStringLiteral("invalid_request");
    rv.condition.notify_all();

    // The wait releases the mutex, so that shutDown() can set completed. The redirect below is the
    // answer whether the sign-in finished, was cancelled or HOLD_LIMIT ran out.
    rv.condition.wait_for(lock, HOLD_LIMIT, [&] { return rv.completed || rv.cancelled; });

    response.status = 303;
    // The library's setter drops a value that holds a CR or LF.
    response.set_header(
        "Location",
        rv.pendingLogin.value("authFlow").toObject().value("resultUrl").toString().toStdString());
    response.set_header("Cache-Control", "no-store");
    response.set_header("Content-Security-Policy", "default-src 'none'");
    response.set_header("Referrer-Policy", "no-referrer");
    operation.succeeded = true;
    rv.served = true;
    rv.condition.notify_all();
}

void LoginCallbackServer::watch()
{
    LoginRendezvous& rv = m_rendezvous;
    std::unique_lock<std::mutex> lock(rv.mutex);
    while (!rv.completed) {
        // The cancel flag is an atomic outside the mutex and can change without a notify, so it is
        // polled every WATCH_INTERVAL. The notify after stop() also wakes a handler held in its
        // wait.
        if (rv.cancelled && m_server->is_running()) {
            m_server->stop();
            rv.stoppedByCancel = true;
            rv.condition.notify_all();
            break;
        }
        rv.condition.wait_for(lock, WATCH_INTERVAL);
    }
}

void LoginCallbackServer::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    LoginRendezvous& rv = m_rendezvous;
    {
        std::lock_guard<std::mutex> lock(rv.mutex);
        rv.completed = true;
    }
    rv.condition.notify_all();
    // Joined without holding the mutex, which watch() needs before it can see completed.
    m_watcher.join();
    if (!m_listener.joinable())
        return;
    std::unique_lock<std::mutex> lock(rv.mutex);
    // Only an accepted callback is being answered; without one there is
    // nothing to wait for.
    const bool held = !rv.code.isEmpty() || !rv.error.isEmpty();
    if (!rv.cancelled && held)
        rv.condition.wait_for(lock, SERVED_GRACE, [&] { return rv.served; });
    if (!rv.stoppedByCancel && m_server->is_running())
        m_server->stop();
    // Released before the join, since a handler leaving its wait must take this mutex before it
    // can return.
    lock.unlock();
    m_listener.join();
}

} // namespace tvaccount::client
