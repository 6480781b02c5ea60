/*
 * Checks how the client functions turn the fake editor's replies, faults and discovery files into
 * results. The tests that call tryGetBackendJson and tryPostBackendJson hand over a record taken
 * from the fake and see the bare return value, error text and object. Those that call
 * fetchStatusPayload or fetchAvailableDevicesPayload start from the discovery file, pass a health
 * check and get a BackendFetchResult whose payload repeats or details the error. Faults are set
 * per route before the call, and the fake's request log shows what was sent and what was held
 * back.
 */
#include "editor_fixture.h"

#include "mcp_server/editor_client.h"
#include "mcp_server/resource_watcher.h"
#include "mcp_server/resources.h"

#include <QFile>
#include <QJsonArray>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

using Fault = FakeEditor::Fault;
using FaultRule = FakeEditor::FaultRule;

// QJsonObject keeps its keys sorted, so equal objects give equal bytes. Expected literals must
// therefore list their keys alphabetically, such as "error" before "ok".
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

FaultRule reply(int status, const QByteArray& body) { return FaultRule::answer(status, body); }

FaultRule kind(Fault fault) { return FaultRule::of(fault); }

const char GET_ROUTE[] = "/api/v1/document-snapshot";
const char POST_ROUTE[] = "/api/v1/connect";

class EditorClient : public EditorFixture
{
};

// One reply, served to both routes, with what each caller must make of it. The two halves differ
// on purpose where GET and POST treat the same bytes differently.
struct OutcomeRow
{
    const char* name;
    FaultRule reply;
    bool getOk;
    const char* getError;
    QByteArray getOut; // compact; "" for empty
    bool postOk;
    const char* postError;
    QByteArray postOut;
};

TEST_F(EditorClient, OutcomeTableOfGetAndPost)
{
    const QByteArray members = R"({"ok":true,"revision":"1","rows":[]})";
    const QByteArray conflict = R"({"error":"Another connect is running.","ok":false})";
    const QByteArray noText = R"({"ok":false})";
    // GET accepts {} as success while POST treats it like an empty body and fails. On an error
    // status GET drops the body, but POST passes a JSON object on: the 409 row leaves out empty
    // for GET and holding the conflict for POST. A non-empty body that is no object makes POST
    // report the payload before the status, so the plain text 404 never shows its number there.
    const OutcomeRow rows[] = {
        {"200 object with members", reply(200, members), true, "", members, true, "", members},
        {"200 empty object", reply(200, "{}"), true, "", "{}", false,
         "Editor returned invalid JSON.", ""},
        {"200 empty body", reply(200, ""), false, "Editor returned invalid JSON.", "", false,
         "Editor returned invalid JSON.", ""},
        {"200 array", kind(Fault::JsonArray), false, "Editor returned invalid JSON.", "", false,
         "Invalid JSON payload.", ""},
        {"200 plain text", kind(Fault::NonJson), false, "Editor returned invalid JSON.", "", false,
         "Invalid JSON payload.", ""},
        {"409 with error text", reply(409, conflict), false, "Another connect is running.", "",
         false, "Another connect is running.", conflict},
        {"500 object without text", reply(500, noText), false, "Editor returned HTTP 500.", "",
         false, "Editor returned HTTP 500.", noText},
        {"500 empty body", reply(500, ""), false, "Editor returned HTTP 500.", "", false,
         "Editor returned HTTP 500.", ""},
        {"404 plain text", reply(404, "no such route"), false, "Editor returned HTTP 404.", "",
         false, "Invalid JSON payload.", ""},
    };
    const TolvaneMcpCurrentEditor record = editor.record();
    for (const OutcomeRow& row : rows) {
        SCOPED_TRACE(row.name);
        editor.setFault(GET_ROUTE, row.reply);
        editor.setFault(POST_ROUTE, row.reply);
        // Both outputs start with stale content, so a GET that fails without resetting them shows
        // up in the checks below.
        QJsonObject out{{QStringLiteral("stale"), true}};
        QString error = QStringLiteral("stale");
        EXPECT_EQ(
            tryGetBackendJson(record, GET_ROUTE, true, out, error, EDITOR_READ_TIMEOUT_SECONDS),
            row.getOk);
        EXPECT_EQ(error, QString::fromUtf8(row.getError));
        // An empty object and a cleared one look the same in out, so both sides fold to an empty
        // byte array. The {} row is told apart from a failure by getOk and the error text.
        EXPECT_EQ(out.isEmpty() ? QByteArray() : compact(out),
                  row.getOut == "{}" ? QByteArray() : row.getOut);
        EXPECT_EQ(tryPostBackendJson(record, POST_ROUTE,
                                     QJsonObject{{QStringLiteral("serial"), QStringLiteral("A")}},
                                     out, error),
                  row.postOk);
        EXPECT_EQ(error, QString::fromUtf8(row.postError));
        EXPECT_EQ(out.isEmpty() ? QByteArray() : compact(out), row.postOut);
    }

    // The record taken before the loop still names the stopped server. Neither call gets an HTTP
    // status now, so the error carries a number in brackets instead.
    editor.stop(false);
    QJsonObject out;
    QString error;
    EXPECT_FALSE(
        tryGetBackendJson(record, GET_ROUTE, true, out, error, EDITOR_READ_TIMEOUT_SECONDS));
    EXPECT_EQ(error, QStringLiteral("HTTP request failed (2)."));
    EXPECT_FALSE(tryPostBackendJson(record, POST_ROUTE, QJsonObject(), out, error));
    EXPECT_EQ(error, QStringLiteral("HTTP request failed (2)."));
}

TEST_F(EditorClient, HealthCheckCarriesNoTokenEveryOtherRequestDoes)
{
    EXPECT_TRUE(fetchStatusPayload().ok);
    deleteEditorWatcherSession(editor.record(), QStringLiteral("some-session"));
    const QList<FakeEditor::Request> requests = editor.requests();
    // fetchStatusPayload accounts for two requests, the health check and then the status route.
    // The session delete adds only one, because it is given the record and does no health check of
    // its own.
    ASSERT_EQ(requests.size(), 3);
    for (const FakeEditor::Request& request : requests) {
        SCOPED_TRACE(request.target.toStdString());
        const bool health = request.path == QLatin1String("/healthz");
        EXPECT_EQ(request.hasAuthHeader, !health);
        EXPECT_EQ(request.authorized, !health);
    }
    EXPECT_EQ(requests[1].path, QStringLiteral("/api/v1/status"));
    EXPECT_EQ(requests[2].body, QByteArray(R"({"sessionId":"some-session"})"));
}

TEST_F(EditorClient, UnusableDiscoveryFilesSendNoRequest)
{
    const TolvaneMcpCurrentEditor good = editor.record();
    const QString path = tolvaneMcpCurrentEditorFilePath();
    const QByteArray port = good.baseUrl.section(QLatin1Char(':'), 2).toUtf8();
    auto file = [&](const QByteArray& baseUrl, const QByteArray& token) {
        return R"({"authToken":")" + token + R"(","baseUrl":")" + baseUrl
               + R"(","ownerId":"o","pid":1,"updatedAtMs":"1"})";
    };
    struct Row
    {
        const char* name;
        QByteArray bytes; // empty: no file
    };
    const Row rows[] = {
        {"missing", ""},
        {"not JSON", "{\"authToken\":"},
        {"empty token", file("http://127.0.0.1:" + port, "")},
        {"host name instead of loopback address",
         file("http://localhost:" + port, good.authToken.toUtf8())},
        {"another host", file("http://10.1.2.3:" + port, good.authToken.toUtf8())},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(path);
        if (!row.bytes.isEmpty()) {
            // The QFile must go out of scope before the fetch: its destructor closes the file and
            // flushes the buffered bytes, without which the reader could find an empty file.
            QFile out(path);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly));
            out.write(row.bytes);
        }
        editor.clearRequests();
        const BackendFetchResult result = fetchStatusPayload();
        EXPECT_FALSE(result.editorAvailable);
        EXPECT_EQ(result.error, QStringLiteral("No running Tolvane Editor detected."));
        EXPECT_EQ(compact(result.payload),
                  QByteArray(
                      R"({"editorAvailable":false,"error":"No running Tolvane Editor )"
                      R"(detected.","message":"No running Tolvane Editor detected.","ok":false})"));
        EXPECT_TRUE(editor.requests().isEmpty());
    }

    // A FIFO in the file's place must neither block the reader nor count.
    QFile::remove(path);
    // mkfifo fails on an existing path, hence the remove before it. A plain blocking open of a
    // FIFO for reading would wait for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    EXPECT_FALSE(fetchStatusPayload().editorAvailable);
    QFile::remove(path);

    // With the good record back the same call succeeds, which shows that the refusals above came
    // from the file and not from the editor.
    ASSERT_TRUE(writeTolvaneMcpCurrentEditor(good));
    EXPECT_TRUE(fetchStatusPayload().ok);
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the file to another user needs root";
    // The content stays valid and only the owner changes, so the refusal below can only rest on
    // who owns the file.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    editor.clearRequests();
    EXPECT_EQ(fetchStatusPayload().error, QStringLiteral("No running Tolvane Editor detected."));
    EXPECT_TRUE(editor.requests().isEmpty());
}

TEST_F(EditorClient, AnEditorThatDoesNotAnswerIsNotReachable)
{
    const QByteArray unreachable =
        R"({"editorAvailable":false,"error":"Tolvane Editor discovery file exists, but the )"
        R"(advertised editor is not reachable.","message":"Tolvane Editor discovery file )"
        R"(exists, but the advertised editor is not reachable.","ok":false})";
    editor.setFault(QStringLiteral("/healthz"), reply(500, R"({"ok":false})"));
    BackendFetchResult result = fetchAvailableDevicesPayload();
    // The two texts differ: the result's own error is the short one, while the payload's error and
    // message give the longer wording about the discovery file.
    EXPECT_EQ(result.error, QStringLiteral("Advertised Tolvane Editor is not reachable."));
    EXPECT_EQ(compact(result.payload), unreachable);
    // The failed health check must end the call, so the devices route itself is never asked.
    EXPECT_EQ(
        editor.countRequests(QStringLiteral("GET"), QStringLiteral("/api/v1/available-devices")),
        0);

    // Stopping with false leaves the discovery file in place, as the expected payload still says
    // that it exists. A dead server must read the same as one that fails its health check.
    editor.stop(false);
    result = fetchAvailableDevicesPayload();
    EXPECT_FALSE(result.editorAvailable);
    EXPECT_EQ(compact(result.payload), unreachable);
}

TEST_F(EditorClient, FailedRouteCallsCarryTheDiscoveryObjectAndNeverTheToken)
{
    const TolvaneMcpCurrentEditor record = editor.record();
    // Only the status route is faulted and the health check still passes, which is why the editor
    // counts as available although the call fails.
    editor.setFault(QStringLiteral("/api/v1/status"),
                    reply(401, R"({"ok":false,"error":"Unauthorized."})"));
    const BackendFetchResult result = fetchStatusPayload();
    EXPECT_TRUE(result.editorAvailable);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QStringLiteral("Unauthorized."));
    const QJsonObject discovery = result.payload.value(QStringLiteral("discovery")).toObject();
    EXPECT_EQ(
        compact(result.payload),
        compact(QJsonObject{
            {"ok", false},
            {"editorAvailable", true},
            {"error", "Unauthorized."},
            {"discovery", QJsonObject{{"baseUrl", record.baseUrl},
                                      {"pid", record.pid},
                                      {"updatedAtMs", QString::number(record.updatedAtMs)}}}}));
    // As a decimal string the time stamp can't be rounded by a reader that holds JSON numbers as
    // doubles, which are exact only up to 2^53.
    EXPECT_TRUE(discovery.value(QStringLiteral("updatedAtMs")).isString());
    EXPECT_FALSE(compact(result.payload).contains(record.authToken.toUtf8()));
    // The owner id is held back as well as the token; discovery carries just baseUrl, pid and
    // updatedAtMs.
    EXPECT_FALSE(compact(result.payload).contains(record.ownerId.toUtf8()));
}

TEST_F(EditorClient, OversizedRepliesAreCutOff)
{
    FaultRule huge = kind(Fault::Oversize);
    // One byte over the limit is the smallest reply that must be refused. The cast widens the
    // limit before the addition.
    huge.size = qint64(MAX_EDITOR_REPLY_BYTES) + 1;
    editor.setFault(QStringLiteral("/api/v1/document-snapshot"), huge);
    const BackendFetchResult result = fetchEditorJson("/api/v1/document-snapshot");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, QString::fromLatin1(EDITOR_REPLY_TOO_LARGE));
}

TEST_F(EditorClient, APostThatOutlastsItsReadTimeOutFails)
{
    const char* const patchRoute = "/api/v1/apply-preset-patch";
    FaultRule slow = kind(Fault::Slow);
    // This route waits 5 s, as the table in the next test pins, so 6000 ms overruns it by one
    // second. Raising that wait to 6 s or more means raising this delay too.
    slow.delayMs = 6000;
    editor.setFault(patchRoute, slow);
    QJsonObject out;
    QString error;
    EXPECT_FALSE(tryPostBackendJson(editor.record(), patchRoute, QJsonObject(), out, error));
    EXPECT_EQ(error, QStringLiteral("HTTP request failed (4)."));
    EXPECT_TRUE(out.isEmpty());
}

// A connect and its assessment scan the ports and download a whole preset
// before the editor answers: they wait as long as the reads, the other
// POSTs 5 s.
TEST_F(EditorClient, ConnectAndAssessmentWaitAsLongAsTheReads)
{
    const struct
    {
        const char* route;
        int seconds;
    } cases[] = {
        {"/api/v1/connect", EDITOR_READ_TIMEOUT_SECONDS},
        {"/api/v1/connect-assessment", EDITOR_READ_TIMEOUT_SECONDS},
        {"/api/v1/apply-preset-patch", 5},
        {"/api/v1/probe-slots", 5},
        {"/api/v1/set-port-names", 5},
        {"/api/v1/connect/", 5},
    };
    for (const auto& c : cases)
        EXPECT_EQ(editorPostReadTimeoutSeconds(c.route), c.seconds) << c.route;
}

} // namespace
