#pragma once

#include "mcp_shared/tolvane_mcp_current_editor.h"

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The editor's side of the local API on 127.0.0.1, port 0, for tests of
// tolvane-mcp: the discovery file in the MCP state folder (honouring
// TOLVANE_MCP_STATE_DIR), the token check, the read and body routes with
// scripted answers, and the MCP sessions with their change journal. It is
// written from the editor's contract, not from the client, so that the same
// tests can run against the real editor.
class FakeEditor
{
public:
    // Faults a route can be given; the token check still runs first.
    enum class Fault {
        None,
        NonJson,   // 200 with a body that is not JSON
        JsonArray, // 200 with "[]"
        Slow,      // the normal answer after delayMs
        Status,    // `status` with `body` as given
        Oversize,  // 200 with a JSON object of `size` bytes
    };
    struct FaultRule
    {
        Fault fault = Fault::None;
        int delayMs = 0;
        int status = 200;
        QByteArray body;
        qint64 size = 0;

        static FaultRule of(Fault fault)
        {
            FaultRule rule;
            rule.fault = fault;
            return rule;
        }
        // Answers `status` with `body` as given.
        static FaultRule answer(int status, const QByteArray& body)
        {
            FaultRule rule = of(Fault::Status);
            rule.status = status;
            rule.body = body;
            return rule;
        }
    };

    // One request as the editor saw it.
    struct Request
    {
        QString method;
        QString path;   // without the query
        QString target; // path and query as sent, still encoded
        bool hasAuthHeader = false;
        bool authorized = false;
        QByteArray body; // of the routes that read one
        int remotePort = 0;
    };

    // The five resources the editor's journal records, in marking order.
    static const QStringList& journalUris();

    FakeEditor();
    ~FakeEditor();
    FakeEditor(const FakeEditor&) = delete;
    FakeEditor& operator=(const FakeEditor&) = delete;

    // Listens with a new owner id and token and writes the discovery file.
    bool start();
    // Stops listening; `removeDiscovery` false leaves the file naming a port
    // that refuses connections (an editor that went away).
    void stop(bool removeDiscovery = true);
    // Another start of the editor: new port, owner id, token and time, no sessions.
    bool restart();

    TolvaneMcpCurrentEditor record() const;
    QString baseUrl() const;

    // The answer of a GET read route (its body object, "ok" included).
    void setReadAnswer(const QString& path, const QJsonObject& answer);
    QJsonObject readAnswer(const QString& path) const;
    // The answer of a POST body route: status and object.
    void setPostAnswer(const QString& path, int status, const QJsonObject& answer);
    void setFault(const QString& path, const FaultRule& rule);
    void clearFaults();

    // The hubs and the open document behind the device, connect and patch
    // routes. Their answers follow the editor's rules; an answer set with
    // setPostAnswer or a fault replaces them.
    // The hubs that a device scan finds, as device objects ("name", "serial", ...).
    void setHubs(const QJsonArray& devices);
    // Connects the listed hub with this serial (empty: none), as if the user did.
    void setConnectedHub(const QString& serial);
    // The serial of the connected hub; empty when none is.
    QString connectedHub() const;
    // The hub's preset differs from the open document: a connect then needs "confirmReplace".
    void setHubPresetDiffers(bool differs);
    // The open document has unsaved changes: an assessment answers "confirmation_required".
    void setWindowModified(bool modified);
    void setDocumentRevision(int revision);
    int documentRevision() const;

    // The status object's members change and the status refresh marks the
    // five journal URIs, as the editor does on every status change.
    void changeStatus(const QJsonObject& members);
    // One document edit: the five URIs marked, then the status refresh.
    void markDocumentEdit();
    void markResourceChanged(const QString& uri);

    // Every MCP session is dropped, as an idle expiry does; a long poll of
    // a dropped session answers 404 at once.
    void expireSessions();

    QList<Request> requests() const;
    int countRequests(const QString& method, const QString& path) const;
    void clearRequests();
    // Waits until `count` long polls are waiting at the editor; false on time-out.
    bool waitForWaitingPolls(int count, int timeoutMs) const;
    // Waits until at least `count` requests of method and path were seen.
    bool waitForRequests(const QString& method, const QString& path, int count,
                         int timeoutMs) const;
    int sessionCount() const;
    QSet<QString> sessionUris(const QString& sessionId) const;

    // Opens of the discovery file by anyone from now on (inotify).
    void startCountingDiscoveryReads();
    int discoveryReads();

private:
    struct Session
    {
        QSet<QString> subscribedUris;
        qint64 lastSeenMs = 0;
        bool pollActive = false;
        std::uint64_t deliveredSeq = 0;
    };
    struct Change
    {
        std::uint64_t seq;
        QString uri;
    };

    void configureRoutes();
    bool authorize(const httplib::Request& request, httplib::Response& response);
    bool applyFault(const QString& path, httplib::Response& response);
    void log(const httplib::Request& request);
    // The body is read after routing: it joins the request's log entry here.
    void logBody(const httplib::Request& request);
    void handleRead(const httplib::Request& request, httplib::Response& response);
    void handlePipeRead(const httplib::Request& request, httplib::Response& response);
    void handleBodyRoute(const httplib::Request& request, httplib::Response& response);
    bool readSessionBody(const httplib::Request& request, httplib::Response& response,
                         QJsonObject& body, QString& sessionId);
    // The editor's own change payload: each URI marked after sinceSeq, once.
    QJsonObject editorChangesLocked(std::uint64_t sinceSeq) const;
    void handleRegister(const httplib::Request& request, httplib::Response& response);
    void handleSubscriptions(const httplib::Request& request, httplib::Response& response);
    void handleResourceChanges(const httplib::Request& request, httplib::Response& response);
    void handleDelete(const httplib::Request& request, httplib::Response& response);
    void markLocked(const QString& uri);
    // The available-devices answer and the status's connection from the hubs.
    void publishDevicesLocked();
    QJsonObject deviceAnswerLocked(int hub, bool connected) const;
    // The target of a connect or an assessment; false with the editor's error.
    bool resolveTargetLocked(const QJsonObject& body, int& hub, httplib::Response& response) const;
    QJsonObject connectAnswerLocked(const QString& state, int target, bool withCurrent) const;
    void answerAssessment(const QJsonObject& body, httplib::Response& response);
    void answerConnect(const QJsonObject& body, httplib::Response& response);
    void answerPresetPatch(const QJsonObject& body, httplib::Response& response);
    void expireIdleSessionsLocked(qint64 nowMs);
    QJsonArray collectChangesLocked(std::uint64_t sinceSeq, const QSet<QString>& filter) const;

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    TolvaneMcpCurrentEditor m_record;
    std::unique_ptr<httplib::Server> m_server;
    std::thread m_listenThread;
    bool m_running = false; // listening; guarded by m_mutex
    bool m_stopping = false;

    QHash<QString, QJsonObject> m_readAnswers;
    QHash<QString, QPair<int, QJsonObject>> m_postAnswers;
    QHash<QString, FaultRule> m_faults;
    QList<Request> m_requests;
    int m_waitingPolls = 0;

    QJsonArray m_hubs;
    int m_connectedHub = -1; // index into m_hubs
    bool m_hubPresetDiffers = false;
    bool m_windowModified = false;
    int m_documentRevision = 1;

    // The editor's own journal lives across server starts; the server's copy
    // and the sessions begin empty at every start.
    std::uint64_t m_editorSeq = 0;
    QList<Change> m_editorJournal;
    std::uint64_t m_latestChangeSeq = 0;
    QList<Change> m_changeLog;
    QHash<QString, Session> m_sessions;

    int m_inotify = -1;
    int m_discoveryReads = 0;
};
