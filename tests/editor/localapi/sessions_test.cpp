/*
 * Follows MCP sessions through registering, subscribing, polling, expiry and deletion. Changes
 * enter a numbered journal on the window's side, either through edit() or by marking one URI, and
 * a poll reports the URIs changed after its sinceSeq. Tests of a waiting poll start it with
 * pollAsync(), pump events until the server counts it as waiting, and only then trigger the change
 * or deletion that should end it. Without that wait the trigger could come before the poll.
 */
#include "local_api_fixture.h"

#include <QJsonArray>

namespace {

const char* const POLL = "/api/v1/mcp-sessions/resource-changes";

// A missing member or one that is no array gives an empty list, and an entry that is no string
// gives an empty string.
QStringList strings(const QJsonValue& array)
{
    QStringList out;
    for (const QJsonValue& value : array.toArray())
        out.append(value.toString());
    return out;
}

std::string sessionBody(const QString& id)
{
    return QJsonDocument(QJsonObject{{"sessionId", id}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

} // namespace

class LocalApiSessionsTest : public LocalApiFixture
{
protected:
    QString registerSession()
    {
        const QJsonObject answer = post("/api/v1/mcp-sessions/register", "{}").json();
        return answer.value("sessionId").toString();
    }
    LocalApiAnswer poll(const QString& id, const std::string& query)
    {
        // The session id takes the question mark, so query has to be empty or begin with an
        // ampersand.
        return get(std::string(POLL) + "?sessionId=" + id.toStdString() + query);
    }
    std::future<LocalApiAnswer> pollAsync(const QString& id, const std::string& query)
    {
        // Target and headers are built here and captured by value, because the request may still
        // be running after this function has returned.
        const std::string target = std::string(POLL) + "?sessionId=" + id.toStdString() + query;
        const httplib::Headers headers = auth();
        return sendAsync(base(),
                         [=](httplib::Client& c) { return c.Get(target.c_str(), headers); });
    }
    LocalApiAnswer subscribe(const QString& id, const QJsonArray& uris)
    {
        return post("/api/v1/mcp-sessions/subscriptions",
                    QJsonDocument(QJsonObject{{"sessionId", id}, {"subscribedUris", uris}})
                        .toJson(QJsonDocument::Compact)
                        .toStdString());
    }
    std::uint64_t latestSeq() { return window->localApiOperations().localApiLatestChangeSeq(); }
    // One document edit as the window sees it: ten journal entries. Each
    // signals a new version value; a repeated one marks nothing.
    void edit()
    {
        // The document's real version doesn't move, so the offset has to grow: at version 4 the
        // first edit signals 5 and the second 6. A fixed offset would signal 5 twice, and the
        // second would mark nothing.
        emit window->document()->versionChanged(window->document()->version() + ++fakeEdits);
    }
    size_t fakeEdits = 0;
};

// Registering accepts an empty body, unlike the subscription and delete routes. A new session
// starts at 0 with the full resource list, so its client reads everything once. Sequence numbers
// travel as text, which keeps 64-bit values exact where a JSON number read as a double would not.
TEST_F(LocalApiSessionsTest, RegisterAnswersTheJournalFromTheStart)
{
    const QJsonObject answer = post("/api/v1/mcp-sessions/register", "").json();
    EXPECT_TRUE(answer.value("ok").toBool());
    EXPECT_EQ(answer.value("sessionId").toString().size(), 36);
    EXPECT_EQ(answer.value("sinceSeq").toString(), "0");
    EXPECT_EQ(answer.value("latestSeq").toString(), QString::number(latestSeq()));
    EXPECT_EQ(strings(answer.value("changedResources")),
              LocalApiRouteOperations::localApiResourceUris());
    EXPECT_NE(registerSession(), answer.value("sessionId").toString());
}

// Ten journal entries collapse into one mention per URI, in the order of localApiResourceUris().
// If the journal stood at 20, the edit takes it to 30 and a query from 20 sees all ten entries.
TEST_F(LocalApiSessionsTest, OneEditListsTheFiveUrisOnceEachInOrder)
{
    const std::uint64_t before = latestSeq();
    edit();
    EXPECT_EQ(latestSeq(), before + 10);
    const QJsonObject changes =
        get("/api/v1/mcp-resource-changes?sinceSeq=" + std::to_string(before)).json();
    EXPECT_EQ(changes.value("sinceSeq").toString(), QString::number(before));
    EXPECT_EQ(changes.value("latestSeq").toString(), QString::number(before + 10));
    EXPECT_EQ(strings(changes.value("changedResources")),
              LocalApiRouteOperations::localApiResourceUris());

    // This session is younger than the edit and still gets it: the poll's sinceSeq decides what is
    // reported, not the time of registration.
    const QString id = registerSession();
    const QJsonObject polled = poll(id, "&timeoutMs=0&sinceSeq=" + std::to_string(before)).json();
    EXPECT_EQ(strings(polled.value("changedResources")),
              LocalApiRouteOperations::localApiResourceUris());
    EXPECT_FALSE(polled.value("timedOut").toBool(true));
    EXPECT_EQ(polled.value("latestSeq").toString(), QString::number(before + 10));
}

TEST_F(LocalApiSessionsTest, APollAnswersAtOnceAtItsDeadlineOrOnAChange)
{
    const QString id = registerSession();
    const std::string now = "&sinceSeq=" + std::to_string(latestSeq());
    // With nothing newer than sinceSeq, a timeout of 0 answers at once and doesn't count as timed
    // out, while the 150 ms below run out and do. A client can't take an empty list alone as a
    // sign of a timeout.
    const QJsonObject immediate = poll(id, now + "&timeoutMs=0").json();
    EXPECT_TRUE(immediate.value("ok").toBool());
    EXPECT_FALSE(immediate.value("timedOut").toBool(true));
    EXPECT_TRUE(immediate.value("changedResources").toArray().isEmpty());
    EXPECT_EQ(immediate.value("sessionId").toString(), id);

    const QJsonObject late = poll(id, now + "&timeoutMs=150").json();
    EXPECT_TRUE(late.value("timedOut").toBool());
    EXPECT_TRUE(late.value("changedResources").toArray().isEmpty());

    auto waiting = pollAsync(id, now + "&timeoutMs=60000");
    // The first poll has to be waiting before the second is sent, or the second could find the
    // session free and answer 200 in place of 409.
    ASSERT_TRUE(pumpUntil([&] { return server().waitingPollCount() == 1; }));
    const LocalApiAnswer second = poll(id, now + "&timeoutMs=0");
    EXPECT_EQ(second.status, 409);
    EXPECT_EQ(second.json().value("error").toString(),
              "Only one outstanding long-poll request is allowed per MCP session.");
    window->localApiOperations().markLocalApiResourceChanged("tolvane-mcp://port-names");
    ASSERT_TRUE(pumpUntilReady(waiting));
    const QJsonObject woken = waiting.get().json();
    EXPECT_FALSE(woken.value("timedOut").toBool(true));
    EXPECT_EQ(strings(woken.value("changedResources")), QStringList{"tolvane-mcp://port-names"});
}

// Session x doesn't exist, yet its bad numbers get 400 and not 404, so the query is validated
// before the session is looked up. A missing id and a blank one have separate messages.
TEST_F(LocalApiSessionsTest, PollQueryChecksInOrder)
{
    const QString id = registerSession();
    struct Case
    {
        const char* name;
        std::string target;
        int status;
        const char* message;
    } cases[] = {
        {"no session", std::string(POLL), 400, "sessionId query parameter is required."},
        {"blank session", std::string(POLL) + "?sessionId=%20%20", 400,
         "sessionId query parameter must be non-empty."},
        {"negative since", std::string(POLL) + "?sessionId=x&sinceSeq=-1", 400,
         "sinceSeq query parameter must be a non-negative integer."},
        {"negative timeout", std::string(POLL) + "?sessionId=x&timeoutMs=-5", 400,
         "timeoutMs query parameter must be a non-negative integer."},
        {"unknown session", std::string(POLL) + "?sessionId=nobody&timeoutMs=0", 404,
         "Unknown MCP session."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalApiAnswer answer = get(c.target);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.json().value("error").toString(), QString::fromLatin1(c.message));
    }
    // The id is trimmed.
    const LocalApiAnswer padded =
        get(std::string(POLL) + "?timeoutMs=0&sessionId=%20" + id.toStdString() + "%20");
    EXPECT_EQ(padded.status, 200);
    EXPECT_EQ(padded.json().value("sessionId").toString(), id);
}

TEST_F(LocalApiSessionsTest, SubscriptionsFilterWhatAPollReports)
{
    const QString id = registerSession();
    // The cases after the first two use the registered id, so their refusal can only come from the
    // list.
    struct Bad
    {
        const char* name;
        std::string body;
        const char* message;
    } bad[] = {
        {"no id", R"({"subscribedUris":[]})", "sessionId must be a non-empty string."},
        {"id a number", R"({"sessionId":5,"subscribedUris":[]})",
         "sessionId must be a non-empty string."},
        {"no list", "{\"sessionId\":\"" + id.toStdString() + "\"}",
         "subscribedUris must be an array."},
        {"blank entry", "{\"sessionId\":\"" + id.toStdString() + "\",\"subscribedUris\":[\"  \"]}",
         "subscribedUris entries must be non-empty strings."},
        {"number entry", "{\"sessionId\":\"" + id.toStdString() + "\",\"subscribedUris\":[1]}",
         "subscribedUris entries must be non-empty strings."},
    };
    for (const Bad& c : bad) {
        SCOPED_TRACE(c.name);
        const LocalApiAnswer answer = post("/api/v1/mcp-sessions/subscriptions", c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.json().value("error").toString(), QString::fromLatin1(c.message));
    }
    EXPECT_EQ(subscribe("nobody", QJsonArray()).status, 404);
    EXPECT_EQ(subscribe(id, QJsonArray()).status, 200);

    const QJsonArray ports{"tolvane-mcp://port-names"};
    const QJsonObject accepted = subscribe(" " + id + " ", ports).json();
    EXPECT_EQ(accepted.value("sessionId").toString(), id);
    EXPECT_EQ(accepted.value("subscribedUris").toArray(), ports);
    // Taken just before the edit, so the poll looks at that edit's entries alone and the
    // subscription has to do the filtering.
    std::string since = "&sinceSeq=" + std::to_string(latestSeq());
    edit();
    EXPECT_EQ(strings(poll(id, since + "&timeoutMs=0").json().value("changedResources")),
              QStringList{"tolvane-mcp://port-names"});

    // A set of a URI that is never marked: the poll wakes on the change and
    // answers an empty list that did not time out.
    subscribe(id, QJsonArray{"tolvane-mcp://available-devices"});
    // The new set has replaced the old one: the edit below marks port-names again, and the poll no
    // longer reports it.
    since = "&sinceSeq=" + std::to_string(latestSeq());
    auto waiting = pollAsync(id, since + "&timeoutMs=60000");
    ASSERT_TRUE(pumpUntil([&] { return server().waitingPollCount() == 1; }));
    edit();
    ASSERT_TRUE(pumpUntilReady(waiting));
    const QJsonObject woken = waiting.get().json();
    EXPECT_FALSE(woken.value("timedOut").toBool(true));
    EXPECT_TRUE(woken.value("changedResources").toArray().isEmpty());
}

// Deleting a session ends its waiting poll with the same 404 that an unknown id gets, whereas
// stopping the server ends a poll as timed out. The id is trimmed here as well, and one that is
// blank after trimming gets 400 and not 404.
TEST_F(LocalApiSessionsTest, DeleteRemovesOnceAndEndsAWaitingPollWith404)
{
    const QString id = registerSession();
    auto waiting = pollAsync(id, "&sinceSeq=" + std::to_string(latestSeq()) + "&timeoutMs=60000");
    ASSERT_TRUE(pumpUntil([&] { return server().waitingPollCount() == 1; }));
    const LocalApiAnswer removed = post("/api/v1/mcp-sessions/delete", sessionBody(" " + id));
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.json().value("sessionId").toString(), id);
    ASSERT_TRUE(pumpUntilReady(waiting));
    const LocalApiAnswer ended = waiting.get();
    EXPECT_EQ(ended.status, 404);
    EXPECT_EQ(ended.json().value("error").toString(), "Unknown MCP session.");
    const LocalApiAnswer again = post("/api/v1/mcp-sessions/delete", sessionBody(id));
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.json().value("error").toString(), "Unknown MCP session.");
    EXPECT_EQ(post("/api/v1/mcp-sessions/delete", R"({"sessionId":"  "})").status, 400);
}

TEST_F(LocalApiSessionsTest, IdleSessionsExpireButNeverWhileTheirPollRuns)
{
    // Switched before the sessions are registered, so that their idle time is measured on the fake
    // clock from the start.
    useFakeClock();
    const QString idle = registerSession();
    const QString polling = registerSession();
    auto waiting =
        pollAsync(polling, "&sinceSeq=" + std::to_string(latestSeq()) + "&timeoutMs=60000");
    ASSERT_TRUE(pumpUntil([&] { return server().waitingPollCount() == 1; }));

    fakeNowMs += 60000;
    EXPECT_EQ(poll(idle, "&timeoutMs=0").status, 200) << "60 000 ms is not yet idle";
    // Idle time is counted from the last poll. The one at 60,000 ms was still in time and
    // restarted the count, so the session lapses 60,001 ms later, at 120,001. The other session
    // has sent nothing new for all of that time and is kept by its open poll.
    fakeNowMs += 60001;
    const LocalApiAnswer expired = poll(idle, "&timeoutMs=0");
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.json().value("error").toString(), "Unknown MCP session.");
    EXPECT_EQ(server().sessionCount(), 1) << "the polling session stays";

    window->localApiOperations().markLocalApiResourceChanged("tolvane-mcp://status");
    ASSERT_TRUE(pumpUntilReady(waiting));
    EXPECT_EQ(waiting.get().status, 200);
    // The clock still stands 120,001 ms past this session's registration, so its idle time must
    // have begun again when the waiting poll ended.
    EXPECT_EQ(poll(polling, "&timeoutMs=0").status, 200);
}

// The journal belongs to the window and outlives the server, while sessions go with stop(). A
// client that registers again after a restart can therefore go on from the sequence number it last
// saw.
TEST_F(LocalApiSessionsTest, NumbersContinueAcrossAServerRestartButSessionsDoNot)
{
    const QString id = registerSession();
    edit();
    const std::uint64_t latest = latestSeq();
    server().stop();
    ASSERT_TRUE(server().start());
    EXPECT_EQ(poll(id, "&timeoutMs=0").status, 404);
    const QJsonObject fresh = post("/api/v1/mcp-sessions/register", "{}").json();
    EXPECT_EQ(fresh.value("latestSeq").toString(), QString::number(latest));
}
