#include "editor_fixture.h"

#include "mcp_server/editor_client.h"
#include "mcp_server/resource_watcher.h"
#include "mcp_server/resources.h"
#include "mcp_process.h"

#include <QJsonArray>

#include <atomic>
#include <thread>

#include "tests/support/qtcore/qt_print.h"

namespace {

const QString STATUS = QStringLiteral("tolvane-mcp://status");
const QString PRESET = QStringLiteral("tolvane-mcp://current-preset");
const QString DEVICES = QStringLiteral("tolvane-mcp://available-devices");
const QString SNAPSHOT = QStringLiteral("tolvane-mcp://document-snapshot");

const QString GET = QStringLiteral("GET");
const QString POST = QStringLiteral("POST");
const QString REGISTER = QStringLiteral("/api/v1/mcp-sessions/register");
const QString SUBSCRIPTIONS = QStringLiteral("/api/v1/mcp-sessions/subscriptions");
const QString POLL = QStringLiteral("/api/v1/mcp-sessions/resource-changes");
const QString DELETE = QStringLiteral("/api/v1/mcp-sessions/delete");

// Long enough for any step of the watcher on a loaded machine; the waits
// end as soon as their condition holds.
const int WAIT_MS = 15000;

TEST(WatcherValues, SequenceNumbersAreReadAsTextOrWholeNumbers)
{
    struct Row
    {
        const char* name;
        QJsonValue value;
        bool ok;
        std::uint64_t out;
    };
    const Row rows[] = {
        {"text", QJsonValue("42"), true, 42},
        {"number", QJsonValue(42), true, 42},
        {"largest text", QJsonValue("18446744073709551615"), true, 18446744073709551615ull},
        {"zero", QJsonValue(0), true, 0},
        {"negative text", QJsonValue("-1"), false, 0},
        {"negative number", QJsonValue(-1), false, 0},
        {"fraction", QJsonValue(1.5), false, 0},
        {"beyond 64 bits", QJsonValue(1.9e19), false, 0},
        {"text beyond 64 bits", QJsonValue("18446744073709551616"), false, 0},
        {"not decimal", QJsonValue("0x10"), false, 0},
        {"bool", QJsonValue(true), false, 0},
        {"null", QJsonValue(QJsonValue::Null), false, 0},
        {"absent", QJsonValue(QJsonValue::Undefined), false, 0},
        {"array", QJsonValue(QJsonArray{1}), false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::uint64_t out = 7;
        EXPECT_EQ(jsonValueToUInt64(row.value, out), row.ok);
        EXPECT_EQ(out, row.out);
    }
}

TEST(WatcherValues, TheStatusFingerprintLeavesOutTheSyncStatus)
{
    const QJsonObject editor{
        {"connected", false}, {"syncStatus", 0}, {"syncStatusName", "disconnected"}};
    QJsonObject synced = editor;
    synced.insert("syncStatus", 3);
    synced.insert("syncStatusName", "synced");
    QJsonObject connected = editor;
    connected.insert("connected", true);
    auto status = [](const QJsonObject& e) { return QJsonObject{{"ok", true}, {"editor", e}}; };
    EXPECT_EQ(resourcePayloadFingerprint(STATUS, status(editor)),
              resourcePayloadFingerprint(STATUS, status(synced)));
    EXPECT_NE(resourcePayloadFingerprint(STATUS, status(editor)),
              resourcePayloadFingerprint(STATUS, status(connected)));
    EXPECT_EQ(resourcePayloadFingerprint(STATUS, QJsonObject{{"ok", false}}),
              QStringLiteral(R"({"editor":{},"ok":false})"));
    // Other resources are fingerprinted whole.
    EXPECT_NE(resourcePayloadFingerprint(PRESET, status(editor)),
              resourcePayloadFingerprint(PRESET, status(synced)));
    EXPECT_EQ(compactJsonFingerprint(QJsonObject{{"b", 1}, {"a", 2}}),
              QStringLiteral(R"({"a":2,"b":1})"));
}

class Watcher : public EditorFixture
{
protected:
    QJsonObject subscribe(const QString& uri, const char* method = "resources/subscribe")
    {
        return send(QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(++nextId)
                    + R"(,"method":")" + method + R"(","params":{"uri":")" + uri.toUtf8()
                    + R"("}})");
    }
    QJsonObject unsubscribe(const QString& uri) { return subscribe(uri, "resources/unsubscribe"); }

    // The watcher holds a long poll open at the editor once more: all it did
    // about the previous answer is done.
    void awaitIdlePoll() { ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS)); }
    int pollsSoFar() { return editor.countRequests(GET, POLL); }
    // A poll after the first `polls` is open: the answers before it are handled.
    void awaitPollAfter(int polls)
    {
        ASSERT_TRUE(editor.waitForRequests(GET, POLL, polls + 1, WAIT_MS));
        awaitIdlePoll();
    }

    // The editor holds the watcher's URI set and a long poll of it. A poll
    // still filtering with an older set is ended by a change it does not
    // report (one more URI that no test subscribes).
    void awaitSynced(const QSet<QString>& uris)
    {
        editor.markResourceChanged(QStringLiteral("tolvane-mcp://port-names"));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        for (;;) {
            {
                std::lock_guard<std::mutex> lock(session.mutex);
                if (session.watcherSyncedUris == uris)
                    break;
            }
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        awaitIdlePoll();
    }

    QString watcherSessionId()
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        return session.watcherSessionId;
    }

    int nextId = 0;
};

TEST_F(Watcher, NotifiesOncePerChangedFingerprintAndNeverForTheSyncStatusAlone)
{
    subscribe(STATUS);
    subscribe(PRESET);
    awaitSynced({STATUS, PRESET});
    EXPECT_EQ(editor.countRequests(POST, REGISTER), 1);
    EXPECT_TRUE(updatedUris().isEmpty());
    const QString sessionId = watcherSessionId();
    EXPECT_EQ(editor.sessionUris(sessionId), (QSet<QString>{STATUS, PRESET}));

    // The status refresh marks all five URIs; only the status payload differs.
    int polls = pollsSoFar();
    editor.changeStatus(QJsonObject{{"connected", true}});
    ASSERT_TRUE(waitForUpdates(1, WAIT_MS));
    awaitPollAfter(polls);
    EXPECT_EQ(updatedUris(), QStringList{STATUS});

    polls = pollsSoFar();
    editor.changeStatus(QJsonObject{{"syncStatus", 3}, {"syncStatusName", "synced"}});
    awaitPollAfter(polls);
    EXPECT_EQ(updatedUris(), QStringList{STATUS});

    QJsonObject preset = editor.readAnswer("/api/v1/current-preset");
    preset.insert("revision", "2");
    editor.setReadAnswer("/api/v1/current-preset", preset);
    polls = pollsSoFar();
    editor.markDocumentEdit();
    ASSERT_TRUE(waitForUpdates(2, WAIT_MS));
    awaitPollAfter(polls);
    EXPECT_EQ(updatedUris(), (QStringList{STATUS, PRESET}));

    // A second subscription of the watcher's life starts no second thread
    // and registers no second session.
    subscribe(DEVICES);
    awaitSynced({STATUS, PRESET, DEVICES});
    EXPECT_EQ(editor.countRequests(POST, REGISTER), 1);
    EXPECT_EQ(editor.sessionUris(sessionId), (QSet<QString>{STATUS, PRESET, DEVICES}));
    EXPECT_EQ(updatedUris().size(), 2);
    for (const FakeEditor::Request& request : editor.requests()) {
        SCOPED_TRACE(request.target.toStdString());
        EXPECT_EQ(request.authorized, request.path != QLatin1String("/healthz"));
        EXPECT_EQ(request.hasAuthHeader, request.path != QLatin1String("/healthz"));
    }
}

TEST_F(Watcher, AChangeWhileANewSubscriptionWaitsForTheEditorIsNotified)
{
    subscribe(STATUS);
    awaitSynced({STATUS});
    // The open poll still filters with {status}: the preset change ends it
    // unreported, and the set that follows names the preset too late.
    subscribe(PRESET);
    QJsonObject preset = editor.readAnswer("/api/v1/current-preset");
    preset.insert("revision", "2");
    editor.setReadAnswer("/api/v1/current-preset", preset);
    editor.markResourceChanged(PRESET);
    ASSERT_TRUE(waitForUpdates(1, WAIT_MS));
    awaitSynced({STATUS, PRESET});
    EXPECT_EQ(updatedUris(), QStringList{PRESET});
}

TEST_F(Watcher, ARestartedEditorIsRegisteredAgainAndItsChangesNotified)
{
    subscribe(STATUS);
    subscribe(SNAPSHOT);
    awaitSynced({STATUS, SNAPSHOT});
    editor.clearRequests();
    ASSERT_TRUE(editor.restart());
    // A poll cut off by the stop may show the gap between the two starts
    // first (failure payloads, notified); the last word on each URI is the
    // new editor's payload.
    ASSERT_TRUE(editor.waitForRequests(POST, REGISTER, 1, WAIT_MS));
    awaitIdlePoll();
    EXPECT_TRUE(updatedUris().contains(STATUS));
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        EXPECT_EQ(session.resourceFingerprints.value(STATUS),
                  resourcePayloadFingerprint(STATUS, buildReadResourcePayload(STATUS)));
        EXPECT_EQ(session.resourceFingerprints.value(SNAPSHOT),
                  resourcePayloadFingerprint(SNAPSHOT, buildReadResourcePayload(SNAPSHOT)));
    }
    EXPECT_EQ(editor.countRequests(POST, REGISTER), 1);
    EXPECT_EQ(editor.countRequests(POST, SUBSCRIPTIONS), 1);
    EXPECT_EQ(editor.sessionCount(), 1);
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        EXPECT_EQ(session.watcherEditorIdentity, buildEditorIdentity(editor.record()));
    }
}

TEST_F(Watcher, AnExpiredSessionIsRegisteredAgain)
{
    subscribe(STATUS);
    awaitIdlePoll();
    editor.clearRequests();
    editor.expireSessions();
    ASSERT_TRUE(editor.waitForRequests(POST, REGISTER, 1, WAIT_MS));
    awaitIdlePoll();
    EXPECT_EQ(editor.countRequests(POST, SUBSCRIPTIONS), 1);
    EXPECT_EQ(editor.sessionCount(), 1);
    // The re-read after the loss found the same status: nothing to tell.
    EXPECT_TRUE(updatedUris().isEmpty());
}

TEST_F(Watcher, TheLastUnsubscribeDeletesTheSessionOnce)
{
    subscribe(STATUS);
    subscribe(PRESET);
    awaitSynced({STATUS, PRESET});
    unsubscribe(PRESET);
    awaitSynced({STATUS});
    EXPECT_EQ(editor.countRequests(POST, DELETE), 0);
    EXPECT_EQ(editor.sessionUris(watcherSessionId()), QSet<QString>{STATUS});

    unsubscribe(STATUS);
    EXPECT_EQ(editor.countRequests(POST, DELETE), 1);
    // The watcher's poll ends with the session; after its pause it finds
    // nothing to delete and goes quiet.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(editor.countRequests(POST, DELETE), 1);
    editor.clearRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(editor.requests().isEmpty());
    EXPECT_EQ(editor.sessionCount(), 0);

    subscribe(STATUS);
    ASSERT_TRUE(editor.waitForRequests(POST, REGISTER, 1, WAIT_MS));
    awaitIdlePoll();
    EXPECT_EQ(editor.sessionCount(), 1);
}

TEST_F(Watcher, NoDeleteReachesAnEditorThatDidNotMakeTheSession)
{
    // The state as a watcher left it with the editor's first start.
    auto holdSession = [this] {
        std::lock_guard<std::mutex> lock(session.mutex);
        session.subscribedUris = {STATUS};
        session.watcherSessionId = QStringLiteral("first-session");
        session.watcherEditorIdentity = buildEditorIdentity(editor.record());
    };
    holdSession();
    ASSERT_TRUE(editor.restart());
    unsubscribe(STATUS);
    EXPECT_EQ(editor.countRequests(POST, DELETE), 0);

    holdSession();
    unsubscribe(STATUS);
    ASSERT_EQ(editor.countRequests(POST, DELETE), 1);
    EXPECT_EQ(editor.requests().last().body, QByteArray(R"({"sessionId":"first-session"})"));
}

TEST_F(Watcher, AnEditorThatWentAwayIsCheckedAboutOnceASecond)
{
    subscribe(STATUS);
    subscribe(PRESET);
    awaitSynced({STATUS, PRESET});
    editor.stop(false);
    // Each URI's payload became the failure payload: one notification each.
    // A long poll the stop caught between its request and its wait ends only
    // at the watcher's read time-out, so the bound covers that.
    ASSERT_TRUE(waitForUpdates(2, (EDITOR_READ_TIMEOUT_SECONDS + 10) * 1000));
    editor.startCountingDiscoveryReads();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    const int reads = editor.discoveryReads();
    EXPECT_GE(reads, 3);
    EXPECT_LE(reads, 7);
    // Only the two subscribed URIs are told about. On a loaded machine a
    // failed poll can end differently (a time-out instead of a refusal), and
    // a payload that changed is told again, so more than two may come.
    const QStringList uris = updatedUris();
    EXPECT_GE(uris.size(), 2);
    EXPECT_EQ(QSet<QString>(uris.begin(), uris.end()), (QSet<QString>{STATUS, PRESET}));

    // When it is back, the watcher registers and tells what differs.
    const int before = updatedUris().size();
    ASSERT_TRUE(editor.start());
    ASSERT_TRUE(waitForUpdates(before + 2, WAIT_MS));
    awaitIdlePoll();
    const QStringList after = updatedUris().mid(before);
    EXPECT_EQ(QSet<QString>(after.begin(), after.end()), (QSet<QString>{STATUS, PRESET}));
}

TEST_F(Watcher, ShutDownDeletesTheSessionAndJoins)
{
    subscribe(STATUS);
    awaitIdlePoll();
    shutDownResourceWatcher(session);
    EXPECT_EQ(editor.countRequests(POST, DELETE), 1);
    EXPECT_FALSE(session.watcherRunning);
    EXPECT_FALSE(session.watcherThread.joinable());
    EXPECT_FALSE(allOutput().contains(editor.record().authToken.toUtf8()));
}

TEST(WatcherProcess, LinesStayWholeUnderNotificationsAndShutDownJoinsAfterThePoll)
{
    QTemporaryDir stateDir;
    qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
    FakeEditor editor;
    ASSERT_TRUE(editor.start());
    QProcess process;
    ASSERT_TRUE(startMcp(process, stateDir));
    process.write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"resources/subscribe","params":{"uri":"tolvane-mcp://status"}})"
        "\n");
    ASSERT_TRUE(process.waitForBytesWritten(WAIT_MS));
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));

    const int requests = 300;
    std::thread changes([&editor] {
        for (int i = 0; i < 100; ++i) {
            editor.changeStatus(QJsonObject{{"connected", i % 2 == 0}});
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });
    for (int i = 0; i < requests; ++i)
        process.write(R"({"jsonrpc":"2.0","id":100,"method":"resources/list"})"
                      "\n");
    changes.join();
    const int polls = editor.countRequests(GET, POLL);
    ASSERT_TRUE(editor.waitForRequests(GET, POLL, polls + 1, WAIT_MS));
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));

    // Shut-down with a poll open: the session is deleted and the thread joined.
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(WAIT_MS));
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_EQ(editor.countRequests(POST, DELETE), 1);
    const QByteArray out = process.readAllStandardOutput();
    EXPECT_FALSE(out.contains(editor.record().authToken.toUtf8()));
    int answers = 0;
    int updates = 0;
    for (const QByteArray& line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        ASSERT_FALSE(message.isEmpty()) << line.constData();
        answers += message.contains("result");
        updates += message.value("method") == QLatin1String("notifications/resources/updated");
    }
    EXPECT_EQ(answers, requests + 2);
    EXPECT_GE(updates, 1);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}

} // namespace
