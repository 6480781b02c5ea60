#pragma once

#include "online/EditorEvent.h"
#include "online/TelemetryIntake.h"
#include "online/tasks/AsyncTaskManager.h"

#include <QObject>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class Encryption;
class IAsyncTask;
class SubmitEventsTask;
struct PendingEvents;

// The editor's telemetry store. Tracked events are encrypted under a key
// made for this run and queued in an SQLite file ("EditorTelemetry.db", WAL)
// by a writer runner; a sender runner uploads the queue in batches while
// the switch is on and deletes what the intake accepted. While the intake
// does not accept, the queue keeps its newest events within a count and an
// age bound (TelemetryTasks.h). Nothing is recorded
// while the switch is off or when the build knows no intake. GUI thread only.
class EditorTelemetry : public QObject
{
    Q_OBJECT
public:
    // Uses the build's intake settings.
    explicit EditorTelemetry(QObject* parent = nullptr);
    EditorTelemetry(TelemetryIntake intake, QObject* parent);
    // Writes what is queued, makes the last upload when the switch is on.
    ~EditorTelemetry() override;

    // Opens the queue and starts the send cycle; false leaves the store
    // uninitialised for the whole run. Starting with the switch off drops
    // whatever earlier runs left queued.
    // A file that is no SQLite database is moved aside first (suffix
    // ".corrupt-<UTC time>", what it queued is not sent) and a new queue made.
    bool init(bool enabled, const char* databasePath, const QUuid& installationId,
              const QUuid& runId);
    // For an init() later in the run: the first kHeldEventLimit events
    // tracked until then wait in memory and init records them, or drops them
    // when it fails.
    static constexpr int kHeldEventLimit = 100;
    void holdEventsUntilInit();
    bool isInitialized() const { return m_initialized; }
    bool isEnabled() const { return m_enabled; }
    // Uploads what is queued (with the old and the new value alike), then
    // stores the switch.
    void setEnabled(bool enabled);
    // Stamps the session ids on the event and queues it for writing; nothing
    // when uninitialised (unless held for a later init) or switched off.
    void track(EditorEvent&& event);

    // Waits (events running) until every tracked event is in the queue.
    void flushWrites();
    // Waits (events running) until no send is queued or under way.
    void flushSends();
    // The send timer: the next send's delay and whether it is pending.
    int sendIntervalMs() const { return m_sendTimer.interval(); }
    bool isSendTimerActive() const { return m_sendTimer.isActive(); }

    // Sees every event handed to track(), whether or not it is recorded.
    static void setObserver(std::function<void(const EditorEvent&)> observer);

public slots:
    void triggerSending();
    void sendingFinished(IAsyncTask* task);

signals:
    // After each send, with the send's result (0 success or nothing to send).
    void sendCompleted(int result);
    // At the end of init(), with its result.
    void initFinished(bool initialized);

private:
    bool initStore(bool enabled, const char* databasePath, const QUuid& installationId,
                   const QUuid& runId);
    bool internalInit();
    void record(EditorEvent&& event);
    void runCleanupSequence();
    void closeDatabase();
    qint64 nowSeconds() const;

    const TelemetryIntake m_intake;
    bool m_enabled = true;
    bool m_initialized = false;
    sqlite3* m_main = nullptr;
    sqlite3* m_writer = nullptr;
    sqlite3* m_sender = nullptr;
    sqlite3_stmt* m_insertEvent = nullptr;
    sqlite3_stmt* m_pruneEvents = nullptr;
    sqlite3_stmt* m_selectBatch = nullptr;
    sqlite3_stmt* m_deleteEvent = nullptr;
    sqlite3_stmt* m_refreshKey = nullptr;
    sqlite3_stmt* m_deleteStaleKeys = nullptr;
    sqlite3_stmt* m_deleteOrphans = nullptr;
    qint64 m_keyId = 0;
    std::unique_ptr<Encryption> m_encryption;
    std::unique_ptr<PendingEvents> m_pending;
    QUuid m_installationId;
    QUuid m_runId;
    QTimer m_sendTimer;
    std::unique_ptr<SubmitEventsTask> m_submitTask;
    AsyncTaskManager m_writerRunner;
    AsyncTaskManager m_senderRunner;
    unsigned m_backoff = 0;
    bool m_holding = false;
    std::vector<EditorEvent> m_held;
};
