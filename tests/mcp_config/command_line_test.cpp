// End-to-end runs of the built tolvane-mcp-config binary.
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace testsupport;
using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Both macro uses need MCP_CONFIG_BINARY to be a string literal holding the path of the built
// program, supplied by the build.
const std::string BINARY = MCP_CONFIG_BINARY;
// Expected server commands are built from this folder, such as BINARY_DIR + "/tolvane-mcp", so the
// tests hold wherever the build puts its output. The comparisons are on exact strings, so the
// macro has to spell the path the way the program reports it.
const std::string BINARY_DIR = fs::path(MCP_CONFIG_BINARY).parent_path().string();
// The name "prog" is the default argv0 of run(), so this text matches only runs that leave that
// argument alone.
const std::string USAGE =
    "Usage: prog <check|install|uninstall|manual> [--tool <id>] [--path <path>]\n"
    "       prog --version\n"
    "\n"
    "Available tool ids: claude_cli, claude_desktop, codex, cursor, gemini_cli, vscode\n";

// Every object of the document has its keys in ascending byte order, and
// no "restart_to_apply" is false.
void expectSortedAndNoFalseRestart(const ordered_json& j)
{
    // The parameter has to be ordered_json, which keeps keys as they were printed. Plain json
    // sorts its keys on parsing, and the order check could then never fail.
    if (j.is_object()) {
        std::string previous;
        // An empty string is a legal JSON key. As the first key it would fail a strict comparison
        // with the initial value of previous, so a flag skips that comparison instead.
        bool first = true;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!first) {
                // std::string compares byte by byte and a prefix sorts first, so "config_path"
                // must come before "config_paths".
                EXPECT_LT(previous, it.key());
            }
            previous = it.key();
            first = false;
            if (it.key() == "restart_to_apply") {
                // The flag may be absent, but when it is present it must be the boolean true. A
                // number or string in its place fails as well, because json values of those types
                // do not equal a boolean.
                EXPECT_EQ(it.value(), true);
            }
            // Scalars match neither branch and end the recursion.
            expectSortedAndNoFalseRestart(it.value());
        }
    } else if (j.is_array()) {
        // Array elements are checked one by one, but their own order is left free. The report's
        // tool list, for one, is not sorted by id.
        for (const auto& e : j)
            expectSortedAndNoFalseRestart(e);
    }
}

// GoogleTest builds a new fixture object for each test, so each test starts with its own temporary
// home and its own environment map, and no test sees files installed by another.
class CommandLine : public ::testing::Test
{
protected:
    // The map is handed over again on each run, so a test can change an entry between two runs and
    // the next run gets the new value.
    void SetUp() override { env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}}; }
    // The program started is always BINARY. argv0 is only the name it is told it was invoked by,
    // which is what the usage text prints.
    ProgramResult run(const std::vector<std::string>& args, const std::string& argv0 = "prog")
    {
        return runProgram(BINARY, argv0, args, env);
    }
    // Runs a command that must succeed and returns its parsed report, checking the exit code, both
    // streams and the key order on the way. ASSERT macros cannot be used in a function that
    // returns a value, so a failure here is recorded and the calling test goes on.
    json report(const std::vector<std::string>& args)
    {
        ProgramResult r = run(args);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n');
        // The last argument turns parse exceptions off. Bad output gives a discarded value, which
        // the next line reports together with the text.
        ordered_json ordered = ordered_json::parse(r.out, nullptr, false);
        EXPECT_FALSE(ordered.is_discarded()) << r.out;
        expectSortedAndNoFalseRestart(ordered);
        // Parsed a second time as plain json because the callers compare against that type, where
        // key order plays no part.
        return json::parse(r.out, nullptr, false);
    }
    // Copies each tool entry, so the map stays valid when the report passed in is a temporary. If
    // an id came twice, the later entry would replace the earlier one. The const operator[] cannot
    // add a missing key, so "tools" and each "id" must be present.
    static std::map<std::string, json> byId(const json& rep)
    {
        std::map<std::string, json> out;
        for (const auto& t : rep["tools"])
            out[t["id"].get<std::string>()] = t;
        return out;
    }

    TempDir home;
    std::map<std::string, std::string> env;
};

// Runs each row as a separate process and compares both output streams in full, so any change of
// wording or line breaks in a message has to be made here too.
TEST_F(CommandLine, ArgumentFaultsGiveExactMessagesAndExitCodes)
{
    // The rows pin some less obvious rules. In "install --tool --path" the word "--path" is taken
    // as the tool id, which gives an empty report and exit code 0. An unknown id is an error only
    // when --path is also given or the operation is manual. In "install --bad --path" the first
    // fault wins, so the missing value of --path is not mentioned.
    struct Case
    {
        std::vector<std::string> args;
        std::string err;
        std::string out;
        int code;
    } cases[] = {
        {{"--version"}, "", "1.17.0\n", 0},
        {{}, USAGE, "", 1},
        {{"--version", "check"}, "Unknown operation: --version\n" + USAGE, "", 1},
        {{"frobnicate"}, "Unknown operation: frobnicate\n" + USAGE, "", 1},
        {{"check", "--bogus"}, "Unknown argument: --bogus\n" + USAGE, "", 1},
        {{"check", "--tool", "cursor", "extra"}, "Unknown argument: extra\n" + USAGE, "", 1},
        {{"install", "--tool"}, "--tool requires an argument\n", "", 1},
        {{"install", "--tool", "cursor", "--path"}, "--path requires an argument\n", "", 1},
        {{"install", "--path", "/x/mcp.json"},
         "--path requires --tool to also be specified\n",
         "",
         1},
        {{"install", "--tool", "nope", "--path", "/x/mcp.json"}, "Unknown tool id: nope\n", "", 1},
        {{"install", "--tool", "--path"},
         "",
         "{\n  \"operation\": \"install\",\n  \"tools\": []\n}\n",
         0},
        {{"manual", "--tool", "cursor"}, "Unknown tool id: cursor\n", "", 1},
        {{"manual", "--tool", "x"}, "Unknown tool id: x\n", "", 1},
        {{"check", "--tool", "nope"},
         "",
         "{\n  \"operation\": \"check\",\n  \"tools\": []\n}\n",
         0},
        {{"install", "--bad", "--path"}, "Unknown argument: --bad\n" + USAGE, "", 1},
    };
    for (const Case& c : cases) {
        // Labels a failure with the arguments of its row, since the loop gives no other hint of
        // which row failed.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.exitCode, c.code) << joined;
        EXPECT_EQ(r.err, c.err) << joined;
        EXPECT_EQ(r.out, c.out) << joined;
    }
    // No file was touched by any of them.
    EXPECT_TRUE(fs::is_empty(home.path()));
}

// The invoked name contains a space, to show that it is printed whole and without quoting.
TEST_F(CommandLine, UsageNamesTheProgramAsInvoked)
{
    ProgramResult r = run({}, "./some dir/tolvane-mcp-config");
    // The prefix is 37 characters: 7 for "Usage: ", 29 for the name and 1 for the space after it.
    // A different name needs a different length.
    EXPECT_EQ(r.err.substr(0, 37), "Usage: ./some dir/tolvane-mcp-config ");
}

TEST_F(CommandLine, ManualPrintsItsFourKeys)
{
    ProgramResult r = run({"manual"});
    ASSERT_EQ(r.exitCode, 0);
    // The keys stand in sorted order, as in the reports. BINARY_DIR is pasted in unescaped, so the
    // text matches only for a build path without characters that JSON escapes, such as a quote or
    // backslash.
    const std::string expected =
        "{\n"
        "  \"help\": \"Select stdio (standard input/output) as the MCP transport/type for both servers. Configure one "
        "local Tolvane MCP command and one local Tolvane Dorezo MCP command in your tool of choice. You may have to "
        "restart the tool after configuration for changes to take effect. Check the tool's documentation for details.\",\n"
        "  \"tolvane_dorezo_mcp\": \""
        + BINARY_DIR
        + "/tolvane-dorezo\",\n"
          "  \"tolvane_dorezo_passthrough_environment\": [],\n"
          "  \"tolvane_mcp\": \""
        + BINARY_DIR
        + "/tolvane-mcp\"\n"
          "}\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.err, "");
}

// The commands run in sequence against one home, and each step depends on the files left by the
// step before, so they cannot be reordered.
TEST_F(CommandLine, CheckInstallUninstallAcrossTheSixTools)
{
    // A tool counts as detected when its folder exists. Only these three get one, so the other
    // three must come out as not_detected throughout.
    fs::create_directories(home / ".cursor");
    fs::create_directories(home / ".gemini");
    fs::create_directories(home / ".codex");

    json rep = report({"check"});
    EXPECT_EQ(rep["operation"], "check");
    ASSERT_EQ(rep["tools"].size(), 6u);
    // Reports list the tools in this fixed order, whereas the usage text lists the same ids
    // alphabetically.
    const std::vector<std::string> order{"claude_desktop", "vscode", "cursor",
                                         "gemini_cli",     "codex",  "claude_cli"};
    const std::map<std::string, std::string> expectedState{
        {"claude_desktop", "not_detected"}, {"vscode", "not_detected"},
        {"cursor", "unconfigured"},         {"gemini_cli", "unconfigured"},
        {"codex", "unconfigured"},          {"claude_cli", "not_detected"}};
    for (size_t i = 0; i < order.size(); ++i) {
        const json& t = rep["tools"][i];
        EXPECT_EQ(t["id"], order[i]);
        EXPECT_EQ(t["mcp_state"], expectedState.at(order[i])) << order[i];
        // With a start position of 0, rfind can match only at the beginning, which makes this a
        // prefix test.
        EXPECT_TRUE(t["website"].get<std::string>().rfind("https://", 0) == 0);
        EXPECT_FALSE(t.contains("restart_to_apply"));
        if (t["mcp_state"] == "not_detected") {
            EXPECT_EQ(t.size(), 4u) << t.dump();
        } else {
            EXPECT_EQ(t["config_paths"].size(), 1u);
            // config_path repeats the first element of config_paths.
            EXPECT_EQ(t["config_path"], t["config_paths"][0]);
        }
    }
    EXPECT_EQ(byId(rep)["cursor"]["config_path"], home / ".cursor/mcp.json");
    EXPECT_EQ(byId(rep)["codex"]["config_path"], home / ".codex/config.toml");

    rep = report({"install"});
    EXPECT_EQ(rep["operation"], "install");
    auto tools = byId(rep);
    // Without --tool, install acts on the detected tools and merely lists the others.
    for (const char* id : {"cursor", "gemini_cli", "codex"})
        EXPECT_EQ(tools[id]["status"], "configured") << id << tools[id].dump();
    for (const char* id : {"claude_desktop", "vscode", "claude_cli"}) {
        EXPECT_EQ(tools[id]["status"], "not_detected");
        EXPECT_EQ(tools[id].size(), 4u);
    }
    EXPECT_EQ(tools["cursor"]["restart_to_apply"], true);
    EXPECT_EQ(tools["codex"]["restart_to_apply"], true);
    // A tool that needs no restart leaves the key out instead of setting it to false, the same
    // rule that report() checks on the whole document.
    EXPECT_FALSE(tools["gemini_cli"].contains("restart_to_apply"));

    const json cursorFile = json::parse(readAll(home / ".cursor/mcp.json"));
    EXPECT_EQ(cursorFile["mcpServers"]["tolvane-mcp"]["command"], BINARY_DIR + "/tolvane-mcp");
    // The entry is named tolvane-oracle while the program it starts is tolvane-dorezo. Looking for
    // the entry under the program's name would find nothing.
    EXPECT_EQ(cursorFile["mcpServers"]["tolvane-oracle"]["command"],
              BINARY_DIR + "/tolvane-dorezo");
    EXPECT_EQ(cursorFile["mcpServers"]["tolvane-oracle"]["args"], json::array());
    const json geminiFile = json::parse(readAll(home / ".gemini/settings.json"));
    EXPECT_EQ(geminiFile["mcpServers"]["tolvane-mcp"]["command"], BINARY_DIR + "/tolvane-mcp");
    const std::string toml = readAll(home / ".codex/config.toml");
    // No file existed before, so the whole text can be compared. The single quotes make TOML
    // literal strings, in which backslashes are not escapes.
    EXPECT_EQ(toml, "[mcp_servers.tolvane-mcp]\ncommand = '" + BINARY_DIR
                        + "/tolvane-mcp'\nargs = []\n\n"
                          "[mcp_servers.tolvane-oracle]\ncommand = '"
                        + BINARY_DIR + "/tolvane-dorezo'\nargs = []\n");

    // This is a new process, so the configured state can only come from the files that install
    // wrote.
    rep = report({"check", "--tool", "cursor"});
    ASSERT_EQ(rep["tools"].size(), 1u);
    EXPECT_EQ(rep["tools"][0]["id"], "cursor");
    EXPECT_EQ(rep["tools"][0]["mcp_state"], "configured");

    rep = report({"uninstall"});
    tools = byId(rep);
    for (const char* id : {"cursor", "gemini_cli", "codex"})
        EXPECT_EQ(tools[id]["status"], "unconfigured") << id << tools[id].dump();
    EXPECT_EQ(tools["codex"]["restart_to_apply"], true);

    tools = byId(report({"check"}));
    for (const char* id : {"cursor", "gemini_cli", "codex"})
        EXPECT_EQ(tools[id]["mcp_state"], "unconfigured") << id;
    EXPECT_EQ(readAll(home / ".codex/config.toml"), "");
}

// The home has no .cursor folder here, so a configured result also shows that --path lets install
// go ahead for a tool that would otherwise be not_detected.
TEST_F(CommandLine, PathOverrideWorksInEitherOrder)
{
    for (bool toolFirst : {true, false}) {
        // A new folder for each pass keeps the second order of arguments from finding the file
        // installed by the first. The subfolder x is not created here.
        TempDir where;
        const std::string file = where / "x/mcp.json";
        std::vector<std::string> args =
            toolFirst ? std::vector<std::string>{"install", "--tool", "cursor", "--path", file}
                      : std::vector<std::string>{"install", "--path", file, "--tool", "cursor"};
        json rep = report(args);
        ASSERT_EQ(rep["tools"].size(), 1u);
        EXPECT_EQ(rep["tools"][0]["status"], "configured");
        EXPECT_EQ(rep["tools"][0]["config_path"], file);
        // The override replaces the usual list of paths and is not added to it.
        EXPECT_EQ(rep["tools"][0]["config_paths"], json::array({file}));
        const json written = json::parse(readAll(file));
        EXPECT_EQ(written["mcpServers"]["tolvane-mcp"]["command"], BINARY_DIR + "/tolvane-mcp");
    }
}

// Two tools have unparsable files and one is healthy. report() still demands exit code 0, so a
// failing tool must show up in its own entry and must not stop the tools after it.
TEST_F(CommandLine, ToolFailuresAppearInTheReportOnly)
{
    fs::create_directories(home / ".gemini");
    writeAll(home / ".cursor/mcp.json", "{\n  // mine\n}\n");
    writeAll(home / ".codex/config.toml", "[broken\n");

    json rep = report({"check"});
    auto tools = byId(rep);
    EXPECT_EQ(tools["cursor"]["mcp_state"], "error");
    EXPECT_EQ(tools["cursor"]["error"], "Missing a name for object member at line 2 and column 3");
    EXPECT_EQ(tools["codex"]["mcp_state"], "error");
    // For the TOML file only the path is looked for in the message, so the rest of the wording is
    // free to change.
    EXPECT_NE(tools["codex"]["error"].get<std::string>().find(home / ".codex/config.toml"),
              std::string::npos);
    EXPECT_EQ(tools["gemini_cli"]["mcp_state"], "unconfigured");

    rep = report({"install"});
    tools = byId(rep);
    EXPECT_EQ(tools["cursor"]["status"], "error");
    EXPECT_EQ(tools["cursor"]["restart_to_apply"], true);
    // Install puts this prefix before the detail, while check reports the parser's message alone.
    EXPECT_EQ(tools["cursor"]["error"].get<std::string>().rfind("config file is malformed: ", 0),
              0u);
    EXPECT_EQ(tools["codex"]["status"], "error");
    EXPECT_EQ(tools["gemini_cli"]["status"], "configured");
    // A refused edit must leave the user's file as it was, byte for byte, including the comment
    // that made it unparsable.
    EXPECT_EQ(readAll(home / ".cursor/mcp.json"), "{\n  // mine\n}\n");
    EXPECT_EQ(readAll(home / ".codex/config.toml"), "[broken\n");
}

// The home holds none of the tools' folders, so the configured results can come only from the
// three variables. Each names a folder, and the tool adds its own file name to it.
TEST_F(CommandLine, EnvironmentVariablesMoveTheFiles)
{
    TempDir other;
    fs::create_directories(other / "codex");
    fs::create_directories(other / "claude");
    fs::create_directories(other / "copilot");
    env["CODEX_HOME"] = other / "codex";
    env["CLAUDE_CONFIG_DIR"] = other / "claude";
    env["COPILOT_HOME"] = other / "copilot";
    auto tools = byId(report({"install"}));
    EXPECT_EQ(tools["codex"]["config_path"], other / "codex/config.toml");
    EXPECT_EQ(tools["claude_cli"]["config_path"], other / "claude/.claude.json");
    EXPECT_EQ(tools["vscode"]["config_path"], other / "copilot/mcp-config.json");
    for (const char* id : {"codex", "claude_cli", "vscode"})
        EXPECT_EQ(tools[id]["status"], "configured") << id;
    EXPECT_TRUE(fs::exists(other / "claude/.claude.json"));

    env["CODEX_HOME"] = "";
    env["CLAUDE_CONFIG_DIR"] = "";
    env["COPILOT_HOME"] = "";
    // The files installed under the other folder still exist, but the variables no longer lead to
    // them. The lookup falls back to the home, where nothing was set up.
    tools = byId(report({"check"}));
    EXPECT_EQ(tools["codex"]["mcp_state"], "not_detected");
    EXPECT_EQ(tools["claude_cli"]["mcp_state"], "not_detected");
    EXPECT_EQ(tools["vscode"]["mcp_state"], "not_detected");
}

} // namespace
