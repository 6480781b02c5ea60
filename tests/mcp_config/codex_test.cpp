/*
 * Checks how Codex edits the TOML file .codex/config.toml: the exact bytes that install() and
 * uninstall() leave, the state that checkState() reports, and the files that are refused
 * untouched. The fixture moves HOME to a temporary directory, so both the config and its backups
 * land there. A typical test writes a starting text, makes a tool, runs it and compares the whole
 * file. The last tests hand text straight to scanToml() and removeTargetTables() without any file.
 */
#include "mcp_config/BackupManager.h"
#include "mcp_config/Codex.h"
#include "TestSupport.h"
#include "mcp_config/TomlScanner.h"

#include <gtest/gtest.h>
#include <sstream>
#include <toml.hpp>

using namespace mcpconfig;
using namespace testsupport;

namespace {

// The exact text that install() adds for the default paths of makeTool(), so the two must change
// together. A blank line separates the tables and none follows the last one.
const std::string BLOCK =
    "[mcp_servers.tolvane-mcp]\ncommand = '/opt/tv/tolvane-mcp'\nargs = []\n\n"
    "[mcp_servers.tolvane-oracle]\ncommand = '/opt/tv/tolvane-dorezo'\nargs = []\n";

// The member order matters: env is destroyed before home, so the real HOME is back in place before
// the temporary directory is removed.
class CodexTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // HOME alone is not enough: the other two variables, if set on the machine, could lead the
        // tool away from the temporary directory.
        env.set("HOME", home.path());
        env.unset("XDG_DATA_HOME");
        env.unset("CODEX_HOME");
        path = home / ".codex/config.toml";
    }
    Codex makeTool(const std::string& mcp = "/opt/tv/tolvane-mcp",
                   const std::string& dorezo = "/opt/tv/tolvane-dorezo")
    {
        return Codex(McpCommand(mcp), McpCommand(dorezo));
    }
    // Gives 0 while the backup directory does not exist yet, so a test can ask before anything was
    // saved.
    size_t backups() const { return entryCount(BackupManager::backupDir("codex")); }
    TempDir home;
    EnvGuard env;
    std::string path;
};

// Walks one file through its whole life. Creating it needs no backup as there is nothing to save,
// uninstalling empties the file but does not delete it, and a second uninstall finds nothing to
// remove and adds no backup.
TEST_F(CodexTest, NewFileGetsExactlyTheBlockWithoutBackup)
{
    Codex tool = makeTool();
    EXPECT_EQ(tool.checkState(), STATE_UNCONFIGURED);
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(readAll(path), BLOCK);
    EXPECT_EQ(backups(), 0u);
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    EXPECT_TRUE(tool.install().success);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), "");
    EXPECT_EQ(backups(), 1u);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(backups(), 1u);
}

TEST_F(CodexTest, OtherContentStaysByteForByte)
{
    const std::string original =
        "# my settings\nmodel = \"o3\"  # inline comment\n\n[mcp_servers.git]\ncommand = \"git-mcp\"\n"
        "args = [\"--repo\", \".\"]\n\n[profiles.x]\nk = 1\n\n\n";
    writeAll(path, original);
    Codex tool = makeTool();
    ASSERT_TRUE(tool.install().success);
    std::string text = readAll(path);
    // Drops the three newlines at the end, leaving "k = 1" as the last text. Install puts exactly
    // one blank line between that and the block, and uninstall leaves a single newline, so extra
    // blank lines at the end of the file are not restored.
    const std::string kept = original.substr(0, original.size() - 3);
    EXPECT_EQ(text, kept + "\n\n" + BLOCK);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), kept + "\n");
}

TEST_F(CodexTest, CrLfFilesGetCrLfLines)
{
    writeAll(path, "a = 1\r\n[mcp_servers.other]\r\ncommand = 'o'\r\n");
    Codex tool = makeTool();
    ASSERT_TRUE(tool.install().success);
    std::string block = BLOCK;
    std::string crlf;
    // Builds the expected block by turning each "\n" of BLOCK into "\r\n". The blank line before
    // the block must be CRLF as well, and after uninstall the file equals its starting bytes.
    for (char c : block)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_EQ(readAll(path), "a = 1\r\n[mcp_servers.other]\r\ncommand = 'o'\r\n\r\n" + crlf);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), "a = 1\r\n[mcp_servers.other]\r\ncommand = 'o'\r\n");
}

TEST_F(CodexTest, OutdatedTablesGoButTheirOwnSubTablesStay)
{
    // The old tables go with their extra keys and the comment inside them, and the quoted
    // "tolvane-oracle" counts as the same name as the bare one. The env table has its own header
    // and survives the install.
    writeAll(path, "[mcp_servers.tolvane-mcp]\ncommand = '/old'\nenv_vars = ['A']\n# note\n\n"
                   "[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n"
                   "[mcp_servers.\"tolvane-oracle\"]\ncommand = '/old2'\n\n[other]\nx = 1\n");
    Codex tool = makeTool();
    EXPECT_EQ(tool.checkState(), STATE_OUTDATED);
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    // The result carries the state found before the install, while checkState() afterwards reports
    // the new one.
    EXPECT_EQ(r.state, STATE_OUTDATED);
    EXPECT_EQ(readAll(path),
              "[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n[other]\nx = 1\n\n" + BLOCK);
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    EXPECT_EQ(backups(), 1u);
}

TEST_F(CodexTest, SubTablesOfAnEntryGoWithItAndInstallKeepsOnlyItsEnv)
{
    // Codex refuses a server table left with only sub-tables ("invalid transport").
    const std::string lists = "[[mcp_servers.list]]\nn = 1\n\n[[mcp_servers.list]]\nn = 2\n";
    const std::string original =
        "[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n[mcp_servers.tolvane-mcp.http_headers]\n"
        "A = 'b'\n\n"
        + lists;
    writeAll(path, original);
    Codex tool = makeTool();
    // Sub-tables alone already make the entry exist, so the state is outdated and not
    // unconfigured.
    EXPECT_EQ(tool.checkState(), STATE_OUTDATED);
    // Removal on its own takes the env table too; it is install that keeps it. The array of tables
    // under mcp_servers belongs to neither entry and stays.
    EXPECT_EQ(Codex::removeTargetTables(original), lists);
    // A stdio server takes "env"; TOML allows the table to be defined after its sub-table.
    ToolResult r = tool.install();
    ASSERT_TRUE(r.success) << r.message;
    EXPECT_EQ(readAll(path), "[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n" + lists + "\n" + BLOCK);
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), lists);
}

TEST_F(CodexTest, HeaderLikeLinesInsideStringsAndArraysAreIgnored)
{
    const std::string original =
        "text = '''\n[mcp_servers.tolvane-mcp]\n'''\nbasic = \"\"\"\n[mcp_servers.tolvane-oracle]\\\n\"\"\"\n"
        "list = [\n  [1],\n  \"[mcp_servers.tolvane-mcp]\",\n]\n";
    // The text holds header-like lines in a literal string, in a basic string and in an array, and
    // none of them may count as a header. Otherwise install or uninstall would cut into the user's
    // values.
    const TomlScan scan = scanToml(original);
    EXPECT_TRUE(scan.headers.empty());
    writeAll(path, original);
    Codex tool = makeTool();
    ASSERT_TRUE(tool.install().success);
    EXPECT_EQ(readAll(path), original + "\n" + BLOCK);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), original);
}

TEST_F(CodexTest, InlineOrDottedOutdatedEntriesAreReplacedAndRemoved)
{
    // Each text is used twice: install must give the rest, a blank line and the block, and
    // uninstall must give the rest alone. The [mcp_servers] header stays even when nothing is left
    // under it. In the last row the dotted env key goes on install too, unlike an env table with
    // its own header.
    const struct
    {
        const char* name;
        std::string text;
        std::string rest; // what stays once our entries are gone
    } rows[] = {
        {"inline table", "[mcp_servers]\ntolvane-mcp = { command = '/old', args = [] }\n",
         "[mcp_servers]\n"},
        {"dotted from the top", "mcp_servers.tolvane-oracle.command = '/old'\nk = 1\n", "k = 1\n"},
        {"dotted in the parent",
         "[mcp_servers]\ntolvane-mcp.command = '/old'\ntolvane-mcp.args = [\n  'a',\n]\n",
         "[mcp_servers]\n"},
        {"dotted env", "[mcp_servers]\ntolvane-mcp.env.K = 'v'\n[x]\n", "[mcp_servers]\n[x]\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(path, row.text);
        Codex tool = makeTool();
        ToolResult r = tool.install();
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(readAll(path), row.rest + "\n" + BLOCK);
        EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
        // Install has changed the file, so the old text is written again to let uninstall start
        // from the same layout.
        writeAll(path, row.text);
        r = tool.uninstall();
        ASSERT_TRUE(r.success) << r.message;
        EXPECT_EQ(readAll(path), row.rest);
    }
    // Inside an inline parent table the line editor cannot reach them: refused, file untouched.
    const std::string nested = "mcp_servers = { tolvane-mcp = { command = '/old', args = [] } }\n";
    writeAll(path, nested);
    EXPECT_EQ(makeTool().uninstall().message,
              "result config is invalid: the entries could not be removed from [mcp_servers]");
    EXPECT_EQ(readAll(path), nested);
    // Current and inline: configured, nothing to change.
    const std::string current =
        "[mcp_servers]\ntolvane-mcp = { command = '/opt/tv/tolvane-mcp', args = [] }\n"
        "tolvane-oracle = { command = '/opt/tv/tolvane-dorezo', args = [] }\n";
    writeAll(path, current);
    Codex tool = makeTool();
    // The rows above have left backups in the same directory, so only a change in the count tells
    // whether this install saved one.
    const size_t before = backups();
    EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    EXPECT_TRUE(tool.install().success);
    EXPECT_EQ(readAll(path), current);
    EXPECT_EQ(backups(), before);
}

TEST_F(CodexTest, TablesWithoutCommandOrArgsAreOutdated)
{
    // Codex refuses to load either table, so install must be offered to repair them.
    writeAll(path, "[mcp_servers.tolvane-mcp]\nx = 1\n[mcp_servers.tolvane-oracle]\nargs = [1]\n");
    Codex tool = makeTool();
    // The tables exist under the right names, so they are outdated even though neither has a
    // command.
    EXPECT_EQ(tool.checkState(), STATE_OUTDATED);
    ASSERT_TRUE(tool.uninstall().success);
    EXPECT_EQ(readAll(path), "");
}

TEST_F(CodexTest, MalformedFilesAndBlockedBackupsChangeNothing)
{
    std::string error;
    writeAll(path, "a = [\n");
    Codex tool = makeTool();
    ToolResult r = tool.install();
    // rfind() with position 0 can match only at the start, which makes this a prefix test. The
    // rest of the message depends on the parser's report.
    EXPECT_EQ(r.message.rfind("config file is malformed: ", 0), 0u);
    EXPECT_NE(r.message.find(path), std::string::npos) << r.message;
    EXPECT_EQ(tool.uninstall().message.rfind("config file is malformed: ", 0), 0u);
    EXPECT_EQ(readAll(path), "a = [\n");

    writeAll(path, "a = 1\n");
    // A plain file where the backup directory belongs makes the backup fail. Install must then
    // stop before it writes, since the old content could not be restored.
    writeAll(home / ".local/share/Zubrik/Tolvane Editor/mcp-backups/codex", "a file");
    EXPECT_EQ(tool.install().message, "backup failed");
    EXPECT_EQ(readAll(path), "a = 1\n");

    // Malformed UTF-8 inside a multi-line string is refused before parsing.
    for (const std::string& bad :
         {std::string("s = '''\xff'''\n"), std::string("s = \"\"\"a\xc0\x80\"\"\"\n"),
          std::string("k = 'x'\n# \xed\xa0\x80\n")}) {
        // The byte 0xFF never occurs in UTF-8, C0 80 is an overlong form of zero, and ED A0 80
        // encodes a surrogate. The last one sits in a comment, so the check has to cover the whole
        // file and not only the strings.
        writeAll(path, bad);
        r = tool.install();
        EXPECT_EQ(
            r.message.rfind("config file is malformed: [error] invalid UTF-8 sequence at line ", 0),
            0u)
            << r.message;
        EXPECT_EQ(readAll(path), bad);
    }
    // The counterpart to the refused texts: these characters take 2, 3 and 4 bytes in UTF-8 and
    // must be accepted.
    EXPECT_TRUE(tool.validateConfig("k = 'ü ✓ 𝄞'\n", error)) << error;

    // Hostile nesting is refused before the recursive parser sees it.
    const std::string deep = "a = " + std::string(100000, '[') + std::string(100000, ']') + "\n";
    // With 100000 open brackets, a parser that recurses once per level could run out of stack.
    // Both install() and validateConfig() must refuse the text with an error.
    writeAll(path, deep);
    r = tool.install();
    EXPECT_EQ(r.message.rfind("config file is malformed: ", 0), 0u);
    EXPECT_FALSE(tool.validateConfig(deep, error));
}

TEST_F(CodexTest, OddProgramPathsAreEscapedAndReadBackEqual)
{
    const std::string paths[] = {"/opt/it's/tolvane-mcp", "/opt/q\"uote\\back/x", "/opt/sp ace/x",
                                 "/opt/cr\rlf\n/x", "C:\\tools\\x"};
    for (const std::string& p : paths) {
        // Removing the directory makes every path start without a config, so an entry from the
        // previous round cannot be the one read back.
        fs::remove_all(home / ".codex");
        Codex tool = makeTool(p, p + "-d");
        ASSERT_TRUE(tool.install().success) << p;
        SemanticToolConfig read;
        // Reading the file back shows that quoting and parsing undo each other for quotes,
        // backslashes, spaces and line breaks.
        ASSERT_TRUE(tool.getCurrentConfig(path, read));
        EXPECT_EQ(read.mcp.command, p);
        EXPECT_EQ(read.dorezo.command, p + "-d");
        EXPECT_EQ(tool.checkState(), STATE_CONFIGURED);
    }
    // A single-quoted TOML string has no escapes, so a backslash stays as it is. An apostrophe or
    // a newline cannot stand in one, so those texts take the double-quoted form, where quotes and
    // backslashes are escaped.
    EXPECT_EQ(Codex::tomlStringLiteral("C:\\x"), "'C:\\x'");
    EXPECT_EQ(Codex::tomlStringLiteral("it's"), "\"it's\"");
    EXPECT_EQ(Codex::tomlStringLiteral("a\"b\\c\td\n"), "\"a\\\"b\\\\c\\td\\n\"");
}

// Codex refuses to start while anything under one of the entries is left.
TEST_F(CodexTest, UninstallLeavesNoTableOrKeyOfTheEntriesInAnyLayout)
{
    // These layouts need no expected text, because only the absence of the two entries is checked.
    // A new way of writing an entry can be covered by adding one row.
    const struct
    {
        const char* name;
        std::string text;
    } layouts[] = {
        {"the installed block", BLOCK},
        {"among other tables and comments",
         "# my settings\nmodel = \"o3\"  # inline comment\n\n[mcp_servers.git]\ncommand = \"git-mcp\"\n\n"
             + BLOCK + "\n[profiles.x]\nk = 1\n"},
        {"CRLF",
         "a = 1\r\n[mcp_servers.tolvane-mcp]\r\ncommand = 'o'\r\nargs = []\r\n[mcp_servers.other]\r\ncommand = 'o'\r\n"},
        {"outdated, quoted name, extra keys",
         "[mcp_servers.tolvane-mcp]\ncommand = '/old'\nenv_vars = ['A']\n# note\n\n[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n"
         "[mcp_servers.\"tolvane-oracle\"]\ncommand = '/old2'\n\n[other]\nx = 1\n"},
        {"sub-tables only",
         "[mcp_servers.tolvane-mcp.env]\nKEY = 'v'\n\n[mcp_servers.tolvane-oracle.http_headers]\nA = 'b'\n"
         "\n[[mcp_servers.list]]\nn = 1\n"},
        {"array of tables below an entry", BLOCK + "[[mcp_servers.tolvane-mcp.extra]]\nn = 1\n"},
        {"header-like lines in strings",
         "text = '''\n[mcp_servers.tolvane-mcp]\n'''\nbasic = \"\"\"\n[mcp_servers.tolvane-oracle]\\\n\"\"\"\n"
             + BLOCK},
        {"inline tables",
         "[mcp_servers]\ntolvane-mcp = { command = '/opt/tv/tolvane-mcp', args = [] }\n"
         "tolvane-oracle = { command = '/old', args = [], env = { K = 'v' } }\n"},
        {"dotted keys from the top",
         "mcp_servers.tolvane-oracle.command = '/old'\nmcp_servers.tolvane-mcp.env.K = 'v'\nk = 1\n"},
        {"dotted keys in the parent, multi-line value",
         "[mcp_servers]\ntolvane-mcp.command = '/old'\ntolvane-mcp.args = [\n  'a',\n]\ngit.command = 'g'\n"},
        {"tables without command or args",
         "[mcp_servers.tolvane-mcp]\nx = 1\n[mcp_servers.tolvane-oracle]\nargs = [1]\n"},
        {"spaced and literal header keys",
         "[mcp_servers.'tolvane-oracle']\nx = 1\n[keep]\n[mcp_servers . tolvane-mcp]\n"},
        {"odd program path",
         "[mcp_servers.tolvane-mcp]\ncommand = \"/a b/'x\\\"\\\\\"\nargs = [\"--x\"]\n"},
    };
    // Looks at the parsed tree and does not search the text, because one layout keeps the entry
    // names inside strings, where they must stay. It also proves that the file left behind is
    // still valid TOML.
    auto expectNothingLeft = [&](const std::string& when) {
        SCOPED_TRACE(when);
        const std::string text = readAll(path);
        std::istringstream in(text);
        toml::value root;
        ASSERT_NO_THROW(root = toml::parse(in, "config.toml")) << text;
        // Without the parent table there is nowhere for an entry to remain, and at() would throw.
        if (!root.contains("mcp_servers"))
            return;
        const auto& servers = root.at("mcp_servers").as_table();
        EXPECT_EQ(servers.count("tolvane-mcp"), 0u) << text;
        EXPECT_EQ(servers.count("tolvane-oracle"), 0u) << text;
    };
    for (const auto& layout : layouts) {
        SCOPED_TRACE(layout.name);
        writeAll(path, layout.text);
        Codex tool = makeTool();
        ToolResult r = tool.uninstall();
        ASSERT_TRUE(r.success) << r.message;
        expectNothingLeft("uninstall");
        // The second round goes through install first, which may keep an env table; the uninstall
        // after it has to remove that as well.
        writeAll(path, layout.text);
        r = tool.install();
        ASSERT_TRUE(r.success) << r.message;
        ASSERT_TRUE(tool.uninstall().success);
        expectNothingLeft("install, then uninstall");
    }
}

TEST(TomlScanner, RecognisesHeaderForms)
{
    // The scan must accept spaces around brackets and dots, and bare, quoted and literal keys. The
    // value "[no]" and the unclosed last line are not headers, which leaves three. Line numbers
    // start at 1.
    const std::string text =
        "  [ a . \"b.c\" . 'd' ]  # c\n[[x.y]]\n[\"\\u0074olvane\"]\nk = \"[no]\"\n[bad header\n";
    const TomlScan scan = scanToml(text);
    ASSERT_EQ(scan.headers.size(), 3u);
    EXPECT_EQ(scan.headers[0].line, 1u);
    EXPECT_EQ(scan.headers[0].keys, (std::vector<std::string>{"a", "b.c", "d"}));
    EXPECT_FALSE(scan.headers[0].arrayOfTables);
    EXPECT_EQ(scan.headers[1].line, 2u);
    EXPECT_TRUE(scan.headers[1].arrayOfTables);
    EXPECT_EQ(scan.headers[2].keys, std::vector<std::string>{"tolvane"});

    EXPECT_EQ(Codex::removeTargetTables("[mcp_servers.'tolvane-oracle']\nx = 1\n[keep]\n"),
              "[keep]\n");
    // The last header has no newline after it, so removal must also work when a table ends with
    // the text.
    EXPECT_EQ(Codex::removeTargetTables("x = 1\n[mcp_servers . tolvane-mcp]"), "x = 1\n");
}

TEST(TomlScanner, TruncatedTextsStayInBounds)
{
    const std::string text =
        "a = \"\"\"x\\\n\"\"\"\nb = '''y'''\n[t.\"q\\u00e9\"]\nc = [ {d = [1]}, '''\n''' ]\n[[e]]\n";
    // Cuts the text at every length from 0 to its full size, so it also ends inside quotes,
    // escapes, arrays and headers. The results are ignored: the calls only have to return without
    // reading past the end.
    for (size_t n = 0; n <= text.size(); ++n) {
        const std::string t = text.substr(0, n);
        scanToml(t);
        Codex::removeTargetTables(t);
    }
}

} // namespace
