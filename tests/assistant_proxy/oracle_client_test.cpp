// The assistant client against the fake assistant service, the editor's
// renewal route and an in-memory keychain.
#include "oracle_fixture.h"

#include "account/Crypto.h"
#include "account/DorezoRecovery.h"
#include "account/StrictJson.h"

#include "account/FileSecrets.h"

#include <QDir>
#include <QProcess>
#include <QJsonArray>
#include <QFileInfo>

#include <atomic>
#include <thread>

using namespace oracletest;
using tvoracle::ForwardOptions;
using tvoracle::UpstreamResponse;

namespace {

// Gives the reply's one message as a parsed object. With no message or several it gives an empty
// object, so a lookup such as contains("result") fails in the test's own expectation, and a reply
// of two messages cannot pass for one.
QJsonObject only(const UpstreamResponse& reply)
{
    QJsonObject object;
    if (reply.messages.size() == 1)
        tvaccount::json(QByteArray::fromStdString(reply.messages.front()), object);
    return object;
}

// Reads the text of the first content item of a tool result, which is where both the service's
// answers and the client's own notices stand.
QString toolText(const UpstreamResponse& reply)
{
    return only(reply)["result"].toObject()["content"].toArray()[0].toObject()["text"].toString();
}

} // namespace

// Three kinds of public request are sent without signing in: initialize, tools/list and the access
// help tool. Each must be answered by the service itself with a result.
TEST_F(OracleTest, PublicRequestsNeedNoAccountAndTouchNoState)
{
    service.setPublicAsEventStream(true);
    for (const std::string& message :
         {std::string(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})"),
          std::string(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})"),
          toolCall("tolvane_dorezo_access_help", 3)}) {
        const UpstreamResponse reply = call(message);
        ASSERT_TRUE(reply.ok) << message << reply.error;
        EXPECT_TRUE(only(reply).contains("result")) << message;
    }
    // This text differs from the client's own sign-in text in the next test, which tells a
    // forwarded answer from a local one.
    EXPECT_EQ(toolText(call(toolCall("tolvane_dorezo_access_help"))), "Sign in to use Dorezo.");
    for (const auto& request : service.http().requests())
        EXPECT_FALSE(request.hasHeader("Authorization"));
    // call() also reads the store after each reply, so this holds only while neither a public
    // request nor a plain read creates the lock file.
    EXPECT_FALSE(QFileInfo::exists(config.stateDir + "/dorezo.lock"));
}

// The local answer depends on the kind of message: a tool call gets a normal result marked
// isError, another request gets a JSON-RPC error, and a notification gets nothing.
TEST_F(OracleTest, WithoutAccountANonPublicCallIsAnsweredLocally)
{
    // "Initialize" in another letter case is not public.
    const UpstreamResponse tool = call(toolCall("tolvane_get_pipe", 7));
    ASSERT_TRUE(tool.ok);
    EXPECT_EQ(toolText(tool), "Open Tolvane Editor and sign in to use Tolvane Dorezo.");
    EXPECT_TRUE(only(tool)["result"].toObject()["isError"].toBool());
    const UpstreamResponse other =
        call(R"({"jsonrpc":"2.0","id":"x","method":"Initialize","params":{}})");
    EXPECT_EQ(only(other)["error"].toObject()["code"].toInt(), -32001);
    EXPECT_EQ(only(other)["error"].toObject()["data"].toObject()["category"].toString(),
              "authorization_required");
    // A notification has no id, so there is no request to answer: the failure shows only in ok,
    // with no message to pass on.
    const UpstreamResponse notification =
        call(R"({"jsonrpc":"2.0","method":"notifications/roots/list_changed"})");
    EXPECT_FALSE(notification.ok);
    EXPECT_TRUE(notification.messages.empty());
    EXPECT_EQ(service.http().hits(), 0);
    // A JSON array is refused for its shape, whether or not someone is signed in.
    EXPECT_EQ(call("[1]").category, "invalid_request");
}

// Follows the stored state through two calls. signIn() starts the service at position 0, so the
// calls take positions 1 and 2, and each admission leaves a new chain token and one record in
// "admissions".
TEST_F(OracleTest, SignedCallAdvancesThePositionAndChainWithOneNonceFetch)
{
    signIn();
    const UpstreamResponse first = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(first.ok) << first.error << " " << service.lastProofError();
    EXPECT_EQ(toolText(first), "ran tolvane_get_pipe");
    EXPECT_EQ(service.nonceFetches(), 1);
    const UpstreamResponse second = call(toolCall("tolvane_list_pipes", 2));
    ASSERT_TRUE(second.ok) << second.error;
    EXPECT_EQ(service.nonceFetches(), 1); // the stored nonce is reused

    const tvaccount::DorezoState state = stored();
    EXPECT_EQ(state.payload["position"].toDouble(), 2);
    // Client and service must hold the same chain token after each admission, or the next call
    // would present one the service does not expect.
    EXPECT_EQ(state.payload["chain"].toString(), service.chain());
    EXPECT_FALSE(state.payload.contains("pending"));
    EXPECT_EQ(state.payload["admissions"].toObject().size(), 2);
    EXPECT_EQ(service.rejectedProofs(), 0);
    const auto requests = service.signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    // The first call presents the token given at sign-in, as no admission has replaced it yet.
    EXPECT_EQ(requests[0].header("Tolvane-Chain-Token"), account.chain.toStdString());
    EXPECT_EQ(requests[0].header("Authorization"), "DPoP " + account.token.toStdString());
}

// Three challenges in a row use up the client's attempts. The operation never ran, but its record
// stays pending, since the client has no admission for it.
TEST_F(OracleTest, ThreeNonceChallengesInARowEndTheAdmission)
{
    signIn();
    service.challengeNext(3);
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.category, "admission_unavailable");
    EXPECT_EQ(service.totalExecutions(), 0);
    EXPECT_TRUE(stored().payload.contains("pending")); // kept for recovery

    // The next request recovers the pending operation first, then runs.
    const UpstreamResponse next = call(toolCall("tolvane_list_pipes", 2));
    ASSERT_TRUE(next.ok) << next.error;
    EXPECT_EQ(service.recoveries(), 1);
    // The recovered operation takes position 1 and the new call position 2, so recovery uses up a
    // position of its own.
    EXPECT_EQ(stored().payload["position"].toDouble(), 2);
}

// The margin is 300 seconds and includes its end: with the clock fixed, a token with 300 seconds
// left is renewed and one with 301 is used as it is.
TEST_F(OracleTest, RenewsAheadOfTimeOnlyWithinTheMargin)
{
    struct Case
    {
        const char* name;
        qint64 lifetime;
        int renewals;
    };
    for (const Case& c : {Case{"at the margin", 300, 1}, Case{"past the margin", 301, 0}}) {
        SCOPED_TRACE(c.name);
        freshFolder();
        // freshFolder() keeps the same editor with its running count, so each case compares
        // against the count at its start.
        const int renewalsBefore = editor.renewals();
        signIn(c.lifetime);
        const QString renewed = "dat_" + tvaccount::randomId();
        // The service knows the new token in both cases, so a renewal that should not happen shows
        // up in the count and not as a refused call.
        service.acceptToken(renewed);
        editor.setRenewal([&](const QJsonObject&) {
            return tvtest::renewStoredCredential(config, secrets, renewed, nowSeconds() + 3600);
        });
        const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
        ASSERT_TRUE(reply.ok) << reply.error;
        EXPECT_EQ(editor.renewals() - renewalsBefore, c.renewals);
        if (c.renewals) {
            // The body names the installation, generation and credential revision the client
            // holds. force is false here because the old token has not been refused.
            const QJsonObject body = editor.bodies().back();
            EXPECT_EQ(body["installation"].toString(), account.installationId);
            EXPECT_EQ(body["generation"].toString(), QString::number(account.generation));
            EXPECT_EQ(body["credentialRevision"].toString(), "1");
            EXPECT_FALSE(body["force"].toBool());
            EXPECT_EQ(service.signedRequests().back().header("Authorization"),
                      "DPoP " + renewed.toStdString());
        }
    }
}

// The token is still valid by the clock, so only the service's 401 can cause the renewal, which is
// then asked for with force set.
TEST_F(OracleTest, An401RenewsThroughTheEditorAndRetriesTheSameOperation)
{
    signIn();
    const QString renewed = "dat_" + tvaccount::randomId();
    service.acceptToken(renewed);
    service.failNext(401, R"({"error":"invalid_token"})");
    editor.setRenewal([&](const QJsonObject& body) {
        EXPECT_TRUE(body["force"].toBool());
        return tvtest::renewStoredCredential(config, secrets, renewed, nowSeconds() + 3600);
    });
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(editor.renewals(), 1);
    const auto requests = service.http().requests();
    // Collects the operation ids in the order sent. Equal first and last ids show that the retry
    // after the renewal kept its operation; a new id would make it a second operation that could
    // run twice.
    std::vector<std::string> operations;
    for (const auto& request : requests)
        if (request.hasHeader("Tolvane-Operation-Id"))
            operations.push_back(request.header("Tolvane-Operation-Id"));
    ASSERT_GE(operations.size(), 2u);
    EXPECT_EQ(operations.front(), operations.back());
    EXPECT_EQ(service.totalExecutions(), 1);
}

// The connection is lost after the service has admitted the call. The client sends the operation
// again and the service replays it, so there is one execution, one replay and one step of the
// position.
TEST_F(OracleTest, AnInterruptedAdmittedCallIsRetriedAndRunsOnce)
{
    signIn();
    service.dropNextAfterAdmission();
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(toolText(reply), "ran tolvane_get_pipe");
    EXPECT_EQ(service.totalExecutions(), 1);
    EXPECT_EQ(service.replays(), 1);
    EXPECT_EQ(stored().payload["position"].toDouble(), 1);
}

// The first answer's headers are sound and move the chain to position 1 before the connection
// drops. The replay then names another next token, which must not replace the one already stored.
TEST_F(OracleTest, AReplayWithAnotherChainTokenIsRejected)
{
    signIn();
    service.dropNextAfterAdmission();
    tvtest::FakeAssistantService::HeaderFault fault;
    fault.next = tvaccount::randomId().toStdString();
    // Limits the fault to the replay; on the first answer the client would simply have stored the
    // random token as the next one.
    fault.replaysOnly = true;
    service.setHeaderFault(fault);
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.category, "header_rejected");
    const tvaccount::DorezoState state = stored();
    EXPECT_EQ(state.payload["position"].toDouble(), 1);
    EXPECT_EQ(state.payload["chain"].toString(), service.chain()); // advanced once only
}

// Each case spoils one header of an otherwise good admission. The client must check all of them
// before it writes, so position, chain and admissions stay as they were at sign-in.
TEST_F(OracleTest, BrokenChainHeadersAdmitNothingAndKeepThePendingRecord)
{
    struct Case
    {
        const char* name;
        tvtest::FakeAssistantService::HeaderFault fault;
    };
    std::vector<Case> cases(6);
    cases[0] = {"position 0", {}};
    cases[0].fault.position = "0";
    cases[1] = {"position 2^53", {}};
    // 9007199254740992 is 2^53. Positions are stored as JSON numbers and read as doubles, which
    // tell neighbouring whole numbers apart only up to 2^53, so the largest usable position is
    // 9007199254740991.
    cases[1].fault.position = "9007199254740992";
    cases[2] = {"position not a number", {}};
    // Digits followed by a letter: a parser that stops at the first bad character would read this
    // as 1.
    cases[2].fault.position = "1x";
    cases[3] = {"wrong operation", {}};
    cases[3].fault.wrongOperation = true;
    cases[4] = {"duplicate next", {}};
    cases[4].fault.duplicateNext = true;
    cases[5] = {"no next", {}};
    cases[5].fault.omitNext = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freshFolder();
        signIn();
        // Has to follow freshFolder(), which clears the header fault.
        service.setHeaderFault(c.fault);
        const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
        EXPECT_FALSE(reply.ok);
        EXPECT_EQ(reply.category, "header_rejected");
        const tvaccount::DorezoState state = stored();
        EXPECT_EQ(state.payload["position"].toDouble(), 0);
        EXPECT_EQ(state.payload["chain"].toString(), account.chain);
        // The record stays because the service may have admitted the operation although its
        // headers could not be used; the next call can then recover it.
        EXPECT_TRUE(state.payload.contains("pending"));
        EXPECT_TRUE(state.payload["admissions"].toObject().isEmpty());
    }
}

// An HTTP failure reaches the caller with its status. The pending record is kept, as the client
// has seen no admission for the operation.
TEST_F(OracleTest, ServiceErrorsPassThroughWithThePendingRecordKept)
{
    signIn();
    service.failNext(500, R"({"error":"server_error"})");
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.category, "http_error");
    ASSERT_TRUE(reply.http_status.has_value());
    EXPECT_EQ(*reply.http_status, 500);
    EXPECT_TRUE(stored().payload.contains("pending"));

    // With a record pending, the next call begins with its recovery, so the 410 answers that
    // recovery and its error name becomes the category of the new call.
    service.failNext(410, R"({"error":"recovery_expired"})");
    EXPECT_EQ(call(toolCall("tolvane_get_pipe", 2)).category, "recovery_expired");
}

// Writes the state a process leaves when it dies between storing its pending record and reading
// the answer. The next call must settle that operation before it sends its own.
TEST_F(OracleTest, APendingRecordOfAKilledRequestIsRecoveredFirst)
{
    signIn();
    const QString interrupted = tvaccount::randomId();
    const QByteArray lostBody = QByteArray::fromStdString(toolCall("tolvane_validate_preset", 9));
    // Only the digest of the lost body is in the record. The body itself is gone, so recovery has
    // to work from the digest.
    const QString digest = tvaccount::b64(tvaccount::digest(lostBody));
    edit([&](QJsonObject& values) {
        // Position 1 is the one after the 0 of sign-in, and the predecessor is the chain token of
        // sign-in: what a first call would have stored.
        values["pending"] = QJsonObject{{"operation", interrupted},
                                        {"predecessor", account.chain},
                                        {"digest", digest},
                                        {"position", 1},
                                        {"replacementFor", ""}};
    });
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(reply.ok) << reply.error;
    const auto requests = service.signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].header("Tolvane-Recovery"), "metadata");
    EXPECT_EQ(requests[0].header("Tolvane-Operation-Id"), interrupted.toStdString());
    EXPECT_EQ(requests[0].header("Tolvane-Request-Digest"), digest.toStdString());
    // The recovery asks about the operation without sending its request again, so the body is an
    // empty object and the digest travels in a header.
    EXPECT_EQ(requests[0].body, "{}");
    EXPECT_FALSE(requests[1].hasHeader("Tolvane-Recovery"));
    EXPECT_EQ(stored().payload["position"].toDouble(), 2);
    // Two positions are used but only the new call ran; the recovery executed nothing.
    EXPECT_EQ(service.totalExecutions(), 1);
}

// The store keeps 256 admissions. The table is filled to that size, so the call's own record is
// the 257th and one has to go.
TEST_F(OracleTest, The257thAdmissionEvictsTheLowestPosition)
{
    signIn();
    edit([](QJsonObject& values) {
        QJsonObject admissions;
        for (int i = 0; i < 256; ++i) {
            const QString id = tvaccount::randomId();
            // Entry 100 gets position -5 and the others 1000 to 1255. The keys are random ids, so
            // an eviction by key order would hardly pick the entry with -5.
            admissions[id] = QJsonObject{{"operation", id},
                                         {"predecessor", ""},
                                         {"digest", ""},
                                         {"position", i == 100 ? -5 : 1000 + i},
                                         {"replacementFor", ""}};
        }
        values["admissions"] = admissions;
    });
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(reply.ok) << reply.error;
    const QJsonObject admissions = stored().payload["admissions"].toObject();
    EXPECT_EQ(admissions.size(), 256);
    double lowest = 1e18;
    for (const QJsonValue& record : admissions)
        lowest = std::min(lowest, record.toObject()["position"].toDouble());
    // The call itself is admitted at position 1, as only the table was edited and not the stored
    // position. A lowest value of 1000 would mean that the new record was dropped instead of the
    // -5.
    EXPECT_EQ(lowest, 1); // the new one; -5 is gone
}

// The notice lives in two places: the running client remembers that it has shown it, and the state
// folder records it for the next process. Both are used up after one showing.
TEST_F(OracleTest, ASyncRevocationRetiresTheContextAndShowsTheNoticeOnce)
{
    signIn();
    service.revokeNext("mcp_sync_error");
    const UpstreamResponse revoked = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(revoked.ok);
    EXPECT_EQ(toolText(revoked), tvaccount::DorezoRecovery::syncWarning());
    tvaccount::DorezoState state;
    QString error;
    tvaccount::DorezoStore store(config, secrets);
    // A false result with an empty error means that there is no account, as opposed to a store
    // that could not be read.
    EXPECT_FALSE(store.read(state, error));
    EXPECT_TRUE(error.isEmpty());
    // This process has shown it: later replies carry the sign-in text.
    EXPECT_EQ(toolText(call(toolCall("tolvane_get_pipe", 2))),
              "Open Tolvane Editor and sign in to use Tolvane Dorezo.");
    // A new process shows the recorded notice once.
    client.reset();
    // The new client has no memory of the first showing, so it finds the recorded notice and gives
    // it once more.
    EXPECT_EQ(toolText(call(toolCall("tolvane_get_pipe", 3))),
              tvaccount::DorezoRecovery::syncWarning());
    EXPECT_EQ(toolText(call(toolCall("tolvane_get_pipe", 4))),
              "Open Tolvane Editor and sign in to use Tolvane Dorezo.");
}

// The service reports only that the call was executed, without its result. As the tool only reads,
// the client may run it again, as a new operation that names the one it replaces.
TEST_F(OracleTest, AReadOnlyToolWhoseResultWasLostIsRecomputed)
{
    signIn();
    service.setExecutionStatusFor("tolvane_get_pipe");
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(toolText(reply), "ran tolvane_get_pipe");
    const auto requests = service.signedRequests();
    ASSERT_EQ(requests.size(), 2u);
    const QString first = QString::fromStdString(requests[0].header("Tolvane-Operation-Id"));
    EXPECT_EQ(requests[1].header("Tolvane-Replacement-For"), first.toStdString());
    // The replacement's id is computed from the installation and the first id, so the same lost
    // operation leads to the same replacement id and not to a fresh random one.
    EXPECT_EQ(requests[1].header("Tolvane-Operation-Id"),
              tvaccount::DorezoRecovery::replacementOperation(account.installationId, first)
                  .toStdString());
}

// Each address still names the running editor's port but differs in form: a host name, a query, a
// fragment or https. The editor would accept the renewal, so a count of 0 shows that the client
// never asked.
TEST_F(OracleTest, TheRenewalGuardRefusesAnyOtherEditorAddress)
{
    for (const std::string& base :
         {"http://localhost:" + std::to_string(editor.http().port()),
          editor.http().baseUrl() + "/?x=1", editor.http().baseUrl() + "#f",
          "https://127.0.0.1:" + std::to_string(editor.http().port())}) {
        SCOPED_TRACE(base);
        freshFolder();
        const int renewalsBefore = editor.renewals();
        // 100 seconds is inside the 300 second margin, so the client does want to renew here.
        signIn(100);
        editor.setRenewal([](const QJsonObject&) { return true; });
        // The discovery record carries the editor's real token, which leaves the address as the
        // only reason to refuse.
        ASSERT_TRUE(tvtest::FakeRenewalEditor::writeDiscovery(QString::fromStdString(base),
                                                              editor.token()));
        const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
        EXPECT_TRUE(reply.ok) << reply.error; // the token is still valid
        EXPECT_EQ(editor.renewals() - renewalsBefore, 0);
    }
}

// The expiry is set to the current second, so a token counts as expired at its expiry and not one
// second later. With the renewal failing too, not even a nonce is fetched.
TEST_F(OracleTest, AnExpiredTokenIsRefusedBeforeAnythingIsSent)
{
    signIn();
    edit([](QJsonObject& values) { values["expiresAt"] = double(nowSeconds()); });
    editor.setRenewal([](const QJsonObject&) { return false; });
    const UpstreamResponse reply = call(toolCall("tolvane_get_pipe"));
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.category, "authorization_required");
    EXPECT_EQ(service.http().hits(), 0);
}

// A configured address the bridge cannot be made from, or a state folder
// that cannot be opened: the answer names what failed, as a -32603 error of
// the dispatcher (not ok, with its category), never "not configured".
TEST_F(OracleTest, WhatFailedIsSaidNotThatNothingIsConfigured)
{
    signIn();
    const std::string initialize = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
    // The client is made at the first call, so the address has to be changed before that.
    config.dorezoMcpUrl = "ftp://127.0.0.1:1/mcp";
    // A public request and a signed one must fail alike, since neither can be forwarded without a
    // bridge.
    for (const std::string& message : {initialize, toolCall("tolvane_get_pipe", 2)}) {
        SCOPED_TRACE(message);
        const UpstreamResponse reply = call(message);
        EXPECT_FALSE(reply.ok);
        EXPECT_TRUE(reply.messages.empty());
        EXPECT_EQ(reply.category, "transport_error");
        EXPECT_NE(reply.error.find("upstream URL must start with http:// or https://"),
                  std::string::npos)
            << reply.error;
    }
    EXPECT_EQ(service.http().hits(), 0);

    // Only a build without an address is "not configured".
    freshFolder();
    // freshFolder() has dropped the client, so the next call makes one from the empty address.
    config.dorezoMcpUrl.clear();
    const UpstreamResponse unconfigured = call(initialize);
    EXPECT_EQ(only(unconfigured)["error"].toObject()["message"].toString(),
              "Tolvane Dorezo is not configured in this build.");

    // The state folder is a file: the store's own error.
    freshFolder();
    config.dorezoMcpUrl = service.url();
    // freshFolder() only picks a new path. An ordinary file placed there keeps the store from
    // creating or opening its folder.
    QFile blocker(config.stateDir);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Hides the fixture's stored() for the rest of this test. call() still uses that method, which
    // ignores the failed read and returns an empty state.
    const UpstreamResponse stored = call(toolCall("tolvane_get_pipe", 3));
    EXPECT_FALSE(stored.ok);
    EXPECT_TRUE(stored.messages.empty());
    EXPECT_EQ(stored.category, "storage_error");
    EXPECT_EQ(stored.error, "Account storage is unavailable or unsafe.");
    EXPECT_EQ(service.http().hits(), 0);
}

// Runs one slow streamed call on a worker thread while the test thread cancels it. The protocol
// version given to startCall() decides how the client treats the cancel. The worker writes reply,
// so a test reads it only after joining the worker.
class OracleCancelTest : public OracleTest
{
protected:
    // Runs a streamed call on a thread until its signed request has arrived.
    void startCall(const std::string& version)
    {
        // The answer is slowed down so that the call is still open when the test cancels it.
        service.setStreamedCalls(3, std::chrono::milliseconds(200));
        token = std::make_shared<tvoracle::Cancellation>();
        ForwardOptions options;
        options.cancellation = token;
        options.on_message = [this](const std::string&) {
            ++messages;
            return true;
        };
        // version and options are captured by value because startCall() returns while the worker
        // is still running. The members reached through this stay alive, as TearDown() joins the
        // worker first.
        worker = std::thread([this, version, options] {
            reply = oracle().forward(toolCall("tolvane_get_pipe", 5, version), options);
        });
        // Bounded generously: a loaded machine can take seconds to get there.
        for (int i = 0; i < 5000 && service.signedRequests().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // A failed assertion here ends only startCall(); the test body goes on and TearDown()
        // still joins the worker.
        ASSERT_FALSE(service.signedRequests().empty());
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion leaves the worker running. It must end before
        // the base class destroys the client it uses, and destroying a thread that is still
        // joinable would terminate the process.
        if (worker.joinable())
            worker.join();
        OracleTest::TearDown();
    }
    // requestId 5 is the id startCall() gives its call; the client finds the running request by
    // it.
    const std::string cancelText =
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":5}})";
    std::shared_ptr<tvoracle::Cancellation> token;
    std::thread worker;
    UpstreamResponse reply;
    std::atomic<int> messages{0}; // streamed to the caller, after the admission's handling
};

TEST_F(OracleCancelTest, ACancelOfACurrentVersionRequestSendsOneSignedControl)
{
    signIn();
    // Makes the client on this thread before the worker asks for it, as oracle() creates it
    // without a lock.
    oracle();
    startCall("2025-11-25");
    // After the admission: a cancel that comes earlier is sent again once
    // the operation is admitted, as the service could not match it before.
    // Waits are bounded generously: on a loaded machine the admission can
    // take more than a second, and a cancel before it sends a second control.
    // The stored record loses "pending" before the client has finished with
    // the admission, so the first streamed message is what shows it is done.
    for (int i = 0; i < 5000 && messages == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_GT(messages.load(), 0) << "the reply never streamed";
    ASSERT_FALSE(stored().payload.contains("pending")) << "the operation was never admitted";
    oracle().cancel(cancelText, token);
    worker.join();
    EXPECT_TRUE(reply.ok); // the stream is left open to its end
    // For this version the cancel goes to the service as a message of its own, so the local token
    // stays untouched and the call runs to its end.
    EXPECT_FALSE(token->is_cancelled());
    // The control is sent apart from the call, so it may still be on its way when the worker has
    // finished.
    for (int i = 0; i < 5000 && service.controls() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(service.controls(), 1);
    EXPECT_EQ(service.rejectedProofs(), 0) << service.lastProofError();
    const auto control = service.signedRequests().back();
    EXPECT_EQ(control.header("Tolvane-Control"), "cancel");
    // The caller's notification is forwarded byte for byte.
    EXPECT_EQ(control.body, cancelText);
}

// The same cancel with the other version: the token is cancelled, which ends the stream and makes
// the reply fail, and no control is queued or sent.
TEST_F(OracleCancelTest, ACancelOfALocalCancelVersionRequestOnlyClosesItsStream)
{
    signIn();
    startCall("2026-07-28");
    oracle().cancel(cancelText, token);
    worker.join();
    EXPECT_FALSE(reply.ok);
    EXPECT_TRUE(token->is_cancelled());
    EXPECT_EQ(oracle().queuedControls(), 0u);
    EXPECT_EQ(service.controls(), 0);
}

TEST_F(OracleCancelTest, TheControlQueueHoldsAtMost64)
{
    signIn();
    // One control now takes a minute, so those after it stay in the queue while the test counts
    // them.
    service.setControlDelay(std::chrono::milliseconds(60000));
    startCall("2025-11-25");
    oracle().cancel(cancelText, token);
    for (int i = 0; i < 500 && service.controls() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(service.controls(), 1); // the control thread is now busy with it
    for (int i = 0; i < 70; ++i)
        oracle().cancel(cancelText, token);
    // The first control has left the queue and is being sent. Of the 70 that follow, 64 are kept
    // and 6 dropped; equal cancels are not merged.
    EXPECT_EQ(oracle().queuedControls(), 64u);
    worker.join();
    // Comes before the service is stopped, and without it the test could wait out the one minute
    // delay.
    client.reset(); // aborts the stalled control
    service.http().stop();
}

// No call is running, so the request id matches nothing. Cancelling the token directly still stops
// whoever holds it.
TEST_F(OracleCancelTest, ACancelWithoutAnEntryCancelsTheTokenAtOnce)
{
    auto orphan = std::make_shared<tvoracle::Cancellation>();
    oracle().cancel(cancelText, orphan);
    EXPECT_TRUE(orphan->is_cancelled());
    oracle().cancel(cancelText, nullptr); // nothing to do
}

TEST_F(OracleTest, ConcurrentStreamingCallsGiveStrictlyIncreasingPositions)
{
    signIn();
    service.setStreamedCalls(3, std::chrono::milliseconds(5));
    // Two clients on one state folder stand for two processes.
    oracle();
    // Has its own client state but shares the state folder and the keychain, so only the stored
    // state can keep the two in step.
    tvoracle::Client second(config, factory());
    std::vector<std::thread> workers;
    std::vector<UpstreamResponse> replies(8);
    for (int i = 0; i < 8; ++i) {
        // i is copied because the loop goes on changing it. Each thread writes only its own
        // element of replies, which was sized beforehand and so never moves.
        workers.emplace_back([&, i] {
            // Even numbers use the fixture's client and odd ones the second, four calls each. The
            // fixture's client already exists, so the threads only read the pointer.
            tvoracle::Client& target = i % 2 ? second : oracle();
            replies[i] = target.forward(toolCall("tolvane_get_pipe", i), {});
        });
    }
    for (auto& worker : workers)
        worker.join();
    for (const UpstreamResponse& reply : replies)
        EXPECT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(service.admissions(), 8);
    EXPECT_EQ(service.totalExecutions(), 8);
    const tvaccount::DorezoState state = stored();
    EXPECT_EQ(state.payload["position"].toDouble(), 8);
    EXPECT_EQ(state.payload["admissions"].toObject().size(), 8);
    // A set drops equal values, so a size of 8 proves that no position was given out twice.
    std::set<double> positions;
    for (const QJsonValue& record : state.payload["admissions"].toObject())
        positions.insert(record.toObject()["position"].toDouble());
    EXPECT_EQ(positions.size(), 8u);
}

TEST_F(OracleTest, TwoProcessesOnOneStateFolderLoseNoAdmission)
{
    tvaccount::setWallClockForTesting(nullptr); // the hosts run on the real clock
    const QString keychain = dir.path() + "/keychain";
    // Other processes cannot see the in-memory keychain, so signIn() is of no use here; its steps
    // are repeated with a keychain on disk.
    tvaccount::FileSecrets files(keychain);
    QString error;
    ASSERT_TRUE(tvaccount::testing::seedSignedInAccount(config, files, account, error))
        << error.toStdString();
    service.setInstallation({account.installationId, account.jkt, account.chain, 0});
    service.acceptToken(account.token);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("TOLVANE_TEST_DOREZO_STATE", config.stateDir);
    environment.insert("TOLVANE_TEST_DOREZO_URL", config.dorezoMcpUrl);
    environment.insert("TOLVANE_TEST_DOREZO_SECRETS", keychain);
    // Both hosts get the same four lines with ids 1 to 4, so request ids repeat across processes
    // and cannot be what keeps the operations apart.
    QByteArray input;
    for (int id = 1; id <= 4; ++id)
        input += QByteArray::fromStdString(toolCall("tolvane_get_pipe", id)) + "\n";
    // Both hosts are started before either gets input, so that their calls overlap.
    std::vector<std::unique_ptr<QProcess>> hosts;
    for (int i = 0; i < 2; ++i) {
        hosts.push_back(std::make_unique<QProcess>());
        hosts.back()->setProcessEnvironment(environment);
        hosts.back()->start(QStringLiteral(TOLVANE_DOREZO_TEST_HOST), QStringList());
        ASSERT_TRUE(hosts.back()->waitForStarted(10000));
    }
    for (auto& host : hosts)
        host->write(input);
    // The end of input cancels what is in flight, so it comes after the replies.
    int answered = 0;
    for (auto& host : hosts) {
        QByteArray out;
        // Stops at the fourth reply or when nothing arrives for 30 seconds. The fourth "id": can
        // come before its line is complete; the rest is picked up after the host has ended.
        while (out.count("\"id\":") < 4 && host->waitForReadyRead(30000))
            out += host->readAllStandardOutput();
        host->closeWriteChannel();
        ASSERT_TRUE(host->waitForFinished(30000));
        EXPECT_EQ(host->exitCode(), 0);
        out += host->readAllStandardOutput();
        // A line that is neither empty nor the expected result, such as an error reply, is
        // reported with its full text.
        for (const QByteArray& line : out.split('\n')) {
            if (line.contains("\"ran tolvane_get_pipe\""))
                ++answered;
            else if (!line.isEmpty())
                ADD_FAILURE() << line.toStdString();
        }
    }
    EXPECT_EQ(answered, 8);
    EXPECT_EQ(service.admissions(), 8);
    EXPECT_EQ(service.totalExecutions(), 8);
    tvaccount::DorezoStore store(config, files);
    tvaccount::DorezoState state;
    ASSERT_TRUE(store.read(state, error));
    EXPECT_EQ(state.payload["position"].toDouble(), 8);
    std::set<double> positions;
    for (const QJsonValue& record : state.payload["admissions"].toObject())
        positions.insert(record.toObject()["position"].toDouble());
    // Two hosts with four calls each must leave exactly the positions 1 to 8. If one process
    // overwrote the other's state, a record would be missing or a position used twice.
    EXPECT_EQ(positions, (std::set<double>{1, 2, 3, 4, 5, 6, 7, 8}));
}
