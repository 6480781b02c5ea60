/*
 * Sends requests to the local API server and pins what it answers when a route, body, query or
 * token is wrong or the window can't serve yet. The first four tests walk tables of paths, bodies
 * and query strings against the server the fixture started. The renewal tests restart that server
 * with an account seam whose renew callback takes its answer from a shared RenewalScript. There a
 * test sets the script, posts a body, and compares both the HTTP answer and the recorded call.
 */
#include "local_api_fixture.h"

#include <QJsonArray>

using LocalApiRoutesTest = LocalApiFixture;

// The requests carry the auth() headers, so the 404 comes from route matching and not from the
// token check, which answers 401. Paths match exactly: /api/v1/status with a slash at its end is
// no route. The empty body sets this 404 apart from the one for an unknown session, which has a
// JSON error.
TEST_F(LocalApiRoutesTest, AWrongMethodOrPathGetsTheLibrarysEmpty404)
{
    struct Case
    {
        const char* method;
        const char* path;
    } cases[] = {
        {"POST", "/api/v1/status"},
        {"GET", "/api/v1/connect"},
        {"POST", "/healthz"},
        {"GET", "/api/v1/mcp-sessions/register"},
        {"GET", "/api/v1/status/"},
        {"GET", "/api/v1/nothing"},
        {"PUT", "/api/v1/probe-slots"},
        {"DELETE", "/api/v1/mcp-sessions/delete"},
        {"GET", "/api/v1/account/dorezo/renew"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path);
        const httplib::Headers headers = auth();
        const std::string method = c.method;
        const std::string path = c.path;
        // A method other than GET, PUT or DELETE ends in the POST branch, so a new case with PATCH
        // would go out as POST unless it gets a branch here.
        const LocalApiAnswer answer = send([&](httplib::Client& client) {
            if (method == "GET")
                return client.Get(path.c_str(), headers);
            if (method == "PUT")
                return client.Put(path.c_str(), headers, "{}", "application/json");
            if (method == "DELETE")
                return client.Delete(path.c_str(), headers);
            return client.Post(path.c_str(), headers, "{}", "application/json");
        });
        EXPECT_EQ(answer.status, 404);
        EXPECT_TRUE(answer.body.empty());
    }
}

TEST_F(LocalApiRoutesTest, WindowRoutesNotBuiltYetAnswerTheErrorShape)
{
    for (const char* path :
         {"/api/v1/status", "/api/v1/probe-slots", "/api/v1/probe-events?slot=1",
          "/api/v1/available-devices"}) {
        SCOPED_TRACE(path);
        const LocalApiAnswer answer = get(path);
        EXPECT_EQ(answer.status, 503);
        // The default of true makes a missing or non-boolean ok member fail the check, just as an
        // ok of true would.
        EXPECT_FALSE(answer.json().value("ok").toBool(true));
        EXPECT_FALSE(answer.json().value("error").toString().isEmpty());
    }
    for (const char* path :
         {"/api/v1/probe-slots", "/api/v1/connect-assessment", "/api/v1/connect"}) {
        SCOPED_TRACE(path);
        const LocalApiAnswer answer = post(path, "{}");
        EXPECT_EQ(answer.status, 503);
        EXPECT_FALSE(answer.json().value("ok").toBool(true));
    }
    // The escaped address decodes to [[1,1]], an array holding one coordinate pair. The status is
    // held only to 400 or above.
    for (const char* path : {"/api/v1/pipe-port-options?address=%5B%5B1%2C1%5D%5D",
                             "/api/v1/pipe-mappings?address=%5B%5B1%2C1%5D%5D"}) {
        SCOPED_TRACE(path);
        const LocalApiAnswer answer = get(path);
        EXPECT_EQ(answer.json().value("ok"), QJsonValue(false));
        EXPECT_GE(answer.status, 400);
    }
}

// Seven paths times four bodies give 28 requests: an empty body, an array, an object cut short and
// a bare number. With {} the connect route answers 503 in the test above, so the 400 here shows
// that the body is judged first.
TEST_F(LocalApiRoutesTest, BodyRoutesRefuseABodyThatIsNoObjectBeforeTheWindow)
{
    for (const char* path :
         {"/api/v1/probe-slots", "/api/v1/apply-preset-patch", "/api/v1/connect-assessment",
          "/api/v1/connect", "/api/v1/set-port-names", "/api/v1/mcp-sessions/subscriptions",
          "/api/v1/mcp-sessions/delete"})
        for (const char* body : {"", "[]", "{\"a\":", "17"}) {
            SCOPED_TRACE(std::string(path) + " " + body);
            const LocalApiAnswer answer = post(path, body);
            EXPECT_EQ(answer.status, 400);
            EXPECT_EQ(answer.body, R"({"error":"Request body must be a JSON object.","ok":false})");
        }
}

// The sinceSeq and maxGroups cases of probe-events carry slot=1 so that the slot check doesn't
// answer first. With slot=1 alone the route answers 503 above, so the query is checked before the
// window is needed. A maxGroups of x and one of 0 get different messages.
TEST_F(LocalApiRoutesTest, QueryChecksAnswerTheirOwnMessages)
{
    struct Case
    {
        const char* target;
        const char* message;
    } cases[] = {
        {"/api/v1/probe-events", "slot query parameter must be a non-negative integer."},
        {"/api/v1/probe-events?slot=-1", "slot query parameter must be a non-negative integer."},
        {"/api/v1/probe-events?slot=1&sinceSeq=-1",
         "sinceSeq query parameter must be a non-negative integer."},
        {"/api/v1/probe-events?slot=1&maxGroups=x",
         "maxGroups query parameter must be a non-negative integer."},
        {"/api/v1/probe-events?slot=1&maxGroups=0",
         "maxGroups query parameter must be greater than zero."},
        {"/api/v1/pipe-port-options",
         "address query parameter must contain a JSON array of coordinate pairs."},
        {"/api/v1/pipe-mappings",
         "address query parameter must contain a JSON array of coordinate pairs."},
        {"/api/v1/mcp-resource-changes?sinceSeq=abc",
         "sinceSeq query parameter must be a non-negative integer."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const LocalApiAnswer answer = get(c.target);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.json().value("error").toString(), QString::fromLatin1(c.message));
    }
    const LocalApiAnswer badAddress = get("/api/v1/pipe-mappings?address=%5B1%5D");
    EXPECT_EQ(badAddress.status, 400);
    EXPECT_FALSE(badAddress.json().value("error").toString().isEmpty());
}

namespace {

// The renewal's account calls, recorded and answered as the test says.
struct RenewalScript
{
    // Held by the renew callback while it records a call and answers it, and by the test while it
    // changes the answer between requests.
    std::mutex mutex;
    int calls = 0;
    DorezoRenewalRequest last;
    bool succeed = true;
    tvaccount::Failure failure;
};

// Compact output ends in the closing brace with no line break after it; the padded case below
// relies on that when it inserts before the last character.
std::string renewalBody(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

// The accepted form: three non-empty strings and a JSON boolean. The generation is text although
// it looks like a number.
QJsonObject validRenewal()
{
    return QJsonObject{{"installation", "inst-1"},
                       {"generation", "7"},
                       {"credentialRevision", "rev-3"},
                       {"force", false}};
}

} // namespace

class LocalApiRenewalTest : public LocalApiFixture
{
protected:
    void SetUp() override
    {
        LocalApiFixture::SetUp();
        // The seam is replaced while the server is stopped, so no request can be under way during
        // the change.
        server().stop();
        LocalApiAccountSeam seam;
        seam.config = [] { return tvaccount::Config(); };
        seam.secretStore = [] { return std::unique_ptr<tvaccount::SecretStore>(); };
        seam.secretStore = [] {
            struct NoSecrets : tvaccount::SecretStore
            {
                bool get(const QString&, QByteArray&, QString&, bool*) override { return false; }
                bool put(const QString&, const QByteArray&, QString&) override { return false; }
                bool remove(const QString&, QString&) override { return true; }
            };
            return std::unique_ptr<tvaccount::SecretStore>(new NoSecrets);
        };
        seam.renew = [this](const tvaccount::Config&, tvaccount::SecretStore&,
                            const DorezoRenewalRequest& request, tvaccount::Failure& failure) {
            std::lock_guard<std::mutex> lock(script.mutex);
            ++script.calls;
            script.last = request;
            failure = script.failure;
            return script.succeed;
        };
        server().setAccountSeam(seam);
        ASSERT_TRUE(server().start());
    }

    LocalApiAnswer renew(const std::string& body, bool withToken = true)
    {
        return post("/api/v1/account/dorezo/renew", body, withToken);
    }

    RenewalScript script;
};

TEST_F(LocalApiRenewalTest, RefusesEveryRequestThatIsNotExactlyTheFourMembers)
{
    std::string padded = renewalBody(validRenewal());
    // The compact body is 85 bytes long, so 940 blanks go in before its closing brace. Blanks
    // there are legal JSON and the four members stay valid, which leaves the length as the one
    // reason to refuse it.
    padded.insert(padded.size() - 1, std::string(1025 - padded.size(), ' '));
    ASSERT_EQ(padded.size(), 1025u);
    QJsonObject fifth = validRenewal();
    fifth.insert("extra", 1);
    QJsonObject forceText = validRenewal();
    // Inserting an existing key replaces its value, so this body still has four members and
    // differs only in the type of one.
    forceText.insert("force", "true");
    QJsonObject emptyGeneration = validRenewal();
    emptyGeneration.insert("generation", "");
    QJsonObject emptyInstallation = validRenewal();
    emptyInstallation.insert("installation", "");
    QJsonObject numericRevision = validRenewal();
    numericRevision.insert("credentialRevision", 3);
    QJsonObject missing = validRenewal();
    missing.remove("force");
    // The doubled member is written as raw text because a QJsonObject keeps one value per key. The
    // megabyte is 1,048,576 opening braces, and it too gets the plain 400 and not a 413.
    struct Case
    {
        const char* name;
        std::string body;
    } cases[] = {
        {"1025 bytes of valid JSON", padded},
        {"a fifth member", renewalBody(fifth)},
        {"force as text", renewalBody(forceText)},
        {"empty generation", renewalBody(emptyGeneration)},
        {"empty installation", renewalBody(emptyInstallation)},
        {"revision as a number", renewalBody(numericRevision)},
        {"three members", renewalBody(missing)},
        {"a member twice",
         R"({"installation":"a","installation":"b","generation":"7","credentialRevision":"r","force":true})"},
        {"an array", "[]"},
        {"no body", ""},
        {"a megabyte", std::string(1 << 20, '{')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalApiAnswer answer = renew(c.body);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.body, R"({"error":"invalid_request","ok":false})");
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    }
    EXPECT_EQ(script.calls, 0);

    const LocalApiAnswer unauthorized = renew(renewalBody(validRenewal()), false);
    EXPECT_EQ(unauthorized.status, 401);
    EXPECT_EQ(unauthorized.body, R"({"error":"Unauthorized.","ok":false})");
    EXPECT_EQ(unauthorized.header("Cache-Control"), "no-store");
    // Without the token even an oversized body gets 401, never 400 or 413.
    EXPECT_EQ(renew(std::string(5000, ' '), false).status, 401);
}

TEST_F(LocalApiRenewalTest, AnswersTheRenewalsOutcome)
{
    QJsonObject forced = validRenewal();
    forced.insert("force", true);
    const LocalApiAnswer renewed = renew(renewalBody(forced));
    EXPECT_EQ(renewed.status, 200);
    EXPECT_EQ(renewed.body, R"({"updated":true})");
    EXPECT_EQ(renewed.header("Cache-Control"), "no-store");
    EXPECT_EQ(script.last.installation, "inst-1");
    EXPECT_EQ(script.last.generation, "7");
    EXPECT_EQ(script.last.credentialRevision, "rev-3");
    EXPECT_TRUE(script.last.force);

    // The failure's third value becomes the HTTP status and its fourth the Retry-After header:
    // throttled with 429 and 30 answers 429 and "30". A status of 0, as in the unavailable case,
    // turns into 503. The body carries the error code alone; the message, such as "Try later.",
    // stays out of it.
    struct Case
    {
        const char* name;
        tvaccount::Failure failure;
        int status;
        const char* body;
        const char* retryAfter;
    } cases[] = {
        {"deferred", {"throttled", "Try later.", 429, 30}, 429, R"({"error":"throttled"})", "30"},
        {"stale context",
         {"stale_context", "Stale.", 409, 0},
         409,
         R"({"error":"stale_context"})",
         ""},
        {"no answer", {"unavailable", "Down.", 0, 0}, 503, R"({"error":"unavailable"})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // The lock has to end with this block. The renew callback takes the same mutex, so
            // holding it across the request below would leave the callback waiting for the test
            // and the test for its answer.
            std::lock_guard<std::mutex> lock(script.mutex);
            script.succeed = false;
            script.failure = c.failure;
        }
        const LocalApiAnswer answer = renew(renewalBody(validRenewal()));
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        EXPECT_EQ(answer.header("Retry-After"), c.retryAfter);
        EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    }
}
