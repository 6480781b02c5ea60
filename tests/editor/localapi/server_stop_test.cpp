#include "local_api_client.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(LocalApiServerStop, ReleasesAPendingHandOffWithoutRunningIt)
{
    QTemporaryDir state;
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
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_TRUE(answer.value("timedOut").toBool());
    EXPECT_EQ(server.sessionCount(), 0);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}
