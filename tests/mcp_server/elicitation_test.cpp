/*
 * Starts the real MCP program against a fake editor and closes its standard input right after a
 * tool call that has to ask the user which device to use. The prompt can then get no answer, so
 * the test checks the failed result, the exit status and that no patch was posted.
 */
#include "tool_call_fixture.h"

#include "mcp_process.h"
#include "mcp_server/elicitation.h"

#include "tests/support/qtcore/qt_print.h"

namespace {

// The real program: the client ends its input while a prompt waits. The
// call fails, and the program still shuts down with 0.
TEST(PromptWaitProgram, EndOfInputDuringAPromptExitsCleanly)
{
    QTemporaryDir stateDir;
    ASSERT_TRUE(stateDir.isValid());
    qputenv("TOLVANE_MCP_STATE_DIR", stateDir.path().toUtf8());
    FakeEditor editor;
    ASSERT_TRUE(editor.start());
    // A detected hub that is not connected is what brings up the prompt; with no devices the patch
    // would go ahead offline.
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
    // The answer to initialize, the prompt, then the failed tool result.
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
