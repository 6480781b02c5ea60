/*
 * Runs check, install and uninstall of a tool with JSON configuration files against files in a
 * temporary home folder. A test writes the starting file, builds a FakeJsonTool on its path, calls
 * an operation and compares the result, the file's bytes and the number of backups. The state in a
 * ToolResult is the one found before the operation, so a first successful install reports the tool
 * as unconfigured. Failures are provoked by blocking files, unsuitable contents or a hook before
 * the rename, and the original must then be unchanged.
 */
#include "mcp_config/AtomicFile.h"
#include "mcp_config/BackupManager.h"
#include "mcp_config/ConfigEditor.h"
#include "FakeJsonTool.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace mcpconfig;
using namespace testsupport;

namespace {

// What install writes when no file exists, byte for byte. The entry "tolvane-oracle" starts the
// program tolvane-dorezo, so key and program name differ.
const std::string INSTALLED_SEED = "{\n"
                                   "  \"mcpServers\": {\n"
                                   "    \"tolvane-mcp\": {\n"
                                   "      \"command\": \"/opt/tv/tolvane-mcp\",\n"
                                   "      \"args\": []\n"
                                   "    },\n"
                                   "    \"tolvane-oracle\": {\n"
                                   "      \"command\": \"/opt/tv/tolvane-dorezo\",\n"
                                   "      \"args\": []\n"
                                   "    }\n"
                                   "  }\n"
                                   "}\n";

class JsonToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Keeps the test away from the real home folder. XDG_DATA_HOME is removed so that backups
        // land below this HOME, where a test can block their folder.
        env.set("HOME", tmp.path());
        env.unset("XDG_DATA_HOME");
        path = tmp / ".cursor/mcp.json";
    }
    // The hook is static and outlives the test object. Left in place, it would make writes in
    // later tests of the same process fail.
    void TearDown() override { AtomicFile::setBeforeRenameHook(nullptr); }

    size_t backupCount() const { return entryCount(BackupManager::backupDir("cursor")); }

    TempDir tmp;
    EnvGuard env;
    std::string path;
};

TEST_F(JsonToolTest, MissingFileGetsTheSeedWithBothEntriesAndNoBackup)
{
    FakeJsonTool tool({path});
    EXPECT_EQ(tool.checkState(), STATE_UNCONFIGURED);
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    // This is the state install found, not the one it left; the check further down sees the new
    // one.
    EXPECT_EQ(r.state, STATE_UNCONFIGURED);
    EXPECT_EQ(readAll(path), INSTALLED_SEED);
    // There was no earlier file, so there is nothing to back up.
    EXPECT_EQ(backupCount(), 0u);
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);

    // A second install finds the entries current: it succeeds without writing or backing up.
    r = tool.install();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.state, STATE_CONFIGURED);
    EXPECT_EQ(backupCount(), 0u);

    r = tool.uninstall();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.state, STATE_CONFIGURED);
    // The emptied "mcpServers" object stays, and so does the file that install created.
    EXPECT_EQ(readAll(path), "{\n  \"mcpServers\": {\n  }\n}\n");
    EXPECT_EQ(backupCount(), 1u);
    EXPECT_EQ(tool.checkState(), STATE_UNCONFIGURED);

    // With nothing left to remove, uninstall still succeeds and the number of backups stays at
    // one.
    r = tool.uninstall();
    EXPECT_TRUE(r.success);
    EXPECT_EQ(r.state, STATE_UNCONFIGURED);
    EXPECT_EQ(backupCount(), 1u);
}

TEST_F(JsonToolTest, NotDetectedToolIsLeftAlone)
{
    // The second argument makes the tool report itself as not detected.
    FakeJsonTool tool({path}, false);
    EXPECT_EQ(tool.checkState(), STATE_NOT_DETECTED);
    EXPECT_EQ(tool.install().message, "tool not detected");
    EXPECT_EQ(tool.uninstall().message, "tool not detected");
    EXPECT_FALSE(fs::exists(path));
    // A tool without paths counts as not detected, although the flag is left at its default.
    FakeJsonTool noPaths({});
    EXPECT_EQ(noPaths.checkState(), STATE_NOT_DETECTED);
}

// The fixture corpus: layouts users keep. After install every byte outside
// the "mcpServers" value is the same; uninstall keeps the other servers.
struct CorpusCase
{
    const char* name;
    std::string text;
};

// Test names show the case's name, not its bytes.
void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.name; }

// Builds about 3 MB: 40,000 lines of up to 77 bytes, with non-ASCII text and comment lookalikes in
// strings. The closing "last" member has no comma after it, which keeps the text valid, since each
// generated line ends in one.
std::string bigConfig()
{
    std::string text = "{\n  \"projects\": {\n";
    for (int i = 0; i < 40000; ++i)
        text += "    \"/home/u/p" + std::to_string(i)
                + "\": {\"history\": [\"ünïcode ✓ //x /*y*/\", 1.5e3, null]},\n";
    text +=
        "    \"last\": {}\n  },\n  \"mcpServers\": {\n    \"other\": {\"command\": \"o\"}\n  },\n  \"tail\": true\n}\n";
    return text;
}

// JsonToolTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class Corpus : public JsonToolTest, public ::testing::WithParamInterface<CorpusCase>
{
};

TEST_P(Corpus, InstallChangesOnlyTheServersObjectAndUninstallKeepsOthers)
{
    const std::string original = GetParam().text;
    writeAll(path, original);
    // Marks the bytes of the "mcpServers" value; what lies before and after must survive both
    // operations.
    const Range before = ConfigEditor::findValueRange(original, {"mcpServers"});
    ASSERT_TRUE(before.found);
    std::string servers;
    JsonValidator::hasKey(original, {"mcpServers"}, servers);
    // Takes our two entries out of the starting value. The rest, dumped with sorted keys, is what
    // should remain after uninstall.
    nlohmann::json others = nlohmann::json::parse(servers);
    others.erase("tolvane-mcp");
    others.erase("tolvane-oracle");
    const std::string othersBefore = others.dump();

    FakeJsonTool tool({path});
    // The file is scanned whole once; the result only where it changed.
    size_t scans = JsonValidator::wholeScans();
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(JsonValidator::wholeScans() - scans, 1u);
    const std::string installed = readAll(path);
    const Range after = ConfigEditor::findValueRange(installed, {"mcpServers"});
    ASSERT_TRUE(after.found);
    EXPECT_EQ(installed.substr(0, after.begin), original.substr(0, before.begin));
    // The value changes its length, so the rest of the file is compared from each text's own end
    // offset.
    EXPECT_EQ(installed.substr(after.end), original.substr(before.end));
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    std::string error;
    EXPECT_TRUE(JsonValidator::isValid(installed, {}, error)) << error;
    // Install replaced an existing file, hence one backup.
    EXPECT_EQ(backupCount(), 1u);

    // Taken anew, because the checks since the last reading may have scanned too.
    scans = JsonValidator::wholeScans();
    r = tool.uninstall();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(JsonValidator::wholeScans() - scans, 1u);
    const std::string removed = readAll(path);
    EXPECT_EQ(tool.checkState(), STATE_UNCONFIGURED);
    EXPECT_TRUE(JsonValidator::isValid(removed, {}, error)) << error;
    std::string othersAfter;
    ASSERT_TRUE(JsonValidator::hasKey(removed, {"mcpServers"}, othersAfter));
    // Compared as normalized JSON: spacing inside the servers object may change, members and
    // values may not.
    EXPECT_EQ(othersAfter, othersBefore);
    const Range end = ConfigEditor::findValueRange(removed, {"mcpServers"});
    EXPECT_EQ(removed.substr(0, end.begin), original.substr(0, before.begin));
    EXPECT_EQ(removed.substr(end.end), original.substr(before.end));
}

// The layouts vary indent, line ends, a missing final line break and the servers object's
// position. OtherServersAndOutdatedPair puts a foreign server between our two old entries, so
// replacing them must not take it along. CommentLookalikesInStrings has braces and comment marks
// inside strings, which a careless search would trip over.
INSTANTIATE_TEST_SUITE_P(
    Layouts, Corpus,
    ::testing::Values(
        CorpusCase{
            "TwoSpaces",
            "{\n  \"theme\": \"dark\",\n  \"mcpServers\": {\n    \"git\": {\n      \"command\": \"git-mcp\",\n"
            "      \"args\": [\"--x\"]\n    }\n  },\n  \"z\": 1\n}\n"},
        CorpusCase{
            "FourSpaces",
            "{\n    \"mcpServers\": {\n        \"a\": {\"command\": \"a\"},\n        \"b\": {\"command\": \"b\"}\n"
            "    }\n}"},
        CorpusCase{
            "Tabs",
            "{\n\t\"mcpServers\": {\n\t\t\"a\": {\n\t\t\t\"command\": \"a\"\n\t\t}\n\t},\n\t\"after\": [1, 2]\n}\n"},
        CorpusCase{
            "CrLf",
            "{\r\n  \"mcpServers\": {\r\n    \"a\": {\"command\": \"a\"}\r\n  },\r\n  \"k\": \"v\"\r\n}\r\n"},
        CorpusCase{"EmptyServersOneLine", "{\"x\": 1, \"mcpServers\": {}, \"y\": 2}"},
        CorpusCase{
            "CommentLookalikesInStrings",
            "{\n  \"note\": \"// not a comment } ]\",\n  \"mcpServers\": {\n    \"a\": {\"command\": \"/* x */\", "
            "\"args\": [\"}\", \"\\\"\"]}\n  }\n}\n"},
        CorpusCase{
            "NonAscii",
            "{\n  \"名前\": \"ünïcödé ✓\",\n  \"mcpServers\": {\n    \"ß-server\": {\"command\": \"/opt/ø\"}\n  }\n}\n"},
        CorpusCase{
            "OtherServersAndOutdatedPair",
            "{\n  \"mcpServers\": {\n    \"tolvane-mcp\": {\"command\": \"/old/tolvane-mcp\", \"args\": []},\n"
            "    \"keep\": {\"command\": \"k\"},\n    \"tolvane-oracle\": {\"command\": \"/old/tolvane-oracle\"}\n  }\n}\n"},
        CorpusCase{"MultiMegabyte", bigConfig()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(JsonToolTest, InsertsServersObjectWhenMissing)
{
    writeAll(path, "{\n    \"a\": 1\n}\n");
    FakeJsonTool tool({path});
    ASSERT_TRUE(tool.install().success);
    const std::string text = readAll(path);
    // These 19 characters show that the comma follows the 1 directly and that the new member uses
    // the file's own indent of four spaces.
    EXPECT_EQ(text.substr(0, 19), "{\n    \"a\": 1,\n    \"");
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
}

TEST_F(JsonToolTest, OutdatedPairIsReplacedAndOracleEnvKept)
{
    // The first entry has the current command and the second an old one. One stale entry is enough
    // to make the pair outdated.
    writeAll(
        path,
        "{\n  \"mcpServers\": {\n    \"tolvane-mcp\": {\"command\": \"/opt/tv/tolvane-mcp\", \"args\": [], \"type\": \"stdio\"},\n"
        "    \"tolvane-oracle\": {\"command\": \"/old\", \"env\": {\"B\": \"2\", \"A\": \"1\"}}\n  }\n}\n");
    FakeJsonTool tool({path});
    EXPECT_EQ(tool.checkState(), STATE_OUTDATED);
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.state, STATE_OUTDATED);
    const std::string text = readAll(path);
    // The rewritten entry stands on one line with sorted keys, so "A" now comes before "B" in the
    // preserved "env".
    EXPECT_NE(
        text.find(
            "\"tolvane-oracle\": {\"args\":[],\"command\":\"/opt/tv/tolvane-dorezo\",\"env\":{\"A\":\"1\",\"B\":\"2\"}}"),
        std::string::npos)
        << text;
    // The first entry is rewritten as well, although its command was current, and loses its extra
    // "type" member.
    EXPECT_EQ(text.find("stdio"), std::string::npos);
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
}

TEST_F(JsonToolTest, ExtraMembersAndNonStringArgsStillMatch)
{
    // Here the commands are current. A number in "args", missing "args", an extra "type" or an odd
    // "env" does not make an entry outdated.
    writeAll(
        path,
        "{\"mcpServers\": {\"tolvane-mcp\": {\"command\": \"/opt/tv/tolvane-mcp\", \"args\": [1], \"type\": \"stdio\"},"
        " \"tolvane-oracle\": {\"command\": \"/opt/tv/tolvane-dorezo\", \"env\": 5}}}");
    FakeJsonTool tool({path});
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
}

TEST_F(JsonToolTest, DuplicateKeysWhereTheUtilityEditsAreRefused)
{
    // The AI tools read the last of two equal keys; an edit of the first would be reported but not seen.
    const struct
    {
        const char* name;
        std::string text;
        std::string key;
    } rows[] = {
        {"two entries of one name",
         "{\n  \"mcpServers\": {\n    \"tolvane-mcp\": {\"command\": \"/a\"},\n    \"tolvane-mcp\": {\"command\": \"/b\"},\n"
         "    \"x\": 1\n  }\n}\n",
         "duplicate key \"tolvane-mcp\" in \"mcpServers\""},
        {"two root keys", "{\"mcpServers\": {}, \"mcpServers\": {\"y\": {}}}\n",
         "duplicate key \"mcpServers\""},
    };
    // The validator reports the bare reason, and install puts "config file is malformed: " before
    // it. Refusal comes before any write, so the file keeps its bytes and no backup appears.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(path, row.text);
        FakeJsonTool tool({path});
        std::string error;
        EXPECT_FALSE(tool.validateConfig(row.text, error));
        EXPECT_EQ(error, row.key);
        ToolResult r = tool.install();
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.message, "config file is malformed: " + row.key);
        EXPECT_EQ(readAll(path), row.text);
        EXPECT_EQ(backupCount(), 0u);
    }
}

TEST_F(JsonToolTest, TwoPathsOneConfiguredIsOutdatedAndOnlyTheOtherIsEdited)
{
    const std::string second = tmp / "second/mcp.json";
    FakeJsonTool first({path});
    // Creates the first file from nothing, which adds no backup; the one counted later must come
    // from the second file.
    ASSERT_TRUE(first.install().success);
    const std::string configured = readAll(path);
    writeAll(second, "{\"mcpServers\": {}}");

    FakeJsonTool both({path, second});
    // One finished file and one without entries together count as outdated, not as unconfigured.
    EXPECT_EQ(both.checkState(), STATE_OUTDATED);
    ToolResult r = both.install();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(r.state, STATE_OUTDATED);
    // A file that is already current is not rewritten.
    EXPECT_EQ(readAll(path), configured);
    EXPECT_EQ(both.checkState(), STATE_CONFIGURED);
    EXPECT_EQ(backupCount(), 1u); // only the second file, index 1
    // The number in the backup's name is the path's index plus one, so index 1 gives "-02".
    EXPECT_NE(fs::directory_iterator(BackupManager::backupDir("cursor"))
                  ->path()
                  .string()
                  .find("-02.json"),
              std::string::npos);
}

TEST_F(JsonToolTest, UnusualCommandPathsAreEscapedAndReadBackEqual)
{
    // Quotes, a backslash and a line break have to be escaped in JSON. Inserted raw, they would
    // end the string early or make the file invalid.
    const std::string odd = "/opt/it's \"q\" \\back slash\r\nline/tolvane-mcp";
    FakeJsonTool tool({path}, true, odd, odd + "-d");
    ASSERT_TRUE(tool.install().success);
    SemanticToolConfig read;
    ASSERT_TRUE(tool.getCurrentConfig(path, read));
    // Reading back the same path proves that escaping and decoding match; a difference would show
    // the tool as outdated forever.
    EXPECT_EQ(read.mcp.command, odd);
    EXPECT_EQ(read.dorezo.command, odd + "-d");
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
}

// Failure injection that does not rely on permissions (tests may run as root).
TEST_F(JsonToolTest, RefusedFilesStayByteForByte)
{
    // The first three texts fail before an edit is tried: comments and trailing commas are
    // refused, and so is an empty file. The other four are valid JSON without an object to insert
    // into, so the failure shows up when the edited text is checked.
    struct Case
    {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\n  // mine\n  \"mcpServers\": {}\n}\n",
         "config file is malformed: Missing a name for object member at line 2 and column 3"},
        {"{\"mcpServers\": {},}",
         "config file is malformed: Missing a name for object member at line 1 and column 19"},
        {"", "config file is malformed: The document is empty at line 1 and column 1"},
        {"{\"mcpServers\": []}", "generated config is invalid: "},
        {"{\"mcpServers\": 5}", "generated config is invalid: "},
        {"{\"mcpServers\": \"s\"}", "generated config is invalid: "},
        {"[{\"mcpServers\": {}}]", "generated config is invalid: "},
    };
    for (const Case& c : cases) {
        writeAll(path, c.text);
        FakeJsonTool tool({path});
        ToolResult r = tool.install();
        EXPECT_FALSE(r.success) << c.text;
        // Compares the beginning, because the "generated config is invalid: " messages go on with
        // details.
        EXPECT_EQ(r.message.rfind(c.message, 0), 0u) << c.text << " -> " << r.message;
        EXPECT_EQ(readAll(path), c.text);
    }
}

TEST_F(JsonToolTest, BackupFolderBlockedByAFile)
{
    writeAll(path, "{\"mcpServers\": {}}");
    // A regular file where the backup folder's parent belongs makes creating that folder fail, for
    // root as well.
    writeAll(tmp / ".local/share/Zubrik", "not a folder");
    FakeJsonTool tool({path});
    ToolResult r = tool.install();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "backup failed");
    EXPECT_EQ(readAll(path), "{\"mcpServers\": {}}");

    // Uninstall needs entries to remove, or it would finish without asking for a backup. It too
    // must not edit a file it could not back up.
    writeAll(path, INSTALLED_SEED);
    r = tool.uninstall();
    EXPECT_EQ(r.message, "backup failed");
    EXPECT_EQ(readAll(path), INSTALLED_SEED);
}

TEST_F(JsonToolTest, DirectoryWhereTheConfigFileShouldBe)
{
    fs::create_directories(path);
    FakeJsonTool tool({path});
    // The check reports the directory as unconfigured; install is the one that refuses it.
    EXPECT_EQ(tool.checkState(), STATE_UNCONFIGURED);
    ToolResult r = tool.install();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "config file is not a regular file");
    EXPECT_TRUE(fs::is_directory(path));
    // An empty directory also shows that no temporary file was left inside it.
    EXPECT_TRUE(fs::is_empty(path));
}

TEST_F(JsonToolTest, FileWhereTheConfigFolderShouldBe)
{
    // The parent of mcp.json is a file, so the folder cannot be created, and install must not
    // remove that file to make room.
    writeAll(tmp / ".cursor", "a file");
    FakeJsonTool tool({path});
    EXPECT_EQ(tool.install().message, "could not create config directory");
    EXPECT_EQ(readAll(tmp / ".cursor"), "a file");
}

TEST_F(JsonToolTest, InterruptedWriteLeavesTheOriginal)
{
    const std::string original = "{\n  \"mcpServers\": {\n    \"a\": {}\n  }\n}\n";
    writeAll(path, original);
    // Returning false stops the write just before the rename, as an interruption at that moment
    // would.
    AtomicFile::setBeforeRenameHook([] { return false; });
    FakeJsonTool tool({path});
    ToolResult r = tool.install();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message, "could not write config file");
    EXPECT_EQ(readAll(path), original);
    EXPECT_EQ(backupCount(), 0u); // no backup of a change that did not happen
    const size_t entries = entryCount(tmp / ".cursor");
    // The one entry is mcp.json itself.
    EXPECT_EQ(entries, 1u); // no temporary file left behind
}

TEST_F(JsonToolTest, UninstallRefusesMalformedAndSkipsUnreadable)
{
    // Both the comment and the trailing comma make this text malformed for the strict reading of
    // this tool, so uninstall refuses it instead of guessing at an edit.
    writeAll(path, "{\"mcpServers\": {\"tolvane-mcp\": {}}, // c\n}");
    FakeJsonTool tool({path, tmp / "missing.json"});
    ToolResult r = tool.uninstall();
    EXPECT_EQ(r.message.rfind("config file is malformed: ", 0), 0u) << r.message;

    writeAll(path, INSTALLED_SEED);
    // The second path has no file. Uninstall passes over it without an error and must not create
    // it.
    r = tool.uninstall();
    EXPECT_TRUE(r.success) << r.message;
    EXPECT_FALSE(fs::exists(tmp / "missing.json"));
}

} // namespace
