/*
 * Checks the JSON-RPC side of the MCP server in two ways. The ProtocolLines and Initialize tests
 * mostly run the real program and compare its output lines byte for byte, which covers framing,
 * answer order and exit code. The CapturedOutput tests call the request handler in-process with a
 * message sink in place of standard output, so they can set and inspect the session between
 * messages. Expected texts have their keys in alphabetical order, as Qt writes them.
 */
#include "mcp_server/json_rpc.h"
#include "mcp_process.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/session_state.h"
#include "mcp_server/tool_catalogue.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// Text that is not a JSON object gives an empty object, so a malformed answer shows up as absent
// fields in the checks that follow.
QJsonObject parse(const QByteArray& text) { return QJsonDocument::fromJson(text).object(); }

QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Collects what handleJsonRpcRequest writes, for in-process checks.
class CapturedOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The sink gets whole output lines, with their line feed.
        setMessageSink([this](const QByteArray& line) { lines.append(line); });
    }
    // The sink holds a pointer to this fixture, so it must be taken out before the fixture is
    // destroyed; the next test would otherwise write into a dead object.
    void TearDown() override { setMessageSink(MessageSink()); }

    // Handles one message and returns the last line it produced, or an empty object when there was
    // no answer. Earlier lines are cleared first, so an old answer cannot be taken for a new one.
    // The session is kept from one call to the next.
    QJsonObject send(const QByteArray& message)
    {
        lines.clear();
        handleJsonRpcRequest(parse(message), session);
        return lines.isEmpty() ? QJsonObject() : parse(lines.last());
    }

    // GoogleTest makes a new fixture for each test, so state set here does not reach other tests.
    SessionState session;
    QList<QByteArray> lines;
};

struct LineCase
{
    const char* name;
    QByteArray input;
    QByteArray expected; // empty: no answer
};

TEST(ProtocolLines, AnswerTable)
{
    // An "id" key, even with null, makes a message a request that gets an answer; without one it
    // is a notification and stays silent, even for a known method. The id comes back as it was
    // sent, objects included. A message with an id and no method is an error unless it has
    // "result" or "error", which mark it as a response. An empty line is ignored, but a line of
    // spaces is a parse error with a null id.
    const LineCase cases[] = {
        {"empty line", "\n", ""},
        {"carriage return only", "\r\n", ""},
        {"spaces", "   \n",
         R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})"},
        {"array", "[]\n",
         R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})"},
        {"number", "5\n",
         R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})"},
        {"truncated object", "{\"id\":1,\n",
         R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})"},
        // A late answer to a prompt that ended: answering it would name the
        // prompt's id, which the client reads as one of its own requests.
        {"client response",
         R"({"jsonrpc":"2.0","id":7,"result":{}})"
         "\n",
         ""},
        {"client error response",
         R"({"jsonrpc":"2.0","id":1,"error":{"code":-1,"message":"no"}})"
         "\n",
         ""},
        {"id only",
         R"({"jsonrpc":"2.0","id":7})"
         "\n",
         R"({"error":{"code":-32600,"data":null,"message":"Missing method."},"id":7,"jsonrpc":"2.0"})"},
        {"method not text",
         R"({"id":3,"method":5})"
         "\n",
         R"({"error":{"code":-32600,"data":null,"message":"Missing method."},"id":3,"jsonrpc":"2.0"})"},
        {"no method no id",
         R"({"result":{}})"
         "\n",
         ""},
        {"unknown method",
         R"({"id":"a","method":"foo"})"
         "\n",
         R"({"error":{"code":-32601,"data":null,"message":"Unsupported method 'foo'."},"id":"a","jsonrpc":"2.0"})"},
        {"unknown method, object id",
         R"({"id":{"k":1},"method":"x/y"})"
         "\n",
         R"({"error":{"code":-32601,"data":null,"message":"Unsupported method 'x/y'."},"id":{"k":1},"jsonrpc":"2.0"})"},
        {"notification",
         R"({"jsonrpc":"2.0","method":"tools/list"})"
         "\n",
         ""},
        {"unknown notification",
         R"({"method":"notifications/initialized"})"
         "\n",
         ""},
        {"ping before initialize",
         R"({"id":1,"method":"ping"})"
         "\n",
         R"({"id":1,"jsonrpc":"2.0","result":{}})"},
        {"ping with null id",
         R"({"id":null,"method":"ping"})"
         "\n",
         R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {"ping with CRLF", "{\"id\":2,\"method\":\"ping\"}\r\n",
         R"({"id":2,"jsonrpc":"2.0","result":{}})"},
        {"last line without line feed", R"({"id":9,"method":"ping"})",
         R"({"id":9,"jsonrpc":"2.0","result":{}})"},
        {"arguments null",
         R"({"id":4,"method":"tools/call","params":{"name":"tolvane_connect","arguments":null}})"
         "\n",
         R"({"error":{"code":-32602,"data":null,"message":"Tool arguments must be a JSON object."},"id":4,"jsonrpc":"2.0"})"},
        {"arguments array",
         R"({"id":4,"method":"tools/call","params":{"name":"tolvane_connect","arguments":[]}})"
         "\n",
         R"({"error":{"code":-32602,"data":null,"message":"Tool arguments must be a JSON object."},"id":4,"jsonrpc":"2.0"})"},
        {"unknown tool",
         R"({"id":5,"method":"tools/call","params":{"name":"nope"}})"
         "\n",
         R"({"error":{"code":-32602,"data":null,"message":"Unknown tool."},"id":5,"jsonrpc":"2.0"})"},
        {"tool name missing",
         R"({"id":5,"method":"tools/call"})"
         "\n",
         R"({"error":{"code":-32602,"data":null,"message":"Unknown tool."},"id":5,"jsonrpc":"2.0"})"},
        {"old protocol version",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
         "\n",
         R"({"error":{"code":-32602,"data":{"requested":"2024-11-05","supported":["2025-06-18","2025-11-25"]},"message":"Unsupported protocol version"},"id":1,"jsonrpc":"2.0"})"},
        {"no protocol version",
         R"({"id":1,"method":"initialize","params":{}})"
         "\n",
         R"({"error":{"code":-32602,"data":{"requested":"","supported":["2025-06-18","2025-11-25"]},"message":"Unsupported protocol version"},"id":1,"jsonrpc":"2.0"})"},
        {"version not text",
         R"({"id":1,"method":"initialize","params":{"protocolVersion":20250618}})"
         "\n",
         R"({"error":{"code":-32602,"data":{"requested":"","supported":["2025-06-18","2025-11-25"]},"message":"Unsupported protocol version"},"id":1,"jsonrpc":"2.0"})"},
    };
    // Each case has its own process, so no case depends on a session left by another.
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const McpRun run = runMcp(c.input);
        ASSERT_TRUE(run.finished);
        // Bad input is answered, not treated as a reason to fail: the program still exits with 0.
        EXPECT_EQ(run.exitCode, 0);
        if (c.expected.isEmpty()) {
            // Looks at the raw bytes, so that even a lone line feed counts as an unwanted answer.
            EXPECT_TRUE(run.stdoutBytes.isEmpty()) << run.stdoutBytes.constData();
        } else {
            // Must stop here on a wrong count, because first() needs a list that is not empty.
            ASSERT_EQ(run.lines.size(), 1) << run.stdoutBytes.constData();
            EXPECT_EQ(run.lines.first(), c.expected);
            // The split lines no longer show whether the last one was ended, so this is checked on
            // the raw output.
            EXPECT_TRUE(run.stdoutBytes.endsWith('\n'));
        }
    }
}

TEST(ProtocolLines, AnswersComeInOrderAndTheProgramEndsWithItsInput)
{
    // Six lines go in and four answers come out: the empty line and the notification without an id
    // are silent. The last ping has no line feed and must still be answered before the program
    // ends.
    const McpRun run = runMcp("{\"id\":1,\"method\":\"ping\"}\n"
                              "\n"
                              "{\"id\":2,\"method\":\"bogus\"}\n"
                              "{\"method\":\"ping\"}\n"
                              "nonsense\n"
                              "{\"id\":3,\"method\":\"ping\"}");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    ASSERT_EQ(run.lines.size(), 4);
    EXPECT_EQ(run.messages()[0].value("id").toInt(), 1);
    EXPECT_EQ(run.messages()[1].value("id").toInt(), 2);
    // An absent key would be undefined, not null, so this also proves that the answer to
    // "nonsense" has an explicit null id.
    EXPECT_TRUE(run.messages()[2].value("id").isNull());
    EXPECT_EQ(run.messages()[3].value("id").toInt(), 3);
    // The unreadable line is reported in the answer alone, with nothing on standard error.
    EXPECT_TRUE(run.stderrBytes.isEmpty()) << run.stderrBytes.constData();
}

TEST(ProtocolLines, ToolsListOverStandardInputIsTheCatalogue)
{
    // The cursor has no effect: the whole catalogue comes back in one answer.
    const McpRun run =
        runMcp(R"({"jsonrpc":"2.0","id":"t","method":"tools/list","params":{"cursor":"x"}})"
               "\n");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.lines.size(), 1);
    // The expected line is built in this process from the same catalogue function, so the
    // comparison covers every tool's full description and schema without a copy of them here.
    EXPECT_EQ(
        run.lines.first(),
        compact(QJsonObject{{"jsonrpc", "2.0"}, {"id", "t"}, {"result", buildToolsListResult()}}));
    const QJsonArray tools =
        run.messages().first().value("result").toObject().value("tools").toArray();
    ASSERT_EQ(tools.size(), 13);
    for (int i = 0; i < tools.size(); ++i) {
        SCOPED_TRACE(i);
        const QJsonObject tool = tools.at(i).toObject();
        // The names must come in the same order as in toolNames(), not just be the same set.
        EXPECT_EQ(tool.value("name").toString(), toolNames().at(i));
        // Compared as a value because toBool() would also read an absent hint as false.
        EXPECT_EQ(tool.value("annotations").toObject().value("openWorldHint"), QJsonValue(false));
    }
}

TEST(ProtocolLines, EmptyInputEndsAtOnce)
{
    const McpRun run = runMcp("");
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.stdoutBytes.isEmpty());
}

TEST(Initialize, AnswerIsExactlyAsSpecified)
{
    // Both supported versions must be echoed back; the rest of the answer is the same for the two.
    for (const char* version : {"2025-06-18", "2025-11-25"}) {
        SCOPED_TRACE(version);
        const McpRun run = runMcp(
            QByteArray(
                R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":")")
            + version
            + R"(","capabilities":{"elicitation":{}}}})"
              "\n");
        ASSERT_EQ(run.lines.size(), 1);
        const QJsonObject response = parse(run.lines.first());
        EXPECT_EQ(response.keys(), QStringList({"id", "jsonrpc", "result"}));
        QJsonObject result = response.value("result").toObject();
        // take() removes the long text from the result, so the remainder can be compared with a
        // short literal. The text itself is compared further down.
        const QString instructions = result.take("instructions").toString();
        EXPECT_EQ(
            compact(result),
            QByteArray(
                R"({"capabilities":{"resources":{"listChanged":false,"subscribe":true},"tools":{"listChanged":false}},)"
                R"("protocolVersion":")")
                + version
                + R"(",)"
                  R"("serverInfo":{"icons":[{"mimeType":"image/svg+xml","sizes":["any"],"src":"https://www.zubrik.com/logo_bimi.svg"},)"
                  R"({"mimeType":"image/png","src":"https://www.zubrik.com/logo_bimi.png"}],)"
                  R"("name":"tolvane-mcp-proxy","title":"Tolvane MCP Proxy","version":"0.1.0"}})");
        EXPECT_EQ(instructions, serverInstructions());
    }
}

TEST(Initialize, InstructionsCoverTheGuidance)
{
    const QString text = serverInstructions();
    // A rough lower bound that catches a text which has lost large parts; the phrases below check
    // single topics.
    EXPECT_GT(text.size(), 3000);
    // The guidance is one running text without line breaks.
    EXPECT_FALSE(text.contains('\n'));
    // The comma after "document-snapshot" matters: without it, the longer address with port
    // options would satisfy the search as well.
    for (const char* phrase : {"Port-name precedence is built_in -> default -> preset.",
                               "tolvane-mcp://status",
                               "tolvane-mcp://document-snapshot,",
                               "tolvane-mcp://document-snapshot-with-port-options",
                               "tolvane-mcp://current-preset",
                               "tolvane-mcp://port-names",
                               "tolvane-mcp://available-devices",
                               "tolvane-mcp://empty-preset",
                               "tolvane-mcp://apply-preset-patch-examples",
                               "tolvane-mcp://probe-filter-mask-guide",
                               "presetPortNames",
                               "defaultPortNames",
                               "effectivePortNames",
                               "portSummaryTable",
                               "tolvane-dorezo",
                               "tolvane_list_examples",
                               "passthrough-midi-a",
                               "midi-usb-interface",
                               "reference-preset",
                               "tolvane_connect_assessment",
                               "tolvane_preset_patch",
                               "Markdown",
                               "expectedRevision",
                               "tolvane_set_default_port_names",
                               "tolvane-mcp://pipe-mappings/{address}",
                               "tolvane_read_pipe_mappings",
                               "incomingMask",
                               "outgoingMask",
                               "work offline"}) {
        EXPECT_TRUE(text.contains(QLatin1String(phrase))) << phrase;
    }
}

TEST_F(CapturedOutput, ElicitationCapabilityTable)
{
    // Under 2025-06-18 an object is enough, whatever it holds. Under 2025-11-25 it must be empty
    // or have a "form" key, so {"url":{}} alone gives no form support, while
    // {"form":false,"url":{}} does because the key is there. Values that are not objects, and an
    // absent capability, count as no support.
    const struct
    {
        const char* version;
        const char* elicitation; // JSON value, or nullptr for absent
        bool form;
    } cases[] = {
        {"2025-06-18", "{}", true},
        {"2025-06-18", R"({"url":{}})", true},
        {"2025-06-18", "true", false},
        {"2025-06-18", nullptr, false},
        {"2025-11-25", "{}", true},
        {"2025-11-25", R"({"form":{}})", true},
        {"2025-11-25", R"({"form":false,"url":{}})", true},
        {"2025-11-25", R"({"url":{}})", false},
        {"2025-11-25", "[]", false},
        {"2025-11-25", nullptr, false},
    };
    for (const auto& c : cases) {
        // The std::string comes first because two C strings cannot be joined with +.
        SCOPED_TRACE(std::string(c.version) + " " + (c.elicitation ? c.elicitation : "absent"));
        const QByteArray capabilities = c.elicitation
                                            ? QByteArray(R"({"elicitation":)") + c.elicitation + "}"
                                            : QByteArray("{}");
        // Starts from the opposite of the expected value, so a handler that never writes the field
        // fails in every row.
        session.elicitationFormSupported = !c.form;
        const QJsonObject answer =
            send(QByteArray(R"({"id":1,"method":"initialize","params":{"protocolVersion":")")
                 + c.version + R"(","capabilities":)" + capabilities + "}}");
        EXPECT_EQ(answer.value("result").toObject().value("protocolVersion").toString(), c.version);
        EXPECT_EQ(session.elicitationFormSupported, c.form);
        EXPECT_EQ(session.protocolVersion, c.version);
    }
}

TEST_F(CapturedOutput, InitializeResetsTheNegotiationAndARefusalChangesNothing)
{
    // Each field gets a value that a reset would change, so both an unwanted reset and a forgotten
    // one can be seen.
    session.protocolVersion = "2025-06-18";
    session.elicitationFormSupported = true;
    session.stayOffline = true;
    session.nextRequestId = 12;
    session.subscribedUris.insert("tolvane-mcp://status");

    // A version the server does not support: the request fails before it touches the session, and
    // the client can go on with what was agreed earlier.
    const QJsonObject refused =
        send(R"({"id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})");
    EXPECT_EQ(refused.value("error").toObject().value("code").toInt(), -32602);
    EXPECT_EQ(session.protocolVersion, "2025-06-18");
    EXPECT_TRUE(session.elicitationFormSupported);
    EXPECT_TRUE(session.stayOffline);
    EXPECT_EQ(session.nextRequestId, 12);

    // This request names no capabilities, so form support falls back to false although it was true
    // before. The prompt counter goes from 12 back to 1.
    send(R"({"id":2,"method":"initialize","params":{"protocolVersion":"2025-11-25"}})");
    EXPECT_EQ(session.protocolVersion, "2025-11-25");
    EXPECT_FALSE(session.elicitationFormSupported);
    EXPECT_FALSE(session.stayOffline);
    EXPECT_EQ(session.nextRequestId, 1);
    // Subscriptions are not part of the negotiation and outlive a second initialize.
    EXPECT_EQ(session.subscribedUris.size(), 1);
}

TEST_F(CapturedOutput, ParamsOfAnotherTypeCountAsEmpty)
{
    // An array as params is read as an empty object. The tool name is then absent, which gives the
    // error for an unknown tool and not one about the params.
    const QJsonObject answer = send(R"({"id":1,"method":"tools/call","params":[1]})");
    EXPECT_EQ(answer.value("error").toObject().value("message").toString(), "Unknown tool.");
    const QJsonObject ping = send(R"({"id":2,"method":"ping","params":"x"})");
    EXPECT_EQ(compact(ping), R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

TEST_F(CapturedOutput, ToolsNeedingTheEditorAnswerThatNoneIsDetected)
{
    // The same message stands under "error" and "message", and "editorAvailable" lets a caller
    // tell this case from other failures.
    const QByteArray unavailable =
        R"({"editorAvailable":false,"error":"No running Tolvane Editor detected.","message":"No running Tolvane Editor detected.","ok":false})";
    for (const char* tool :
         {"tolvane_read_pipe_mappings", "tolvane_connect_assessment", "tolvane_connect",
          "tolvane_list_probe_slots", "tolvane_set_probe_slot", "tolvane_read_probe_events",
          "tolvane_preset_patch", "tolvane_set_default_port_names"}) {
        SCOPED_TRACE(tool);
        // One set of arguments serves all the tools. It includes a valid address because the pipe
        // mappings tool checks that before it looks for an editor.
        const QJsonObject answer =
            send(QByteArray(R"({"id":1,"method":"tools/call","params":{"name":")") + tool
                 + R"(","arguments":{"address":[[0,1]],"expectedRevision":0,"patch":[]}}})");
        const QJsonObject result = answer.value("result").toObject();
        // The failure is reported inside a normal result with isError set, not as a JSON-RPC
        // error.
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(compact(result.value("structuredContent").toObject()), unavailable);
        // The text content repeats the structured content as the same compact JSON, so a client
        // that reads just the text gets the same data.
        EXPECT_EQ(
            result.value("content").toArray().at(0).toObject().value("text").toString().toUtf8(),
            unavailable);
    }
}

TEST_F(CapturedOutput, PipeMappingsChecksTheAddressFirst)
{
    // Segments are counted from 0, so [[0]] fails at segment 0 with one coordinate instead of two.
    // An address sent as JSON text is refused, not parsed, and an absent one gets the same
    // message.
    const struct
    {
        const char* arguments;
        const char* error;
    } cases[] = {
        {R"({"address":[[0]]})", "Pipe address segment 0 must contain exactly two coordinates."},
        {R"({})", "Pipe address must be an array of coordinate pairs."},
        {R"({"address":"[[0,0]]"})", "Pipe address must be an array of coordinate pairs."},
        {R"({"address":[]})", "Pipe address must contain at least one segment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const QJsonObject answer = send(
            QByteArray(
                R"({"id":1,"method":"tools/call","params":{"name":"tolvane_read_pipe_mappings","arguments":)")
            + c.arguments + "}}");
        const QJsonObject result = answer.value("result").toObject();
        EXPECT_TRUE(result.value("isError").toBool());
        // The payload has no "editorAvailable" key: the address is refused before the search for
        // an editor begins.
        EXPECT_EQ(compact(result.value("structuredContent").toObject()),
                  QByteArray(R"({"error":")") + c.error + R"(","ok":false})");
    }
}

TEST_F(CapturedOutput, ResourceToolsAnswerWhatTheMethodsAnswer)
{
    // The tools exist beside the resource methods and must return the same data, so the method's
    // own answer serves as the expected value.
    const QJsonObject tool =
        send(R"({"id":1,"method":"tools/call","params":{"name":"tolvane_resources_list"}})");
    EXPECT_FALSE(tool.value("result").toObject().value("isError").toBool());
    EXPECT_EQ(compact(tool.value("result").toObject().value("structuredContent").toObject()),
              compact(send(R"({"id":2,"method":"resources/list"})").value("result").toObject()));
    const QJsonObject templates = send(
        R"({"id":3,"method":"tools/call","params":{"name":"tolvane_resource_templates_list"}})");
    EXPECT_EQ(
        compact(templates.value("result").toObject().value("structuredContent").toObject()),
        compact(
            send(R"({"id":4,"method":"resources/templates/list"})").value("result").toObject()));

    struct Row
    {
        const char* tool;
        const char* uri;
        const char* error;
    };
    // Covers the distinct refusals: an unknown address, a pipe address with two path segments
    // where one is required, a known resource that cannot be subscribed to, and a misspelt
    // address. The misspelt one is refused for unsubscribing too, so a typing error does not pass
    // as success.
    const Row refused[] = {
        {"tolvane_resources_read", "tolvane-mcp://nothing", "Unknown resource URI."},
        {"tolvane_resources_read", "tolvane-mcp://pipe-mappings/a/b",
         "Pipe mappings resource requires exactly one URI-encoded address path segment."},
        {"tolvane_resources_subscribe", "tolvane-mcp://empty-preset",
         "Resource URI does not support subscriptions."},
        {"tolvane_resources_subscribe", "tolvane-mcp://stauts", "Unknown resource URI."},
        {"tolvane_resources_unsubscribe", "tolvane-mcp://stauts", "Unknown resource URI."},
    };
    for (const Row& row : refused) {
        SCOPED_TRACE(row.uri);
        const QJsonObject result =
            send(QByteArray(R"({"id":5,"method":"tools/call","params":{"name":")") + row.tool
                 + R"(","arguments":{"uri":")" + row.uri + R"("}}})")
                .value("result")
                .toObject();
        EXPECT_TRUE(result.value("isError").toBool());
        EXPECT_EQ(compact(result.value("structuredContent").toObject()),
                  QByteArray(R"({"error":")") + row.error + R"(","ok":false})");
    }
    // Unsubscribing from a known resource succeeds without an earlier subscription, even for one
    // that refuses to be subscribed to.
    const QJsonObject unsubscribed = send(
        R"({"id":6,"method":"tools/call","params":{"name":"tolvane_resources_unsubscribe","arguments":{"uri":"tolvane-mcp://empty-preset"}}})");
    EXPECT_EQ(
        compact(unsubscribed.value("result").toObject().value("structuredContent").toObject()),
        R"({"subscribed":false,"uri":"tolvane-mcp://empty-preset"})");
}

} // namespace

namespace {

// The tools/list answer is serialized once; each line must still be exactly
// what serializing the whole answer gives, whatever the request's id.
TEST_F(CapturedOutput, ToolsListAnswerIsByteIdenticalToAFreshSerialization)
{
    // The id is the part that differs between answers, so these values try the ways it can be
    // written: zero, a negative number, a fraction, a large number, null, and text that needs
    // escaping or has a character outside ASCII.
    const QJsonValue ids[] = {QJsonValue(1),
                              QJsonValue(0),
                              QJsonValue(-7),
                              QJsonValue(2.5),
                              QJsonValue(1e15),
                              QJsonValue(QStringLiteral("id \"with\" quotes \\ and ü")),
                              QJsonValue(QJsonValue::Null)};
    for (const QJsonValue& id : ids) {
        // Wrapped in an array because a JSON document cannot hold a bare value.
        SCOPED_TRACE(QJsonDocument(QJsonArray{id}).toJson(QJsonDocument::Compact).toStdString());
        lines.clear();
        handleJsonRpcRequest(QJsonObject{{"jsonrpc", "2.0"}, {"id", id}, {"method", "tools/list"}},
                             session);
        // Writes a freshly built answer through the same sink, so lines[0] is the handler's answer
        // and lines[1] the reference.
        writeResultResponse(id, buildToolsListResult());
        ASSERT_EQ(lines.size(), 2);
        EXPECT_EQ(lines[0], lines[1]);
        // "result" is the last key in sorted order, so the line closes the result, then the
        // message, and ends with the line feed.
        EXPECT_TRUE(lines[0].endsWith("}}\n"));
    }
}

} // namespace
