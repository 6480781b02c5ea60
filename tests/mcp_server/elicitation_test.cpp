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
