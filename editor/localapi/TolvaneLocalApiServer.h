#pragma once

#include "localapi/LocalApiAccountSeam.h"
#include "localapi/LocalApiChangeJournal.h"
#include "localapi/LocalApiConnectionLimits.h"
#include "localapi/LocalApiHandOff.h"
#include "online/collector/LocalApiTelemetryCollector.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QVariant>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class ILocalApiOperations;
class LocalApiHttpServer;

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

// The editor's HTTP server on 127.0.0.1 for tolvane-mcp and tolvane-dorezo:
// a new port, owner id and token at every start, published in the MCP
// discovery file; the route table; the MCP sessions with their long polls
// and the server's copy of the change journal. It lives on the window's
// thread; the routes run on the HTTP library's workers and reach the window
// only through the hand-off.
class TolvaneLocalApiServer : public QObject
{
    Q_OBJECT
public:
    struct McpSessionState
    {
        QString sessionId;
        QSet<QString> subscribedUris; // empty: every URI
        qint64 lastSeenMs = 0;
        bool pollActive = false;
        std::uint64_t deliveredSeq = 0;
    };

    // Workers of the HTTP server (LocalApiConnectionLimits::workers, 48).
    // Long polls may hold at most MAX_WAITING_POLLS of them, so that at
    // least 16 stay for the health check, hand-offs, renewals and idle
    // keep-alive connections.
    static constexpr int MAX_WAITING_POLLS = 32;
    // Every body but the renewal's; a full preset's JSON is well under 1 MiB.
    static constexpr size_t MAX_BODY_BYTES = 8 * 1024 * 1024;
    static constexpr int RENEWAL_MAX_BODY_BYTES = 1024;
    static constexpr qint64 SESSION_IDLE_MS = 60000;
    static constexpr int DEFAULT_POLL_TIMEOUT_MS = 30000;
    static constexpr int MAX_POLL_TIMEOUT_MS = 60000;

    explicit TolvaneLocalApiServer(ILocalApiOperations& editor);
    ~TolvaneLocalApiServer() override;

    bool start();
    void stop();
    void setTelemetryEnabled(bool enabled);
    bool isTelemetryEnabled() const { return m_telemetryEnabled; }
    bool isRunning() const { return m_server != nullptr; }
    QString baseUrl() const { return m_baseUrl; }
    QString authToken() const { return m_token; }
    QString ownerId() const { return m_ownerId; }

    // Any thread: one journal entry for the long polls.
    void notifyResourceChanged(std::uint64_t seq, const QString& uri);

    // Seams, set while stopped: the account calls of the renewal route and
    // the wall clock of session activity (milliseconds since the epoch).
    void setAccountSeam(LocalApiAccountSeam seam);
    void setClock(std::function<qint64()> nowMs);
    // Set while stopped: the deadlines and bounds of the connections.
    void setConnectionLimits(const LocalApiConnectionLimits& limits);

    // For tests: hand-offs and long polls waiting right now.
    int waitingHandOffCount() const { return m_handOff.waitingCount(); }
    int waitingPollCount() const;
    int sessionCount() const;
    int openConnectionCount() const;
    // For tests: bytes read from the connections, and of them body bytes.
    std::uint64_t receivedByteCount() const;
    std::uint64_t bodyByteCount() const;

signals:
    void requestHandled(const QString& method, const QString& requestPath, int response_status);
    void requestSummary(qint64 elapsedMs, QList<QVariant> rows);

private:
    void configureRoutes();
    bool publishCurrentEditor() const;
    bool isAuthorized(const httplib::Request& request) const;
    qint64 nowMs() const { return m_nowMs(); }

    // The hand-off to the window's thread; false when stop released it.
    bool handOff(LocalApiHandOff::Operation operation, LocalApiHandOff::Result& result) const;
    // Answers 503 when stop released the call.
    static void writeReleased(httplib::Response& response);

    void handleHealthRequest(const httplib::Request& request, httplib::Response& response) const;
    void handleRenewRequest(const httplib::Request& request, httplib::Response& response,
                            const std::function<bool(std::string&)>& readBody) const;
    void handleStatusRequest(const httplib::Request& request, httplib::Response& response) const;
    void handleProbeSlotsRequest(const httplib::Request& request,
                                 httplib::Response& response) const;
    void handleSetProbeSlotsRequest(const httplib::Request& request,
                                    httplib::Response& response) const;
    void handleProbeEventsRequest(const httplib::Request& request,
                                  httplib::Response& response) const;
    void handleCurrentPresetRequest(const httplib::Request& request,
                                    httplib::Response& response) const;
    void handleResourceChangesRequest(const httplib::Request& request,
                                      httplib::Response& response) const;
    void handleRegisterMcpSessionRequest(const httplib::Request& request,
                                         httplib::Response& response) const;
    void handleUpdateMcpSessionSubscriptionsRequest(const httplib::Request& request,
                                                    httplib::Response& response) const;
    void handleMcpSessionResourceChangesRequest(const httplib::Request& request,
                                                httplib::Response& response) const;
    void handleDeleteMcpSessionRequest(const httplib::Request& request,
                                       httplib::Response& response) const;
    void handlePortNamesRequest(const httplib::Request& request, httplib::Response& response) const;
    void handleAvailableDevicesRequest(const httplib::Request& request,
                                       httplib::Response& response) const;
    void handleApplyPresetPatchRequest(const httplib::Request& request,
                                       httplib::Response& response) const;
    void handleConnectAssessmentRequest(const httplib::Request& request,
                                        httplib::Response& response) const;
    void handleConnectRequest(const httplib::Request& request, httplib::Response& response) const;
    void handleSetPortNamesRequest(const httplib::Request& request,
                                   httplib::Response& response) const;
    void handleDocumentSnapshotRequest(const httplib::Request& request,
                                       httplib::Response& response) const;
    void handleDocumentSnapshotWithPortOptionsRequest(const httplib::Request& request,
                                                      httplib::Response& response) const;
    void handlePipePortOptionsRequest(const httplib::Request& request,
                                      httplib::Response& response) const;
    void handlePipeMappingsRequest(const httplib::Request& request,
                                   httplib::Response& response) const;

    // Shared shapes of the window routes.
    using ReadOperation = std::function<QJsonObject(ILocalApiOperations&, QString&)>;
    // A read that writes its answer's text itself.
    using ReadTextOperation = std::function<QByteArray(ILocalApiOperations&, QString&)>;
    using BodyOperation =
        std::function<QJsonObject(ILocalApiOperations&, const QJsonObject&, int&)>;
    void answerRead(const httplib::Request& request, httplib::Response& response,
                    ReadOperation operation) const;
    void answerReadText(const httplib::Request& request, httplib::Response& response,
                        ReadTextOperation operation) const;
    void answerBody(const httplib::Request& request, httplib::Response& response,
                    BodyOperation operation) const;
    void answerPipeRead(
        const httplib::Request& request, httplib::Response& response,
        std::function<QJsonObject(ILocalApiOperations&, int, int, QString&)> operation) const;

    void expireIdleMcpSessionsLocked(qint64 now) const;
    QJsonArray collectSessionResourceChangesLocked(std::uint64_t sinceSeq,
                                                   const QSet<QString>& filter) const;
    bool readSessionBody(const httplib::Request& request, httplib::Response& response,
                         QJsonObject& body, QString& sessionId) const;

    // Folds the answered requests for usage telemetry: individual reports
    // reach requestHandled through a queued call to this thread, summaries
    // requestSummary from the flush timer and stop.
    LocalApiTelemetryCollector m_telemetry;
    QTimer m_telemetryFlushTimer;
    bool m_telemetryEnabled = false;
    ILocalApiOperations& m_editor;
    QString m_ownerId;
    QString m_token;
    QByteArray m_tokenBytes; // read by workers; written only while no worker runs
    QString m_baseUrl;
    // (method, path) of every route, and whether it needs the token; read
    // by workers, written only while no worker runs.
    std::map<std::pair<std::string, std::string>, bool> m_routes;

    mutable std::mutex mcpMutex;
    mutable std::condition_variable mcpChangeCondition;
    mutable QHash<QString, McpSessionState> mcpSessions;
    mutable std::uint64_t latestChangeSeq = 0;
    LocalApiChangeJournal changeLog;
    bool m_stopping = false;
    mutable int m_waitingPolls = 0;

    mutable LocalApiHandOff m_handOff;
    LocalApiAccountSeam m_account;
    std::function<qint64()> m_nowMs;
    LocalApiConnectionLimits m_connectionLimits;

    std::unique_ptr<LocalApiHttpServer> m_server;
    std::unique_ptr<std::thread> m_listenThread;
};
