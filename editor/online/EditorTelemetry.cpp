/*
 * Keeps usage events in an SQLite queue and uploads them from there. track() passes an event to
 * record(), which adds it to the pending list for a writer task to insert under this run's key
 * row; one reusable submit task sends the queue in batches. When that task finishes,
 * sendingFinished() starts a single-shot timer whose timeout queues the task again, so the cycle
 * keeps itself going. The main, writer and sender connections share one file but have separate
 * statements. Nothing is recorded until init() has succeeded.
 */
#include "online/EditorTelemetry.h"

#include "online/TelemetryEncryption.h"
#include "online/TelemetryTasks.h"

#include <QDateTime>
#include <QFile>

#include <sqlite3.h>

namespace {

// A function-local static, so the observer is shared by all EditorTelemetry objects and is
// constructed before its first use.
std::function<void(const EditorEvent&)>& observer()
{
    static std::function<void(const EditorEvent&)> instance;
    return instance;
}

bool exec(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool prepare(sqlite3* db, const char* sql, sqlite3_stmt** statement)
{
    return sqlite3_prepare_v2(db, sql, -1, statement, nullptr) == SQLITE_OK;
}

// SQLITE_OPEN_NOMUTEX turns off the connection's own locking, so no connection may be used by two
// threads at once.
sqlite3* open(const char* path, int flags, int busyTimeoutMs)
{
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path, &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        // SQLite can hand back a connection even when opening fails, and that one has to be closed
        // as well.
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
    return db;
}

// The last statement found a file that is no SQLite database.
bool notADatabase(sqlite3* db)
{
    const int code = sqlite3_errcode(db);
    return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Renames the queue beside itself as "<path>.corrupt-<UTC time>", its WAL
// file with it; the shared-memory index goes (it is rebuilt from the WAL).
// The new name, or nothing when the file could not be moved.
QString setAside(const QString& path, qint64 nowSeconds)
{
    const QString stamp = QDateTime::fromSecsSinceEpoch(nowSeconds, Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // A second file set aside within the same second gets "-2" after the time, and so on; when 100
    // names are taken the queue stays where it is.
    for (int n = 1; n <= 100; ++n) {
        const QString aside = path + QStringLiteral(".corrupt-") + stamp
                              + (n == 1 ? QString() : QStringLiteral("-%1").arg(n));
        // Both names must be free: QFile::rename does not overwrite, so a leftover WAL file would
        // keep this one from following its database.
        if (QFile::exists(aside) || QFile::exists(aside + QStringLiteral("-wal")))
            continue;
        if (!QFile::rename(path, aside))
            return QString();
        // Left in place, the old WAL file would lie beside the new database made under the same
        // path.
        QFile::rename(path + QStringLiteral("-wal"), aside + QStringLiteral("-wal"));
        QFile::remove(path + QStringLiteral("-shm"));
        return aside;
    }
    return QString();
}

// A queue from before events had a time gets the column; its events count
// from now, so the age bound reaches them too.
bool addEventTimes(sqlite3* db, qint64 now)
{
    // Preparing the SELECT fails when the table has no ts column. The statement is never stepped,
    // and finalising a null one does nothing.
    sqlite3_stmt* probe = nullptr;
    const bool hasTimes =
        sqlite3_prepare_v2(db, "SELECT ts FROM telemetry LIMIT 0", -1, &probe, nullptr)
        == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!hasTimes && !exec(db, "ALTER TABLE telemetry ADD COLUMN ts INTEGER"))
        return false;
    sqlite3_stmt* update = nullptr;
    const bool ok = prepare(db, "UPDATE telemetry SET ts = ? WHERE ts IS NULL", &update)
                    && sqlite3_bind_int64(update, 1, now) == SQLITE_OK
                    && sqlite3_step(update) == SQLITE_DONE;
    sqlite3_finalize(update);
    return ok;
}

} // namespace

EditorTelemetry::EditorTelemetry(QObject* parent)
    : EditorTelemetry(TelemetryIntake::fromBuild(), parent)
{}

// m_encryption reads the key bytes from m_intake, not from the moved-from parameter. This relies
// on m_intake being declared first in the class, since members are initialised in declaration
// order.
EditorTelemetry::EditorTelemetry(TelemetryIntake intake, QObject* parent)
    : QObject(parent), m_intake(std::move(intake)),
      m_encryption(new Encryption(
          reinterpret_cast<const unsigned char*>(m_intake.publicKeyDer.constData()),
          static_cast<unsigned long>(m_intake.publicKeyDer.size()), m_intake.random)),
      m_pending(new PendingEvents)
{
    m_sendTimer.setSingleShot(true);
}

EditorTelemetry::~EditorTelemetry()
{
    // Still connected, the last send could reach sendingFinished() and start the timer again.
    if (m_submitTask)
        disconnect(m_submitTask.get(), &IAsyncTask::finished, this,
                   &EditorTelemetry::sendingFinished);
    m_sendTimer.stop();
    // The writer stops before the last send is queued, so that pending events are in the queue in
    // time for it. The submit task, the encryption and the connections go only after both runners
    // have stopped, because queued tasks use them.
    m_writerRunner.stop(true);
    if (m_submitTask) {
        m_submitTask->setSending(m_enabled);
        m_senderRunner.queueTask(m_submitTask.get());
    }
    m_senderRunner.stop(true);
    m_submitTask.reset();
    runCleanupSequence();
    m_encryption.reset();
    closeDatabase();
}

void EditorTelemetry::setObserver(std::function<void(const EditorEvent&)> fn)
{
    observer() = std::move(fn);
}

qint64 EditorTelemetry::nowSeconds() const
{
    // Writer tasks are given the same intake clock, so the times in the queue can be compared with
    // the cut-offs worked out here.
    return m_intake.nowSeconds ? m_intake.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

bool EditorTelemetry::init(bool enabled, const char* databasePath, const QUuid& installationId,
                           const QUuid& runId)
{
    // A repeated call ignores its arguments and emits no initFinished.
    if (m_initialized)
        return true;
    const bool initialized = initStore(enabled, databasePath, installationId, runId);
    // Holding ends whether or not the start succeeded. Held events go through record() and not
    // track(), since the observer has already seen them; after a failed start record() drops them.
    m_holding = false;
    std::vector<EditorEvent> held;
    held.swap(m_held);
    for (EditorEvent& event : held)
        record(std::move(event));
    emit initFinished(initialized);
    return initialized;
}

void EditorTelemetry::holdEventsUntilInit()
{
    if (!m_initialized)
        m_holding = true;
}

bool EditorTelemetry::initStore(bool enabled, const char* databasePath, const QUuid& installationId,
                                const QUuid& runId)
{
    m_enabled = enabled;
    m_installationId = installationId;
    m_runId = runId;
    // No intake, or no session key (the random generator failed): nothing
    // would ever be sent, so nothing is recorded.
    if (!databasePath || !m_intake.hasUsableAddress() || !m_encryption->hasSessionKey())
        return false;

    const int busy = m_intake.busyTimeoutMs;
    const int create = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    m_main = open(databasePath, create, busy);
    bool opened = m_main && exec(m_main, "PRAGMA journal_mode=WAL");
    if (!opened && m_main && notADatabase(m_main)) {
        // Otherwise telemetry would stay off in every later run. What the
        // file held is not sent.
        closeDatabase();
        const QString path = QString::fromUtf8(databasePath);
        const QString aside = setAside(path, nowSeconds());
        if (!aside.isEmpty()) {
            qWarning("The telemetry store %s is no database; it was moved to %s and a new one "
                     "made.",
                     qUtf8Printable(path), qUtf8Printable(aside));
            m_main = open(databasePath, create, busy);
            opened = m_main && exec(m_main, "PRAGMA journal_mode=WAL");
        }
    }
    // m_sender is opened last, so a null m_sender below stands for a failure at any of the steps
    // before it.
    if (opened) {
        m_writer = open(databasePath, SQLITE_OPEN_READWRITE, busy);
        m_sender = m_writer ? open(databasePath, SQLITE_OPEN_READWRITE, busy) : nullptr;
    }
    if (!m_sender) {
        closeDatabase();
        return false;
    }
    // internalInit() makes both tables again, empty, so switching on later in this run needs no
    // second init().
    if (!m_enabled) {
        exec(m_main, "DROP TABLE IF EXISTS keys");
        exec(m_main, "DROP TABLE IF EXISTS telemetry");
    }
    m_initialized = internalInit();
    return m_initialized;
}

bool EditorTelemetry::internalInit()
{
    sqlite3_stmt* insertKey = nullptr;
    // The tables come first because preparing a statement needs them. In m_pruneEvents, ?2 is the
    // number of newest rows to keep: with ids 1 to 5 and ?2 = 3 the subquery gives id 2, so 1 and
    // 2 go; with three rows or fewer it gives NULL and the count removes nothing. m_selectBatch
    // sorts by key_id to keep the events of one key together, and its join passes over events
    // without a key row. AUTOINCREMENT keeps a deleted key's id from being given to a new key.
    bool ok =
        exec(m_main, "CREATE TABLE IF NOT EXISTS telemetry (id INTEGER PRIMARY KEY, key_id "
                     "INTEGER, event BLOB, ts INTEGER)")
        && addEventTimes(m_main, nowSeconds())
        && exec(m_main, "CREATE TABLE IF NOT EXISTS keys (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                        "key BLOB UNIQUE, ts INTEGER)")
        && prepare(m_writer, "INSERT INTO telemetry (key_id, event, ts) VALUES (?, ?, ?)",
                   &m_insertEvent)
        && prepare(m_writer,
                   "DELETE FROM telemetry WHERE ts < ?1 OR id <= (SELECT id FROM telemetry "
                   "ORDER BY id DESC LIMIT 1 OFFSET ?2)",
                   &m_pruneEvents)
        && prepare(m_sender,
                   "SELECT telemetry.id, key, event FROM telemetry INNER JOIN keys ON keys.id = "
                   "telemetry.key_id ORDER BY key_id ASC, telemetry.id ASC LIMIT ?",
                   &m_selectBatch)
        && prepare(m_sender, "DELETE FROM telemetry WHERE rowid = ?", &m_deleteEvent)
        && prepare(m_sender, "UPDATE keys SET ts = ? WHERE id = ?", &m_refreshKey)
        && prepare(m_main,
                   "DELETE FROM keys WHERE ts <= ? AND id IN (SELECT keys.id FROM keys LEFT JOIN "
                   "telemetry ON telemetry.key_id = keys.id WHERE telemetry.key_id IS NULL)",
                   &m_deleteStaleKeys)
        && prepare(m_main,
                   "DELETE FROM telemetry WHERE id IN (SELECT telemetry.id FROM telemetry LEFT "
                   "JOIN keys ON telemetry.key_id = keys.id WHERE keys.id IS NULL)",
                   &m_deleteOrphans)
        && prepare(m_writer, "INSERT INTO keys (key, ts) VALUES (?, ?)", &insertKey);
    if (ok) {
        runCleanupSequence();
        // This uses the writer connection on the calling thread, which works because no write task
        // can be queued before m_initialized is set.
        pruneTelemetryQueue(m_pruneEvents, nowSeconds());
        // An empty wrapped key (unusable public key) would queue events that
        // no batch ever sends.
        const QByteArray wrapped = m_encryption->encryptedKey();
        ok = !wrapped.isEmpty()
             && sqlite3_bind_blob(insertKey, 1, wrapped.constData(), wrapped.size(),
                                  SQLITE_TRANSIENT)
                    == SQLITE_OK
             && sqlite3_bind_int64(insertKey, 2, nowSeconds()) == SQLITE_OK
             && sqlite3_step(insertKey) == SQLITE_DONE;
        // SQLite keeps the last row id per connection, so it must be asked of m_writer, which made
        // the insert.
        m_keyId = ok ? sqlite3_last_insert_rowid(m_writer) : 0;
        ok = ok && m_keyId != 0;
    }
    // This must come before closeDatabase(), which does not know insertKey: sqlite3_close refuses
    // a connection that still has statements.
    sqlite3_finalize(insertKey);
    if (!ok) {
        closeDatabase();
        return false;
    }
    // The binding outlasts sqlite3_reset, so only the time in parameter 1 changes from send to
    // send.
    sqlite3_bind_int64(m_refreshKey, 2, m_keyId);

    m_submitTask.reset(
        new SubmitEventsTask(m_sender, {m_selectBatch, m_deleteEvent, m_refreshKey}, m_intake));
    m_submitTask->setSending(m_enabled);
    connect(m_submitTask.get(), &IAsyncTask::finished, this, &EditorTelemetry::sendingFinished);
    connect(&m_sendTimer, &QTimer::timeout, this, &EditorTelemetry::triggerSending,
            Qt::UniqueConnection);
    m_senderRunner.queueTask(m_submitTask.get());
    return true;
}

void EditorTelemetry::track(EditorEvent&& event)
{
    if (observer())
        observer()(event);
    if (m_holding) {
        if (m_held.size() < size_t(kHeldEventLimit))
            m_held.push_back(std::move(event));
        return;
    }
    record(std::move(event));
}

void EditorTelemetry::record(EditorEvent&& event)
{
    if (!m_initialized || !m_enabled)
        return;
    event.setUuids(m_installationId, m_runId);
    if (m_pending->add(std::move(event)))
        m_writerRunner.queueTask(new WriteEvent(*m_pending, m_writer,
                                                {m_insertEvent, m_pruneEvents}, m_keyId,
                                                *m_encryption, m_intake.nowSeconds));
}

void EditorTelemetry::flushWrites() { m_writerRunner.flush(); }

void EditorTelemetry::flushSends() { m_senderRunner.flush(); }

void EditorTelemetry::setEnabled(bool enabled)
{
    // Without a submit task there is nothing to send. An init() that follows replaces this value
    // with its own argument.
    if (!m_submitTask) {
        m_enabled = enabled;
        return;
    }
    m_sendTimer.stop();
    m_backoff = 0;
    // Flushing the writes first makes the events tracked so far part of this upload. m_enabled
    // changes last, so events tracked while the flushes run still follow the old value.
    m_writerRunner.flush();
    m_submitTask->setSending(true);
    m_senderRunner.queueTask(m_submitTask.get());
    m_senderRunner.flush();
    // The flush runs events, so sendingFinished() may have raised the back-off meanwhile.
    m_backoff = 0;
    m_enabled = enabled;
}

void EditorTelemetry::triggerSending()
{
    if (!m_submitTask)
        return;
    m_submitTask->setSending(m_enabled);
    m_senderRunner.queueTask(m_submitTask.get());
}

void EditorTelemetry::sendingFinished(IAsyncTask* task)
{
    if (task != m_submitTask.get())
        qFatal("ASSERT: \"task == m_submitTask\" in EditorTelemetry::sendingFinished");
    const int result = m_submitTask->result();
    if (result < 0) {
        // Failures in a row give 3, 9, 27, 81 and 243, where it stays because 243 is above 242.
        // The delay thus grows from 33 to 273 seconds, and a success brings it back to 30.
        if (m_backoff == 0)
            m_backoff = 3;
        else if (m_backoff <= 242)
            m_backoff *= 3;
    } else {
        m_backoff = 0;
    }
    m_sendTimer.start(int(30000 + 1000 * m_backoff));
    emit sendCompleted(result);
}

void EditorTelemetry::runCleanupSequence()
{
    if (!m_main || !m_deleteStaleKeys || !m_deleteOrphans)
        return;
    if (!exec(m_main, "BEGIN TRANSACTION"))
        return;
    // A key is deleted only when it has no events and its time is at least an hour old. A recent
    // one stays, as a running session may still queue events under it.
    sqlite3_bind_int64(m_deleteStaleKeys, 1, nowSeconds() - 3600);
    sqlite3_step(m_deleteStaleKeys);
    sqlite3_reset(m_deleteStaleKeys);
    // Events without a key row would never be picked by the join in m_selectBatch.
    sqlite3_step(m_deleteOrphans);
    sqlite3_reset(m_deleteOrphans);
    // A failed COMMIT can leave the transaction open, and the next BEGIN would then fail.
    if (!exec(m_main, "COMMIT"))
        exec(m_main, "ROLLBACK");
}

void EditorTelemetry::closeDatabase()
{
    // Statements go before the connections they belong to. Both SQLite calls accept null, so this
    // also cleans up after a partial start, and clearing the pointers allows a second call.
    for (sqlite3_stmt** statement : {&m_insertEvent, &m_pruneEvents, &m_selectBatch, &m_deleteEvent,
                                     &m_refreshKey, &m_deleteStaleKeys, &m_deleteOrphans}) {
        sqlite3_finalize(*statement);
        *statement = nullptr;
    }
    for (sqlite3** db : {&m_sender, &m_writer, &m_main}) {
        sqlite3_close(*db);
        *db = nullptr;
    }
}
