#pragma once

#include "online/EditorEvent.h"
#include "online/TelemetryIntake.h"
#include "online/tasks/IAsyncTask.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;
class IEncryptionAPI;

// Upload body limits: at most this many event records, and fewer bytes than
// the capacity.
constexpr int TELEMETRY_BATCH_EVENTS = 50;
constexpr int TELEMETRY_BODY_CAPACITY = 65536;
constexpr uint32_t TELEMETRY_KEY_RECORD_FLAG = 0x80000000u;
// The queue's bounds while the intake does not accept: beyond these the
// oldest events are dropped, so a queue that never empties stays small.
constexpr int TELEMETRY_MAX_QUEUED_EVENTS = 10000;
constexpr qint64 TELEMETRY_MAX_EVENT_AGE_SECONDS = 30 * 24 * 3600;

// Fills `body` from the select statement's rows (id, key blob, event blob):
// a key record (length word with bit 31 set) whenever the key changes, then
// the event record. Rows that do not fit are skipped, so a later smaller one
// may still go. Returns the body length, or a negative SQLite code; `ids`
// receives the ids of the events written, in order.
int buildTelemetryBatch(sqlite3_stmt* select, int64_t* ids, int limit, char* body, int capacity);

// Events tracked but not yet taken by a write task. `taskQueued` is true
// while a task is queued that has not taken them yet: tracking queues a new
// task only when it is false, so a burst of events costs one task.
struct PendingEvents
{
    std::mutex mutex;
    std::vector<EditorEvent> events;
    bool taskQueued = false;

    // Adds the event; true when the caller must queue a write task.
    bool add(EditorEvent&& event);
    std::vector<EditorEvent> take();
};

// Drops the events past the age bound or beyond the count bound, oldest
// first. `prune` binds the oldest time kept (1) and the count kept (2).
void pruneTelemetryQueue(sqlite3_stmt* prune, qint64 now);

// Encrypts the pending events and appends them to the queue in one
// transaction (writer connection), then holds the queue to its bounds.
class WriteEvent : public IAsyncTask
{
public:
    struct Statements
    {
        sqlite3_stmt* insert = nullptr; // key id, event blob, time
        sqlite3_stmt* prune = nullptr;  // see pruneTelemetryQueue
    };

    // `now`: seconds since the Unix epoch; empty: the system clock.
    WriteEvent(PendingEvents& pending, sqlite3* db, Statements statements, int64_t keyId,
               const IEncryptionAPI& encryption, std::function<qint64()> now);
    void exec() override;

private:
    PendingEvents& m_pending;
    sqlite3* const m_db;
    const Statements m_statements;
    const int64_t m_keyId;
    const IEncryptionAPI& m_encryption;
    const std::function<qint64()> m_now;
};

// One send (sender connection): refreshes this run's key, reads a batch in a
// short read transaction, uploads it and, only on status 200, deletes the
// sent rows by id in a transaction of its own. Reused for every send.
class SubmitEventsTask : public IAsyncTask
{
public:
    struct Statements
    {
        sqlite3_stmt* select = nullptr;
        sqlite3_stmt* remove = nullptr;
        sqlite3_stmt* refreshKey = nullptr;
    };

    SubmitEventsTask(sqlite3* db, Statements statements, const TelemetryIntake& intake);
    void exec() override;

    void setSending(bool sending) { m_sending = sending; }
    // -1 before the first run; 0 success or nothing to send; negative: minus
    // the transport error or the HTTP status, or a negative SQLite code.
    int result() const { return m_result; }

private:
    int upload(const char* body, int length) const;
    bool deleteSent(const int64_t* ids, int count);

    sqlite3* const m_db;
    const Statements m_statements;
    const TelemetryIntake& m_intake;
    std::atomic<bool> m_sending{false};
    std::atomic<int> m_result{-1};
};
