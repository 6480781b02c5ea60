/*
 * Runs six editor integrations against a temporary home folder and checks their identity, config
 * paths, detection, overrides and edits of commented JSON. The tools are built by make() with the
 * same two command paths, which the Gemini test later looks for in the written settings. Several
 * tests change folders or environment variables after a tool exists and then ask it again, so
 * paths and detection must be worked out at the time of the call and not kept from construction.
 */
#include "mcp_config/Codex.h"
#include "TestSupport.h"
#include "mcp_config/Tools.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <memory>

using namespace mcpconfig;
using namespace testsupport;

namespace {

class SixTools : public ::testing::Test
{
protected:
    void SetUp() override { env.isolateHome(home.path()); }
    // The two commands differ so that a test can tell which one ended up in which server entry.
    template <typename T> std::unique_ptr<T> make()
    {
        return std::make_unique<T>(McpCommand("/opt/tolvane-mcp"),
                                   McpCommand("/opt/tolvane-dorezo"));
    }
    TempDir home;
    EnvGuard env;
};

TEST_F(SixTools, IdentityTable)
{
    struct Row
    {
        // Each row owns its tool, and a unique_ptr cannot be copied, so the loop below has to take
        // rows by reference.
        std::unique_ptr<ToolBase> tool;
        const char* id;
        const char* name;
        const char* path; // website path
        bool restart;
    };
    Row rows[] = {
        {make<ClaudeDesktop>(), "claude_desktop", "Claude Desktop", "/download", true},
        {make<VSCode>(), "vscode", "VS Code / Copilot", "/", false},
        {make<Cursor>(), "cursor", "Cursor", "/", true},
        {make<GeminiCLI>(), "gemini_cli", "Gemini CLI", "/", false},
        {make<Codex>(), "codex", "ChatGPT / Codex", "/codex/", true},
        {make<ClaudeCLI>(), "claude_cli", "Claude Code CLI", "/", false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.tool->id(), r.id);
        EXPECT_EQ(r.tool->displayName(), r.name);
        EXPECT_EQ(r.tool->requiresRestartAfterConfig(), r.restart) << r.id;
        const std::string site = r.tool->website();
        // rfind with position 0 can match at the very start only, which makes it a prefix test.
        ASSERT_EQ(site.rfind("https://", 0), 0u) << site;
        const size_t slash = site.find('/', 8);
        ASSERT_NE(slash, std::string::npos);
        EXPECT_EQ(site.substr(slash), r.path) << r.id;
        // Gemini CLI reads comments in its settings; the others parse strictly.
        EXPECT_EQ(r.tool->parseOptions().allowComments, r.tool->id() == "gemini_cli") << r.id;
        EXPECT_FALSE(r.tool->parseOptions().allowTrailingCommas);
        // The home folder holds no editor folders yet, so a tool reported as installed here would
        // have been found outside it.
        EXPECT_FALSE(r.tool->isInstalled()) << r.id;
    }
}

TEST_F(SixTools, DefaultPathsAndDetection)
{
    auto desktop = make<ClaudeDesktop>();
    // configPaths lists what was detected, while configPath names the default place even when
    // nothing is there. Creating the folder is enough to fill the list; the config file itself
    // need not exist.
    EXPECT_TRUE(desktop->configPaths().empty());
    EXPECT_EQ(desktop->configPath(), home / ".config/Claude/claude_desktop_config.json");
    fs::create_directories(home / ".config/Claude");
    EXPECT_TRUE(desktop->isInstalled());
    EXPECT_EQ(desktop->configPaths(),
              std::vector<std::string>{home / ".config/Claude/claude_desktop_config.json"});

    auto vscode = make<VSCode>();
    EXPECT_EQ(vscode->configPath(), home / ".copilot/mcp-config.json");
    // Detection looks at the editor's own user folder, but the servers are configured under
    // .copilot. That folder does not exist yet, so install has to create it.
    fs::create_directories(home / ".config/Code/User");
    EXPECT_TRUE(vscode->isInstalled());
    ASSERT_TRUE(vscode->install().success);
    EXPECT_TRUE(fs::exists(home / ".copilot/mcp-config.json"));

    auto cursor = make<Cursor>();
    EXPECT_EQ(cursor->configPath(), home / ".cursor/mcp.json");
    auto gemini = make<GeminiCLI>();
    EXPECT_EQ(gemini->configPath(), home / ".gemini/settings.json");
    fs::create_directories(home / ".gemini");
    EXPECT_TRUE(gemini->isInstalled());

    auto codex = make<Codex>();
    EXPECT_EQ(codex->configPath(), home / ".codex/config.toml");
    // An empty CODEX_HOME counts as unset; otherwise the path would lose its home part.
    env.set("CODEX_HOME", "");
    EXPECT_EQ(codex->configPath(), home / ".codex/config.toml");
    fs::create_directories(home / ".codex");
    EXPECT_TRUE(codex->isInstalled());

    auto cli = make<ClaudeCLI>();
    EXPECT_EQ(cli->configPath(), home / ".claude.json");
    EXPECT_FALSE(cli->isInstalled());
    writeAll(home / ".claude.json", "{}");
    EXPECT_TRUE(cli->isInstalled());
    // The file is removed before the folder is made, so each of the two signs of an installation
    // is tested alone.
    fs::remove(home / ".claude.json");
    fs::create_directories(home / ".claude");
    EXPECT_TRUE(cli->isInstalled());
}

TEST_F(SixTools, EnvironmentVariablesAndNoHome)
{
    TempDir other;
    env.set("CLAUDE_CONFIG_DIR", other / "claude");
    auto cli = make<ClaudeCLI>();
    // With the variable set, .claude.json moves inside the named folder. Detection stays false
    // until that folder exists, so setting the variable is not enough.
    EXPECT_EQ(cli->configPath(), other / "claude/.claude.json");
    EXPECT_FALSE(cli->isInstalled());
    fs::create_directories(other / "claude");
    EXPECT_TRUE(cli->isInstalled());

    env.set("COPILOT_HOME", other / "copilot");
    auto vscode = make<VSCode>();
    EXPECT_EQ(vscode->configPath(), other / "copilot/mcp-config.json");

    // Without a home or override variables there is no base for a path. The tools must answer with
    // an empty string and not with a path such as "/.cursor/mcp.json".
    env.unset("HOME");
    env.unset("CLAUDE_CONFIG_DIR");
    env.unset("COPILOT_HOME");
    std::vector<std::unique_ptr<ToolBase>> all;
    all.push_back(make<ClaudeDesktop>());
    all.push_back(make<VSCode>());
    all.push_back(make<Cursor>());
    all.push_back(make<GeminiCLI>());
    all.push_back(make<Codex>());
    all.push_back(make<ClaudeCLI>());
    for (auto& t : all) {
        EXPECT_FALSE(t->isInstalled()) << t->id();
        EXPECT_TRUE(t->configPaths().empty()) << t->id();
        EXPECT_EQ(t->configPath(), "") << t->id();
        // Codex is let through with whatever state it reports; the other five must be not
        // detected.
        EXPECT_EQ(t->checkState() == STATE_NOT_DETECTED || t->id() == "codex", true);
    }
    fs::create_directories(other / "codex");
    env.set("CODEX_HOME", other / "codex");
    // Index 4 is Codex, by the order of the push_back calls. The object was built before the
    // variable was set and must see it now, even with HOME still unset.
    EXPECT_TRUE(all[4]->isInstalled());
}

TEST_F(SixTools, GeminiSettingsKeepTheirCommentsByteForByte)
{
    // Comments everywhere an editor of the file might put them, with look-alikes of
    // JSON syntax inside them and a "//" inside a string.
    const std::vector<std::string> comments = {
        "// Gemini CLI settings {\"mcpServers\": 1}\n",
        "/* theme: \"dark\", */",
        "// servers below\n",
        "/* git first, } then ours */",
        "// after git, \"x\"\n",
        "/* last */",
    };
    // The line comments carry their own line feed, which ends them before the next piece of JSON.
    // The searches below therefore also prove that this line feed was kept.
    const std::string text = comments[0] + "{\n  \"theme\": \"GitHub\", " + comments[1]
                             + "\n  \"mcpServers\": { " + comments[2] + "    " + comments[3]
                             + "\n    \"git\": {\"httpUrl\": \"https://example.invalid//mcp\"} "
                             + comments[4] + "  }\n" + comments[5] + "\n}\n";
    const std::string path = home / ".gemini/settings.json";
    writeAll(path, text);
    auto gemini = make<GeminiCLI>();
    std::string error;
    EXPECT_EQ(gemini->checkConfig(error), STATE_UNCONFIGURED) << error;
    ToolResult r = gemini->install();
    ASSERT_TRUE(r.success) << r.message;
    std::string installed = readAll(path);
    for (const std::string& comment : comments)
        EXPECT_NE(installed.find(comment), std::string::npos) << comment << "\n" << installed;
    // The last two arguments turn exceptions off and comments on. A text that fails to parse gives
    // a discarded value, which is_object then rejects.
    nlohmann::json read = nlohmann::json::parse(installed, nullptr, false, true);
    ASSERT_TRUE(read.is_object()) << installed;
    EXPECT_EQ(read["mcpServers"]["tolvane-mcp"]["command"], "/opt/tolvane-mcp");
    EXPECT_EQ(read["mcpServers"]["tolvane-oracle"]["command"], "/opt/tolvane-dorezo");
    EXPECT_EQ(read["mcpServers"]["git"]["httpUrl"], "https://example.invalid//mcp");
    EXPECT_EQ(gemini->checkConfig(error), STATE_CONFIGURED) << error;

    r = gemini->uninstall();
    ASSERT_TRUE(r.success) << r.message << "\n" << installed;
    const std::string removed = readAll(path);
    for (const std::string& comment : comments)
        EXPECT_NE(removed.find(comment), std::string::npos) << comment << "\n" << removed;
    read = nlohmann::json::parse(removed, nullptr, false, true);
    ASSERT_TRUE(read.is_object()) << removed;
    // Uninstall must take out both entries that install added and leave the user's "git" server as
    // the one remaining.
    EXPECT_EQ(read["mcpServers"].size(), 1u) << removed;
    EXPECT_EQ(gemini->checkConfig(error), STATE_UNCONFIGURED) << error;

    // Trailing commas stay an error, as for Gemini CLI itself; other tools refuse comments.
    writeAll(path, "{\"mcpServers\": {},}\n");
    r = gemini->install();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(r.message.rfind("config file is malformed: ", 0), 0u) << r.message;
    const std::string cursorPath = home / ".cursor/mcp.json";
    // Cursor gets the very text Gemini accepted. It must refuse it and leave the file byte for
    // byte as it was, since a rewrite could drop the comments.
    writeAll(cursorPath, text);
    auto cursor = make<Cursor>();
    r = cursor->install();
    EXPECT_FALSE(r.success);
    EXPECT_EQ(readAll(cursorPath), text);
}

TEST_F(SixTools, OverrideReplacesPathsAndMakesTheToolDetected)
{
    auto desktop = make<ClaudeDesktop>();
    // Nothing exists at this path, yet the override alone makes the tool count as installed and
    // replaces the default in both path calls.
    desktop->setConfigPathOverride(home / "elsewhere/c.json");
    EXPECT_TRUE(desktop->isInstalled());
    EXPECT_EQ(desktop->configPaths(), std::vector<std::string>{home / "elsewhere/c.json"});
    EXPECT_EQ(desktop->configPath(), home / "elsewhere/c.json");
    auto codex = make<Codex>();
    // A bare file name is kept as given, without being joined to the home or working folder.
    codex->setConfigPathOverride("bare.toml");
    EXPECT_TRUE(codex->isInstalled());
    EXPECT_EQ(codex->configPath(), "bare.toml");
}

} // namespace
