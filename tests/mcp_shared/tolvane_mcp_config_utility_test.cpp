/*
 * Checks how JSON replies of tolvane-mcp-config are parsed, where the utility is looked up and
 * what a caller gets back from running it. The payload tests hand bytes straight to the parsers
 * and start no process. The ManualFetch tests start a child: the fixture puts a mode name into the
 * environment, the child inherits it, and its output and way of ending come back as parsed
 * instructions or an error text. Error texts are compared word for word, so a changed message has
 * to be changed here too.
 */
#include "mcp_shared/tolvane_mcp_config_utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "tests/support/qtcore/qt_print.h"

namespace {

// Builds a valid entry and appends members as raw JSON, without a leading comma: "website":null
// gives {"id":"t","name":"T","mcp_state":"configured","website":null}. Empty members add no comma,
// which would make the JSON malformed.
QByteArray toolEntry(const QByteArray& members)
{
    return "{\"id\":\"t\",\"name\":\"T\",\"mcp_state\":\"configured\""
           + (members.isEmpty() ? "" : "," + members) + "}";
}

// Joins the entries unchecked, so a test can also place null, a string or a broken object in the
// array.
QByteArray toolsReply(const QList<QByteArray>& entries)
{
    QByteArray out = "{\"tools\":[";
    for (int i = 0; i < entries.size(); ++i)
        out += (i ? "," : "") + entries[i];
    return out + "]}";
}

// One entry in, accepted or rejected.
bool acceptsEntry(const QByteArray& entry, const QString& stateKey = "mcp_state",
                  TolvaneMcpToolInfo* tool = nullptr)
{
    TolvaneMcpToolParseResult result;
    QString error;
    EXPECT_TRUE(parseTolvaneMcpToolsPayload(toolsReply({entry}), stateKey, result, &error));
    // An entry has to land in exactly one place, the tool list or the invalid count; one that was
    // dropped silently would give 0 here.
    EXPECT_EQ(result.tools.size() + result.invalidCount, 1);
    // On a rejected entry the caller's tool keeps its old value, so callers assert acceptance
    // before they look at it.
    if (tool && !result.tools.isEmpty())
        *tool = result.tools.first();
    return result.tools.size() == 1;
}

// Wrong types reject the whole entry, not just the member. For website, config_paths and
// restart_to_apply a null passes like an absent member, while id, name and the state have to be
// present as text.
TEST(ToolsPayload, EntryRulesTable)
{
    // The limit of 32 counts UTF-8 bytes, not characters: 11 characters of three bytes are 33
    // bytes and fail, 10 are 30 bytes and pass. The same 32 letters plus one more give the 33-byte
    // id and name.
    const QByteArray id32(32, 'a');
    const QByteArray threeByte = "\xe2\x82\xac"; // one character, three bytes
    const struct
    {
        const char* name;
        QByteArray entry;
        bool accepted;
    } cases[] = {
        {"minimal", toolEntry(""), true},
        {"id of 32 bytes", "{\"id\":\"" + id32 + "\",\"name\":\"T\",\"mcp_state\":\"error\"}",
         true},
        {"id of 33 bytes", "{\"id\":\"" + id32 + "b\",\"name\":\"T\",\"mcp_state\":\"error\"}",
         false},
        {"id of 11 three-byte chars",
         "{\"id\":\"" + threeByte.repeated(11) + "\",\"name\":\"T\",\"mcp_state\":\"error\"}",
         false},
        {"id of 10 three-byte chars",
         "{\"id\":\"" + threeByte.repeated(10) + "\",\"name\":\"T\",\"mcp_state\":\"error\"}",
         true},
        {"empty id", "{\"id\":\"\",\"name\":\"T\",\"mcp_state\":\"error\"}", false},
        {"id number", "{\"id\":1,\"name\":\"T\",\"mcp_state\":\"error\"}", false},
        {"name of 33 bytes", "{\"id\":\"t\",\"name\":\"" + id32 + "x\",\"mcp_state\":\"error\"}",
         false},
        {"name missing", "{\"id\":\"t\",\"mcp_state\":\"error\"}", false},
        {"not an object", "\"tool\"", false},
        {"website null", toolEntry("\"website\":null"), true},
        {"website number", toolEntry("\"website\":1"), false},
        {"config_path bool", toolEntry("\"config_path\":true"), false},
        {"config_paths null", toolEntry("\"config_paths\":null"), true},
        {"config_paths strings", toolEntry("\"config_paths\":[\"a\",\"b\"]"), true},
        {"config_paths string and number", toolEntry("\"config_paths\":[\"a\",1]"), false},
        {"config_paths object", toolEntry("\"config_paths\":{}"), false},
        {"error object", toolEntry("\"error\":{}"), false},
        {"restart string", toolEntry("\"restart_to_apply\":\"yes\""), false},
        {"restart true", toolEntry("\"restart_to_apply\":true"), true},
        {"restart null", toolEntry("\"restart_to_apply\":null"), true},
        {"state other case", "{\"id\":\"t\",\"name\":\"T\",\"mcp_state\":\"Configured\"}", false},
        {"state unknown", "{\"id\":\"t\",\"name\":\"T\",\"mcp_state\":\"broken\"}", false},
        {"state missing", "{\"id\":\"t\",\"name\":\"T\"}", false},
        {"state number", "{\"id\":\"t\",\"name\":\"T\",\"mcp_state\":1}", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptsEntry(c.entry), c.accepted);
    }
    // The accepted states, spelled exactly; the table above shows that "Configured" with a capital
    // is refused.
    for (const char* state : {"not_detected", "configured", "unconfigured", "outdated", "error"}) {
        SCOPED_TRACE(state);
        EXPECT_TRUE(acceptsEntry(QByteArray("{\"id\":\"t\",\"name\":\"T\",\"mcp_state\":\"") + state
                                 + "\"}"));
    }
}

TEST(ToolsPayload, FieldsAreTaken)
{
    TolvaneMcpToolInfo tool;
    // The state key is "status" and the entry has no mcp_state, so tool.state can only come from
    // the member the caller named.
    ASSERT_TRUE(acceptsEntry(
        "{\"id\":\"cursor\",\"name\":\"Cursor\",\"website\":\"https://w\",\"status\":\"error\","
        "\"config_path\":\"/c\",\"config_paths\":[\"/a\",\"/b\"],\"error\":\"no access\","
        "\"restart_to_apply\":true}",
        "status", &tool));
    EXPECT_EQ(tool.id, "cursor");
    EXPECT_EQ(tool.name, "Cursor");
    EXPECT_EQ(tool.website, "https://w");
    EXPECT_EQ(tool.state, "error");
    EXPECT_EQ(tool.configPath, "/c");
    EXPECT_EQ(tool.configPaths, QStringList({"/a", "/b"}));
    EXPECT_EQ(tool.error, "no access");
    EXPECT_TRUE(tool.restartToApply);

    // Reuses the filled tool on purpose: the empty website and paths below show that absent
    // members give defaults and that nothing of the first entry is carried over.
    ASSERT_TRUE(acceptsEntry(toolEntry(""), "mcp_state", &tool));
    EXPECT_TRUE(tool.website.isEmpty());
    EXPECT_TRUE(tool.configPaths.isEmpty());
    EXPECT_FALSE(tool.restartToApply);
}

// Of 25 entries the first 20 are read. Entry 3 is null, so 19 tools remain, and the invalid count
// is that one plus the 5 unread entries, 6 in all.
TEST(ToolsPayload, OnlyTwentyEntriesAreReadAndTheRestCounted)
{
    QList<QByteArray> entries;
    for (int i = 0; i < 25; ++i)
        entries.append(QByteArray("{\"id\":\"t") + QByteArray::number(i) + "\",\"name\":\"N"
                       + QByteArray::number(100 + i) + "\",\"mcp_state\":\"configured\"}");
    entries[3] = "null";
    TolvaneMcpToolParseResult result;
    ASSERT_TRUE(parseTolvaneMcpToolsPayload(toolsReply(entries), "mcp_state", result, nullptr));
    EXPECT_EQ(result.tools.size(), 19);
    EXPECT_EQ(result.invalidCount, 6);
}

// The entries carry mcp_state, so reading them with "status" finds no state in either. Bad entries
// do not fail the call: it still returns true and reports them through invalidCount.
TEST(ToolsPayload, CheckReplyReadWithStatusKeyRejectsEveryEntry)
{
    TolvaneMcpToolParseResult result;
    ASSERT_TRUE(parseTolvaneMcpToolsPayload(toolsReply({toolEntry(""), toolEntry("")}), "status",
                                            result, nullptr));
    EXPECT_TRUE(result.tools.isEmpty());
    EXPECT_EQ(result.invalidCount, 2);
}

TEST(ToolsPayload, SortedByName)
{
    TolvaneMcpToolParseResult result;
    // The ids run in another order than the names: sorted by id, Alpha would come last, and in
    // reply order Cursor would come first. Only sorting by name gives the expected list.
    const QByteArray reply =
        toolsReply({"{\"id\":\"c\",\"name\":\"Cursor\",\"mcp_state\":\"error\"}",
                    "{\"id\":\"a\",\"name\":\"Claude Desktop\",\"mcp_state\":\"error\"}",
                    "{\"id\":\"b\",\"name\":\"Codex\",\"mcp_state\":\"error\"}",
                    "{\"id\":\"d\",\"name\":\"Alpha\",\"mcp_state\":\"error\"}"});
    ASSERT_TRUE(parseTolvaneMcpToolsPayload(reply, "mcp_state", result, nullptr));
    QStringList names;
    for (const TolvaneMcpToolInfo& tool : result.tools)
        names << tool.name;
    EXPECT_EQ(names, QStringList({"Alpha", "Claude Desktop", "Codex", "Cursor"}));
}

// The parser's own error string becomes part of the message. [1] is well-formed JSON but not an
// object, which is why its text ends in "no error occurred".
TEST(ToolsPayload, DocumentFaults)
{
    const struct
    {
        QByteArray bytes;
        const char* message;
    } cases[] = {
        {"[1]", "tolvane-mcp-config returned invalid JSON: no error occurred"},
        {"\"x\"", "tolvane-mcp-config returned invalid JSON: illegal value"},
        {"{\"tools\":", "tolvane-mcp-config returned invalid JSON: unterminated object"},
        {"{}", "tolvane-mcp-config response did not contain a tools array."},
        {"{\"tools\":{}}", "tolvane-mcp-config response did not contain a tools array."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.constData());
        TolvaneMcpToolParseResult result;
        // A nonzero start value makes the later check for 0 meaningful: the result is reset even
        // when the call fails.
        result.invalidCount = 9;
        QString error;
        EXPECT_FALSE(parseTolvaneMcpToolsPayload(c.bytes, "mcp_state", result, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(result.invalidCount, 0);
        // The error pointer is optional, also on the failing path.
        EXPECT_FALSE(parseTolvaneMcpToolsPayload(c.bytes, "mcp_state", result, nullptr));
    }
    // An empty tools array is a valid reply, and success leaves the caller's error text as it was.
    QString untouched = "x";
    TolvaneMcpToolParseResult result;
    EXPECT_TRUE(parseTolvaneMcpToolsPayload("{\"tools\":[]}", "mcp_state", result, &untouched));
    EXPECT_EQ(untouched, "x");
}

// A command is either a nonempty string or an array of strings whose first element is the program
// and the rest its arguments. ["/m","","w"] gives the command /m with the arguments "" and "w": an
// empty argument is kept, while an empty program or a number anywhere in the array makes the
// command invalid.
TEST(ManualPayload, Table)
{
    const QByteArray dorezo = "\"tolvane_dorezo_mcp\":\"/d\"";
    const QByteArray help = "\"help\":\"Do it.\"";
    const QString badMcp =
        "tolvane-mcp-config manual response did not contain a valid tolvane_mcp command.";
    const QString badDorezo =
        "tolvane-mcp-config manual response did not contain a valid tolvane_dorezo_mcp command.";
    const QString incomplete = "tolvane-mcp-config manual response was incomplete.";
    const struct
    {
        const char* name;
        QByteArray bytes;
        // An empty text marks a row that has to parse; the command and args columns are compared
        // for those rows only.
        QString error;
        QString command;
        QStringList args;
    } cases[] = {
        {"string command", "{\"tolvane_mcp\":\"/m\"," + dorezo + "," + help + "}", "", "/m", {}},
        {"array with empty argument",
         "{\"tolvane_mcp\":[\"/m\",\"\",\"w\"]," + dorezo + "," + help + "}",
         "",
         "/m",
         {"", "w"}},
        {"empty string", "{\"tolvane_mcp\":\"\"," + dorezo + "," + help + "}", badMcp, "", {}},
        {"empty array", "{\"tolvane_mcp\":[]," + dorezo + "," + help + "}", badMcp, "", {}},
        {"array with number",
         "{\"tolvane_mcp\":[\"/m\",1]," + dorezo + "," + help + "}",
         badMcp,
         "",
         {}},
        {"array starting empty",
         "{\"tolvane_mcp\":[\"\",\"a\"]," + dorezo + "," + help + "}",
         badMcp,
         "",
         {}},
        {"object command", "{\"tolvane_mcp\":{}," + dorezo + "," + help + "}", badMcp, "", {}},
        {"missing mcp", "{" + dorezo + "," + help + "}", badMcp, "", {}},
        {"bad dorezo",
         "{\"tolvane_mcp\":\"/m\",\"tolvane_dorezo_mcp\":[1]," + help + "}",
         badDorezo,
         "/m",
         {}},
        {"missing help", "{\"tolvane_mcp\":\"/m\"," + dorezo + "}", incomplete, "/m", {}},
        {"help not text",
         "{\"tolvane_mcp\":\"/m\"," + dorezo + ",\"help\":5}",
         incomplete,
         "/m",
         {}},
        {"array document",
         "[]",
         "tolvane-mcp-config returned invalid JSON: no error occurred",
         "",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TolvaneMcpManualInstructions instructions;
        // Old content in the output has to be replaced, so a successful row must end with "Do it."
        // and not with this text.
        instructions.help = "stale";
        QString error;
        const bool ok = parseTolvaneMcpManualInstructionsPayload(c.bytes, instructions, &error);
        EXPECT_EQ(ok, c.error.isEmpty());
        EXPECT_EQ(error, c.error);
        if (ok) {
            EXPECT_EQ(instructions.mcpCommand, c.command);
            EXPECT_EQ(instructions.mcpArgs, c.args);
            EXPECT_EQ(instructions.dorezoCommand, "/d");
            EXPECT_EQ(instructions.help, "Do it.");
            EXPECT_TRUE(instructions.isValid());
        }
    }
}

// The reply carries the passthrough list, yet parsing succeeds and the field stays empty. Code
// that uses dorezoPassthroughEnvironment cannot expect this parser to fill it.
TEST(ManualPayload, PassthroughEnvironmentIsNotRead)
{
    TolvaneMcpManualInstructions instructions;
    ASSERT_TRUE(parseTolvaneMcpManualInstructionsPayload(
        "{\"tolvane_mcp\":\"/m\",\"tolvane_dorezo_mcp\":[\"/d\",\"-v\"],\"help\":\"h\","
        "\"tolvane_dorezo_passthrough_environment\":[\"HOME\"]}",
        instructions, nullptr));
    EXPECT_EQ(instructions.dorezoArgs, QStringList({"-v"}));
    EXPECT_TRUE(instructions.dorezoPassthroughEnvironment.isEmpty());
}

TEST(UtilityPath, LookupBesideTheProgramThenInBin)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Paths are compared as text below, so symbolic links in the temporary folder's own path are
    // resolved first.
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir().mkpath(root + "/app/libexec");
    QDir().mkpath(root + "/app/bin");
    const QString programDir = root + "/app/libexec";
    // With neither candidate present the result is an empty string, which the fetch reports as a
    // utility that was not found.
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(programDir), QString());

    // An empty file without execute permission is enough, so the lookup goes by the file being
    // there and not by whether it can run. The expected path has no ".." in it although bin is a
    // sibling of the program folder.
    QFile bin(root + "/app/bin/tolvane-mcp-config");
    ASSERT_TRUE(bin.open(QIODevice::WriteOnly));
    bin.close();
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(programDir), root + "/app/bin/tolvane-mcp-config");

    QDir().mkpath(programDir + "/tolvane-mcp-config"); // a folder is no utility
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(programDir), root + "/app/bin/tolvane-mcp-config");
    // The folder has to go first, because the link below needs the same name.
    QDir(programDir + "/tolvane-mcp-config").removeRecursively();

    // Now both places have a match and the one beside the program wins. The link's own path is
    // returned, not the path of its target.
    ASSERT_TRUE(
        QFile::link(root + "/app/bin/tolvane-mcp-config", programDir + "/tolvane-mcp-config"));
    EXPECT_EQ(tolvaneMcpConfigUtilityPathIn(programDir), programDir + "/tolvane-mcp-config");

    // Arguments go through unchanged and in order.
    EXPECT_EQ(tolvaneMcpConfigUtilityArguments({"install", "--tool", "cursor"}),
              QStringList({"install", "--tool", "cursor"}));
}

// The fake utility is built beside this test binary.
class ManualFetch : public ::testing::Test
{
protected:
    // The variable belongs to the whole process, so a mode left set would reach children started
    // by later tests.
    void TearDown() override { qunsetenv("TV_FAKE_MCP_CONFIG_MODE"); }
    // The mode has to be in the environment before the fetch, since the child gets its copy when
    // it starts. The default limit of 10 seconds leaves room for a slow machine.
    bool fetch(const char* mode, QString& error, int timeoutMs = 10000)
    {
        qputenv("TV_FAKE_MCP_CONFIG_MODE", mode);
        return fetchTolvaneMcpManualInstructions(instructions, &error, timeoutMs);
    }
    // googletest makes a new fixture object for each test, so this starts out default there, but
    // FailuresTable reuses it from row to row.
    TolvaneMcpManualInstructions instructions;
};

TEST_F(ManualFetch, FindsTheUtilityBesideTheProgram)
{
    // fetch passes no path, so the tests using it depend on this lookup. If this one fails, look
    // here before looking at their failures.
    EXPECT_EQ(tolvaneMcpConfigUtilityPath(),
              QCoreApplication::applicationDirPath() + "/tolvane-mcp-config");
}

TEST_F(ManualFetch, Success)
{
    QString error = "untouched";
    ASSERT_TRUE(fetch("ok", error));
    // A successful fetch does not clear the error text, so callers have to go by the return value.
    EXPECT_EQ(error, "untouched");
    EXPECT_EQ(instructions.mcpCommand, "/opt/t/tolvane-mcp");
    EXPECT_EQ(instructions.dorezoCommand, "/opt/t/tolvane-dorezo");
    EXPECT_EQ(instructions.dorezoArgs, QStringList({"--x"}));
    EXPECT_EQ(instructions.help, "Add both servers.");
}

// Shows how the message is chosen. Text on stderr is used trimmed, and cut at a zero byte, so
// "before\0after" gives "before". With nothing on stderr the trimmed stdout text is used, and with
// no output at all the general message. The "array" mode exits with 0, so there the failure comes
// from the parser.
TEST_F(ManualFetch, FailuresTable)
{
    const struct
    {
        const char* mode;
        const char* message;
    } cases[] = {
        {"stderr", "cannot read the tools"},
        {"stdout", "only stdout text"},
        {"nul", "before"},
        {"silent", "tolvane-mcp-config failed while loading manual instructions."},
        {"crash", "tolvane-mcp-config failed while loading manual instructions."},
        {"array", "tolvane-mcp-config returned invalid JSON: no error occurred"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        QString error;
        EXPECT_FALSE(fetch(c.mode, error));
        EXPECT_EQ(error, c.message);
    }
}

TEST_F(ManualFetch, TimeOutKillsTheUtility)
{
    QString error;
    // The child would sleep 30 seconds and then exit with 0, so a limit of 300 ms is certain to
    // pass first.
    EXPECT_FALSE(fetch("hang", error, 300));
    EXPECT_EQ(error, "tolvane-mcp-config timed out while loading manual instructions.");
}

TEST_F(ManualFetch, MissingOrUnstartableUtility)
{
    QString error;
    // An empty path is reported as not found, a different message from the one for a file that
    // exists but does not start.
    EXPECT_FALSE(fetchTolvaneMcpManualInstructionsFrom(QString(), instructions, &error, 1000));
    EXPECT_EQ(error, "tolvane-mcp-config was not found next to Tolvane Editor.");

    QTemporaryDir tmp;
    QFile notExecutable(tmp.filePath("tolvane-mcp-config"));
    ASSERT_TRUE(notExecutable.open(QIODevice::WriteOnly));
    notExecutable.write("plain text");
    notExecutable.close();
    // Without an execute bit the system refuses to start the file, which brings the call to its
    // start failure.
    notExecutable.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    EXPECT_FALSE(fetchTolvaneMcpManualInstructionsFrom(notExecutable.fileName(), instructions,
                                                       &error, 1000));
    EXPECT_EQ(error, "tolvane-mcp-config could not be started.");
}

} // namespace
