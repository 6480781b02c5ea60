// tolvane-mcp's preset tools against the offscreen main window's real local
// API: reading the preset and the pipe mappings, patching, and the default
// port names. The tools' scripted answers and faults stay with the fake
// editor's tests; these need only what the window can set up itself.

#include "mcp_real_editor_fixture.h"

#include "document/PipelineModel.h"

namespace {

// One row with three pipes, at columns 0 to 2. The tests rely on this layout: address [0,1] is the
// Transpose pipe and [0,7] lies past the end of the row.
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

// Opens the fixture preset in the window before each test, so that the tools and resources have a
// known document to answer from.
class McpToolsRealEditor : public McpRealEditorFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to be set up first, because the preset is opened in what it
        // prepares.
        McpRealEditorFixture::SetUp();
        openPreset(FIXTURE_PRESET);
    }
};

TEST_F(McpToolsRealEditor, ResourcesReadTheOpenPreset)
{
    const QJsonObject current = readResource("tolvane-mcp://current-preset");
    // Compared with the window's own revision rather than a fixed number, so the test doesn't
    // depend on how many versions opening the preset took.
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
    // The default of true makes an answer without isError fail here. Where an error is expected
    // the default is false, so a missing field fails there as well.
    EXPECT_FALSE(result.value("isError").toBool(true));
    EXPECT_EQ(structured(result).value("pipe").toObject().value("type"), QJsonValue("Transpose"));
    EXPECT_TRUE(structured(result).value("mappings").isArray());

    // Row 0 exists and column 7 does not, so the message has to name the column. It arrives as a
    // tool result with isError set and the text under "error".
    result =
        call("tolvane_read_pipe_mappings", QJsonObject{{"address", QJsonArray{QJsonArray{0, 7}}}});
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(structured(result).value("error"),
              QJsonValue("Pipe address column is out of range."));
}

TEST_F(McpToolsRealEditor, APatchChangesTheEditorsDocumentOnce)
{
    // The revision is read once and both calls use it. If it is 4, the first patch matches and
    // moves the document to 5; the second still expects 4 and is refused.
    const int at = revision();
    const QJsonObject arguments{
        {"expectedRevision", at},
        {"patch",
         QJsonArray{QJsonObject{{"op", "replace"}, {"path", "/description"}, {"value", "By AI"}}}}};
    QJsonObject result = call("tolvane_preset_patch", arguments);
    EXPECT_FALSE(result.value("isError").toBool(true)) << QJsonDocument(result).toJson().data();
    EXPECT_EQ(structured(result).value("wouldChange"), QJsonValue(true));
    EXPECT_EQ(structured(result).value("revision"), QJsonValue(at + 1));
    // Looks at the window's document directly, so a tool that only claimed the change would not
    // pass.
    EXPECT_EQ(window->document()->getDescription(), QLatin1String("By AI"));

    result = call("tolvane_preset_patch", arguments);
    EXPECT_TRUE(result.value("isError").toBool());
    EXPECT_EQ(structured(result).value("error"), QJsonValue("Revision mismatch."));
    // The refusal carries the current revision, still one above the start, which shows that the
    // second patch changed nothing and tells the caller which revision to use next.
    EXPECT_EQ(structured(result).value("revision"), QJsonValue(at + 1));
}

TEST_F(McpToolsRealEditor, DefaultPortNamesNeedAConnectedHub)
{
    // The request names the current revision and a well-formed port name, so the missing device
    // session is what gets it refused.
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
