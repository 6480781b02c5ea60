// Many clients registering, subscribing, polling and deleting at once while
// the host's thread marks changes: run under the thread sanitizer.
#include "local_api_client.h"

#include "localapi/LocalApiChangeJournal.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

// Qt 5 here is not built with the thread sanitizer, so the locking of its
// event queue is invisible to it: a functor posted on an HTTP worker and
// delivered on the host's thread looks like a race on the functor and on the
// queue's own storage. Only Qt's side of that handover is left out; the
// sanitizer reads this in a build with it and nothing else calls it.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:QObject::event\n"
           "race:QMetaCallEvent::~QMetaCallEvent\n"
           "called_from_lib:libQt5Core.so.5\n";
}

namespace {

// A window's journal without the window: marks on this thread, read through
// the hand-off.
class JournalHost : public CountingHost
{
public:
    TolvaneLocalApiServer* server = nullptr;
    quint64 seq = 0;
    LocalApiChangeJournal journal;

    void mark(const QString& uri)
    {
        ++seq;
        journal.append(seq, uri);
        if (server)
            server->notifyResourceChanged(seq, uri);
    }
    QJsonObject buildLocalApiResourceChanges(quint64 sinceSeq) const override
    {
        return QJsonObject{
            {"ok", true},
            {"sinceSeq", QString::number(sinceSeq)},
            {"latestSeq", QString::number(seq)},
            {"changedResources", QJsonArray::fromStringList(journal.changedSince(sinceSeq))}};
    }
};

} // namespace

TEST(LocalApiConcurrency, ParallelSessionsAgainstMarkingsOnTheHostThread)
{
    QTemporaryDir state;
    qputenv("TOLVANE_MCP_STATE_DIR", state.path().toUtf8());
    JournalHost host;
    TolvaneLocalApiServer server(host);
    host.server = &server;
    ASSERT_TRUE(server.start());
    const std::string base = server.baseUrl().toStdString();
    const httplib::Headers auth{{"X-Tolvane-Auth", server.authToken().toStdString()}};

    constexpr int CLIENTS = 8;
    constexpr int ROUNDS = 15;
    std::atomic<int> failures{0};
    std::vector<std::future<void>> clients;
    for (int c = 0; c < CLIENTS; ++c)
        clients.push_back(std::async(std::launch::async, [&, c] {
            httplib::Client client(base);
            client.set_read_timeout(20);
            for (int round = 0; round < ROUNDS; ++round) {
                auto registered =
                    client.Post("/api/v1/mcp-sessions/register", auth, "{}", "application/json");
                if (!registered || registered->status != 200) {
                    ++failures;
                    continue;
                }
                const QJsonObject answer =
                    QJsonDocument::fromJson(QByteArray::fromStdString(registered->body)).object();
                const QString id = answer.value("sessionId").toString();
                const std::string latest = answer.value("latestSeq").toString().toStdString();
                const QJsonArray uris =
                    c % 2 ? QJsonArray{"tolvane-mcp://port-names"} : QJsonArray();
                client.Post("/api/v1/mcp-sessions/subscriptions", auth,
                            QJsonDocument(QJsonObject{{"sessionId", id}, {"subscribedUris", uris}})
                                .toJson(QJsonDocument::Compact)
                                .toStdString(),
                            "application/json");
                auto polled = client.Get(("/api/v1/mcp-sessions/resource-changes?timeoutMs=30"
                                          "&sessionId="
                                          + id.toStdString() + "&sinceSeq=" + latest)
                                             .c_str(),
                                         auth);
                if (!polled || polled->status != 200)
                    ++failures;
                // Deleting while another client may still poll its own.
                client.Post("/api/v1/mcp-sessions/delete", auth,
                            "{\"sessionId\":\"" + id.toStdString() + "\"}", "application/json");
            }
        }));
    const auto allDone = [&] {
        for (auto& client : clients)
            if (client.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
        return true;
    };
    int marks = 0;
    ASSERT_TRUE(pumpUntil(
        [&] {
            host.mark(marks++ % 3 ? QStringLiteral("tolvane-mcp://status")
                                  : QStringLiteral("tolvane-mcp://port-names"));
            return allDone();
        },
        120000));
    for (auto& client : clients)
        client.get();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(server.sessionCount(), 0);
    server.stop();
    host.server = nullptr;
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}
