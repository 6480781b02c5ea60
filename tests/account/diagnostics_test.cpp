/*
 * Starts a separate child program for a named scenario, with the logging switch set in its
 * environment, and checks the JSON lines that the child writes to stderr. The shared runner feeds
 * the child its input, collects its output and parses each stderr line, and the tests then compare
 * the parsed records with exact fields and counts. Every run is a new process, so request numbers
 * and operation ids start again and a test can name them exactly. The mapping from failure codes
 * to reasons is the exception: it is called directly, without a child.
 */
#include "account/Diagnostics.h"
#include "account/Failure.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <set>

using tvaccount::diagnostics::Reason;

namespace {

// Result of one child run. An exitCode of -1 means that the child did not start or did not end
// normally, so a test that expects 0 fails in both cases. records and lines are filled in the same
// loop pass, so index i in one belongs to index i in the other. A line that is not JSON, or has no
// "tv_account" object, still adds an empty object and keeps the two aligned.
struct ChildRun
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    QList<QJsonObject> records; // the "tv_account" objects, in order
    QList<QByteArray> lines;
};

// Runs a scenario of the log child; `log` null leaves TV_ACCOUNT_LOG unset.
ChildRun runChild(const char* scenario, const char* log = "1", const QByteArray& input = {},
                  bool closeStderr = false)
{
    QProcess process;
    // The child inherits the whole environment of the test run except the switch itself. Removing
    // the switch first keeps a value exported in the calling shell from turning logging on in the
    // unset case.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("TV_ACCOUNT_LOG");
    // A null pointer and "" are different cases: "" does set the variable, with an empty value.
    if (log)
        env.insert("TV_ACCOUNT_LOG", QString::fromUtf8(log));
    process.setProcessEnvironment(env);
    process.start(TV_ACCOUNT_LOG_CHILD, {scenario});
    ChildRun run;
    if (!process.waitForStarted(10000))
        return run;
    // Done once the child is running. Callers that ask for this judge the child by its exit code
    // and stdout, since err may then hold nothing.
    if (closeStderr)
        process.closeReadChannel(QProcess::StandardError);
    // No event loop runs here, so the bytes and the closing of stdin may stay queued until
    // waitForFinished moves them. Closing stdin gives the child an end of input; a scenario that
    // reads until then would otherwise keep waiting.
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    // After a crash exitCode() has no useful value, so a crash is mapped to -1 and cannot pass for
    // a success.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    for (const QByteArray& line : run.err.split('\n')) {
        // Text that ends in a newline splits into one extra empty piece. Without this check a run
        // with a single log line would count two records.
        if (line.isEmpty())
            continue;
        run.lines.append(line);
        run.records.append(QJsonDocument::fromJson(line).object().value("tv_account").toObject());
    }
    return run;
}

// Lists the event names in the order written. A record without an event adds an empty string, so
// positions here match those in records.
QStringList events(const ChildRun& run)
{
    QStringList names;
    for (const QJsonObject& r : run.records)
        names << r.value("event").toString();
    return names;
}

} // namespace

// The switch is compared as an exact string: "true" does not count, and "1 " shows that no space
// is trimmed. The off rows also expect exit code 0, because silence from a child that crashed
// would prove nothing.
TEST(AccountLog, SwitchedOnOnlyByExactlyOne)
{
    struct Row
    {
        const char* name;
        const char* value;
    };
    const Row off[] = {{"unset", nullptr},
                       {"empty", ""},
                       {"zero", "0"},
                       {"true", "true"},
                       {"one and space", "1 "}};
    for (const Row& row : off) {
        SCOPED_TRACE(row.name);
        const ChildRun run = runChild("session", row.value);
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_TRUE(run.err.isEmpty()) << run.err.toStdString();
    }

    const ChildRun run = runChild("session", "1");
    // A hard assertion, since the next lines index the first record and line.
    ASSERT_EQ(run.records.size(), 1) << "a second initialize writes nothing";
    const QJsonObject s = run.records[0];
    // Looks at the raw line because the parsed object no longer shows the order in which the keys
    // were written.
    EXPECT_TRUE(run.lines[0].startsWith(R"({"tv_account":{"auth_issuer":)"))
        << "keys in ascending order";
    EXPECT_EQ(s.value("event"), "session.started");
    EXPECT_EQ(s.value("schema"), 1);
    // A missing or non-numeric value becomes -1. That would pass this upper bound, and the lower
    // bound on the next line catches it.
    EXPECT_LT(s.value("elapsed_ms").toInt(-1), 1000);
    EXPECT_GE(s.value("elapsed_ms").toInt(-1), 0);
    EXPECT_EQ(s.value("client_id"), "tolvane-editor");
    EXPECT_EQ(s.value("auth_issuer"), "https://auth.example.test");
    EXPECT_EQ(s.value("hub_resource"), "https://www.example.test/tolvane/hub/");
    EXPECT_EQ(s.value("editor_version"), "1.17.0");
    EXPECT_EQ(s.value("os_family"), "linux");
    // Checks the shape alone, such as 2001-02-03T04:05:06Z: whole seconds, no fraction and a
    // literal Z. The anchors reject extra text on either side.
    EXPECT_TRUE(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$")
                    .match(s.value("started_utc").toString())
                    .hasMatch())
        << s.value("started_utc").toString().toStdString();
    EXPECT_FALSE(s.contains("operation"));
}

// The child prints its own view of the counters on stdout, because an empty stderr alone could not
// show that no number was used up.
TEST(AccountLog, DisabledLogWritesNothingAndCountsNothing)
{
    const ChildRun run = runChild("disabled", nullptr);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_EQ(run.out.trimmed(), "0 0 1") << "nextRequest 0, no scope id, skip still true";
}

// Sends one "METHOD URL" line per row and checks how far the URL is reduced before it is logged. A
// recognised path keeps its address, with ids replaced by a named placeholder whose braces appear
// as %7B and %7D. A recognised service with an unlisted path still names the service but logs
// "{redacted}". An address that matches no service loses the service field as well.
TEST(AccountLog, EndpointReductions)
{
    struct Row
    {
        const char* name;
        const char* line;    // "METHOD URL"
        const char* service; // nullptr: absent
        const char* endpoint;
        // Whether the record should have a method field. The rows with upper-case GET, POST and
        // PATCH keep it; "get" and PUT lose it, while their endpoint is reduced as usual.
        bool method;
    };
    const char* hub = "https://www.example.test/tolvane/hub";
    Q_UNUSED(hub);
    // The origin is matched strictly. User information, port 8443 and http each lose the service,
    // and so does an explicit :443, although that is the default port for https. A query and
    // fragment do not prevent a match; they are cut off.
    const Row rows[] = {
        {"installation activity",
         "POST https://www.example.test/tolvane/hub/v1/installations/ins_abc/activity", "hub",
         "https://www.example.test/tolvane/hub/v1/installations/%7Binstallation%7D/activity", true},
        {"installation dorezo-credentials",
         "POST https://www.example.test/tolvane/hub/v1/installations/ins_abc/dorezo-credentials",
         "hub",
         "https://www.example.test/tolvane/hub/v1/installations/%7Binstallation%7D/dorezo-credentials",
         true},
        {"installation name",
         "PATCH https://www.example.test/tolvane/hub/v1/installations/ins_abc/name", "hub",
         "https://www.example.test/tolvane/hub/v1/installations/%7Binstallation%7D/name", true},
        {"old oracle-credentials segment",
         "POST https://www.example.test/tolvane/hub/v1/installations/ins_abc/oracle-credentials",
         "hub", "{redacted}", true},
        {"unknown last segment",
         "POST https://www.example.test/tolvane/hub/v1/installations/ins_abc/other", "hub",
         "{redacted}", true},
        {"unknown hub path", "GET https://www.example.test/tolvane/hub/other", "hub", "{redacted}",
         true},
        {"authorization complete",
         "POST https://www.example.test/tolvane/hub/v1/authorizations/h-123/complete", "hub",
         "https://www.example.test/tolvane/hub/v1/authorizations/%7Bauthorization%7D/complete",
         true},
        {"authorizations", "POST https://www.example.test/tolvane/hub/v1/authorizations", "hub",
         "https://www.example.test/tolvane/hub/v1/authorizations", true},
        {"logout with query and fragment",
         "POST https://www.example.test/tolvane/hub/v1/logout?code=SECRET#frag", "hub",
         "https://www.example.test/tolvane/hub/v1/logout", true},
        {"user information", "POST https://u:p@www.example.test/tolvane/hub/v1/logout", nullptr,
         "{redacted}", true},
        {"another port", "POST https://www.example.test:8443/tolvane/hub/v1/logout", nullptr,
         "{redacted}", true},
        {"explicit default port", "POST https://www.example.test:443/tolvane/hub/v1/logout",
         nullptr, "{redacted}", true},
        {"another scheme", "POST http://www.example.test/tolvane/hub/v1/logout", nullptr,
         "{redacted}", true},
        {"discovery", "GET https://auth.example.test/.well-known/openid-configuration", "auth",
         "https://auth.example.test/.well-known/openid-configuration", true},
        {"token", "POST https://auth.example.test/token", "auth", "https://auth.example.test/token",
         true},
        {"auth host below /v1/", "POST https://auth.example.test/v1/logout", nullptr, "{redacted}",
         true},
        {"account page", "GET https://www.example.test/account/auth/login", "account", "{redacted}",
         true},
        {"unknown host", "GET https://elsewhere.test/v1/logout", nullptr, "{redacted}", true},
        {"lower-case method", "get https://auth.example.test/token", "auth",
         "https://auth.example.test/token", false},
        {"PUT", "PUT https://auth.example.test/token", "auth", "https://auth.example.test/token",
         false},
    };
    // Lines go out in table order, and the child numbers its requests in the order read, so row i
    // must come back as request i + 1.
    QByteArray input;
    for (const Row& row : rows)
        input += QByteArray(row.line) + "\n";
    const ChildRun run = runChild("endpoints", "1", input);
    // One record more than there are rows: 20 rows give 21 records. The extra one comes first,
    // which is why row i is looked up at index i + 1 below.
    ASSERT_EQ(run.records.size(), int(std::size(rows)) + 1);
    for (size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        const QJsonObject r = run.records[int(i) + 1];
        EXPECT_EQ(r.value("event"), "http.completed");
        EXPECT_EQ(r.value("endpoint").toString(), row.endpoint);
        if (row.service)
            EXPECT_EQ(r.value("service").toString(), row.service);
        else
            EXPECT_FALSE(r.contains("service"));
        EXPECT_EQ(r.contains("method"), row.method);
        EXPECT_EQ(r.value("outcome"), "received");
        EXPECT_EQ(r.value("http_status"), 200);
        EXPECT_EQ(r.value("request").toInt(), int(i) + 1);
    }
    // Searches the raw bytes, so a leak shows up in whatever field it lands. Both words come from
    // the logout row with a query and fragment.
    EXPECT_FALSE(run.err.contains("SECRET"));
    EXPECT_FALSE(run.err.contains("frag"));
}

// The child's clock is under test control, so elapsed times are exact. The first lock_busy record
// is written at 0 ms, the repeats at 1000 and 59999 ms are held back, and the one at 60000 ms is
// written again with repeated = 2. A storage failure with another reason is not held back by the
// first.
TEST(AccountLog, RepeatedRecordsCollapseOnTheTestClock)
{
    const ChildRun run = runChild("collapse");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(events(run), QStringList({"session.started", "storage.failed", "storage.failed",
                                        "storage.failed", "storage.failed", "session.rejected",
                                        "session.rejected", "unknown.unknown"}));
    const auto& r = run.records;
    EXPECT_EQ(r[1].value("reason"), "lock_busy");
    EXPECT_FALSE(r[1].contains("repeated"));
    EXPECT_EQ(r[1].value("elapsed_ms"), 0);
    EXPECT_EQ(r[2].value("reason"), "storage_unavailable");
    EXPECT_EQ(r[3].value("reason"), "lock_busy");
    EXPECT_EQ(r[3].value("repeated"), 2) << "the one at 1000 ms and the one at 59999 ms";
    EXPECT_EQ(r[3].value("count"), 2) << "its own details";
    EXPECT_EQ(r[3].value("elapsed_ms"), 60000);
    EXPECT_FALSE(r[4].contains("repeated")) << "a record without collapse is always written";

    EXPECT_EQ(r[5].value("reason"), "throttled") << "429 is throttled whatever the code";
    EXPECT_EQ(r[5].value("client_status"), 429);
    EXPECT_EQ(r[5].value("retry_in_s"), 30);
    // Details that do not apply are left out of the record rather than written as 0, hence the
    // checks for absence.
    EXPECT_EQ(r[6].value("reason"), "storage_unavailable");
    EXPECT_FALSE(r[6].contains("client_status"));
    EXPECT_FALSE(r[6].contains("retry_in_s"));
    EXPECT_EQ(r[7].value("reason"), "other_failure");
}

// Operation ids are given out in the order scopes open: sync 1, keyring 2, a silent one 3,
// activity 4, profile 5. An id is used up even if its scope writes nothing, so gaps in the log are
// normal. Operation 2 shows up only through its failure, with no started record.
TEST(AccountLog, OperationScopesNestPerThread)
{
    const ChildRun run = runChild("scopes");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(events(run),
              QStringList({"session.started", "sync.started", "keyring.failed", "activity.started",
                           "activity.skipped", "profile.started", "profile.rejected",
                           "profile.failed", "sync.succeeded", "session.changed"}));
    // The accepted form is "ins_" followed by 43 characters, 47 in all.
    const QString id = "ins_" + QString(43, 'A');
    const auto& r = run.records;
    EXPECT_EQ(r[1].value("operation"), 1);
    EXPECT_FALSE(r[1].contains("parent_operation"));
    // The installation id is missing here but present in record 8, which ends the same operation
    // 1. A record carries the id known when it is written, not the one known when its scope
    // opened.
    EXPECT_FALSE(r[1].contains("installation_id"));

    EXPECT_EQ(r[2].value("operation"), 2);
    EXPECT_EQ(r[2].value("parent_operation"), 1);
    EXPECT_EQ(r[2].value("installation_id"), id)
        << "42 characters or another prefix changed nothing";
    EXPECT_EQ(r[2].value("reason"), "keyring_unavailable");
    EXPECT_EQ(r[2].value("duration_ms"), 7);

    EXPECT_EQ(r[3].value("operation"), 4)
        << "the quiet scope that succeeded took id 3 and wrote nothing";
    EXPECT_EQ(r[4].value("reason"), "not_due");
    EXPECT_EQ(r[4].value("retry_in_s"), 30);
    EXPECT_EQ(r[6].value("operation"), 5);
    EXPECT_EQ(r[6].value("reason"), "service_unavailable");
    EXPECT_EQ(r[6].value("client_status"), 503);
    EXPECT_EQ(r[7].value("reason"), "other_failure") << "no failure record";
    EXPECT_EQ(r[8].value("operation"), 1);
    EXPECT_FALSE(r[8].contains("parent_operation"));
    EXPECT_EQ(r[8].value("installation_id"), id);
    EXPECT_FALSE(r[9].contains("operation"));
    EXPECT_FALSE(r[9].contains("installation_id")) << "the scope restored the thread's context";
    EXPECT_FALSE(run.err.contains("MESSAGE_SECRET")) << "a failure's message is never written";
}

// Eight threads each do 250 rounds of three lines, which with the session record makes 6001.
// Output mixed between threads would change that count or leave a line that does not parse.
TEST(AccountLog, EightThreadsWriteWholeLines)
{
    const ChildRun run = runChild("threads");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 1 + 8 * 250 * 3);
    std::set<int> requests;
    for (int i = 0; i < run.lines.size(); ++i) {
        QJsonParseError error;
        QJsonDocument::fromJson(run.lines[i], &error);
        // Stops at the first broken line instead of reporting thousands of failures.
        ASSERT_EQ(error.error, QJsonParseError::NoError) << run.lines[i].toStdString();
        if (run.records[i].value("event") == "http.completed")
            requests.insert(run.records[i].value("request").toInt());
    }
    // 2000 distinct numbers with 1 as the least and 2000 as the greatest leave no room for a gap,
    // and a number used twice would make the set smaller.
    EXPECT_EQ(requests.size(), 2000u);
    EXPECT_EQ(*requests.begin(), 1);
    EXPECT_EQ(*requests.rbegin(), 2000);
}

// The words are searched for in the whole raw output, keys included, so a new field or event name
// that contains "user" or "callback" would fail here too.
TEST(AccountLog, SecretsNeverReachTheLog)
{
    const ChildRun run = runChild("secrets");
    ASSERT_EQ(run.exitCode, 0);
    for (const char* secret : {"SECRET", "TOKEN", "PROOF", "code=", "state=", "callback", "user"})
        EXPECT_FALSE(run.err.contains(secret)) << secret << " in\n" << run.err.toStdString();
    // Guards the loop below: without the flag, a log with no 401 record would pass with none of
    // its checks run.
    bool sawActivity = false;
    for (const QJsonObject& r : run.records)
        if (r.value("event") == "http.completed" && r.value("http_status") == 401) {
            sawActivity = true;
            EXPECT_TRUE(r.value("endpoint")
                            .toString()
                            .endsWith("/v1/installations/%7Binstallation%7D/activity"));
            EXPECT_EQ(r.value("service"), "hub");
        }
    EXPECT_TRUE(sawActivity) << run.err.toStdString();
    EXPECT_TRUE(events(run).contains("exchange.rejected"));

    // Two requests were sent; the one with user information was refused
    // before sending and logged as finished only.
    EXPECT_EQ(events(run).count("http.started"), 2);
    int refused = 0;
    for (const QJsonObject& r : run.records)
        if (r.value("event") == "http.completed" && r.value("reason") == "invalid_discovery") {
            ++refused;
            EXPECT_EQ(r.value("endpoint"), "{redacted}");
            EXPECT_FALSE(r.contains("service"));
            // The refused request still takes the next number, 3, although it has no http.started
            // record.
            EXPECT_EQ(r.value("request"), 3);
        }
    EXPECT_EQ(refused, 1);
}

// Expects at least three records: the session, the start of the request and its end. No HTTP
// answer was received, so http_status must be absent, and the shared request number ties the end
// to its start.
TEST(AccountLog, SelfSignedServerIsLoggedAsAVerificationFailure)
{
    const ChildRun run = runChild("tls");
    ASSERT_EQ(run.exitCode, 0) << "the request was refused";
    ASSERT_GE(run.records.size(), 3);
    const QJsonObject done = run.records.last();
    EXPECT_EQ(done.value("event"), "http.completed");
    EXPECT_EQ(done.value("reason"), "tls_verification_failure");
    EXPECT_EQ(done.value("outcome"), "failed");
    EXPECT_FALSE(done.contains("http_status"));
    EXPECT_EQ(run.records[1].value("event"), "http.started");
    EXPECT_EQ(run.records[1].value("request"), done.value("request"));
}

// On Unix, writing to a pipe that nobody reads raises SIGPIPE, which by default kills the process;
// the run would then report -1. The word on stdout shows that the child got past its logging.
TEST(AccountLog, ClosedStderrIsSurvived)
{
    for (const char* scenario : {"closed-pipe", "closed-fd"}) {
        SCOPED_TRACE(scenario);
        // Wrapped in std::string because == on two char pointers compares addresses, not text. In
        // the "closed-fd" scenario the parent leaves its end of stderr open.
        const ChildRun run = runChild(scenario, "1", {}, std::string(scenario) == "closed-pipe");
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(run.out.trimmed(), "survived");
    }
}

// Several codes may share one reason, as "unavailable" and "server_error" do. Matching is exact
// and case-sensitive, so "Unavailable" and the empty code both fall back to other_failure.
TEST(AccountLog, FailureReasons)
{
    using tvaccount::diagnostics::failureReason;
    const std::pair<const char*, Reason> rows[] = {
        {"unavailable", Reason::service_unavailable},
        {"server_error", Reason::service_unavailable},
        {"unauthorized_client", Reason::client_rejected},
        {"invalid_target", Reason::request_rejected},
        {"token_expired", Reason::credential_expired},
        {"invalid_grant", Reason::authorization_denied},
        {"installation_limit", Reason::slot_limit},
        {"registration_throttled", Reason::throttled},
        {"storage_error", Reason::storage_unavailable},
        {"secret_store_unavailable", Reason::keyring_unavailable},
        {"account_busy", Reason::lock_busy},
        {"cancelled", Reason::cancelled},
        {"", Reason::other_failure},
        {"Unavailable", Reason::other_failure},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        EXPECT_EQ(failureReason(row.first), row.second);
    }
    // Pins the numeric values at points spread over the enum. Adding or removing an enumerator
    // without an explicit value ahead of one of these shifts it and fails the test.
    EXPECT_EQ(int(Reason::cancelled), 5);
    EXPECT_EQ(int(Reason::throttled), 23);
    EXPECT_EQ(int(Reason::keyring_unavailable), 31);
    EXPECT_EQ(int(Reason::lock_busy), 35);
    EXPECT_EQ(int(Reason::default_launch), 49);
}
