// tolvane-mcp's resource watcher against the editor's real local API: the
// session tests that need no scripted answer, fault or request log of the
// fake editor (register, subscriptions, long poll, delete, editor restart).
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/resource_watcher.h"
#include "mcp_server/session_state.h"
#include "tests/support/mcp/real_editor.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// Outlives a single test, since the request text, the expected notifications and the unsubscribe
// are all built from this one URI.
const QString STATUS_URI = QStringLiteral("tolvane-mcp://status");
// Upper bound for one wait, not for a whole test: a test with four waits in a row can take up to
// four times this long before it fails.
const int WAIT_MS = 10000;

} // namespace

// Runs the resource watcher in the test's own process against a started editor. Requests go in
// through subscribe(), the watcher's notifications come back through the message sink into lines,
// and the tests wait on those lines, on the editor's count of waiting polls or on the session's
// fields.
class McpSessionsRealEditor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(stateDir.isValid());
        qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
        // The sink captures the fixture, so TearDown has to replace it before the members go away.
        // It stores a line under linesMutex and then wakes waitForUpdates().
        setMessageSink([this](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.append(line);
            linesChanged.notify_all();
        });
        ASSERT_TRUE(editor.start());
    }
    void TearDown() override
    {
        // The watcher is shut down first, while its editor still runs. The sink stays in place
        // until both have stopped, so a line sent during the shutdown still finds the fixture's
        // list.
        shutDownResourceWatcher(session);
        editor.stop();
        setMessageSink(MessageSink());
        qunsetenv("TOLVANE_MCP_STATE_DIR");
    }

    // Sends an unsubscribe too when given that method. The URI and the method are pasted into the
    // JSON text unescaped, so they must hold no quotes or backslashes. Ids count up from 1.
    void subscribe(const QString& uri, const char* method = "resources/subscribe")
    {
        const QJsonObject request =
            QJsonDocument::fromJson(QByteArray(R"({"jsonrpc":"2.0","id":)")
                                    + QByteArray::number(++nextId) + R"(,"method":")" + method
                                    + R"(","params":{"uri":")" + uri.toUtf8() + R"("}})")
                .object();
        handleJsonRpcRequest(request, session);
    }
    // Takes linesMutex itself, so a caller must not hold it. The URIs come back in order of
    // arrival with repeats kept, which lets the tests count notifications.
    QStringList updatedUris()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QStringList uris;
        for (const QByteArray& line : lines) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("method") == QLatin1String("notifications/resources/updated"))
                uris.append(message.value("params").toObject().value("uri").toString());
        }
        return uris;
    }
    // The count is the total since the test began, not the number of new updates. The lock is let
    // go around updatedUris(), which locks the same non-recursive mutex. One deadline covers all
    // the wakeups, so other messages can't stretch the wait.
    bool waitForUpdates(int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        std::unique_lock<std::mutex> lock(linesMutex);
        lock.unlock();
        while (updatedUris().size() < count) {
            lock.lock();
            const bool timedOut =
                linesChanged.wait_until(lock, deadline) == std::cv_status::timeout;
            lock.unlock();
            if (timedOut)
                return false;
        }
        return true;
    }
    // Returns a copy made under the session's mutex, as the watcher may change the id meanwhile.
    QString watcherSessionId()
    {
        std::lock_guard<std::mutex> lock(session.mutex);
        return session.watcherSessionId;
    }
    // Tries the condition at once and then about every 5 ms. No lock is held while it runs, so a
    // condition may lock session.mutex itself.
    bool waitFor(const std::function<bool()>& condition)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WAIT_MS);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // Declared before the editor and therefore destroyed after it, so the folder outlasts the
    // editor that was started with it.
    QTemporaryDir stateDir;
    RealEditor editor;
    SessionState session;
    int nextId = 0;
    std::mutex linesMutex;
    std::condition_variable linesChanged;
    QList<QByteArray> lines;
};

TEST_F(McpSessionsRealEditor, ASubscriptionRegistersOneSessionThatLongPollsAndIsNotified)
{
    subscribe(STATUS_URI);
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    EXPECT_EQ(editor.sessionCount(), 1);
    EXPECT_EQ(watcherSessionId().size(), 36);

    editor.changeStatus(QJsonObject{{"connected", true}});
    ASSERT_TRUE(waitForUpdates(1));
    // A second waiting poll shows that the watcher went back to polling after the notification.
    // Without this wait the session count below could be read before a wrong second registration
    // had happened.
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    EXPECT_EQ(updatedUris(), QStringList{STATUS_URI});
    EXPECT_EQ(editor.sessionCount(), 1) << "the same session polls again";
}

TEST_F(McpSessionsRealEditor, ASessionDeletedUnderItsPollIsRegisteredAgain)
{
    subscribe(STATUS_URI);
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    const QString first = watcherSessionId();
    const TolvaneMcpCurrentEditor record = editor.record();
    // The delete goes straight to the editor with the address and token from its record, past the
    // watcher, which therefore has to find out from its own polling.
    httplib::Client client(record.baseUrl.toStdString());
    auto removed = client.Post(
        "/api/v1/mcp-sessions/delete", {{"X-Tolvane-Auth", record.authToken.toStdString()}},
        "{\"sessionId\":\"" + first.toStdString() + "\"}", "application/json");
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    // The id may be empty for a moment between the two sessions, so an id that merely differs from
    // the first is not enough. The count of 1 shows that the new session stands alone.
    ASSERT_TRUE(waitFor([&] {
        const QString now = watcherSessionId();
        return !now.isEmpty() && now != first && editor.sessionCount() == 1;
    }));
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
}

TEST_F(McpSessionsRealEditor, ARestartedEditorIsRegisteredAgainAndItsChangesNotified)
{
    subscribe(STATUS_URI);
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    ASSERT_TRUE(editor.restart());
    // Waits until the watcher has taken on the identity of the restarted editor before looking at
    // its polls and sessions.
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(session.mutex);
        return session.watcherEditorIdentity == buildEditorIdentity(editor.record());
    }));
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    EXPECT_EQ(editor.sessionCount(), 1);
    // Updates may already have arrived around the restart, so the test waits for one more than it
    // has now: with 2 so far it waits for a third.
    const int before = updatedUris().size();
    editor.changeStatus(QJsonObject{{"connected", true}});
    ASSERT_TRUE(waitForUpdates(before + 1));
    EXPECT_EQ(updatedUris().last(), STATUS_URI);
}

TEST_F(McpSessionsRealEditor, TheLastUnsubscribeDeletesTheSession)
{
    subscribe(STATUS_URI);
    ASSERT_TRUE(editor.waitForWaitingPolls(1, WAIT_MS));
    subscribe(STATUS_URI, "resources/unsubscribe");
    // The session is gone from the editor before the edit is made, so the edit has no session left
    // to be reported to.
    ASSERT_TRUE(waitFor([&] { return editor.sessionCount() == 0; }));
    editor.markDocumentEdit();
    EXPECT_TRUE(updatedUris().isEmpty());
}
