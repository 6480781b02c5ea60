// The telemetry store against a fake intake on 127.0.0.1: encryption, the
// queue, batches and their framing, deletes only on 200, back-off, writes
// during an upload, the switch, and queues that cannot be opened.
#include "fake_intake.h"
#include "online/EditorEventFactory.h"
#include "online/EditorTelemetry.h"
#include "online/TelemetryEncryption.h"
#include "online/TelemetryTasks.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <openssl/rand.h>
#include <sqlite3.h>

#include <atomic>
#include <memory>

#include <tolvane_version.h>

using namespace telemetrytest;
using namespace std::chrono_literals;

namespace {

// Fixed, so the "y" field of uploaded events can be compared with a known value.
const QUuid kInstallation("{00112233-4455-6677-8899-aabbccddeeff}");

// Plays the intake's part: the wrapped key is opened with the test's private key, and the
// recovered session key must then open each blob.
TEST(TelemetryEncryptionTest, BlobsAreIvAndPaddedCiphertextThatTheIntakeKeyOpens)
{
    const QByteArray der = TestKey::instance().publicDer();
    Encryption encryption(reinterpret_cast<const unsigned char*>(der.constData()),
                          static_cast<unsigned long>(der.size()));
    const QByteArray wrapped = encryption.encryptedKey();
    ASSERT_EQ(wrapped.size(), 256);
    const QByteArray sessionKey = TestKey::instance().unwrap(wrapped);
    ASSERT_EQ(sessionKey.size(), 16);

    // A blob is a 16-byte IV followed by the text padded up to the next 16-byte block, with a full
    // extra block when the text already fits. So 150 becomes 16 + 160 = 176, 160 becomes 16 + 176
    // = 192, and both 0 and 15 become 16 + 16 = 32.
    for (const auto& lengths : {std::pair<int, int>{150, 176}, {160, 192}, {0, 32}, {15, 32}}) {
        SCOPED_TRACE(lengths.first);
        const QByteArray plain(lengths.first, 'j');
        QByteArray data = plain;
        ASSERT_TRUE(encryption.encrypt(data));
        EXPECT_EQ(data.size(), lengths.second);
        // The predicted length has to match the real one exactly, for it allows a size to be known
        // before anything is encrypted.
        EXPECT_EQ(Encryption::blobLength(lengths.first), lengths.second);
        EXPECT_EQ(decryptBlob(sessionKey, data), plain);
    }
    // A fresh IV every time.
    QByteArray a = "same", b = "same";
    // Both texts are equal and share one session key, so equal blobs would mean a repeated IV.
    encryption.encrypt(a);
    encryption.encrypt(b);
    EXPECT_NE(a, b);
}

TEST(TelemetryEncryptionTest, FailuresLeaveTheDataAndGiveNoKey)
{
    const QByteArray der = TestKey::instance().publicDer();
    const auto* bytes = reinterpret_cast<const unsigned char*>(der.constData());
    // With no random bytes there is no session key, so neither a wrapped key nor an encryption may
    // be produced. The text must be left as it was rather than half changed.
    Encryption noRandom(bytes, static_cast<unsigned long>(der.size()),
                        [](unsigned char*, int) { return false; });
    EXPECT_FALSE(noRandom.hasSessionKey());
    EXPECT_TRUE(noRandom.encryptedKey().isEmpty());
    QByteArray data = "plain";
    EXPECT_FALSE(noRandom.encrypt(data));
    EXPECT_EQ(data, QByteArray("plain"));

    // Random works for the key but then fails for the IV.
    std::atomic<int> calls{0};
    Encryption laterFailure(bytes, static_cast<unsigned long>(der.size()),
                            [&](unsigned char* out, int n) {
                                // Fills the buffer on both draws but reports success just for the
                                // first, so the key is made and the IV is refused.
                                std::fill(out, out + n, 7);
                                return calls++ == 0;
                            });
    EXPECT_FALSE(laterFailure.encrypt(data));
    EXPECT_EQ(data, QByteArray("plain"));

    const QByteArray garbage("not a key");
    // An unusable public key does not stop the construction. It shows as an empty wrapped key,
    // which the caller has to check.
    Encryption badKey(reinterpret_cast<const unsigned char*>(garbage.constData()), 9);
    EXPECT_TRUE(badKey.encryptedKey().isEmpty());
}

// The session key is drawn on first use, once: making the store draws no
// random bytes, and the wrapped key and every blob keep one key.
TEST(TelemetryEncryptionTest, TheSessionKeyIsDrawnOnFirstUseAndKept)
{
    const QByteArray der = TestKey::instance().publicDer();
    std::atomic<int> draws{0};
    // Counts the draws and passes them on to OpenSSL, whose RAND_bytes returns 1 on success; other
    // results must count as failure.
    const RandomSource counted = [&](unsigned char* out, int n) {
        ++draws;
        return RAND_bytes(out, n) == 1;
    };
    Encryption encryption(reinterpret_cast<const unsigned char*>(der.constData()),
                          static_cast<unsigned long>(der.size()), counted);
    // The constructor must not draw yet; the question after it, hasSessionKey(), is the first use
    // and makes the key.
    EXPECT_EQ(draws, 0);
    EXPECT_TRUE(encryption.hasSessionKey());
    EXPECT_EQ(draws, 1);
    // The keys are compared after unwrapping, so the check does not depend on whether wrapping
    // twice gives the same bytes.
    const QByteArray first = TestKey::instance().unwrap(encryption.encryptedKey());
    const QByteArray second = TestKey::instance().unwrap(encryption.encryptedKey());
    ASSERT_EQ(first.size(), 16);
    EXPECT_EQ(first, second);
    QByteArray data = "event";
    ASSERT_TRUE(encryption.encrypt(data));
    EXPECT_EQ(decryptBlob(first, data), QByteArray("event"));
    EXPECT_EQ(draws, 2) << "one key, one IV";

    // A first use that is an encryption draws the key before its IV.
    draws = 0;
    // Here encrypt() has to create the key by itself. The key wrapped afterwards must be the one
    // already used, or the intake could not open the blob; again one draw for the key and one for
    // the IV.
    Encryption encryptsFirst(reinterpret_cast<const unsigned char*>(der.constData()),
                             static_cast<unsigned long>(der.size()), counted);
    data = "event";
    ASSERT_TRUE(encryptsFirst.encrypt(data));
    EXPECT_EQ(decryptBlob(TestKey::instance().unwrap(encryptsFirst.encryptedKey()), data),
              QByteArray("event"));
    EXPECT_EQ(draws, 2);
}

// Counts through a connection of its own, so it sees committed rows and nothing that is still
// waiting to be written. It returns -1 when the file or table cannot be read, which keeps a broken
// queue apart from an empty one.
int countRows(const QString& path, const char* table = "telemetry")
{
    sqlite3* db = nullptr;
    // Opened read-only so that counting never creates the file. The finalize and close calls below
    // accept null, so a failed open or prepare needs no branch.
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int n = -1;
    const std::string sql = std::string("SELECT COUNT(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK
        && sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
}

// Changes the queue from outside the store, and creates the file if there is none, so a test can
// prepare a queue before the first start. Several statements may be given in one text.
void execSql(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                    nullptr);
    char* error = nullptr;
    // The error text stays null on success, and sqlite3_free() accepts that.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &error), SQLITE_OK) << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Makes an event that can be recognised after its upload: the number "n" shows the order and which
// events arrived, while the padding in "m" sets the size of the record.
EditorEvent marked(const char* name, int n, int padding = 0)
{
    EditorEvent event(name);
    event["n"] = n;
    event["m"] = QStringLiteral("MARKER-%1").arg(n) + QString(padding, QLatin1Char('x'));
    return event;
}

// Gives each test its own queue file and its own intake. Stores are locals of the tests, so they
// are destroyed, with their final upload, while the folder and the intake still exist.
class TelemetryStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("EditorTelemetry.db"));
    }

    // A store on this test's queue and intake, after its first send.
    std::unique_ptr<EditorTelemetry> open(bool enabled, TelemetryIntake intake, QUuid run = {})
    {
        auto store = std::make_unique<EditorTelemetry>(std::move(intake), nullptr);
        // The spy is connected before init() so that a send finishing early is still counted.
        QSignalSpy sent(store.get(), &EditorTelemetry::sendCompleted);
        // A store that could not open its queue completes no first send, so it is returned at once
        // instead of waiting ten seconds. A null run id is replaced by a fresh one, as for a new
        // start of the program.
        if (!store->init(enabled, m_path.toUtf8().constData(), kInstallation,
                         run.isNull() ? QUuid::createUuid() : run))
            return store;
        // Waits just when the first send has not been seen yet; waiting after it was seen would
        // expect a second one and time out.
        if (sent.isEmpty()) {
            EXPECT_TRUE(sent.wait(10000));
        }
        return store;
    }
    std::unique_ptr<EditorTelemetry> open(bool enabled = true, QUuid run = {})
    {
        return open(enabled, m_intake.intake(), run);
    }

    // One send now, after every tracked event is written; its result.
    static int send(EditorTelemetry& store)
    {
        // The writes are flushed first so that the batch can include what was just tracked, then
        // earlier sends are finished so that they do not mix with the one triggered below.
        store.flushWrites();
        store.flushSends();
        QSignalSpy sent(&store, &EditorTelemetry::sendCompleted);
        store.triggerSending();
        // The tests expect 0 for success and a negative value for failure. A timeout gives 1,
        // which fails either check.
        if (!sent.wait(10000))
            return 1;
        return sent.front().front().toInt();
    }

    int queued() const { return countRows(m_path); }

    QByteArray databaseBytes() const
    {
        QByteArray all;
        // In WAL mode fresh commits may be in the -wal file and not yet in the main one, so both
        // are read. A file that does not exist is skipped.
        for (const char* suffix : {"", "-wal"}) {
            QFile file(m_path + suffix);
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll();
        }
        return all;
    }

    QTemporaryDir m_dir;
    QString m_path;
    FakeIntake m_intake;
};

// Follows three events from track() through the file to the intake, which unpacks and decrypts the
// body.
TEST_F(TelemetryStoreTest, UploadsFramedEncryptedBatchesAndDeletesWhatWasAccepted)
{
    const QUuid run = QUuid::createUuid();
    auto store = open(true, run);
    ASSERT_TRUE(store->isInitialized());
    // open() has already waited for a completed send, so this shows that a send with an empty
    // queue succeeds without making a request.
    EXPECT_TRUE(m_intake.uploads().empty()) << "an empty queue sends nothing";

    for (int i = 0; i < 3; ++i)
        store->track(marked("wn_closed", i));
    store->flushWrites();
    EXPECT_EQ(queued(), 3);
    EXPECT_EQ(send(*store), 0);

    const auto uploads = m_intake.uploads();
    ASSERT_EQ(uploads.size(), 1u);
    const Upload& upload = uploads.front();
    ASSERT_TRUE(upload.wellFormed);
    EXPECT_EQ(upload.contentType, "application/octet-stream");
    EXPECT_EQ(upload.userAgent, "TolvaneEditor / " TOLVANE_VERSION " ['Zubrik'] Linux");
    // One wrapped key followed by the three events encrypted with it; the key comes first because
    // the events after it cannot be read without it.
    ASSERT_EQ(upload.records.size(), 4);
    EXPECT_TRUE(upload.records[0].isKey);
    EXPECT_EQ(upload.records[0].bytes.size(), 256);
    for (int i = 0; i < 3; ++i) {
        const QJsonObject event = upload.records[i + 1].event;
        EXPECT_EQ(event.value("u").toString(), QStringLiteral("wn_closed"));
        EXPECT_EQ(event.value("z").toObject().value("n").toInt(), i) << "oldest first";
        EXPECT_EQ(event.value("y").toString(), QString(EditorEvent::encodeUuid(kInstallation)));
        EXPECT_EQ(event.value("x").toString(), QString(EditorEvent::encodeUuid(run)));
        // The stored blob is sent as it is, so its length must follow from the length of the
        // decrypted text.
        EXPECT_EQ(upload.records[i + 1].bytes.size(),
                  Encryption::blobLength(upload.records[i + 1].plaintext.size()));
    }
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(store->sendIntervalMs(), 30000);
    EXPECT_TRUE(store->isSendTimerActive());
}

// Reaches each limit on its own. 120 small events meet the count limit and need 50 + 50 + 20,
// three bodies. 60 events of more than 3000 bytes meet the size limit: at most 21 fit below 65536,
// so again at least three bodies are needed.
TEST_F(TelemetryStoreTest, BodiesHoldAtMostFiftyEventsAndFewerThan65536Bytes)
{
    struct Case
    {
        const char* name;
        int events;
        int padding;
    };
    for (const Case& c : {Case{"many small", 120, 0}, Case{"large", 60, 3000}}) {
        SCOPED_TRACE(c.name);
        // The intake lives through both cases, so the first case's uploads must be cleared before
        // the totals of the second are taken.
        m_intake.clear();
        auto store = open();
        for (int i = 0; i < c.events; ++i)
            store->track(marked("launch", i, c.padding));
        store->flushWrites();
        // The bound keeps a queue that does not drain from looping forever; the check after the
        // loop then reports it.
        for (int i = 0; i < 10 && queued() != 0; ++i)
            EXPECT_EQ(send(*store), 0);
        EXPECT_EQ(queued(), 0);
        int total = 0;
        for (const Upload& upload : m_intake.uploads()) {
            EXPECT_TRUE(upload.wellFormed);
            EXPECT_LE(upload.eventCount(), 50);
            EXPECT_LT(upload.body.size(), 65536);
            total += upload.eventCount();
        }
        // The sum and the number of accepted ids must both match, so an event lost between two
        // bodies would be seen.
        EXPECT_EQ(total, c.events);
        EXPECT_EQ(m_intake.acceptedIds().size(), c.events);
        EXPECT_GE(m_intake.uploads().size(), 3u);
    }
}

TEST_F(TelemetryStoreTest, EventsOfTwoRunsGoOutKeyByKeyInOneBody)
{
    // With the intake refusing, the first run's events survive its end and are left for the next
    // run, under the first run's key.
    m_intake.setStatus(500);
    {
        auto first = open();
        first->track(marked("exit", 1));
        first->track(marked("exit", 2));
    } // the final upload fails: both stay queued
    EXPECT_EQ(queued(), 2);
    m_intake.setStatus(200);
    m_intake.clear();

    auto second = open();
    // Its first send at start already took the earlier run's events.
    second->track(marked("launch", 3));
    EXPECT_EQ(send(*second), 0);
    QList<bool> shape;
    QList<int> numbers;
    QByteArrayList keys;
    // The records are joined in the order they arrived, which gives key, 1, 2, key, 3. Events are
    // read with the key record before them, so a change of run needs a new key record ahead of its
    // events.
    for (const Upload& upload : m_intake.uploads()) {
        for (const Record& r : upload.records) {
            shape << r.isKey;
            if (r.isKey)
                keys << r.bytes;
            else
                numbers << r.event.value("z").toObject().value("n").toInt();
        }
    }
    EXPECT_EQ(numbers, (QList<int>{1, 2, 3}));
    EXPECT_EQ(shape, (QList<bool>{true, false, false, true, false}));
    ASSERT_EQ(keys.size(), 2);
    EXPECT_NE(keys[0], keys[1]);
}

TEST_F(TelemetryStoreTest, AnOversizedEventIsSkippedAndALaterOneStillSent)
{
    auto store = open();
    store->track(marked("launch", 1, 70000)); // encrypted, it cannot fit any body
    store->track(marked("launch", 2));
    // The send counts as a success although one event was passed over, so an event that can never
    // fit does not cause back-off.
    EXPECT_EQ(send(*store), 0);
    EXPECT_EQ(m_intake.acceptedIds().size(), 1);
    ASSERT_EQ(m_intake.acceptedEvents().size(), 1);
    EXPECT_EQ(m_intake.acceptedEvents().front().value("z").toObject().value("n").toInt(), 2);
    EXPECT_EQ(queued(), 1) << "kept, and skipped by every batch";
    // With just the oversized event left there is nothing to send, and that too is a success. The
    // accepted count stays at 1.
    EXPECT_EQ(send(*store), 0);
    EXPECT_EQ(m_intake.acceptedIds().size(), 1);
}

// An event may be deleted only when its delivery is certain, so other success codes such as 201
// and 204 are treated like errors.
TEST_F(TelemetryStoreTest, OnlyStatus200DeletesTheSentEvents)
{
    struct Case
    {
        const char* name;
        int status;
        tvtest::FakeResponse::Fault fault;
        std::chrono::milliseconds delay;
    };
    using Fault = tvtest::FakeResponse::Fault;
    // The last two cases are about the connection rather than the status: a 200 whose answer is
    // cut short, and an answer delayed by 3000 ms, far past the 300 ms read timeout set below.
    const Case cases[] = {
        {"201", 201, Fault::None, 0ms},           {"204", 204, Fault::None, 0ms},
        {"500", 500, Fault::None, 0ms},           {"404", 404, Fault::None, 0ms},
        {"200 cut short", 200, Fault::Drop, 0ms}, {"never answers", 200, Fault::None, 3000ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_intake.setStatus(c.status);
        m_intake.setFault(c.fault);
        m_intake.setDelay(c.delay);
        TelemetryIntake intake = m_intake.intake();
        intake.readTimeout = 300ms;
        // The queue is empty at this point, so the first send makes no request and cannot fail.
        // The send below is therefore the first failure, and the interval goes from 30000 to
        // exactly 33000.
        auto store = open(true, intake);
        store->track(marked("launch", 1));
        EXPECT_LT(send(*store), 0);
        EXPECT_EQ(queued(), 1);
        EXPECT_EQ(store->sendIntervalMs(), 33000);
        // The same store and the same event are tried again with a healthy intake, which shows
        // that the failed attempt left the event usable and that success resets the interval.
        m_intake.setStatus(200);
        m_intake.setFault(Fault::None);
        m_intake.setDelay(0ms);
        EXPECT_EQ(send(*store), 0);
        EXPECT_EQ(queued(), 0);
        EXPECT_EQ(store->sendIntervalMs(), 30000);
    }

    // Nobody listening at all.
    TelemetryIntake closed = m_intake.intake();
    // The settings were copied before the stop, so the store still has an address to connect to
    // but nothing answers there.
    m_intake.service().stop();
    auto store = open(true, closed);
    store->track(marked("launch", 1));
    EXPECT_LT(send(*store), 0);
    EXPECT_EQ(queued(), 1);
}

TEST_F(TelemetryStoreTest, FailedSendsBackOffThenASuccessResetsTheInterval)
{
    auto store = open();
    store->track(marked("launch", 1));
    m_intake.setStatus(500);
    QList<int> intervals;
    for (int i = 0; i < 6; ++i) {
        EXPECT_LT(send(*store), 0);
        intervals << store->sendIntervalMs() / 1000;
    }
    // The interval is 30 seconds plus a power of three: 3, 9, 27, 81 and 243 give 33, 39, 57, 111
    // and 273. The sixth failure adds no more, so 273 is the longest wait.
    EXPECT_EQ(intervals, (QList<int>{33, 39, 57, 111, 273, 273}));
    m_intake.setStatus(200);
    EXPECT_EQ(send(*store), 0);
    EXPECT_EQ(store->sendIntervalMs(), 30000);
}

// Writes and uploads overlap on purpose. Deleting after a 200 must remove exactly the rows that
// were in the body, not rows added while the request was running.
TEST_F(TelemetryStoreTest, EventsWrittenDuringUploadsAreNeitherLostNorSentTwice)
{
    m_intake.setDelay(15ms); // writes commit while each request is under way
    auto store = open();
    QSignalSpy sent(store.get(), &EditorTelemetry::sendCompleted);
    QStringList tracked;
    for (int i = 0; i < 1000; ++i) {
        EditorEvent event = marked("la_req", i);
        // The id is noted before the event is moved into the store, since the moved-from event may
        // no longer hold it.
        tracked << QString(EditorEvent::encodeUuid(event.id()));
        store->track(std::move(event));
        if (i % 40 == 0)
            store->triggerSending();
        // Runs the event loop now and then, because this loop would otherwise keep signals and
        // timers of this thread from being handled.
        if (i % 10 == 0)
            QCoreApplication::processEvents();
    }
    store->flushWrites();
    // 40 sends of up to 50 events could carry 2000, twice what was tracked, so running out of
    // rounds means the queue is not draining.
    for (int i = 0; i < 40 && queued() != 0; ++i)
        EXPECT_EQ(send(*store), 0);
    EXPECT_EQ(queued(), 0);
    QStringList received = m_intake.acceptedIds();
    EXPECT_EQ(received.size(), 1000);
    // removeDuplicates() returns how many entries it removed, so 0 means that no id arrived twice.
    EXPECT_EQ(received.removeDuplicates(), 0) << "sent twice";
    // Arrival order is not the point here, so both lists are sorted and compared as sets of ids.
    received.sort();
    tracked.sort();
    EXPECT_TRUE(received == tracked) << "lost or foreign events";
}

TEST_F(TelemetryStoreTest, NoEventNameOrTextIsStoredOrSentInClear)
{
    auto store = open();
    m_intake.setStatus(500); // keep them in the file as well
    store->track(EditorEventFactory::makeAiConfigActionTriggered("manual_instructions_shown",
                                                                 "SECRET-TARGET"));
    store->track(EditorEventFactory::makeLocalApiRequest("GET", "/api/v1/SECRET-PATH", 404));
    EXPECT_LT(send(*store), 0);
    // Read while the store is open and after a refused upload, so the events must be present in
    // the file at this moment.
    const QByteArray file = databaseBytes();
    ASSERT_FALSE(file.isEmpty());
    ASSERT_EQ(m_intake.uploads().size(), 1u);
    const QByteArray body = m_intake.uploads().front().body;
    // Besides the values, the list holds event names and a key of the record text, so the
    // structure has to be hidden as well as the contents.
    for (const char* text :
         {"SECRET-TARGET", "SECRET-PATH", "manual_instructions", "ac_trig", "la_req", "\"u\":"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(file.contains(text));
        EXPECT_FALSE(body.contains(text));
    }
    // Shows that the text really was in the upload and readable with the key. Without this, the
    // checks above would also pass for an event that was never sent.
    EXPECT_TRUE(m_intake.uploads().front().records[1].plaintext.contains("SECRET-TARGET"));
}

TEST_F(TelemetryStoreTest, SwitchingOffSendsTheQueueAndTheSwitchOffEventThenRecordsNothing)
{
    auto store = open();
    store->track(marked("launch", 1));
    // The switch-off event has to be tracked before the switch, because events tracked while off
    // are dropped.
    store->track(EditorEventFactory::makeTelemetrySetEnabled(false));
    // The results are checked directly afterwards without a flush, so setEnabled(false) must have
    // finished its upload when it returns.
    store->setEnabled(false);
    EXPECT_FALSE(store->isEnabled());
    QStringList names;
    for (const QJsonObject& e : m_intake.acceptedEvents())
        names << e.value("u").toString();
    EXPECT_EQ(names, (QStringList{"launch", "setting_change"}));
    EXPECT_EQ(queued(), 0);
    // The timer keeps running while off; a send then finds an empty queue and uploads nothing, as
    // checked below.
    EXPECT_TRUE(store->isSendTimerActive());

    m_intake.clear();
    store->track(marked("launch", 2));
    store->flushWrites();
    EXPECT_EQ(queued(), 0) << "nothing is recorded while off";
    EXPECT_EQ(send(*store), 0);
    EXPECT_TRUE(m_intake.uploads().empty());

    store->setEnabled(true);
    store->track(marked("launch", 3));
    // Destroying the store sends what is still queued, so no explicit send is needed for the third
    // event.
    store.reset(); // the last upload of the run
    ASSERT_EQ(m_intake.acceptedEvents().size(), 1);
    EXPECT_EQ(m_intake.acceptedEvents().front().value("z").toObject().value("n").toInt(), 3);
}

// Consent is taken from the current start: when it begins switched off, events left by earlier
// runs are deleted and not uploaded, even though the intake would accept them now.
TEST_F(TelemetryStoreTest, StartingSwitchedOffDropsWhatEarlierRunsQueued)
{
    m_intake.setStatus(500);
    {
        auto first = open();
        first->track(marked("exit", 1));
    }
    EXPECT_EQ(queued(), 1);
    m_intake.setStatus(200);
    m_intake.clear();
    auto off = open(false);
    EXPECT_TRUE(off->isInitialized());
    EXPECT_EQ(queued(), 0);
    EXPECT_EQ(countRows(m_path, "keys"), 1) << "only this run's key";
    // The final upload at the end of a run must stay silent too when telemetry is off.
    off.reset();
    EXPECT_TRUE(m_intake.uploads().empty());
}

TEST_F(TelemetryStoreTest, CleanupDropsStaleUnusedKeysAndOrphanEvents)
{
    std::atomic<qint64> now{1'000'000};
    TelemetryIntake intake = m_intake.intake();
    // The store takes its time from the test's clock, so an hour can pass without waiting.
    intake.nowSeconds = [&] { return now.load(); };
    m_intake.setStatus(500);
    {
        auto first = open(true, intake);
    } // key 1, no events
    {
        auto second = open(true, intake);
        second->track(marked("exit", 1));
    } // key 2 with one
    // An event whose key_id has no row in the keys table could never be decrypted by the intake,
    // so keeping it would serve nothing.
    execSql(m_path, "INSERT INTO telemetry (key_id, event) VALUES (999, x'00')");
    // Key 1 is already unused when the second run starts, but no time has passed by then, so it is
    // kept.
    EXPECT_EQ(countRows(m_path, "keys"), 2);
    EXPECT_EQ(queued(), 2);

    // One second more than an hour: key 1 is now old and unused and goes at the next start, while
    // key 2 is just as old but is needed by its event.
    now += 3601;
    auto third = open(true, intake);
    EXPECT_EQ(countRows(m_path, "keys"), 2) << "key 2 still has an event; key 3 is new";
    EXPECT_EQ(queued(), 1) << "the orphan is gone";
}

// While the intake never accepts, the queue keeps at most its cap of events,
// the oldest dropped first; what is kept still goes out, oldest first.
TEST_F(TelemetryStoreTest, ASilentIntakeLeavesAtMostTheQueueCapTheOldestDropped)
{
    // The numbers below are worked out from this cap, so a changed constant stops the test here
    // instead of failing further down.
    ASSERT_EQ(TELEMETRY_MAX_QUEUED_EVENTS, 10000);
    m_intake.setStatus(500);
    auto store = open();
    // Twice the cap, so events 0 to 9999 must give way and 10000 becomes the oldest one kept.
    for (int i = 0; i < 20000; ++i)
        store->track(marked("launch", i));
    store->flushWrites();
    EXPECT_EQ(queued(), TELEMETRY_MAX_QUEUED_EVENTS);

    m_intake.setStatus(200);
    m_intake.clear();
    EXPECT_EQ(send(*store), 0);
    const QList<QJsonObject> accepted = m_intake.acceptedEvents();
    // One send takes one full batch, starting at the oldest event, so the rest of the queue waits
    // for later sends.
    ASSERT_EQ(accepted.size(), TELEMETRY_BATCH_EVENTS);
    for (int i = 0; i < accepted.size(); ++i)
        EXPECT_EQ(accepted[i].value("z").toObject().value("n").toInt(), 10000 + i);
    EXPECT_EQ(queued(), TELEMETRY_MAX_QUEUED_EVENTS - TELEMETRY_BATCH_EVENTS);
}

// Events older than the age cap go at the next write or start; a queue from
// before events had a time is kept, its events aged from now.
TEST_F(TelemetryStoreTest, EventsPastTheAgeCapAreDropped)
{
    // The steps of the clock below are chosen around 30 days, so they hold just for this value.
    ASSERT_EQ(TELEMETRY_MAX_EVENT_AGE_SECONDS, 30 * 24 * 3600);
    const qint64 day = 24 * 3600;
    std::atomic<qint64> now{1'000'000'000};
    TelemetryIntake intake = m_intake.intake();
    intake.nowSeconds = [&] { return now.load(); };
    m_intake.setStatus(500);
    {
        auto store = open(true, intake);
        store->track(marked("launch", 1));
        store->track(marked("launch", 2));
        store->flushWrites();
        // The first two events are now 29 days old, still inside the cap, so writing the third
        // removes nothing.
        now += 29 * day;
        store->track(marked("launch", 3));
        store->flushWrites();
        EXPECT_EQ(queued(), 3);
        now += 2 * day; // the first two are 31 days old
        store->track(marked("launch", 4));
        store->flushWrites();
        // Writing the fourth event drops the first two; the third is 2 days old and stays.
        EXPECT_EQ(queued(), 2);
    }
    now += 29 * day + 1; // the third is past the cap: gone at the next start
    {
        // At this start the third event is 31 days and one second old and goes, while the fourth,
        // at 29 days and one second, stays.
        auto store = open(true, intake);
        EXPECT_EQ(queued(), 1);
    }

    // A queue written without event times keeps its events.
    m_dir.remove();
    // The whole folder was removed, with the database and its side files; the same path is made
    // again because m_path still points into it.
    ASSERT_TRUE(QDir().mkpath(m_dir.path()));
    // Tables as in a queue without event times. The store has to add what it needs when it opens
    // them.
    execSql(m_path, "CREATE TABLE telemetry (id INTEGER PRIMARY KEY, key_id INTEGER, event BLOB)");
    execSql(m_path, "CREATE TABLE keys (id INTEGER PRIMARY KEY AUTOINCREMENT, key BLOB UNIQUE, "
                    "ts INTEGER)");
    {
        auto store = open(true, intake);
        store->track(marked("launch", 5));
        store->flushWrites();
        // The copy names just key_id and event, so it gets no time, unlike the event written by
        // the store itself.
        execSql(m_path, "INSERT INTO telemetry (key_id, event) SELECT key_id, event FROM "
                        "telemetry");
    }
    EXPECT_EQ(queued(), 2);
    {
        auto store = open(true, intake);
        EXPECT_EQ(queued(), 2) << "events without a time count from this start";
        // Both events now count as 31 days old, one from its own time and one from the start
        // above, which did not move the clock. Writing the sixth event removes them and leaves
        // one.
        now += 31 * day;
        store->track(marked("launch", 6));
        store->flushWrites();
        EXPECT_EQ(queued(), 1);
    }
}

// Each case spoils one thing about an otherwise working setup. init() must then return false, and
// the later calls must do nothing instead of failing.
TEST_F(TelemetryStoreTest, QueuesThatCannotBeUsedLeaveTheStoreUninitialised)
{
    struct Case
    {
        const char* name;
        std::function<void(TelemetryIntake&, const QString& path)> prepare;
    };
    const Case cases[] = {
        {"no intake address", [](TelemetryIntake& i, const QString&) { i.baseUrl.clear(); }},
        {"plain http elsewhere",
         [](TelemetryIntake& i, const QString&) { i.baseUrl = "http://192.0.2.1:80"; }},
        {"random generator fails",
         [](TelemetryIntake& i, const QString&) {
             i.random = [](unsigned char*, int) { return false; };
         }},
        {"unusable public key",
         [](TelemetryIntake& i, const QString&) { i.publicKeyDer = "garbage"; }},
        {"folder missing", [](TelemetryIntake&, const QString& path) { QFile::remove(path); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a queue file, so none depends on what the one before left
        // behind.
        QFile::remove(m_path);
        TelemetryIntake intake = m_intake.intake();
        QString path = m_path;
        if (std::string(c.name) == "folder missing")
            path = m_dir.filePath("missing/EditorTelemetry.db");
        c.prepare(intake, path);
        auto store = std::make_unique<EditorTelemetry>(intake, nullptr);
        EXPECT_FALSE(
            store->init(true, path.toUtf8().constData(), kInstallation, QUuid::createUuid()));
        EXPECT_FALSE(store->isInitialized());
        // Callers need not ask whether the store opened: tracking, switching and destroying must
        // all work on an unopened store and send nothing.
        store->track(marked("launch", 1));
        store->setEnabled(false);
        EXPECT_FALSE(store->isEnabled());
        store.reset();
        EXPECT_TRUE(m_intake.uploads().empty());
    }
}

// Events tracked before a later init wait for it: recorded once it opens
// the queue (up to the limit), dropped when it cannot.
TEST_F(TelemetryStoreTest, EventsHeldForALaterInitAreRecordedByIt)
{
    // Counts the events of all uploads so far; the intake is not cleared in this test, so later
    // checks compare against an earlier total.
    const auto uploaded = [this] {
        int events = 0;
        for (const Upload& upload : m_intake.uploads())
            events += upload.eventCount();
        return events;
    };
    int observed = 0;
    // The observer is set for the class, not for one store, and refers to a local counter. It is
    // therefore taken away at the end of the test, before the counter goes out of scope.
    EditorTelemetry::setObserver([&observed](const EditorEvent&) { ++observed; });
    auto store = std::make_unique<EditorTelemetry>(m_intake.intake(), nullptr);
    store->holdEventsUntilInit();
    // Five more than can be held. The surplus is not recorded, yet the observer is still told of
    // each event when it is tracked.
    for (int i = 0; i < EditorTelemetry::kHeldEventLimit + 5; ++i)
        store->track(marked("launch", i));
    ASSERT_TRUE(store->init(true, m_path.toUtf8().constData(), kInstallation, QUuid::createUuid()));
    store->flushWrites();
    store->flushSends();
    // The first send may already have taken part of the events, so what is queued and what was
    // uploaded are added, after both flushes have settled the two numbers.
    EXPECT_EQ(queued() + uploaded(), EditorTelemetry::kHeldEventLimit);
    EXPECT_EQ(observed, EditorTelemetry::kHeldEventLimit + 5) << "each seen once, when tracked";
    store.reset();
    const int uploadedBefore = uploaded();

    TelemetryIntake none = m_intake.intake();
    none.baseUrl.clear();
    store = std::make_unique<EditorTelemetry>(none, nullptr);
    store->holdEventsUntilInit();
    store->track(marked("launch", 1));
    EXPECT_FALSE(
        store->init(true, m_path.toUtf8().constData(), kInstallation, QUuid::createUuid()));
    // After a failed init() the store no longer holds events for a later one, so this event is
    // dropped like the one before it.
    store->track(marked("launch", 2));
    store.reset();
    EditorTelemetry::setObserver(nullptr);
    EXPECT_EQ(uploaded(), uploadedBefore) << "none of the second store's";
}

// A file that is no database is moved aside once and a new queue takes its
// place: telemetry works again in this run and later.
TEST_F(TelemetryStoreTest, AFileThatIsNoDatabaseIsMovedAsideAndANewQueueWorks)
{
    const QByteArray garbage(8192, '\x5a');
    {
        QFile file(m_path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    // The message handler is a plain function pointer and its lambda cannot capture, so the list
    // has to be static. It is cleared because it would outlive a repeated run of the test.
    static QStringList warnings;
    warnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { warnings << text; });
    TelemetryIntake intake = m_intake.intake();
    intake.nowSeconds = [] { return qint64(1800000000); }; // 2027-01-15 08:00:00 UTC
    const QString aside = m_path + ".corrupt-20270115-080000";

    auto store = open(true, intake);
    ASSERT_TRUE(store->isInitialized());
    {
        QFile file(aside);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        // The old file is kept byte for byte under its new name, not deleted or overwritten.
        EXPECT_EQ(file.readAll(), garbage);
    }
    store->track(marked("launch", 1));
    EXPECT_EQ(send(*store), 0);
    ASSERT_EQ(m_intake.uploads().size(), 1u);
    store.reset();

    // The next run finds the new queue.
    store = open(true, intake);
    EXPECT_TRUE(store->isInitialized());
    store.reset();
    qInstallMessageHandler(previous);
    // The handler collects messages of any type, so exactly one entry shows that the move was
    // reported once and that the second start had nothing to report.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings[0].contains(aside)) << warnings[0].toStdString();
    EXPECT_EQ(QDir(m_dir.path()).entryList({"*.corrupt-*"}, QDir::Files),
              QStringList{"EditorTelemetry.db.corrupt-20270115-080000"});
}

TEST_F(TelemetryStoreTest, TablesThatVanishWhileRunningLoseEventsButNothingBreaks)
{
    auto store = open();
    store->track(marked("launch", 1));
    // Makes sure the first event is in the table before it is dropped, so it is lost with the
    // table.
    store->flushWrites();
    execSql(m_path, "DROP TABLE telemetry");
    store->track(marked("launch", 2)); // the insert fails: dropped silently
    EXPECT_LT(send(*store), 0);        // the batch query fails
    // A failed query counts as a failed send and lengthens the interval, although no request was
    // made.
    EXPECT_EQ(store->sendIntervalMs(), 33000);
    EXPECT_TRUE(m_intake.uploads().empty());
    // The final upload at destruction meets the same lost table and must end quietly as well.
    store.reset();
    EXPECT_TRUE(m_intake.uploads().empty());
}

TEST_F(TelemetryStoreTest, ALockedQueueFailsQuicklyWithoutBlocking)
{
    // In rollback journal mode an exclusive transaction also shuts out readers, which it would not
    // do in WAL mode. The table makes sure that there is a real database file to lock.
    execSql(m_path, "PRAGMA journal_mode=DELETE; CREATE TABLE t(x)");
    sqlite3* holder = nullptr;
    sqlite3_open(m_path.toUtf8().constData(), &holder);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    TelemetryIntake intake = m_intake.intake();
    // Limits how long SQLite waits for the lock, so init() gives up after a short time instead of
    // holding up its caller.
    intake.busyTimeoutMs = 50;
    auto store = std::make_unique<EditorTelemetry>(intake, nullptr);
    EXPECT_FALSE(
        store->init(true, m_path.toUtf8().constData(), kInstallation, QUuid::createUuid()));
    store.reset();
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
}

} // namespace
