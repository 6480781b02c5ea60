/*
 * Runs a real TolvaneLocalApiServer on a thread of its own and answers its operations from a small
 * host object instead of an editor window. RealEditor's calls that start, stop, mark or change
 * something are handed to that thread and block until done, so the sequence number, journal and
 * status object need no mutex. A mark goes into the journal first and then to the server. The
 * status, an empty device list and the change payload are real answers; the remaining operations
 * report that they are not available.
 */
#include "real_editor.h"

#include "localapi/ILocalApiOperations.h"
#include "localapi/LocalApiChangeJournal.h"
#include "localapi/TolvaneLocalApiServer.h"

#include <QJsonArray>
#include <QMetaObject>
#include <QStringList>
#include <QThread>

#include <chrono>
#include <functional>
#include <thread>

namespace {

const QStringList& journalUris()
{
    // The order matters: each URI gets its own sequence number, in this order, whenever the five
    // are marked.
    static const QStringList uris{
        QStringLiteral("tolvane-mcp://status"),
        QStringLiteral("tolvane-mcp://document-snapshot"),
        QStringLiteral("tolvane-mcp://document-snapshot-with-port-options"),
        QStringLiteral("tolvane-mcp://current-preset"),
        QStringLiteral("tolvane-mcp://port-names"),
    };
    return uris;
}

QString notBuilt() { return QStringLiteral("This operation is not available yet."); }

} // namespace

// The window's part. Everything of it runs on its own thread: the server's
// start and stop, the journal, the operations behind the hand-off.
class RealEditor::Host : public QObject, public ILocalApiOperations
{
public:
    Host()
    {
        // The move comes before the first onThread call: a blocking queued call to an object
        // living on the calling thread would deadlock.
        moveToThread(&thread);
        thread.start();
        onThread([this] { server = std::make_unique<TolvaneLocalApiServer>(*this); });
    }
    ~Host() override
    {
        // The server goes while the event loop still runs; after quit() a blocking call would wait
        // forever.
        onThread([this] { server.reset(); });
        thread.quit();
        thread.wait();
    }

    // Returns only after the call has run, so callers may capture locals by reference. It must not
    // be used from the host thread itself, which would wait for itself.
    void onThread(const std::function<void()>& call)
    {
        QMetaObject::invokeMethod(this, call, Qt::BlockingQueuedConnection);
    }
    // Takes no lock despite its name; it must run on the host thread. The first mark gets number
    // 1, and the journal holds it before the server is notified.
    void markLocked(const QString& uri)
    {
        ++seq;
        journal.append(seq, uri);
        server->notifyResourceChanged(seq, uri);
    }

    QObject* localApiContext() override { return this; }
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override
    {
        // Sequence numbers travel as strings because a JSON number read as a double is exact only
        // up to 2^53.
        return QJsonObject{
            {"ok", true},
            {"sinceSeq", QString::number(sinceSeq)},
            {"latestSeq", QString::number(seq)},
            {"changedResources", QJsonArray::fromStringList(journal.changedSince(sinceSeq))}};
    }
    QJsonObject buildLocalApiStatus() const override { return status; }
    QJsonObject buildLocalApiProbeSlots(QString& error) override { return fail(error); }
    QJsonObject buildLocalApiProbeEvents(int, quint64, quint64, QString& error) override
    {
        return fail(error);
    }
    QJsonObject buildLocalApiCurrentPreset(QString& error) override { return fail(error); }
    QJsonObject buildLocalApiPortNames(QString& error) override { return fail(error); }
    QJsonObject buildLocalApiAvailableDevices() override
    {
        return QJsonObject{{"ok", true}, {"deviceCount", 0}, {"devices", QJsonArray()}};
    }
    QJsonObject buildLocalApiDocumentSnapshot(QString& error, bool) override { return fail(error); }
    QJsonObject buildLocalApiPipePortOptionsResource(int, int, QString& error) override
    {
        return fail(error);
    }
    QJsonObject buildLocalApiPipeMappingsResource(int, int, QString& error) override
    {
        return fail(error);
    }
    QJsonObject applyLocalApiProbeSlots(const QJsonObject&, int& status) override
    {
        return failBody(status);
    }
    QJsonObject applyLocalApiApplyPresetPatch(const QJsonObject&, int& status) override
    {
        return failBody(status);
    }
    QJsonObject buildLocalApiConnectAssessment(const QJsonObject&, int& status) override
    {
        return failBody(status);
    }
    QJsonObject applyLocalApiConnect(const QJsonObject&, int& status) override
    {
        return failBody(status);
    }
    QJsonObject applyLocalApiSetPortNames(const QJsonObject&, int& status) override
    {
        return failBody(status);
    }

    QThread thread;
    std::unique_ptr<TolvaneLocalApiServer> server;
    quint64 seq = 0;
    LocalApiChangeJournal journal;
    QJsonObject status{{"ok", true}, {"connected", false}};
    TolvaneMcpCurrentEditor published;

private:
    static QJsonObject fail(QString& error)
    {
        error = notBuilt();
        return QJsonObject();
    }
    // Reports through the status code and body, where fail() uses the error text and an empty
    // object.
    static QJsonObject failBody(int& status)
    {
        status = 503;
        return QJsonObject{{"ok", false}, {"error", notBuilt()}};
    }
};

RealEditor::RealEditor() : m_host(std::make_unique<Host>()) {}

// Defaulted here because unique_ptr needs the complete Host type to delete it.
RealEditor::~RealEditor() = default;

// The sequence carries on across restarts: the first successful start leaves it at 5, a restart
// straight after at 10.
bool RealEditor::start()
{
    bool started = false;
    m_host->onThread([&] {
        started = m_host->server->start();
        if (started) {
            readTolvaneMcpCurrentEditor(m_host->published);
            // The window marks the five at its first status refresh.
            for (const QString& uri : journalUris())
                m_host->markLocked(uri);
        }
    });
    return started;
}

void RealEditor::stop()
{
    m_host->onThread([&] { m_host->server->stop(); });
}

bool RealEditor::restart()
{
    stop();
    return start();
}

// Copied on the host thread, where start() writes it.
TolvaneMcpCurrentEditor RealEditor::record() const
{
    TolvaneMcpCurrentEditor record;
    m_host->onThread([&] { record = m_host->published; });
    return record;
}

QString RealEditor::baseUrl() const { return record().baseUrl; }

// Merges by key: {"connected": true} leaves "ok" as it was. The five URIs are marked even when
// members is empty.
void RealEditor::changeStatus(const QJsonObject& members)
{
    m_host->onThread([&] {
        for (auto it = members.begin(); it != members.end(); ++it)
            m_host->status.insert(it.key(), it.value());
        for (const QString& uri : journalUris())
            m_host->markLocked(uri);
    });
}

// Ten marks in two full rounds, so a sequence at 5 ends at 15 and each URI is journalled twice.
void RealEditor::markDocumentEdit()
{
    m_host->onThread([&] {
        for (int round = 0; round < 2; ++round)
            for (const QString& uri : journalUris())
                m_host->markLocked(uri);
    });
}

void RealEditor::markResourceChanged(const QString& uri)
{
    m_host->onThread([&] { m_host->markLocked(uri); });
}

int RealEditor::sessionCount() const { return m_host->server->sessionCount(); }

// Wants exactly `count`, so a higher number keeps waiting. The count is read before the deadline
// is checked, so a time-out of 0 still looks once.
bool RealEditor::waitForWaitingPolls(int count, int timeoutMs) const
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_host->server->waitingPollCount() != count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
