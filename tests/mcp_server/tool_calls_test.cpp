/*
 * Checks tool calls at both ends of the server: the HTTP requests that reach the editor and the
 * result the client gets back. The tests are mostly tables whose rows run one after another on a
 * single fixture, so recorded requests or faults are cleared before a row that depends on them.
 * Together they cover the mapping from arguments to requests, the way editor answers become
 * results, arguments refused before a request is made, and resource tools used while the editor is
 * stopped.
 */
#include "tool_call_fixture.h"

#include "tests/support/qtcore/qt_print.h"

namespace {

using Fault = FakeEditor::Fault;
using FaultRule = FakeEditor::FaultRule;

const QString NO_EDITOR = QStringLiteral("No running Tolvane Editor detected.");

class ToolCalls : public ToolCallFixture
{
protected:
    QJsonObject discovery()
    {
        // Taken from the fake editor's current record, so the expected values follow the running
        // instance. The pid is a number and updatedAtMs is text, and the comparison of JSON values
        // tells the two apart.
        const TolvaneMcpCurrentEditor record = editor.record();
        return QJsonObject{{"baseUrl", record.baseUrl},
                           {"pid", record.pid},
                           {"updatedAtMs", QString::number(record.updatedAtMs)}};
    }
    // Payload for an editor that was reached but failed: editorAvailable is true and the discovery
    // data is included, unlike the payload for a missing editor.
    QJsonObject backendError(const QString& message)
    {
        return QJsonObject{{"ok", false},
                           {"editorAvailable", true},
                           {"error", message},
                           {"discovery", discovery()}};
    }
    void connectEditor()
    {
        editor.setHubs(QJsonArray{hub("Studio", "S1")});
        editor.setConnectedHub("S1");
    }
};

// What each tool sends to the editor; the health checks are left out.
TEST_F(ToolCalls, EachToolSendsItsRequest)
{
    struct Row
    {
        const char* name;
        const char* tool;
        const char* arguments;
        // Compared as a whole list, so order and number of requests count; an empty list means
        // nothing but health checks may be sent.
        QStringList calls;
        const char* body; // of the last POST, when there is one
    };
    // In the probe events rows, whole numbers and text reach the query, while 2.5, true and -1 are
    // dropped without an error. The large number must appear in plain digits, and "4 2&x=1" must
    // be encoded as 4%202%26x%3D1 so that it stays one value. The port names tool replaces the
    // caller's destination with "default". Assessment forwards " S1 " untouched, whereas connect
    // trims it to "S1" and leaves out the name and the confirmation flag.
    const Row rows[] = {
        {"probe slots",
         "tolvane_list_probe_slots",
         R"({"ignored":1})",
         {"GET /api/v1/probe-slots"},
         nullptr},
        {"set probe slot",
         "tolvane_set_probe_slot",
         R"({"slot":1,"pipe":[[0,0]],"incomingMask":"3"})",
         {"POST /api/v1/probe-slots"},
         R"({"incomingMask":"3","pipe":[[0,0]],"slot":1})"},
        {"probe events, text and fraction",
         "tolvane_read_probe_events",
         R"({"slot":1,"sinceSeq":"42","maxGroups":2.5})",
         {"GET /api/v1/probe-events?slot=1&sinceSeq=42"},
         nullptr},
        {"probe events, negative and large",
         "tolvane_read_probe_events",
         R"({"slot":true,"sinceSeq":-1,"maxGroups":9007199254740992})",
         {"GET /api/v1/probe-events?maxGroups=9007199254740992"},
         nullptr},
        {"probe events, text encoded",
         "tolvane_read_probe_events",
         R"({"sinceSeq":"4 2&x=1"})",
         {"GET /api/v1/probe-events?sinceSeq=4%202%26x%3D1"},
         nullptr},
        {"default port names",
         "tolvane_set_default_port_names",
         R"({"expectedRevision":3,"destination":"preset","portNames":{"inputs":{"1":"Keys"}}})",
         {"POST /api/v1/set-port-names"},
         R"({"destination":"default","expectedRevision":3,"portNames":{"inputs":{"1":"Keys"}}})"},
        {"pipe mappings",
         "tolvane_read_pipe_mappings",
         R"({"address":[[0,1]]})",
         {"GET /api/v1/pipe-mappings?address=%5B%5B0%2C1%5D%5D"},
         nullptr},
        {"preset patch, connected",
         "tolvane_preset_patch",
         R"({"expectedRevision":1,"patch":[]})",
         {"GET /api/v1/status", "POST /api/v1/apply-preset-patch"},
         R"({"expectedRevision":1,"patch":[]})"},
        {"assessment as received",
         "tolvane_connect_assessment",
         R"({"serial":" S1 ","name":"Studio"})",
         {"GET /api/v1/status", "POST /api/v1/connect-assessment", "GET /api/v1/available-devices"},
         R"({"name":"Studio","serial":" S1 "})"},
        {"explicit connect",
         "tolvane_connect",
         R"({"serial":" S1 ","name":"Studio","confirmDisconnect":false})",
         {"POST /api/v1/connect"},
         R"({"serial":"S1"})"},
        {"resources list", "tolvane_resources_list", "{}", {}, nullptr},
    };
    connectEditor();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Without this, editorCalls() and the search for the last POST would also see the requests
        // of earlier rows.
        editor.clearRequests();
        call(QLatin1String(row.tool), QJsonDocument::fromJson(row.arguments).object());
        EXPECT_EQ(editorCalls(), row.calls);
        // Works in both directions: API requests must carry authorization and health checks must
        // not.
        for (const FakeEditor::Request& request : editor.requests())
            EXPECT_EQ(request.authorized, request.path != QLatin1String("/healthz"))
                << request.path.toStdString();
        if (row.body) {
            QByteArray body;
            // Keeps the last POST body when a GET follows, as in the assessment row, where
            // available-devices is read after the POST. Parsing both sides makes key order and
            // spacing irrelevant.
            for (const FakeEditor::Request& request : editor.requests())
                body = request.method == QLatin1String("POST") ? request.body : body;
            EXPECT_EQ(QJsonDocument::fromJson(body).object(),
                      QJsonDocument::fromJson(row.body).object());
        }
    }
}

// Success, no editor, an editor error and a 409 with a body, for the tools
// that pass the editor's answer on.
TEST_F(ToolCalls, OutcomesOfTheEditorTools)
{
    struct Tool
    {
        const char* tool;
        const char* route;
        const char* arguments;
        // Selects the expected payload below, because POST and GET tools report editor errors
        // differently.
        bool post;
    };
    const Tool tools[] = {
        {"tolvane_list_probe_slots", "/api/v1/probe-slots", "{}", false},
        {"tolvane_set_probe_slot", "/api/v1/probe-slots", R"({"slot":1})", true},
        {"tolvane_read_probe_events", "/api/v1/probe-events", R"({"slot":1})", false},
        {"tolvane_set_default_port_names", "/api/v1/set-port-names", R"({"expectedRevision":1})",
         true},
        {"tolvane_read_pipe_mappings", "/api/v1/pipe-mappings", R"({"address":[[0,0]]})", false},
        {"tolvane_preset_patch", "/api/v1/apply-preset-patch",
         R"({"expectedRevision":1,"patch":[]})", true},
        {"tolvane_connect", "/api/v1/connect", R"({"serial":"S1","confirmReplace":true})", true},
    };
    // The two revision members make it visible whether the body was passed on whole or cut down to
    // its error text.
    const QJsonObject refusal{
        {"ok", false}, {"error", "Revision mismatch."}, {"expectedRevision", 0}, {"revision", 4}};
    const QJsonObject unhappy{{"ok", false}, {"error", "The hub did not answer."}};
    connectEditor();
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.tool);
        const QString route = QLatin1String(tool.route);
        const QJsonObject arguments = QJsonDocument::fromJson(tool.arguments).object();
        // The preceding tool leaves its last fault set, and the first call here needs the editor's
        // normal answer.
        editor.clearFaults();

        QJsonObject result = call(QLatin1String(tool.tool), arguments);
        // The default of true makes a missing or non-boolean isError fail the check; a plain
        // toBool() would read it as false.
        EXPECT_FALSE(result.value("isError").toBool(true)) << compact(result).constData();
        EXPECT_TRUE(result.value("structuredContent").toObject().value("ok").toBool());
        // keys() comes back sorted, so the list is alphabetical, and an extra member fails the
        // test.
        EXPECT_EQ(result.keys(), (QStringList{"content", "isError", "structuredContent"}));

        editor.setFault(route, FaultRule::answer(409, compact(refusal)));
        result = call(QLatin1String(tool.tool), arguments);
        EXPECT_TRUE(result.value("isError").toBool());
        // A POST tool hands the 409 body on, so the client sees expectedRevision 0 against
        // revision 4. A GET tool keeps the error text alone and wraps it with the discovery data.
        EXPECT_EQ(result.value("structuredContent").toObject(),
                  tool.post ? refusal : backendError(QStringLiteral("Revision mismatch.")));

        // With an unreadable body, a POST tool reports the parse failure and a GET tool reports
        // the HTTP status.
        editor.setFault(route, FaultRule::answer(500, "not JSON"));
        result = call(QLatin1String(tool.tool), arguments);
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(result.value("structuredContent").toObject(),
                  backendError(tool.post ? QStringLiteral("Invalid JSON payload.")
                                         : QStringLiteral("Editor returned HTTP 500.")));

        // A 200 whose "ok" is false is passed on whole, as a failure.
        editor.setFault(route, FaultRule::answer(200, compact(unhappy)));
        // Both kinds of tool behave alike here, and neither editorAvailable nor discovery is added
        // to the editor's body.
        result = call(QLatin1String(tool.tool), arguments);
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(result.value("structuredContent").toObject(), unhappy);
    }
    editor.clearFaults();
    // Stopping the editor waits until the first loop is done, since every tool there needs it
    // running; that is why the tools are walked a second time.
    editor.stop(true);
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.tool);
        const QJsonObject result =
            call(QLatin1String(tool.tool), QJsonDocument::fromJson(tool.arguments).object());
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(result.value("structuredContent").toObject(),
                  (QJsonObject{{"ok", false},
                               {"editorAvailable", false},
                               {"error", NO_EDITOR},
                               {"message", NO_EDITOR}}));
    }
}

TEST_F(ToolCalls, BadArgumentsAreRefusedWithoutARequest)
{
    struct Row
    {
        const char* tool;
        const char* arguments;
        const char* error;
        // Null for the other tools, whose refusal holds just "ok" and "error".
        const char* errorCode; // of the connect tools' payload
    };
    // A null counts as provided, so "serial":null is refused although leaving out an optional
    // member is not. The flags take real JSON booleans: "yes", 1 and "true" all fail. Segments are
    // counted from zero, so the short pair in [[0]] is reported as segment 0.
    const Row rows[] = {
        {"tolvane_read_pipe_mappings", R"({"address":[[0]]})",
         "Pipe address segment 0 must contain exactly two coordinates.", nullptr},
        {"tolvane_read_pipe_mappings", R"({})",
         "Pipe address must be an array of coordinate pairs.", nullptr},
        {"tolvane_resources_read", R"({"uri":"tolvane-mcp://nothing"})", "Unknown resource URI.",
         nullptr},
        {"tolvane_resources_subscribe", R"({"uri":"tolvane-mcp://empty-preset"})",
         "Resource URI does not support subscriptions.", nullptr},
        {"tolvane_connect_assessment", R"({"serial":null})",
         "serial must be a string when provided.", "invalid_serial"},
        {"tolvane_connect_assessment", R"({"serial":"S1","name":3})",
         "name must be a string when provided.", "invalid_name"},
        {"tolvane_connect_assessment", R"({"confirmDisconnect":"yes"})",
         "confirmDisconnect must be a boolean when provided.", "invalid_confirm_disconnect"},
        {"tolvane_connect_assessment", R"({"confirmReplace":1})",
         "confirmReplace must be a boolean when provided.", "invalid_confirm_replace"},
        {"tolvane_connect", R"({"serial":"S1","confirmDisconnect":null})",
         "confirmDisconnect must be a boolean when provided.", "invalid_confirm_disconnect"},
        {"tolvane_connect", R"({"confirmReplace":"true"})",
         "confirmReplace must be a boolean when provided.", "invalid_confirm_replace"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.tool) + " " + row.arguments);
        editor.clearRequests();
        const QJsonObject result =
            call(QLatin1String(row.tool), QJsonDocument::fromJson(row.arguments).object());
        EXPECT_TRUE(result.value("isError").toBool());
        QJsonObject expected{{"ok", false}, {"error", QLatin1String(row.error)}};
        if (row.errorCode) {
            expected.insert("tool", QLatin1String(row.tool));
            expected.insert("errorCode", QLatin1String(row.errorCode));
        }
        EXPECT_EQ(result.value("structuredContent").toObject(), expected) << text(result);
        // Looks at the raw request list instead of editorCalls(), so even a health check would
        // fail: the refusal has to come before the editor is looked for.
        EXPECT_TRUE(editor.requests().isEmpty());
    }
}

TEST_F(ToolCalls, ResourceToolsAnswerLikeTheMethods)
{
    editor.stop(true);
    QJsonObject result =
        call("tolvane_resources_read", QJsonObject{{"uri", "tolvane-mcp://status"}});
    // Reading the status succeeds even with the editor stopped. The outage is described inside the
    // resource's text, which is itself JSON and is parsed before the comparison.
    EXPECT_FALSE(result.value("isError").toBool(true));
    const QJsonArray contents =
        result.value("structuredContent").toObject().value("contents").toArray();
    ASSERT_EQ(contents.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(contents.at(0).toObject().value("text").toString().toUtf8())
                  .object(),
              (QJsonObject{{"ok", false},
                           {"editorAvailable", false},
                           {"error", NO_EDITOR},
                           {"message", NO_EDITOR}}));
    // Nothing was subscribed before in this test, so unsubscribing must also succeed without a
    // subscription. The URI is the template itself, with {address} left unfilled.
    result = call("tolvane_resources_unsubscribe",
                  QJsonObject{{"uri", "tolvane-mcp://pipe-mappings/{address}"}});
    EXPECT_FALSE(result.value("isError").toBool(true));
    EXPECT_EQ(
        result.value("structuredContent").toObject(),
        (QJsonObject{{"uri", "tolvane-mcp://pipe-mappings/{address}"}, {"subscribed", false}}));
}

} // namespace
