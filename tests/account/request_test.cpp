/*
 * Runs the account request call against a fake HTTP service and compares what comes back with what
 * the service saw. A fixture test registers a canned reply, calls request() and checks status,
 * JSON and error text. Three outcomes have to stay distinct: an accepted reply keeps its own
 * status, a reply with a refused body becomes 502, and a request that gets no reply has status 0.
 * With status 0 an empty error means the URL was refused, while a text means the transport failed.
 * The tests at the end need no service and check the helpers for time-outs, error reasons and name
 * cutting.
 */
#include "account/AccountClock.h"
#include "account/Request.h"
#include "account/TransportErrors.h"

#include "tests/support/http/fake_http_service.h"

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

using tvaccount::request;
using tvaccount::Response;
using tvtest::FakeHttpService;
using tvtest::FakeResponse;

namespace {

// GoogleTest builds a new fixture for each test, so routes and hit counts do not carry over. A
// failed start in SetUp is fatal and skips the test body.
class AccountRequest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(service.start()); }
    QString url(const std::string& target) const
    {
        return QString::fromStdString(service.url(target));
    }
    // The base URL has no path. It serves both as a request URL without a path and as the text
    // that error messages must name.
    QString origin() const { return QString::fromStdString(service.baseUrl()); }

    FakeHttpService service;
};

} // namespace

TEST_F(AccountRequest, SendsItsHeadersAndTheTargetAsEncoded)
{
    service.route("POST", "/tolvane/hub/v1/a%20b", FakeResponse::json(200, R"({"ok":true})"));
    // Routes are looked up by path alone, while the recorded target includes the query. Decoding
    // and encoding the URL again could turn %2F into a slash, so the target is compared character
    // for character.
    const Response r = request(url("/tolvane/hub/v1/a%20b?q=x%20y&s=%2F"), "POST", "{}", "tok",
                               "proof.jwt", "application/json", 15);
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.json, (QJsonObject{{"ok", true}}));
    const auto seen = service.lastRequest("POST", "/tolvane/hub/v1/a%20b");
    EXPECT_EQ(seen.target, "/tolvane/hub/v1/a%20b?q=x%20y&s=%2F");
    EXPECT_EQ(seen.header("Accept"), "application/json");
    EXPECT_EQ(seen.header("Authorization"), "Bearer tok");
    EXPECT_EQ(seen.header("Tolvane-Installation-Proof"), "proof.jwt");
    EXPECT_EQ(seen.header("Content-Type"), "application/json");
    EXPECT_EQ(seen.body, "{}");

    service.route("GET", "/", FakeResponse::empty(204));
    // Body, token and proof are empty here, while the sixth argument is the same as in the call
    // above. An empty value must leave its header out instead of sending it blank.
    const Response bare = request(origin(), "GET", {}, {}, {}, "application/json", 15);
    EXPECT_EQ(bare.status, 204);
    const auto plain = service.lastRequest("GET", "/");
    EXPECT_EQ(plain.target, "/") << "an empty path is sent as /";
    EXPECT_FALSE(plain.hasHeader("Authorization"));
    EXPECT_FALSE(plain.hasHeader("Tolvane-Installation-Proof"));
    EXPECT_FALSE(plain.hasHeader("Content-Type")) << "no body, no content type";
}

TEST_F(AccountRequest, StatusRetryAfterAndEmptyBodies)
{
    struct Row
    {
        const char* name;
        FakeResponse reply;
        int status;
        int retry;
    };
    // Works on a copy of the reply and replaces its whole header list, so Retry-After is the one
    // entry left in it.
    auto withRetry = [](FakeResponse r, std::string value) {
        r.headers = {{"Retry-After", std::move(value)}};
        return r;
    };
    // Retry-After counts when it is a whole, non-negative number of seconds, whatever the status:
    // "7" on a 200 gives 7. A date, "-5" and "1.5" all give 0, the same as no header, so a caller
    // cannot tell an unusable value from a missing one.
    const Row rows[] = {
        {"204 without body", FakeResponse::empty(204), 204, 0},
        {"Retry-After 30", withRetry(FakeResponse::json(429, R"({"error":"throttled"})"), "30"),
         429, 30},
        {"Retry-After on a success", withRetry(FakeResponse::json(200, "{}"), "7"), 200, 7},
        {"Retry-After date",
         withRetry(FakeResponse::json(503, "{}"), "Wed, 21 Oct 2026 07:28:00 GMT"), 503, 0},
        {"Retry-After negative", withRetry(FakeResponse::json(503, "{}"), "-5"), 503, 0},
        {"Retry-After fraction", withRetry(FakeResponse::json(503, "{}"), "1.5"), 503, 0},
        {"no Retry-After", FakeResponse::json(503, "{}"), 503, 0},
        {"error body kept", FakeResponse::json(401, R"({"error":"login_required"})"), 401, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row registers the same path again, so the loop relies on the newer reply replacing
        // the older one.
        service.route("GET", "/r", row.reply);
        const Response r = request(url("/r"), "GET", {}, {}, {}, {}, 15);
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.retryAfterSeconds, row.retry);
        // A 401, 429 or 503 with a readable body is not an error of the request itself. Callers
        // have to look at the status, not just at the error text.
        EXPECT_TRUE(r.error.isEmpty());
    }
    // The table does not compare bodies, so this call checks that the server's JSON reaches the
    // caller on an error status.
    service.route("GET", "/e", FakeResponse::json(401, R"({"error":"login_required"})"));
    EXPECT_EQ(request(url("/e"), "GET", {}, {}, {}, {}, 15).json.value("error").toString(),
              "login_required");
}

TEST_F(AccountRequest, RefusedBodiesBecome502WithTheExactMessage)
{
    struct Row
    {
        const char* name;
        FakeResponse reply;
    };
    // The array is valid JSON but not an object, and a lenient parser would accept the duplicate
    // key by keeping one of its values. The last row shows that the 502 also replaces a status
    // that was already an error.
    const Row rows[] = {
        {"array", FakeResponse::json(200, "[1,2]")},
        {"duplicate key", FakeResponse::json(200, R"({"a":1,"a":2})")},
        {"not JSON", FakeResponse::text(200, "<html>")},
        {"not JSON on a 500", FakeResponse::text(500, "oops")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        service.route("GET", "/bad", row.reply);
        const Response r = request(url("/bad"), "GET", {}, {}, {}, {}, 15);
        // The 502 is made by request(), not sent by the server. The real status survives in the
        // message alone: the "oops" row gives status 502 and a text with "HTTP 500".
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.json, (QJsonObject{{"error", "invalid_response"}}));
        EXPECT_EQ(
            r.error,
            QString("The account service at %1 returned a non-JSON or invalid response (HTTP %2). "
                    "Check that this build uses the intended account service environment.")
                .arg(origin())
                .arg(row.reply.status));
    }
}

TEST_F(AccountRequest, RefusedUrlsAreNeverContacted)
{
    const QString port = QString::number(service.port());
    // The first three rows are other ways to name the local machine over plain HTTP. The next ones
    // vary the scheme, user information and fragment; the https rows show that the last two are
    // refused there as well. The final two are not usable URLs at all.
    const QString refused[] = {
        "http://localhost:" + port + "/",
        "http://[::1]:" + port + "/",
        "http://127.0.0.2:" + port + "/",
        "ftp://127.0.0.1:" + port + "/",
        "https://user@127.0.0.1:" + port + "/",
        "http://user:pw@127.0.0.1:" + port + "/",
        "http://127.0.0.1:" + port + "/#fragment",
        "https://www.example.test/x#f",
        "",
        "no scheme at all",
    };
    for (const QString& u : refused) {
        SCOPED_TRACE(u.toStdString());
        // The call carries a token, so a request that did go out would hand it to the refused
        // host.
        const Response r = request(u, "GET", {}, "tok", {}, {}, 15);
        EXPECT_EQ(r.status, 0);
        // The empty error is what separates a refused URL from a transport failure, which also has
        // status 0.
        EXPECT_TRUE(r.error.isEmpty());
        EXPECT_TRUE(r.json.isEmpty());
    }
    // One count covers the whole table, so a failure here does not tell which URL got through.
    EXPECT_EQ(service.hits(), 0);
}

TEST_F(AccountRequest, TransportFailuresGiveTheUnreachableText)
{
    // Takes the origin as a parameter because the last case compares after the service has
    // stopped.
    const auto unreachable = [](const QString& origin) {
        return QString(
                   "Could not reach the account service at %1. Check the service and network connection.")
            .arg(origin);
    };

    FakeResponse slow = FakeResponse::json(200, "{}");
    // 1.5 s lies between the 1 s read time-out and the 2 s overall deadline of this call, so the
    // read time-out is what ends it.
    slow.delay = std::chrono::milliseconds(1500);
    service.route("GET", "/slow", slow);
    Response r = request(url("/slow"), "GET", {}, {}, {}, {}, 1);
    EXPECT_EQ(r.status, 0) << "the read time-out is timeoutSeconds";
    EXPECT_EQ(r.error, unreachable(origin()));

    FakeResponse dropped = FakeResponse::json(200, R"({"a":1})");
    dropped.fault = FakeResponse::Fault::Drop;
    service.route("GET", "/drop", dropped);
    // With 15 s allowed, the Drop fault ends this request and not slowness. The caller sees the
    // same status and text for both.
    r = request(url("/drop"), "GET", {}, {}, {}, {}, 15);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, unreachable(origin()));

    // Both are taken while the service still runs, because the expected message must name the port
    // that was in use.
    const QString closedOrigin = origin();
    const QString closedUrl = url("/x");
    service.stop();
    r = request(closedUrl, "GET", {}, {}, {}, {}, 15);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error, unreachable(closedOrigin));
}

// A reply is received only up to one byte past what the strict parse takes:
// a longer one, even one that never ends, is the invalid response at once.
TEST_F(AccountRequest, AnOverlongBodyIsRefusedWithoutWaitingForItsEnd)
{
    // Only %1 is filled here. QString::arg replaces the lowest marker left, so the later
    // invalid.arg(201) fills %2.
    const QString invalid =
        QString("The account service at %1 returned a non-JSON or invalid response (HTTP %2). "
                "Check that this build uses the intended account service environment.")
            .arg(origin());
    struct Row
    {
        const char* name;
        FakeResponse reply;
    };
    FakeResponse endless = FakeResponse::json(201, {});
    // The first chunk is 6 bytes of JSON plus 1048576 letters, 1048582 bytes in all. It is past
    // the limit by itself, so the refusal need not wait for the second chunk.
    endless.chunks = {"{\"a\":\"" + std::string(1048576, 'x'), "\"}"};
    // 60 s exceeds both the 15 s read time-out and the 30 s deadline, so a client that waited for
    // the end would report status 0 instead of 502.
    endless.chunkDelay = std::chrono::seconds(60); // the rest never comes in time
    // This body is well-formed and 1048584 bytes long, 8 over the limit, so its size is the sole
    // reason to refuse it.
    FakeResponse whole = FakeResponse::json(201, "{\"a\":\"" + std::string(1048576, 'x') + "\"}");
    for (const Row& row : {Row{"never ends", endless}, Row{"sent whole", whole}}) {
        SCOPED_TRACE(row.name);
        service.route("GET", "/big", row.reply);
        const Response r = request(url("/big"), "GET", {}, {}, {}, {}, 15);
        EXPECT_EQ(r.status, 502);
        EXPECT_EQ(r.error, invalid.arg(201));
        EXPECT_EQ(r.json, (QJsonObject{{"error", "invalid_response"}}));
    }

    // The 8 bytes taken off are the JSON around the value: 6 before it and 2 after.
    const std::string exactly = "{\"a\":\"" + std::string(1048576 - 8, 'x') + "\"}";
    ASSERT_EQ(exactly.size(), 1048576u);
    FakeResponse limit = FakeResponse::json(200, {});
    // Sent as 1000 and 1047576 bytes, so the limit has to be applied to the sum of the chunks, and
    // the sum may reach it exactly.
    limit.chunks = {exactly.substr(0, 1000), exactly.substr(1000)};
    service.route("GET", "/limit", limit);
    const Response r = request(url("/limit"), "GET", {}, {}, {}, {}, 15);
    EXPECT_EQ(r.status, 200) << "exactly 1 MiB is accepted";
    EXPECT_EQ(r.json.value("a").toString().size(), 1048576 - 8);
}

namespace {

// Ten times faster than the steady clock.
qint64 fastClock()
{
    using namespace std::chrono;
    // Scaling the reading scales every difference too: 200 ms of real time shows as 2000. The
    // result still never runs backwards, because steady_clock does not.
    return 10 * duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Swaps the clock for one scope. The clock setting outlives a test, so the destructor resets it
// even when a fatal assertion returns early; otherwise later tests would run on the fast clock.
struct MonotonicClockGuard
{
    explicit MonotonicClockGuard(tvaccount::ClockFunction clock)
    {
        tvaccount::setMonotonicClockForTesting(clock);
    }
    ~MonotonicClockGuard() { tvaccount::setMonotonicClockForTesting(nullptr); }
};

} // namespace

// Time-outs are per read, so a server that trickles its answer would hold a
// request as long as it likes without the overall deadline.
TEST_F(AccountRequest, ATrickledAnswerEndsAtTheOverallDeadline)
{
    // The 42 chunks form a valid empty object, and with 100 ms between them they take about 4 s.
    // Without the deadline this would be an ordinary 200.
    FakeResponse trickle = FakeResponse::json(200, {});
    trickle.chunks = {"{"};
    for (int i = 0; i < 40; ++i)
        trickle.chunks.push_back(" ");
    trickle.chunks.push_back("}");
    trickle.chunkDelay = std::chrono::milliseconds(100); // each well inside the read time-out
    service.route("GET", "/trickle", trickle);
    // Installed before the request starts, so that its start time and later readings come from the
    // same clock.
    const MonotonicClockGuard clock(fastClock); // 2 s deadline in 200 ms
    const Response r = request(url("/trickle"), "GET", {}, {}, {}, {}, 1);
    // The part already received is dropped. Running out of time counts as unreachable, not as a
    // 502 for incomplete JSON.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error,
              QString("Could not reach the account service at %1. Check the service and network "
                      "connection.")
                  .arg(origin()));
}

TEST_F(AccountRequest, ASelfSignedServerIsRefused)
{
    FakeHttpService tls(FakeHttpService::Scheme::Tls);
    ASSERT_TRUE(tls.start());
    // A good reply is ready, so accepting the certificate would show up as a 200.
    tls.route("GET", "/", FakeResponse::json(200, "{}"));
    const Response r = request(QString::fromStdString(tls.url("/")), "GET", {}, {}, {}, {}, 15);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.error,
              QString("Could not reach the account service at %1. Check the service and network "
                      "connection.")
                  .arg(QString::fromStdString(tls.baseUrl())));
    // The refusal has to come during the TLS handshake: with no hit, no request and none of its
    // headers reached the server.
    EXPECT_EQ(tls.hits(), 0);
}

TEST(AccountRequestRules, ConnectTimeoutIsAtMostFiveSeconds)
{
    struct Row
    {
        int timeout, connect;
    };
    // The connect limit is the smaller of the time-out and 5. For 15 that gives 5 s to connect, 15
    // s for a read or a write and 30000 ms in all.
    for (const Row& row : {Row{3, 3}, Row{5, 5}, Row{15, 5}, Row{1, 1}}) {
        SCOPED_TRACE(row.timeout);
        const tvaccount::RequestTimeouts t = tvaccount::requestTimeouts(row.timeout);
        EXPECT_EQ(t.deadlineMilliseconds, 2000 * row.timeout) << "twice the time-out in all";
        EXPECT_EQ(t.connectSeconds, row.connect);
        EXPECT_EQ(t.readSeconds, row.timeout);
        EXPECT_EQ(t.writeSeconds, row.timeout);
    }
}

TEST(AccountRequestRules, TransportErrorReasons)
{
    using httplib::Error;
    using R = tvaccount::diagnostics::Reason;
    // Failed and timed-out connects share one reason, while the three TLS errors keep their own.
    // The last four rows have no reason of their own and fall to other_failure.
    const std::pair<Error, R> rows[] = {
        {Error::Connection, R::connection_failure},
        {Error::ConnectionTimeout, R::connection_failure},
        {Error::Read, R::read_failure},
        {Error::Write, R::write_failure},
        {Error::Canceled, R::cancelled},
        {Error::SSLConnection, R::tls_connection_failure},
        {Error::SSLLoadingCerts, R::tls_trust_loading_failure},
        {Error::SSLServerVerification, R::tls_verification_failure},
        {Error::BindIPAddress, R::other_failure},
        {Error::ExceedRedirectCount, R::other_failure},
        {Error::Unknown, R::other_failure},
        {Error::Compression, R::other_failure},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(httplib::to_string(row.first));
        EXPECT_EQ(tvaccount::transportErrorReason(row.first), row.second);
    }
}

TEST(AccountRequestRules, BoundedComputerNameCutsWholeCharacters)
{
    struct Row
    {
        const char* name;
        QString text;
        int limit;
        QString expected;
    };
    // The limit counts UTF-8 bytes: a is byte 1, é bytes 2 and 3, b byte 4. A limit of 2 ends
    // inside é, so the whole character goes and "a" is left; a limit of 3 keeps "aé".
    const QString twoByteMiddle = QString::fromUtf8("aéb"); // 4 bytes
    const QString ascii150(150, 'n');
    // The emoji takes two QChar units in a QString, so cutting by string length could leave half
    // of it. With a limit of 3 its four bytes do not fit and the result is empty.
    const QString emoji = QString::fromUtf8("😀x"); // 4 + 1 bytes
    const Row rows[] = {
        {"fits", twoByteMiddle, 4, twoByteMiddle},
        {"cut inside the middle character", twoByteMiddle, 2, "a"},
        {"cut after the middle character", twoByteMiddle, 3, QString::fromUtf8("aé")},
        {"ascii 150 to 120", ascii150, 120, QString(120, 'n')},
        {"limit 0", twoByteMiddle, 0, ""},
        {"negative limit", twoByteMiddle, -1, ""},
        {"first character too long", emoji, 3, ""},
        {"four-byte character kept", emoji, 4, QString::fromUtf8("😀")},
        {"empty", "", 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(tvaccount::boundedComputerName(row.text, row.limit), row.expected);
    }
}
