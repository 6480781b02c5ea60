/*
 * Checks how the server ends requests that are still open when stop() is called, and how it logs
 * rejected tokens. Each test builds its own host and server over a temporary state directory. The
 * stop tests send a request in the background, wait on a server counter until it is really
 * pending, call stop() and then look at the answer. The token test points stderr at a file to read
 * the diagnostics.
 */
#include "local_api_client.h"

#include "account/Config.h"
#include "account/Diagnostics.h"

#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cstdio>
#include <unistd.h>

#include <gtest/gtest.h>

TEST(LocalApiServerStop, ReleasesAPendingHandOffWithoutRunningIt)
{
    QTemporaryDir state;
    // Environment variables belong to the whole process, so this is set before the server is built
    // and removed at the end to keep it from later tests.
    qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
    CountingHost host;
    TolvaneLocalApiServer server(host);
    ASSERT_TRUE(server.start());
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};
    auto pending = sendAsync(server.baseUrl().toStdString(), [auth](httplib::Client& c) {
        return c.Get("/api/v1/mcp-resource-changes", auth);
    });
    // No events are processed here: the hand-off stays posted.
    while (server.waitingHandOffCount() < 1)
        std::this_thread::yield();
    server.stop();
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const LocalApiAnswer answer = pending.get();
    EXPECT_EQ(answer.status, 503);
    EXPECT_EQ(answer.body, R"({"error":"The editor is stopping.","ok":false})");
    // Gives a hand-off that is still queued its chance to run. The count staying 0 shows that
    // stop() disarmed it and didn't merely answer the client early.
    QCoreApplication::processEvents();
    EXPECT_EQ(host.operations.load(), 0);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}

TEST(LocalApiServerStop, EndsAWaitingLongPollAsAtItsDeadline)
{
    QTemporaryDir state;
    qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
    CountingHost host;
    TolvaneLocalApiServer server(host);
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};
    auto registered = sendAsync(base, [auth](httplib::Client& c) {
        return c.Post("/api/v1/mcp-sessions/register", auth, "{}", "application/json");
    });
    ASSERT_TRUE(pumpUntilReady(registered));
    const std::string id = registered.get().json().value("sessionId").toString().toStdString();
    ASSERT_FALSE(id.empty());
    auto poll = sendAsync(base, [auth, id](httplib::Client& c) {
        return c.Get(
            ("/api/v1/mcp-sessions/resource-changes?timeoutMs=60000&sessionId=" + id).c_str(),
            auth);
    });
    while (server.waitingPollCount() < 1)
        std::this_thread::yield();
    server.stop();
    // Far less than the poll's 60 s: the stop woke it.
    ASSERT_EQ(poll.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    const QJsonObject answer = poll.get().json();
    // The client sees an ordinary timeout with ok set, not the 503 that the pending hand-off gets
    // above.
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_TRUE(answer.value("timedOut").toBool());
    EXPECT_EQ(server.sessionCount(), 0);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}

TEST(LocalApiTokenCheck, ABurstOfFailuresWritesOneDiagnosticsRecordWithoutTheToken)
{
    QTemporaryDir state;
    qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
    qputenv("TV_ACCOUNT_LOG", "1");
    tvaccount::diagnostics::initialize(tvaccount::Config());
    CountingHost host;
    TolvaneLocalApiServer server(host);
    ASSERT_TRUE(server.start());
    const std::string token = server.authToken().toStdString();

    QTemporaryFile log;
    ASSERT_TRUE(log.open());
    // Flushed before each switch of descriptor 2, so that buffered text lands in the target it was
    // written for.
    fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(log.handle(), 2);
    httplib::Client client(server.baseUrl().toStdString());
    for (int i = 0; i < 100; ++i) {
        auto answer = client.Get("/api/v1/status", {{"X-Tolvane-Auth", token + "x"}});
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 401);
    }
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    server.stop();

    // Descriptor 2 shared its file offset with the log, which therefore stands behind the last
    // record written.
    log.seek(0);
    const QByteArray written = log.readAll();
    EXPECT_EQ(written.count("local_proof.rejected"), 1) << written.constData();
    EXPECT_EQ(written.count("local_transport_rejected"), 1);
    // The rejected value is the token plus an x, so logging what the client sent would also be
    // caught here.
    EXPECT_FALSE(written.contains(QByteArray::fromStdString(token)));
    qunsetenv("TV_ACCOUNT_LOG");
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}
