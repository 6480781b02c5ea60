/*
 * Runs the server's life from start to stop and gives its routes the token check and the hand-off.
 * start makes a new identity, binds a loopback port, publishes it, opens the hand-off and then
 * starts the accept thread; a failure on the way undoes what was set. stop goes the other way and
 * must release waiting workers before it joins that thread. m_server doubles as the running flag,
 * which the setters and counters test, and mcpMutex guards the session state shared with the
 * workers.
 */
#include "localapi/TolvaneLocalApiServer.h"

#include "account/Diagnostics.h"
#include "localapi/ILocalApiOperations.h"
#include "localapi/LocalApiHttpServer.h"
#include "localapi/LocalApiReaders.h"
#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QUuid>

#include <netinet/in.h>

namespace {

QString newUuidText() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

// Equal texts in a time that depends only on their lengths.
bool constantTimeEquals(const std::string& given, const QByteArray& expected)
{
    if (given.size() != size_t(expected.size()))
        return false;
    // Equal bytes give 0, and the OR keeps each bit that differs: 0x41 against 0x43 leaves 0x02 to
    // the end. Leaving the loop early would show how much of the token matched.
    unsigned char difference = 0;
    for (size_t i = 0; i < given.size(); ++i)
        difference |= static_cast<unsigned char>(given[i] ^ expected[int(i)]);
    return difference == 0;
}

} // namespace

TolvaneLocalApiServer::TolvaneLocalApiServer(ILocalApiOperations& editor)
    : m_telemetry(
        [this](const QString& method, const QString& endpoint, int status,
               unsigned long long generation) {
            // On a worker: the signal goes out on this object's thread, and
            // not at all for a report from before a switch-off or restart.
            QMetaObject::invokeMethod(
                this,
                [this, method, endpoint, status, generation] {
                    // Tested when the queued call runs, since telemetry may have been switched off
                    // after it was queued.
                    if (m_telemetry.isCurrentGeneration(generation))
                        emit requestHandled(method, endpoint, status);
                },
                Qt::QueuedConnection);
        },
        [this](qint64 periodMs, const QList<QVariant>& rows) {
            emit requestSummary(periodMs, rows);
        }),
      m_editor(editor), m_account(LocalApiAccountSeam::platform()),
      m_nowMs([] { return QDateTime::currentMSecsSinceEpoch(); })
{
    // Five minutes. The timer is only set up here; setTelemetryEnabled starts it.
    m_telemetryFlushTimer.setInterval(300000);
    m_telemetryFlushTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_telemetryFlushTimer, &QTimer::timeout, this, [this] { m_telemetry.flush(); });
}

// Joins the accept thread before the members go; destroying a joinable std::thread would end the
// program.
TolvaneLocalApiServer::~TolvaneLocalApiServer() { stop(); }

bool TolvaneLocalApiServer::start()
{
    if (m_server)
        return true;
    auto server = std::make_unique<LocalApiHttpServer>(m_connectionLimits);
    // Departures from the library's defaults: connection handling of our
    // own (see LocalApiHttpServer) with a pool sized for the long polls, a
    // cap on every body before it is buffered, a listening port that no
    // other socket may share, and no Nagle delay: the library writes an
    // answer's head and body apart, and on a kept-alive connection the body
    // then waits for the client's delayed ACK (about 20-40 ms per answer,
    // measured in bench_local_api).
    server->set_payload_max_length(MAX_BODY_BYTES);
    server->set_tcp_nodelay(true);
    server->set_socket_options([](socket_t socket) {
        const int yes = 1;
        ::setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    });

    m_ownerId = newUuidText();
    m_token = newUuidText();
    m_tokenBytes = m_token.toUtf8();
    // Must come before configureRoutes, which uses m_server. isRunning is true from here on, so
    // both failure paths below reset it.
    m_server = std::move(server);
    configureRoutes();

    const int port = m_server->bind_to_any_port("127.0.0.1");
    if (port < 1) {
        m_server.reset();
        m_ownerId.clear();
        m_token.clear();
        m_tokenBytes.clear();
        return false;
    }
    m_server->raiseBacklog();
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(port);
    // The record needs the port, so it is written after the bind. If it cannot be written, clients
    // could not find the server, and the start fails.
    if (!publishCurrentEditor()) {
        m_server->closeListeningSocket();
        m_server.reset();
        m_ownerId.clear();
        m_token.clear();
        m_tokenBytes.clear();
        m_baseUrl.clear();
        return false;
    }
    // Applies the choice stored while stopped, now that isRunning is true.
    setTelemetryEnabled(m_telemetryEnabled);
    m_handOff.open();

    // Wait until the accept loop has begun, so that the workers exist
    // before the first request; the loop ends when its socket closes
    // whenever that happens.
    struct LoopEntry
    {
        std::mutex mutex;
        std::condition_variable entered;
        bool done = false;
    };
    // Shared, because the new thread may still be inside notify_all when start returns and its own
    // reference goes.
    auto entry = std::make_shared<LoopEntry>();
    LocalApiHttpServer* http = m_server.get();
    m_listenThread = std::make_unique<std::thread>([http, entry] {
        http->serve([&entry] {
            std::lock_guard<std::mutex> lock(entry->mutex);
            entry->done = true;
            entry->entered.notify_all();
        });
    });
    std::unique_lock<std::mutex> lock(entry->mutex);
    // The flag covers a loop that began before this wait; its notification alone would be lost.
    entry->entered.wait(lock, [&entry] { return entry->done; });
    return true;
}

void TolvaneLocalApiServer::stop()
{
    if (!m_server)
        return;
    clearTolvaneMcpCurrentEditorIfOwned(m_ownerId);
    m_server->closeListeningSocket();
    {
        // Set under the mutex, so a thread that tests it under the same mutex before waiting
        // cannot miss the notification.
        std::lock_guard<std::mutex> lock(mcpMutex);
        m_stopping = true;
    }
    mcpChangeCondition.notify_all();
    // Must come before the join: this is the thread the hand-offs wait for, so workers still
    // waiting would never finish.
    m_handOff.close();

    if (m_listenThread && m_listenThread->joinable())
        m_listenThread->join();
    m_listenThread.reset();
    m_server.reset();

    m_telemetryFlushTimer.stop();
    // Delivers the reports the workers queued, before m_telemetry.stop ends their generation.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    m_telemetry.stop();

    m_ownerId.clear();
    m_token.clear();
    m_tokenBytes.clear();
    m_baseUrl.clear();

    // The workers are gone; this clears the sessions and the journal for the next start, and only
    // now lowers m_stopping.
    std::lock_guard<std::mutex> lock(mcpMutex);
    mcpSessions.clear();
    changeLog.clear();
    latestChangeSeq = 0;
    m_stopping = false;
}

void TolvaneLocalApiServer::setTelemetryEnabled(bool enabled)
{
    // Remembered even while stopped, as start applies it again.
    m_telemetryEnabled = enabled;
    if (enabled) {
        m_telemetry.setEnabled(isRunning());
        if (isRunning())
            m_telemetryFlushTimer.start();
        else
            m_telemetryFlushTimer.stop();
    } else {
        m_telemetry.setEnabled(false);
        m_telemetryFlushTimer.stop();
    }
}

// Ignored while running, because workers read m_account without a lock.
void TolvaneLocalApiServer::setAccountSeam(LocalApiAccountSeam seam)
{
    if (!isRunning())
        m_account = std::move(seam);
}

void TolvaneLocalApiServer::setClock(std::function<qint64()> nowMs)
{
    // An empty function is ignored too, as nowMs calls it without a test.
    if (!isRunning() && nowMs)
        m_nowMs = std::move(nowMs);
}

void TolvaneLocalApiServer::setConnectionLimits(const LocalApiConnectionLimits& limits)
{
    if (!isRunning())
        m_connectionLimits = limits;
}

int TolvaneLocalApiServer::openConnectionCount() const
{
    return m_server ? m_server->openConnectionCount() : 0;
}

std::uint64_t TolvaneLocalApiServer::receivedByteCount() const
{
    return m_server ? m_server->receivedByteCount() : 0;
}

std::uint64_t TolvaneLocalApiServer::bodyByteCount() const
{
    return m_server ? m_server->bodyByteCount() : 0;
}

bool TolvaneLocalApiServer::publishCurrentEditor() const
{
    TolvaneMcpCurrentEditor record;
    record.ownerId = m_ownerId;
    record.authToken = m_token;
    record.baseUrl = m_baseUrl;
    // Taken from the system clock and not from m_nowMs, so setClock does not affect the record.
    record.updatedAtMs = QDateTime::currentMSecsSinceEpoch();
    record.pid = qint32(QCoreApplication::applicationPid());
    return writeTolvaneMcpCurrentEditor(record);
}

bool TolvaneLocalApiServer::isAuthorized(const httplib::Request& request) const
{
    const std::string given = request.get_header_value("X-Tolvane-Auth");
    // A missing header reads as an empty text, which would equal an empty token; the first test
    // refuses it while no token is set.
    if (!m_tokenBytes.isEmpty() && constantTimeEquals(given, m_tokenBytes))
        return true;
    using namespace tvaccount::diagnostics;
    record(Stage::local_proof, Outcome::rejected, Reason::local_transport_rejected, {}, true);
    return false;
}

bool TolvaneLocalApiServer::handOff(LocalApiHandOff::Operation operation,
                                    LocalApiHandOff::Result& result) const
{
    // Blocks the calling worker until the operation has run or stop releases it.
    return m_handOff.run(m_editor.localApiContext(), std::move(operation), result);
}

void TolvaneLocalApiServer::writeReleased(httplib::Response& response)
{
    writeJsonResponse(response, makeApiErrorObject(QStringLiteral("The editor is stopping.")), 503);
}

int TolvaneLocalApiServer::waitingPollCount() const
{
    std::lock_guard<std::mutex> lock(mcpMutex);
    return m_waitingPolls;
}

int TolvaneLocalApiServer::sessionCount() const
{
    std::lock_guard<std::mutex> lock(mcpMutex);
    return mcpSessions.size();
}
