/*
 * Moves editor events from memory to an encrypted SQLite queue and from there to the intake.
 * PendingEvents::add() collects them, WriteEvent::exec() takes the whole list, encrypts it and
 * inserts it, and SubmitEventsTask::exec() packs queued rows into one body, posts it and deletes
 * the rows once accepted. Rows are removed by the ids that buildTelemetryBatch() recorded, so a
 * failed upload deletes nothing. The tasks borrow their connection and prepared statements, and
 * reset a statement after use so that the next run can bind it again.
 */
#include "online/TelemetryTasks.h"

#include "online/HttpClientTimeouts.h"
#include "online/TelemetryEncryption.h"

#include <QDateTime>
#include <QUrl>

#include <httplib.h>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <vector>

#include <tolvane_version.h>

namespace {

qint64 nowSeconds(const TelemetryIntake& intake)
{
    return intake.nowSeconds ? intake.nowSeconds() : QDateTime::currentSecsSinceEpoch();
}

// Writes the word big-endian whatever the host's byte order: 300 becomes 00 00 01 2C.
void putLength(char* out, uint32_t value)
{
    out[0] = char(value >> 24);
    out[1] = char(value >> 16);
    out[2] = char(value >> 8);
    out[3] = char(value);
}

// SQLite reports a busy COMMIT after its own busy time-out; a few more tries
// cover a long write of the other connection without looping for ever.
constexpr int COMMIT_ATTEMPTS = 3;

} // namespace

// For example, a 256-byte key and two 48-byte events under it take 4 + 256 + 4 + 48 = 312 bytes
// and then 52 more, 364 in all.
int buildTelemetryBatch(sqlite3_stmt* select, int64_t* ids, int limit, char* body, int capacity)
{
    sqlite3_reset(select);
    sqlite3_bind_int(select, 1, limit);
    std::vector<char> lastKey;
    bool haveKey = false;
    int total = 0;
    int count = 0;
    for (;;) {
        // At the limit the loop ends as if the rows had run out, which keeps writes to ids within
        // limit entries.
        const int step = count >= limit ? SQLITE_DONE : sqlite3_step(select);
        if (step != SQLITE_ROW) {
            sqlite3_reset(select);
            return step == SQLITE_DONE ? total : -step;
        }
        const int64_t id = sqlite3_column_int64(select, 0);
        const auto* key = static_cast<const char*>(sqlite3_column_blob(select, 1));
        const int keyLength = sqlite3_column_bytes(select, 1);
        const auto* event = static_cast<const char*>(sqlite3_column_blob(select, 2));
        const int eventLength = sqlite3_column_bytes(select, 2);
        if (!key || keyLength <= 0 || !event || eventLength <= 0)
            continue;
        // lastKey holds the key last written to body, not last read: a skipped row must not hide
        // its key from the rows after it. It is a copy because SQLite's blob pointers die at the
        // next step.
        const bool needsKey = !haveKey || size_t(keyLength) != lastKey.size()
                              || std::memcmp(key, lastKey.data(), lastKey.size()) != 0;
        const int64_t size = (needsKey ? 4 + int64_t(keyLength) : 0) + 4 + int64_t(eventLength);
        if (total + size >= capacity)
            continue;
        ids[count] = id;
        char* out = body + total;
        if (needsKey) {
            putLength(out, TELEMETRY_KEY_RECORD_FLAG | uint32_t(keyLength));
            std::memcpy(out + 4, key, size_t(keyLength));
            out += 4 + keyLength;
            lastKey.assign(key, key + keyLength);
            haveKey = true;
        }
        putLength(out, uint32_t(eventLength));
        std::memcpy(out + 4, event, size_t(eventLength));
        total += int(size);
        ++count;
    }
}

bool PendingEvents::add(EditorEvent&& event)
{
    const std::lock_guard<std::mutex> lock(mutex);
    events.push_back(std::move(event));
    // Of three adds before a take(), the first alone finds the flag clear and returns true.
    const bool queue = !taskQueued;
    taskQueued = true;
    return queue;
}

std::vector<EditorEvent> PendingEvents::take()
{
    const std::lock_guard<std::mutex> lock(mutex);
    // Cleared under the same lock as the swap: an event added afterwards finds the flag false and
    // queues a task, so none is stranded.
    taskQueued = false;
    std::vector<EditorEvent> taken;
    taken.swap(events);
    return taken;
}

void pruneTelemetryQueue(sqlite3_stmt* prune, qint64 now)
{
    sqlite3_bind_int64(prune, 1, now - TELEMETRY_MAX_EVENT_AGE_SECONDS);
    sqlite3_bind_int(prune, 2, TELEMETRY_MAX_QUEUED_EVENTS);
    sqlite3_step(prune);
    sqlite3_reset(prune);
}

WriteEvent::WriteEvent(PendingEvents& pending, sqlite3* db, Statements statements, int64_t keyId,
                       const IEncryptionAPI& encryption, std::function<qint64()> now)
    : m_pending(pending), m_db(db), m_statements(statements), m_keyId(keyId),
      m_encryption(encryption), m_now(std::move(now))
{}

void WriteEvent::exec()
{
    const std::vector<EditorEvent> events = m_pending.take();
    if (events.empty())
        return;
    const qint64 now = m_now ? m_now() : QDateTime::currentSecsSinceEpoch();
    // One transaction for the lot; without one (the file is busy) each
    // statement commits on its own.
    const bool transaction =
        events.size() > 1
        && sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_stmt* const insert = m_statements.insert;
    for (const EditorEvent& event : events) {
        // A failed encryption or insert (full disk, locked file) loses the
        // event; there is nobody to tell.
        QByteArray blob = event.serialize();
        if (!m_encryption.encrypt(blob))
            continue;
        sqlite3_bind_int64(insert, 1, m_keyId);
        // SQLITE_STATIC makes SQLite use blob's memory without a copy, so blob must outlive the
        // step; the bindings are cleared before it is destroyed at the end of the pass.
        sqlite3_bind_blob(insert, 2, blob.constData(), blob.size(), SQLITE_STATIC);
        sqlite3_bind_int64(insert, 3, now);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_clear_bindings(insert);
    }
    // After the inserts, so the newest row is a new one and no id that a
    // send in flight will delete is given out again.
    pruneTelemetryQueue(m_statements.prune, now);
    // Rolling back closes a transaction that failed to commit, so the connection can begin
    // another; this batch's events go with it.
    if (transaction && sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

SubmitEventsTask::SubmitEventsTask(sqlite3* db, Statements statements,
                                   const TelemetryIntake& intake)
    : m_db(db), m_statements(statements), m_intake(intake)
{
    // The pool must not delete the task after a run, as the same object serves later sends.
    setAutoDelete(false);
}

void SubmitEventsTask::exec()
{
    sqlite3_bind_int64(m_statements.refreshKey, 1, nowSeconds(m_intake));
    sqlite3_step(m_statements.refreshKey);
    sqlite3_reset(m_statements.refreshKey);
    m_result = 0;
    if (!m_sending)
        return;

    // The read transaction ends before the upload: a write committed during
    // a long request must not make the deletes fail.
    std::unique_ptr<char[]> body(new char[TELEMETRY_BODY_CAPACITY]());
    int64_t ids[TELEMETRY_BATCH_EVENTS] = {};
    sqlite3_exec(m_db, "BEGIN TRANSACTION", nullptr, nullptr, nullptr);
    const int length = buildTelemetryBatch(m_statements.select, ids, TELEMETRY_BATCH_EVENTS,
                                           body.get(), TELEMETRY_BODY_CAPACITY);
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    // 0 means that no row was queued or none fitted, and counts as success.
    if (length <= 0) {
        m_result = length;
        return;
    }
    const int status = upload(body.get(), length);
    if (status != 0) {
        m_result = status;
        return;
    }
    int count = 0;
    // Unused entries of ids are still 0 from the initialisation, so the first 0 ends the list;
    // this relies on no row having id 0.
    while (count < TELEMETRY_BATCH_EVENTS && ids[count] != 0)
        ++count;
    // A failed delete leaves the rows queued; they go again with the same ids.
    deleteSent(ids, count);
    m_result = 0;
}

int SubmitEventsTask::upload(const char* body, int length) const
{
    const QUrl url(QString::fromStdString(m_intake.baseUrl));
    const std::string origin =
        (url.scheme() + QLatin1String("://") + url.authority(QUrl::FullyEncoded)).toStdString();
    QString prefix = url.path(QUrl::FullyEncoded);
    // The path below starts with a slash of its own, so a base path "/a//" is cut to "/a".
    while (prefix.endsWith(QLatin1Char('/')))
        prefix.chop(1);
    httplib::Client client(origin);
    if (url.scheme() == QLatin1String("https"))
        client.enable_server_certificate_verification(true);
    setHttpClientTimeouts(client, m_intake.connectTimeout, m_intake.readTimeout);
    client.set_keep_alive(false);
    const httplib::Headers headers = {
        {"User-Agent",
         std::string("TolvaneEditor / " TOLVANE_VERSION " ['Zubrik'] ") + telemetryPlatformName()},
    };
    const std::string path = prefix.toStdString() + "/tolvane/telemetry/v1/";
    const httplib::Result response =
        client.Post(path, headers, body, size_t(length), "application/octet-stream");
    if (!response)
        return -int(response.error());
    // Other 2xx codes count as failure too: 204 gives -204 and the rows stay queued.
    return response->status == 200 ? 0 : -response->status;
}

bool SubmitEventsTask::deleteSent(const int64_t* ids, int count)
{
    if (sqlite3_exec(m_db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        sqlite3_bind_int64(m_statements.remove, 1, ids[i]);
        // ok comes last so that each id is still tried after a failure, while one failure is
        // enough to prevent the commit.
        ok = sqlite3_step(m_statements.remove) == SQLITE_DONE && ok;
        sqlite3_reset(m_statements.remove);
    }
    int commit = SQLITE_BUSY;
    // Starting at SQLITE_BUSY lets the loop in. A busy COMMIT leaves the transaction open, so it
    // can be tried again; any other code ends the loop.
    for (int attempt = 0; ok && attempt < COMMIT_ATTEMPTS && commit == SQLITE_BUSY; ++attempt)
        commit = sqlite3_exec(m_db, "COMMIT", nullptr, nullptr, nullptr);
    if (ok && commit == SQLITE_OK)
        return true;
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    return false;
}
