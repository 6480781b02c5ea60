#include "tool_call_fixture.h"

#include "mcp_process.h"
#include "mcp_server/elicitation.h"
#include "mcp_server/tool_catalogue.h"

#include "tests/support/qtcore/qt_print.h"

namespace {

// The waits of the prompts: what they serve, skip and drop while the user decides.
class PromptWait : public ToolCallFixture
{
protected:
    void SetUp() override
    {
        ToolCallFixture::SetUp();
        editor.setHubs(QJsonArray{hub("Studio", "S1")});
        initialize(true);
    }
    int patchPosts() { return editor.countRequests("POST", "/api/v1/apply-preset-patch"); }
    QJsonObject patchArguments()
    {
        return QJsonObject{{"expectedRevision", 1}, {"patch", QJsonArray()}};
    }
    // The raw output lines from the first prompt on.
    QList<QByteArray> linesFromFirstPrompt()
    {
        std::lock_guard<std::mutex> lock(linesMutex);
        QList<QByteArray> out;
        for (const QByteArray& line : lines) {
            if (!out.isEmpty() || line.contains("\"elicitation/create\""))
                out.append(line);
        }
        return out;
    }
};

TEST_F(PromptWait, ServesRequestsAndSkipsTheRest)
{
    clientSays(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    clientSays(R"({"jsonrpc":"2.0","id":7,"method":"tools/list"})");
    clientSays(R"({"jsonrpc":"2.0","method":"notifications/elicitation/complete","params":{}})");
    clientSays(R"(not json)");
    clientSays(
        R"({"jsonrpc":"2.0","id":"1","result":{"action":"decline"}})"); // a string is another id
    clientSays(R"({"jsonrpc":"2.0","id":99,"result":{"action":"decline"}})");
    clientSays(R"({"jsonrpc":"2.0","id":null,"method":"ping"})");
    clientAccepts(1, "work_offline");
    const QJsonObject result = call("tolvane_preset_patch", patchArguments(), "call");
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    EXPECT_TRUE(session.stayOffline);

    QList<QByteArray> out = linesFromFirstPrompt();
    ASSERT_EQ(out.size(), 6);
    out.removeFirst(); // the prompt
    EXPECT_EQ(out[0], QByteArray(R"({"id":"p","jsonrpc":"2.0","result":{}})") + '\n');
    EXPECT_EQ(out[1], R"({"id":7,"jsonrpc":"2.0","result":)" + toolsListResultJson() + "}\n");
    EXPECT_EQ(
        out[2],
        QByteArray(
            R"({"error":{"code":-32700,"data":null,"message":"Invalid JSON payload."},"id":null,"jsonrpc":"2.0"})")
            + '\n');
    EXPECT_EQ(out[3], QByteArray(R"({"id":null,"jsonrpc":"2.0","result":{}})") + '\n');
    EXPECT_TRUE(out[4].startsWith(R"({"id":"call","jsonrpc":"2.0","result":)"));
}

// A tool call served during a wait asks again; the client answers the outer
// prompt first. Both calls complete.
TEST_F(PromptWait, NestedPromptsAnsweredOutOfOrder)
{
    clientSays(toolCallLine("inner", "tolvane_connect", QJsonObject()));
    clientAccepts(1, "work_offline"); // read by the inner wait, kept for the outer
    clientAccepts(2, "cancel");
    clientEnds();
    const QJsonObject outer = call("tolvane_preset_patch", patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << text(outer);
    EXPECT_EQ(patchPosts(), 1);
    EXPECT_TRUE(session.stayOffline);

    const QJsonObject inner = responseTo("inner").value("result").toObject();
    EXPECT_FALSE(inner.value("isError").toBool(true)) << text(inner);
    EXPECT_EQ(inner.value("structuredContent").toObject().value("message").toString(),
              QStringLiteral("Connect was canceled before selecting a device."));

    const QList<QJsonObject> asked = prompts();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[0].value("id"), QJsonValue(1));
    EXPECT_EQ(asked[1].value("id"), QJsonValue(2));
    EXPECT_TRUE(session.pendingPromptIds.isEmpty());
    EXPECT_TRUE(session.stashedResponses.isEmpty());
}

// Answered in order, the inner wait reads its own first; an answer to a
// prompt that is no longer open is dropped, not kept.
TEST_F(PromptWait, NestedPromptsAnsweredInOrderAndLateAnswersDropped)
{
    clientSays(toolCallLine("inner", "tolvane_connect", QJsonObject()));
    clientAccepts(2, "cancel");
    clientAccepts(2, "serial:S1"); // the inner prompt has ended
    clientAccepts(1, "work_offline");
    clientEnds();
    const QJsonObject outer = call("tolvane_preset_patch", patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << text(outer);
    EXPECT_EQ(editor.countRequests("POST", "/api/v1/connect"), 0);
    EXPECT_TRUE(session.stashedResponses.isEmpty());
}

// An initialize during a wait restarts the ids above the open prompt, so
// that the next prompt cannot take the open one's answer.
TEST_F(PromptWait, InitializeDuringAWaitKeepsIdsApart)
{
    clientSays(
        R"({"jsonrpc":"2.0","id":"again","method":"initialize","params":{"protocolVersion":"2025-11-25","capabilities":{"elicitation":{}}}})");
    clientSays(toolCallLine("inner", "tolvane_connect", QJsonObject()));
    clientAccepts(2, "cancel");
    clientAccepts(1, "work_offline");
    clientEnds();
    const QJsonObject outer = call("tolvane_preset_patch", patchArguments(), "outer");
    EXPECT_FALSE(outer.value("isError").toBool(true)) << text(outer);
    const QList<QJsonObject> asked = prompts();
    ASSERT_EQ(asked.size(), 2);
    EXPECT_EQ(asked[1].value("id"), QJsonValue(2));
    // With no prompt open, ids start again at 1.
    EXPECT_EQ(session.nextRequestId, 3);
    initialize(true);
    EXPECT_EQ(session.nextRequestId, 1);
}

QByteArray cancellationOf(const QJsonValue& requestId)
{
    return QJsonDocument(QJsonObject{{"jsonrpc", "2.0"},
                                     {"method", "notifications/cancelled"},
                                     {"params", QJsonObject{{"requestId", requestId},
                                                            {"reason", "Request timed out"}}}})
        .toJson(QJsonDocument::Compact);
}

// The client gave up on a call while its prompt waited: the user's late
// answer must not act, and the cancelled id gets no answer at all.
TEST_F(PromptWait, ACancelledCallEndsItsPromptAndIsNotAnswered)
{
    const struct
    {
        const char* name;
        const char* tool;
        QJsonObject arguments;
        bool hubPresetDiffers;
        int answeredPrompts; // before the cancellation
    } rows[] = {
        {"device prompt of the preflight", "tolvane_preset_patch", patchArguments(), false, 0},
        {"device prompt of connect", "tolvane_connect", QJsonObject(), false, 0},
        {"replace confirmation", "tolvane_connect", QJsonObject{{"serial", "S1"}}, true, 0},
        {"replace confirmation after the device prompt", "tolvane_preset_patch", patchArguments(),
         true, 1},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        editor.setConnectedHub(QString());
        editor.setHubPresetDiffers(row.hubPresetDiffers);
        editor.clearRequests();
        const int first = session.nextRequestId;
        if (row.answeredPrompts > 0)
            clientAccepts(first, "serial:S1");
        clientSays(cancellationOf("call"));
        // The user answers after all; the answer must find nobody waiting.
        clientAccepts(first + row.answeredPrompts, row.hubPresetDiffers ? "continue" : "serial:S1");
        clientSays(R"({"jsonrpc":"2.0","method":"notifications/end-of-row"})");
        const int connectsBefore = editor.countRequests("POST", "/api/v1/connect");
        call(row.tool, row.arguments, "call");
        EXPECT_TRUE(responseTo("call").isEmpty()) << text(responseTo("call"));
        EXPECT_EQ(patchPosts(), 0);
        // Only what was sent before the prompt: no connect with confirmReplace, none after.
        EXPECT_EQ(editor.countRequests("POST", "/api/v1/connect") - connectsBefore,
                  row.hubPresetDiffers ? 1 : 0);
        EXPECT_TRUE(session.pendingPromptIds.isEmpty());
        EXPECT_TRUE(session.cancelledCalls.isEmpty());
        // The late answer is left for the main loop, which drops it as an answer to no one.
        QJsonObject late;
        ASSERT_TRUE(readClientMessage(*reader, late));
        EXPECT_EQ(late.value("id"), QJsonValue(first + row.answeredPrompts));
        while (late.value("method") != QLatin1String("notifications/end-of-row"))
            ASSERT_TRUE(readClientMessage(*reader, late));
    }
}

// Only a cancellation of the waiting call counts: others, and other
// notifications, are ignored as before.
TEST_F(PromptWait, OtherCancellationsAreIgnored)
{
    clientSays(cancellationOf("other"));
    clientSays(cancellationOf(1));       // the prompt's own id is not the call's
    clientSays(cancellationOf("call ")); // ids compare exactly
    clientSays(R"({"jsonrpc":"2.0","method":"notifications/cancelled"})");
    clientSays(
        R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":null}})");
    clientAccepts(1, "work_offline");
    const QJsonObject result = call("tolvane_preset_patch", patchArguments(), "call");
    EXPECT_FALSE(result.value("isError").toBool(true)) << text(result);
    EXPECT_EQ(patchPosts(), 1);
}

// An outer call cancelled while a nested call's prompt waits: the nested call
// completes and is answered, the outer one ends unanswered without acting.
TEST_F(PromptWait, CancellingTheOuterCallLetsTheNestedOneFinish)
{
    clientSays(toolCallLine("inner", "tolvane_connect", QJsonObject()));
    clientSays(cancellationOf("outer"));
    clientAccepts(1, "work_offline"); // read by the inner wait: the outer call is gone
    clientAccepts(2, "cancel");
    clientEnds();
    call("tolvane_preset_patch", patchArguments(), "outer");
    EXPECT_TRUE(responseTo("outer").isEmpty()) << text(responseTo("outer"));
    EXPECT_EQ(patchPosts(), 0);
    EXPECT_FALSE(session.stayOffline);
    const QJsonObject inner = responseTo("inner").value("result").toObject();
    EXPECT_EQ(inner.value("structuredContent").toObject().value("message").toString(),
              QStringLiteral("Connect was canceled before selecting a device."));
    EXPECT_TRUE(session.pendingPromptIds.isEmpty());
    EXPECT_TRUE(session.stashedResponses.isEmpty());
    EXPECT_TRUE(session.cancelledCalls.isEmpty());
}

// The real program: the client ends its input while a prompt waits. The
// call fails, and the program still shuts down with 0.
TEST(PromptWaitProgram, EndOfInputDuringAPromptExitsCleanly)
{
    QTemporaryDir stateDir;
    ASSERT_TRUE(stateDir.isValid());
    qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
    FakeEditor editor;
    ASSERT_TRUE(editor.start());
    editor.setHubs(QJsonArray{QJsonObject{{"name", "Studio"}, {"serial", "S1"}}});

    QProcess process;
    ASSERT_TRUE(startMcp(process, stateDir));
    process.write(
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{"elicitation":{}}}})"
        "\n"
        R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"tolvane_preset_patch","arguments":{"expectedRevision":1,"patch":[]}}})"
        "\n");
    process.closeWriteChannel();
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    QList<QByteArray> lines = process.readAllStandardOutput().split('\n');
    lines.removeAll(QByteArray());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].contains(R"("method":"elicitation/create")"));
    const QJsonObject result =
        QJsonDocument::fromJson(lines[2]).object().value("result").toObject();
    EXPECT_EQ(result.value("structuredContent").toObject().value("errorCode").toString(),
              QStringLiteral("elicitation_request_failed"));
    EXPECT_EQ(editor.countRequests("POST", "/api/v1/apply-preset-patch"), 0);
    editor.stop(true);
    qunsetenv("TOLVANE_MCP_STATE_DIR");
}

} // namespace
