// tolvane-mcp's preset tools against the offscreen main window's real local
// API: reading the preset and the pipe mappings, patching, and the default
// port names. The tools' scripted answers and faults stay with the fake
// editor's tests; these need only what the window can set up itself.

#include "local_api_fixture.h"

#include "document/PipelineModel.h"
#include "mcp_server/json_rpc.h"
#include "mcp_server/mcp_protocol.h"
#include "mcp_server/resource_subscriptions.h"
#include "mcp_server/session_state.h"

#include <QFile>
#include <QJsonArray>

#include <mutex>

namespace {

const char* const FIXTURE_PRESET = R"({
  "$schema": "https://www.zubrik.com/schemas/tolvane-preset-v1.schema.json",
  "description": "Fixture",
  "rows": [
    {"rowType": "pipeline", "pipes": [
      {"type": "Input", "parameters": {"source": "USB A"}},
      {"type": "Transpose"},
      {"type": "Output"}]}
  ],
  "version": 1
})";

class McpToolsRealEditor : public LocalApiFixture
{
protected:
    void SetUp() override
    {
        LocalApiFixture::SetUp();
        setMessageSink([this](const QByteArray& line) {
            std::lock_guard<std::mutex> lock(linesMutex);
            lines.append(line);
        });
        const QString path = stateDir.filePath(QStringLiteral("fixture.json"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(FIXTURE_PRESET);
        file.close();
        ASSERT_TRUE(window->openDocumentFromFile(path));
    }
    void TearDown() override
    {
        shutDownResourceWatcher(session);
        setMessageSink(MessageSink());
        LocalApiFixture::TearDown();
    }

    // Runs a tool on another thread while this one serves the window's
    // hand-offs; its result.
    QJsonObject call(const QString& tool, const QJsonObject& arguments)
    {
        const int id = ++nextId;
        const QJsonObject request{
            {"jsonrpc", "2.0"},
            {"id", id},
            {"method", "tools/call"},
            {"params", QJsonObject{{"name", tool}, {"arguments", arguments}}}};
        auto done = std::async(std::launch::async,
                               [this, request] { handleJsonRpcRequest(request, session); });
        EXPECT_TRUE(pumpUntilReady(done, 75000));
        std::lock_guard<std::mutex> lock(linesMutex);
        for (const QByteArray& line : lines) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            if (message.value("id") == QJsonValue(id) && !message.contains("method"))
                return message.value("result").toObject();
        }
        ADD_FAILURE() << "no answer to " << tool.toStdString();
        return QJsonObject();
    }
    QJsonObject structured(const QJsonObject& result)
    {
        return result.value("structuredContent").toObject();
    }
    QJsonObject readResource(const QString& uri)
    {
        const QJsonArray contents =
            structured(call("tolvane_resources_read", QJsonObject{{"uri", uri}}))
                .value("contents")
                .toArray();
        EXPECT_EQ(contents.size(), 1);
        return QJsonDocument::fromJson(contents.at(0).toObject().value("text").toString().toUtf8())
            .object();
    }
    int revision() { return int(window->document()->version()); }

    SessionState session;
    int nextId = 0;
    std::mutex linesMutex;
    QList<QByteArray> lines;
};

TEST_F(McpToolsRealEditor, ResourcesReadTheOpenPreset)
{
    const QJsonObject current = readResource("tolvane-mcp://current-preset");
    EXPECT_EQ(current.value("revision"), QJsonValue(revision()));
    EXPECT_EQ(current.value("preset").toObject().value("description"), QJsonValue("Fixture"));
    const QJsonObject snapshot = readResource("tolvane-mcp://document-snapshot");
    EXPECT_EQ(snapshot.value("rowCount"), QJsonValue(1));
    EXPECT_EQ(readResource("tolvane-mcp://port-names").value("portNameUtf8BytesTotal"),
              QJsonValue(32));
}

TEST_F(McpToolsRealEditor, PipeMappingsAnswerThePipeOrTheEditorsMessage)
{
    QJsonObject result =
        call("tolvane_read_pipe_mappings", QJsonObject{{"address", QJsonArray{QJsonArray{0, 1}}}});
    EXPECT_FALSE(result.value("isError").toBool(true));
    EXPECT_EQ(structured(result).value("pipe").toObject().value("type"), QJsonValue("Transpose"));
    EXPECT_TRUE(structured(result).value("mappings").isArray());

    result =
        call("tolvane_read_pipe_mappings", QJsonObject{{"address", QJsonArray{QJsonArray{0, 7}}}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(structured(result).value("error"),
              QJsonValue("Pipe address column is out of range."));
}

TEST_F(McpToolsRealEditor, APatchChangesTheEditorsDocumentOnce)
{
    const int at = revision();
    const QJsonObject arguments{
        {"expectedRevision", at},
        {"patch",
         QJsonArray{QJsonObject{{"op", "replace"}, {"path", "/description"}, {"value", "By AI"}}}}};
    QJsonObject result = call("tolvane_preset_patch", arguments);
    EXPECT_FALSE(result.value("isError").toBool(true)) << QJsonDocument(result).toJson().data();
    EXPECT_EQ(structured(result).value("wouldChange"), QJsonValue(true));
    EXPECT_EQ(structured(result).value("revision"), QJsonValue(at + 1));
    EXPECT_EQ(window->document()->getDescription(), QLatin1String("By AI"));

    result = call("tolvane_preset_patch", arguments);
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(structured(result).value("error"), QJsonValue("Revision mismatch."));
    EXPECT_EQ(structured(result).value("revision"), QJsonValue(at + 1));
}

TEST_F(McpToolsRealEditor, DefaultPortNamesNeedAConnectedHub)
{
    const QJsonObject result =
        call("tolvane_set_default_port_names",
             QJsonObject{{"expectedRevision", revision()},
                         {"portNames", QJsonObject{{"inputs", QJsonObject{{"MIDI A", "Keys"}}}}}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(structured(result).value("error"),
              QJsonValue("Default port names can only be changed while a Tolvane device session "
                         "is active."));
}

} // namespace
