/*
 * Checks how a service reply is classified and how the recovery run acts on it. Tables cover the
 * classification, the choice of requests that may be sent again and the derived operation name.
 * The run tests then pass in callbacks for sending, checking the context, retiring it and warning
 * the user, and count the calls. A run checks the context around sending, then may send one
 * replacement, or retire the context and warn. The contexts already warned about live in the
 * recovery object, so tests that count warnings use one object for all their runs.
 */
#include "account/DorezoRecovery.h"
#include "account/StrictJson.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace tvaccount;
using Kind = DorezoOutcome::Kind;

namespace {

// Builds a reply from a status and JSON text. Text that does not parse gives an empty object
// rather than an error.
Response answer(int status, const char* body)
{
    Response r;
    r.status = status;
    r.json = QJsonDocument::fromJson(body).object();
    return r;
}

// Builds an encoded tools/call request. The id 7 comes back in the reply expected by the
// revocation test. Without an id the request is a JSON-RPC notification, which expects no answer.
QByteArray call(const char* tool, bool withId = true)
{
    QJsonObject body{
        {"jsonrpc", "2.0"}, {"method", "tools/call"}, {"params", QJsonObject{{"name", tool}}}};
    if (withId)
        body.insert("id", 7);
    return encode(body);
}

// Sets just the fields that steer a run; body and message keep their defaults, so text found there
// afterwards was put in by the run.
DorezoOutcome of(Kind kind, bool replacementAllowed = false, QString reason = {})
{
    DorezoOutcome o;
    o.kind = kind;
    o.replacementAllowed = replacementAllowed;
    o.reason = std::move(reason);
    return o;
}

} // namespace

// Classifies a reply by its HTTP status first and then by its JSON. A well-formed result under
// status 500 is still Unrecognized, and a 403 counts as Revoked only with the installation_revoked
// error.
TEST(DorezoRecovery, OutcomeTable)
{
    struct Row
    {
        const char* name;
        Response response;
        Kind kind;
        bool replacementAllowed = false;
        QString reason;
    };
    // %2 sits right after the closing quote of the status value, so extra text must begin with a
    // comma: "completed" with ,"replacementAllowed":true gives
    // "status":"completed","replacementAllowed":true.
    const char* status =
        R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"message":"m","data":{"category":"execution_status","status":"%1"%2}}})";
    auto exec = [&](const char* s, const char* extra = "") {
        return answer(200, QString(status).arg(s, extra).toUtf8().constData());
    };
    // Of the revocation reasons tried, mcp_sync_error is kept, while "x" is dropped and the kind
    // stays Revoked. Code -32002 is not enough by itself: with a category other than
    // execution_status the reply is an ordinary Response to pass on.
    const Row rows[] = {
        {"revoked without reason",
         answer(403, R"({"error":"installation_revoked"})"),
         Kind::Revoked,
         false,
         {}},
        {"revoked by sync error",
         answer(403, R"({"error":"installation_revoked","reason":"mcp_sync_error"})"),
         Kind::Revoked, false, "mcp_sync_error"},
        {"revoked with another reason",
         answer(403, R"({"error":"installation_revoked","reason":"x"})"),
         Kind::Revoked,
         false,
         {}},
        {"403 with another error",
         answer(403, R"({"error":"forbidden"})"),
         Kind::Unrecognized,
         false,
         {}},
        {"admitted", exec("admitted"), Kind::Pending, false, {}},
        {"claimed", exec("claimed"), Kind::Pending, false, {}},
        {"cancelled", exec("cancelled"), Kind::Cancelled, false, {}},
        {"not_executed", exec("not_executed"), Kind::Terminal, false, {}},
        {"completed, replacement allowed",
         exec("completed", R"(,"replacementAllowed":true)"),
         Kind::Terminal,
         true,
         {}},
        {"failed", exec("failed", R"(,"replacementAllowed":false)"), Kind::Terminal, false, {}},
        {"interrupted", exec("interrupted"), Kind::Terminal, false, {}},
        {"unknown status", exec("running"), Kind::Unrecognized, false, {}},
        {"-32002 of another category",
         answer(
             200,
             R"({"jsonrpc":"2.0","id":1,"error":{"code":-32002,"data":{"category":"other","status":"admitted"}}})"),
         Kind::Response,
         false,
         {}},
        {"result",
         answer(200, R"({"jsonrpc":"2.0","id":1,"result":{"content":[]}})"),
         Kind::Response,
         false,
         {}},
        {"neither result nor error",
         answer(200, R"({"jsonrpc":"2.0","id":1})"),
         Kind::Unrecognized,
         false,
         {}},
        {"jsonrpc not 2.0",
         answer(200, R"({"jsonrpc":"1.0","id":1,"result":{}})"),
         Kind::Unrecognized,
         false,
         {}},
        {"500",
         answer(500, R"({"jsonrpc":"2.0","id":1,"result":{}})"),
         Kind::Unrecognized,
         false,
         {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const DorezoOutcome o = DorezoRecovery::outcome(row.response);
        EXPECT_EQ(o.kind, row.kind);
        EXPECT_EQ(o.replacementAllowed, row.replacementAllowed);
        EXPECT_EQ(o.reason, row.reason);
        // Only a Response carries a body, and it is the parsed JSON encoded again, so the
        // comparison is with encode() and not with the text received.
        if (o.kind == Kind::Response)
            EXPECT_EQ(o.body, encode(row.response.json));
        else
            EXPECT_TRUE(o.body.isEmpty());
    }
}

TEST(DorezoRecovery, CanRecomputeAndReplacementOperation)
{
    struct Row
    {
        const char* name;
        QByteArray body;
        bool recompute;
    };
    // A request may be computed again if it is a tools/call with an id and an exactly matching
    // tool name. The duplicate key is written as raw text because a QJsonObject cannot hold the
    // same key twice.
    const Row rows[] = {
        {"read-only tool", call("tolvane_get_pipe"), true},
        {"last listed tool", call("tolvane_simulate_preset"), true},
        {"without id", call("tolvane_get_pipe", false), false},
        {"other letter case", call("Tolvane_Get_Pipe"), false},
        {"changing tool", call("tolvane_apply_preset"), false},
        {"resources/read",
         R"({"jsonrpc":"2.0","id":1,"method":"resources/read","params":{"name":"tolvane_get_pipe"}})",
         false},
        {"duplicate key",
         R"({"id":1,"id":2,"method":"tools/call","params":{"name":"tolvane_get_pipe"}})", false},
        {"not JSON", "tools/call", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(DorezoRecovery::canRecompute(row.body), row.recompute);
    }
    // A fixed expected value pins the derivation: the same installation and operation must give
    // the same name in every process. The order of the arguments matters, and inputs of one
    // character still give 43 characters.
    EXPECT_EQ(DorezoRecovery::replacementOperation("ins_A", "op1"),
              "rXsD8Sx1_nzpa806gHquHLFd2aTdL131orwXUYAqO7A");
    EXPECT_NE(DorezoRecovery::replacementOperation("op1", "ins_A"),
              DorezoRecovery::replacementOperation("ins_A", "op1"));
    EXPECT_EQ(DorezoRecovery::replacementOperation("a", "b").size(), 43);
}

namespace {

// Callbacks for a run, with counters. The lambdas hold a pointer to this object, so it must
// outlive the run that uses them.
struct Fakes
{
    std::vector<DorezoRequest> sent;
    std::vector<DorezoOutcome> replies;
    std::atomic<int> currentChecks{0};
    int staleAfter = 1000; // isCurrent turns false from this check on
    bool retireResult = true;
    std::atomic<int> retired{0};
    std::atomic<int> notified{0};

    DorezoRecovery::Send send()
    {
        return [this](const DorezoRequest& r) {
            sent.push_back(r);
            // Replies are used in order and the last one repeats: with two replies, a third send
            // takes index min(3, 2) - 1 = 1. The list must not be empty, or the index wraps round
            // and at() throws.
            return replies.at(std::min(sent.size(), replies.size()) - 1);
        };
    }
    DorezoRecovery::ContextCheck isCurrent()
    {
        // Counts first and then compares, so staleAfter is the number of checks that pass: with 1,
        // the first check succeeds and the second fails.
        return [this](const QString&, const QString&) { return ++currentChecks <= staleAfter; };
    }
    DorezoRecovery::ContextCheck retire()
    {
        return [this](const QString&, const QString&) {
            // Counted before the result is returned, so a failed attempt to retire counts too.
            ++retired;
            return retireResult;
        };
    }
    DorezoRecovery::Notify notify()
    {
        return [this](const QString& m) {
            // Every warning sent through this callback is also checked for its text.
            EXPECT_EQ(m, DorezoRecovery::syncWarning());
            ++notified;
        };
    }
};

// The values are positional and follow the member order of DorezoRequest. The empty fourth one
// marks a request that does not replace an earlier one.
DorezoRequest firstAttempt(QByteArray body = call("tolvane_get_pipe"))
{
    return {"ins_A", "ctx1", "op1", "", std::move(body)};
}

} // namespace

TEST(DorezoRecoveryRun, RecomputesOnceUnderTheReplacementOperation)
{
    DorezoRecovery recovery;
    Fakes f;
    // Both replies allow a replacement, so a run that looked at the reply alone would send a third
    // request.
    f.replies = {of(Kind::Terminal, true), of(Kind::Terminal, true)};
    const DorezoOutcome o =
        recovery.run(firstAttempt(), f.send(), f.isCurrent(), f.retire(), f.notify());
    ASSERT_EQ(f.sent.size(), 2u) << "the replacement is sent once and never replaced again";
    EXPECT_EQ(f.sent[1].replacementFor, "op1");
    EXPECT_EQ(f.sent[1].operation, DorezoRecovery::replacementOperation("ins_A", "op1"));
    EXPECT_EQ(f.sent[1].body, f.sent[0].body);
    EXPECT_EQ(o.kind, Kind::Terminal);

    struct Row
    {
        const char* name;
        DorezoRequest request;
        DorezoOutcome reply;
    };
    DorezoRequest already = firstAttempt();
    already.replacementFor = "op0";
    // Each row breaks a single condition and keeps the rest: not yet a replacement, replacement
    // allowed, tool that may be recomputed, and a Terminal outcome.
    const Row notRecomputed[] = {
        {"already a replacement", already, of(Kind::Terminal, true)},
        {"replacement not allowed", firstAttempt(), of(Kind::Terminal, false)},
        {"tool not recomputable", firstAttempt(call("tolvane_apply_preset")),
         of(Kind::Terminal, true)},
        {"pending", firstAttempt(), of(Kind::Pending, true)},
    };
    for (const Row& row : notRecomputed) {
        SCOPED_TRACE(row.name);
        Fakes g;
        g.replies = {row.reply};
        recovery.run(row.request, g.send(), g.isCurrent(), g.retire(), g.notify());
        EXPECT_EQ(g.sent.size(), 1u);
    }
}

// Uses a sync-error revocation because that reply leads to retiring and warning, the two effects
// that a stale context must prevent.
TEST(DorezoRecoveryRun, StaleContextsAreDiscarded)
{
    DorezoRecovery recovery;
    const DorezoOutcome revoked = of(Kind::Revoked, false, "mcp_sync_error");
    struct Row
    {
        const char* name;
        int staleAfter;
        bool retireResult;
        size_t sent;
    };
    // The context is checked before sending, after sending and once more before retiring. With
    // staleAfter 0 nothing is sent; with 1 or 2 the request has gone out but its reply is
    // discarded. In the last row all checks pass and retiring itself fails.
    const Row rows[] = {
        {"not current before sending", 0, true, 0},
        {"not current after sending", 1, true, 1},
        {"not current at the end", 2, true, 1},
        {"retiring fails", 1000, false, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Fakes f;
        f.replies = {revoked};
        f.staleAfter = row.staleAfter;
        f.retireResult = row.retireResult;
        const DorezoOutcome o =
            recovery.run(firstAttempt(), f.send(), f.isCurrent(), f.retire(), f.notify());
        EXPECT_EQ(o.kind, Kind::Stale);
        EXPECT_EQ(f.sent.size(), row.sent);
        EXPECT_EQ(f.notified, 0);
        // Retiring is reached only in the row where it fails, so the expected count is 1 there and
        // 0 in the others.
        EXPECT_EQ(f.retired, row.retireResult ? 0 : 1);
    }
}

TEST(DorezoRecoveryRun, SyncErrorRevocationRepliesAndWarnsOncePerContext)
{
    DorezoRecovery recovery;
    Fakes f;
    f.replies = {of(Kind::Revoked, false, "mcp_sync_error")};
    DorezoOutcome o = recovery.run(firstAttempt(), f.send(), f.isCurrent(), f.retire(), f.notify());
    EXPECT_EQ(o.kind, Kind::Revoked);
    EXPECT_EQ(o.message, DorezoRecovery::syncWarning());
    // The run writes this JSON-RPC error itself and copies the id 7 from the request, so the
    // caller can match it to its call. The text is compared exactly, key order included.
    EXPECT_EQ(
        o.body,
        R"({"error":{"code":-32001,"data":{"category":"installation_revoked","reason":"mcp_sync_error"},)"
        R"("message":"MCP Sync error occurred. Please sign in again in Tolvane Editor."},"id":7,"jsonrpc":"2.0"})");
    EXPECT_EQ(f.notified, 1);
    recovery.run(firstAttempt(), f.send(), f.isCurrent(), f.retire(), f.notify());
    EXPECT_EQ(f.notified, 1) << "the same context is warned once";
    // The second run retires the context again; only the warning is held back.
    EXPECT_EQ(f.retired, 2);

    // A new context has its own warning, so the count rises to 2.
    DorezoRequest other = firstAttempt(R"({"jsonrpc":"2.0","method":"tools/call"})");
    other.context = "ctx2";
    o = recovery.run(other, f.send(), f.isCurrent(), f.retire(), f.notify());
    EXPECT_EQ(f.notified, 2);
    EXPECT_TRUE(o.body.contains(R"("id":null)")) << "a request without id gets a null id";

    // New counters but the same recovery object, so the zero below belongs to this run alone.
    Fakes plain;
    plain.replies = {of(Kind::Revoked)};
    o = recovery.run(firstAttempt(), plain.send(), plain.isCurrent(), plain.retire(),
                     plain.notify());
    EXPECT_EQ(plain.retired, 0) << "a revocation for another reason is passed on";
    EXPECT_TRUE(o.message.isEmpty());
}

// 400 runs compete for one context. Looking up the context and marking it as warned must be a
// single step; otherwise two threads could both find it unmarked and both warn. Sending uses a
// plain lambda here because the Fakes version appends to an unguarded vector.
TEST(DorezoRecoveryRun, EightThreadsOnOneKeyNotifyOnce)
{
    DorezoRecovery recovery;
    std::atomic<int> notified{0};
    auto send = [](const DorezoRequest&) { return of(Kind::Revoked, false, "mcp_sync_error"); };
    auto yes = [](const QString&, const QString&) { return true; };
    auto notify = [&](const QString&) { ++notified; };
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            for (int n = 0; n < 50; ++n)
                recovery.run(firstAttempt(), send, yes, yes, notify);
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(notified, 1);
}

TEST(DorezoRecoveryRun, SixtyFiveKeysResetTheWarnedSet)
{
    DorezoRecovery recovery;
    int notified = 0;
    auto send = [](const DorezoRequest&) { return of(Kind::Revoked, false, "mcp_sync_error"); };
    auto yes = [](const QString&, const QString&) { return true; };
    auto notify = [&](const QString&) { ++notified; };
    // Only the context changes between calls; the installation stays the same, so the context
    // alone makes the keys differ.
    auto runFor = [&](int context) {
        DorezoRequest r = firstAttempt();
        r.context = QString::number(context);
        recovery.run(r, send, yes, yes, notify);
    };
    for (int i = 0; i < 64; ++i)
        runFor(i);
    EXPECT_EQ(notified, 64);
    // A context already in the full set is found there and does not trigger the reset.
    runFor(0);
    EXPECT_EQ(notified, 64) << "64 keys are kept";
    runFor(64); // the 65th key empties the set first
    EXPECT_EQ(notified, 65);
    runFor(0);
    EXPECT_EQ(notified, 66) << "after the reset a context is warned again";
    // Context 64 was stored after the reset, so it is still known and adds no warning; the set now
    // holds 64 and 0.
    runFor(64);
    EXPECT_EQ(notified, 66);
}
