// The built tolvane-mcp-config against configuration files that are not what
// they seem: special files, huge or read-only files, duplicate keys, and
// entries other programs wrote. Each run is time-limited, so a hang fails.
#include "RunProgram.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <toml.hpp>

#include <sstream>

using namespace testsupport;
using nlohmann::json;

namespace {

// The folder of this program matters too: the tests expect installed commands to point to programs
// beside it.
const std::string BINARY = MCP_CONFIG_BINARY;
// Milliseconds for one run; reaching the limit sets timedOut, which run() reports as a failure.
constexpr int LIMIT_MS = 10000;

// Gives each test its own empty home folder, runs the program against it and reads the JSON report
// from its output. Tests place files below home first, then compare the report, the file's bytes
// and the number of backups.
class HostileFiles : public ::testing::Test
{
protected:
    void SetUp() override { env = {{"HOME", home.path()}, {"PATH", "/usr/bin:/bin"}}; }

    // The report of one run, which must end in time with exit status 0.
    json run(const std::vector<std::string>& args)
    {
        ProgramResult r = runProgram(BINARY, "prog", args, env, LIMIT_MS);
        EXPECT_FALSE(r.timedOut) << "tolvane-mcp-config " << args.front() << " did not end";
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The last argument turns off exceptions: output that is not JSON becomes a discarded
        // value, which the next check reports along with the raw output.
        json report = json::parse(r.out, nullptr, false);
        EXPECT_TRUE(report.is_object()) << r.out;
        return report;
    }
    // Gives a null value when no tool has this id. The report must hold "tools", because
    // operator[] on a const json does not add a missing key.
    static json entry(const json& report, const std::string& id)
    {
        for (const auto& t : report["tools"])
            if (t["id"] == id)
                return t;
        return json();
    }
    // Looks below home, so it does not fit a test that points HOME elsewhere, as the special-files
    // test does.
    size_t backups(const std::string& id) const
    {
        return entryCount(home / (".local/share/Zubrik/Tolvane Editor/mcp-backups/" + id));
    }

    TempDir home;
    std::map<std::string, std::string> env;
};

// Where each tool keeps its file below HOME, and the folder that makes it detected.
struct ToolFile
{
    const char* id;
    const char* file;
    const char* folder;
};
// For claude_cli the file lies beside its folder, not in it, so creating the folder alone does not
// make room for the file in the other cases by accident: each row needs both paths. Codex is the
// one tool here with a TOML file.
const ToolFile TOOL_FILES[] = {
    {"claude_desktop", ".config/Claude/claude_desktop_config.json", ".config/Claude"},
    {"vscode", ".copilot/mcp-config.json", ".copilot"},
    {"cursor", ".cursor/mcp.json", ".cursor"},
    {"gemini_cli", ".gemini/settings.json", ".gemini"},
    {"codex", ".codex/config.toml", ".codex"},
    {"claude_cli", ".claude.json", ".claude"},
};

TEST_F(HostileFiles, SpecialFilesAreRefusedWithoutHangingOrChangingAnyTool)
{
    const std::string cursorText = "{\n  \"mcpServers\": {}\n}\n";
    for (const ToolFile& tool : TOOL_FILES) {
        // Opening a FIFO for reading blocks while it has no writer, and reading /dev/zero never
        // reaches an end, so a plain read of either would run into the time limit.
        for (const char* kind : {"fifo", "/dev/zero"}) {
            SCOPED_TRACE(std::string(tool.id) + " " + kind);
            TempDir fresh;
            // Each pair of tool and kind starts from a new home, so files from an earlier round
            // cannot influence it.
            env["HOME"] = fresh.path();
            // With each folder present the tools count as detected, so install and uninstall
            // without --tool cover them together.
            for (const ToolFile& other : TOOL_FILES)
                fs::create_directories(fresh / other.folder);
            const std::string path = fresh / tool.file;
            if (std::string(kind) == "fifo")
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
            else
                fs::create_symlink("/dev/zero", path);
            // Another tool with a file to change: it must stay as it is.
            const std::string otherPath =
                fresh
                / (tool.id == std::string("cursor") ? ".gemini/settings.json" : ".cursor/mcp.json");
            // The text has no entries of ours, so an install that went ahead would change it. The
            // other file is Cursor's, or Gemini's when Cursor is the tool under test, so it is not
            // the special file itself.
            writeAll(otherPath, cursorText);

            json report = run({"check"});
            EXPECT_EQ(entry(report, tool.id)["mcp_state"], "error") << report.dump();
            EXPECT_EQ(entry(report, tool.id)["error"], "config file is not a regular file");
            for (const char* operation : {"install", "uninstall"}) {
                report = run({operation});
                const json own = entry(report, tool.id);
                EXPECT_EQ(own["status"], "error") << operation << report.dump();
                EXPECT_EQ(own["error"], "config file is not a regular file");
                // One refused file stops the whole operation: the remaining tools must report an
                // error as well, not a partial success.
                for (const auto& t : report["tools"]) {
                    if (t["id"] != tool.id) {
                        EXPECT_EQ(t["status"], "error") << operation << t.dump();
                    }
                }
                EXPECT_EQ(readAll(otherPath), cursorText) << operation;
            }
            struct stat st;
            // lstat looks at the link itself, where stat would follow it to /dev/zero. The check
            // shows that the special file was not replaced by a regular one.
            ASSERT_EQ(::lstat(path.c_str(), &st), 0);
            EXPECT_TRUE(std::string(kind) == "fifo" ? S_ISFIFO(st.st_mode) : S_ISLNK(st.st_mode));
        }
    }
}

TEST_F(HostileFiles, AFileBeyondTheSizeLimitIsRefused)
{
    fs::create_directories(home / ".cursor");
    const std::string path = home / ".cursor/mcp.json";
    writeAll(path, "{}");
    // One byte above the limit: 64 * 1,048,576 + 1 = 67,108,865 bytes.
    fs::resize_file(path, (size_t(64) << 20) + 1); // sparse: no disk used
    for (const char* operation : {"check", "install"}) {
        json report = run({operation, "--tool", "cursor"});
        const json own = entry(report, "cursor");
        // A check reports its outcome under "mcp_state", an install under "status". A missing
        // member reads as an empty string and fails the comparison.
        EXPECT_EQ(own.value(operation == std::string("check") ? "mcp_state" : "status", ""),
                  "error");
        EXPECT_EQ(own["error"], "config file is too large (more than 64 MiB)");
    }
    EXPECT_EQ(fs::file_size(path), (size_t(64) << 20) + 1);
    EXPECT_EQ(backups("cursor"), 0u);
}

TEST_F(HostileFiles, AReadOnlyFileIsRefusedNotReplaced)
{
    const std::string original = "{\n  \"mcpServers\": {}\n}\n";
    for (const char* id : {"cursor", "codex"}) {
        SCOPED_TRACE(id);
        const std::string path =
            home / (id == std::string("cursor") ? ".cursor/mcp.json" : ".codex/config.toml");
        const std::string text = id == std::string("cursor") ? original : "k = 1\n";
        writeAll(path, text);
        // Sets mode 0444. Renaming a new file over this one needs write permission on the folder,
        // not on the file, so the mode alone would not prevent a replacement; the program has to
        // look at it.
        fs::permissions(path,
                        fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        json own = entry(run({"install", "--tool", id}), id);
        EXPECT_EQ(own["status"], "error");
        EXPECT_EQ(own["error"], "config file is read-only");
        EXPECT_EQ(readAll(path), text);
        EXPECT_EQ(modeOf(path), 0444u);
        // The refusal must leave no backup behind either.
        EXPECT_EQ(backups(id), 0u);
    }
}

TEST_F(HostileFiles, NewFilesAreReadableByTheUserOnlyAndExistingOnesKeepTheirMode)
{
    for (const ToolFile& tool : TOOL_FILES)
        fs::create_directories(home / tool.folder);
    // Gemini's file exists beforehand, and the explicit chmod gives it a mode that the umask does
    // not influence and that differs from the 0600 of new files.
    writeAll(home / ".gemini/settings.json", "{}\n");
    ::chmod((home / ".gemini/settings.json").c_str(), 0640);
    // Without --tool, install handles each detected tool in one run.
    json report = run({"install"});
    for (const ToolFile& tool : TOOL_FILES) {
        SCOPED_TRACE(tool.id);
        EXPECT_EQ(entry(report, tool.id)["status"], "configured") << report.dump();
        EXPECT_EQ(modeOf(home / tool.file), tool.id == std::string("gemini_cli") ? 0640u : 0600u);
    }
}

TEST_F(HostileFiles, DuplicateKeysWhereTheUtilityEditsAreRefused)
{
    fs::create_directories(home / ".cursor");
    const std::string path = home / ".cursor/mcp.json";
    const std::string dir = fs::path(BINARY).parent_path().string();
    // Both entries as install writes them for this build.
    const std::string current =
        "\"tolvane-mcp\": {\"command\": \"" + dir
        + "/tolvane-mcp\", \"args\": []}, \"tolvane-oracle\": {\"command\": \"" + dir
        + "/tolvane-dorezo\", \"args\": []}";
    // The error column holds the text a check reports; install and uninstall put "config file is
    // malformed: " before it.
    const struct
    {
        const char* name;
        std::string text;
        std::string error;
    } rows[] = {
        {"two mcpServers",
         "{\"mcpServers\": {\"tolvane-mcp\": {\"command\": \"x\"}}, \"mcpServers\": {\"git\": {\"command\": \"g\"}}}\n",
         "duplicate key \"mcpServers\""},
        {"two entries of one name",
         "{\"mcpServers\": {\"tolvane-oracle\": {\"command\": \"x\"}, \"tolvane-oracle\": {\"url\": \"u\"}}}\n",
         "duplicate key \"tolvane-oracle\" in \"mcpServers\""},
        // The AI tools read the last copy: these look done to a first-wins reading.
        {"current entries in the first copy",
         "{\"mcpServers\": {" + current + "}, \"mcpServers\": {\"git\": {\"command\": \"g\"}}}\n",
         "duplicate key \"mcpServers\""},
        {"ours only in the second copy",
         "{\"mcpServers\": {\"git\": {\"command\": \"g\"}}, \"mcpServers\": {" + current + "}}\n",
         "duplicate key \"mcpServers\""},
        {"a stale last tolvane-mcp",
         "{\"mcpServers\": {" + current
             + ", \"tolvane-mcp\": {\"command\": \"/old/tolvane-mcp\"}}}\n",
         "duplicate key \"tolvane-mcp\" in \"mcpServers\""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        writeAll(path, row.text);
        json own = entry(run({"check", "--tool", "cursor"}), "cursor");
        EXPECT_EQ(own["mcp_state"], "error");
        EXPECT_EQ(own["error"], row.error);
        // Uninstall has to refuse too: removing one of two equal keys would leave the other in
        // effect.
        for (const char* operation : {"install", "uninstall"}) {
            own = entry(run({operation, "--tool", "cursor"}), "cursor");
            EXPECT_EQ(own["status"], "error") << operation;
            EXPECT_EQ(own["error"], "config file is malformed: " + row.error) << operation;
        }
        // One comparison after check, install and uninstall shows that none of them wrote to the
        // file.
        EXPECT_EQ(readAll(path), row.text);
        EXPECT_EQ(backups("cursor"), 0u);
    }
}

TEST_F(HostileFiles, CodexUninstallLeavesNothingOfTheEntryWrittenWithAnEnv)
{
    // As `codex mcp add --env K=v tolvane-mcp -- <program>` writes it.
    const std::string path = home / ".codex/config.toml";
    // In TOML the header of the "env" sub-table also defines its parent. Dropping just the
    // [mcp_servers.tolvane-mcp] section would therefore leave the entry in place, without a
    // command.
    writeAll(
        path,
        "model = \"o3\"\n\n[mcp_servers.tolvane-mcp]\ncommand = \"/old/tolvane-mcp\"\nargs = []\n\n"
        "[mcp_servers.tolvane-mcp.env]\nK = \"v\"\n\n[mcp_servers.git]\ncommand = \"git-mcp\"\n");
    EXPECT_EQ(entry(run({"uninstall", "--tool", "codex"}), "codex")["status"], "unconfigured");
    const std::string text = readAll(path);
    std::istringstream in(text);
    const toml::value root = toml::parse(in, "config.toml");
    // Parsing the result, instead of searching the text, also catches an entry that exists just
    // through a sub-table header.
    EXPECT_EQ(root.at("mcp_servers").as_table().count("tolvane-mcp"), 0u) << text;
    EXPECT_EQ(root.at("mcp_servers").at("git").at("command").as_string().str, "git-mcp");
    EXPECT_EQ(root.at("model").as_string().str, "o3");
    // A file an earlier uninstall left with only the sub-table is repaired too.
    writeAll(path, "[mcp_servers.tolvane-mcp.env]\nK = \"v\"\n");
    EXPECT_EQ(entry(run({"uninstall", "--tool", "codex"}), "codex")["status"], "unconfigured");
    // Nothing else was in the file, so an empty file remains; it is not deleted.
    EXPECT_EQ(readAll(path), "");
}

TEST_F(HostileFiles, CodexFileCodexRefusesIsOutdatedAndInstallRepairsIt)
{
    // Codex refuses to load a server table without "command": the user must be offered the fix.
    const std::string path = home / ".codex/config.toml";
    const std::string dir = fs::path(BINARY).parent_path().string();
    // In the first text the entry exists just through its "env" sub-table; in the second it has a
    // member but no command.
    for (const char* text :
         {"[mcp_servers.tolvane-mcp.env]\nK = \"v\"\n", "[mcp_servers.tolvane-oracle]\nx = 1\n"}) {
        SCOPED_TRACE(text);
        writeAll(path, text);
        EXPECT_EQ(entry(run({"check", "--tool", "codex"}), "codex")["mcp_state"], "outdated");
        EXPECT_EQ(entry(run({"install", "--tool", "codex"}), "codex")["status"], "configured");
        std::istringstream in(readAll(path));
        // toml::parse throws on invalid TOML, so a table that install defined twice would fail
        // here.
        const toml::value root = toml::parse(in, "config.toml");
        // Both entries must be there, although each starting text mentions just one of them.
        EXPECT_EQ(root.at("mcp_servers").at("tolvane-mcp").at("command").as_string().str,
                  dir + "/tolvane-mcp");
        EXPECT_EQ(root.at("mcp_servers").at("tolvane-oracle").at("command").as_string().str,
                  dir + "/tolvane-dorezo");
        // A check must accept what install wrote, or the user would be offered the same repair
        // again.
        EXPECT_EQ(entry(run({"check", "--tool", "codex"}), "codex")["mcp_state"], "configured");
    }
}

} // namespace
