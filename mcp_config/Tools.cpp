/*
 * Works out, for each JSON-configured tool, where its configuration file lies and whether the tool
 * seems to be installed. JsonToolBase lets a path override win over both answers; otherwise it
 * asks the subclass through defaultConfigPath and detected. An unknown home folder travels through
 * the helpers as an empty string, which ends as an empty path or as "not detected".
 */
#include "mcp_config/Tools.h"

#include "mcp_config/Platform.h"

namespace mcpconfig {
namespace {

const std::string SEP(1, Platform::separator());

std::string underHome(const std::string& relative)
{
    std::string home = Platform::homeDir();
    return home.empty() ? std::string() : home + SEP + relative;
}

// <dir>/<file>, or "" when the folder is unknown.
std::string fileIn(const std::string& dir, const char* file)
{
    return dir.empty() ? std::string() : dir + SEP + file;
}

// Claude Desktop's configuration folders that exist.
std::vector<std::string> claudeConfigDirs()
{
    std::string root = Platform::configRootDir();
    if (root.empty())
        return {};
    std::string dir = root + "/Claude";
    if (!Platform::dirExists(dir))
        return {};
    return {dir};
}

constexpr char CLAUDE_DESKTOP_FILE[] = "/claude_desktop_config.json";

} // namespace

std::string userDir(const char* variable, const char* homeSubdir)
{
    std::string value = Platform::envValue(variable);
    // The value is taken as it is, even when relative, unlike the XDG variables in Platform.
    if (!value.empty())
        return value;
    return underHome(homeSubdir);
}

// Only a reference to `identity` is kept, so it must outlive the tool; the constants in
// ToolIdentity.h do.
JsonToolBase::JsonToolBase(const ToolIdentity& identity, McpCommand mcp, McpCommand dorezo)
    : McpServersToolBase(std::move(mcp), std::move(dorezo)), m_identity(identity)
{}

std::string JsonToolBase::configPath() const
{
    return configPathOverride.empty() ? defaultConfigPath() : configPathOverride;
}

bool JsonToolBase::isInstalled() const { return !configPathOverride.empty() || detected(); }

// Claude Desktop.
std::vector<std::string> ClaudeDesktop::configPaths() const
{
    if (!configPathOverride.empty())
        return {configPathOverride};
    std::vector<std::string> paths;
    // Without an existing folder the list stays empty, and checkConfig then reports the tool as
    // not detected.
    for (const std::string& dir : claudeConfigDirs())
        paths.push_back(dir + CLAUDE_DESKTOP_FILE);
    return paths;
}

std::string ClaudeDesktop::defaultConfigPath() const
{
    std::vector<std::string> paths = configPaths();
    if (!paths.empty())
        return paths.front();
    // No folder exists yet, but configPath still needs a place where the file could be created.
    std::string root = Platform::configRootDir();
    return root.empty() ? std::string() : root + "/Claude" + CLAUDE_DESKTOP_FILE;
}

bool ClaudeDesktop::detected() const { return !claudeConfigDirs().empty(); }

// VS Code / Copilot.
std::string VSCode::defaultConfigPath() const
{
    return fileIn(userDir("COPILOT_HOME", ".copilot"), "mcp-config.json");
}

bool VSCode::detected() const
{
    // Either folder is enough: the Copilot one, or the editor's own user folder below the
    // configuration root.
    if (Platform::dirExists(userDir("COPILOT_HOME", ".copilot")))
        return true;
    std::string root = Platform::configRootDir();
    return !root.empty() && Platform::dirExists(root + SEP + "Code" + SEP + "User");
}

// Cursor.
std::string Cursor::defaultConfigPath() const { return fileIn(underHome(".cursor"), "mcp.json"); }

// With no home folder the path is empty, and dirExists answers false for that.
bool Cursor::detected() const { return Platform::dirExists(underHome(".cursor")); }

// Gemini CLI.
std::string GeminiCLI::defaultConfigPath() const
{
    return fileIn(underHome(".gemini"), "settings.json");
}

bool GeminiCLI::detected() const { return Platform::dirExists(underHome(".gemini")); }

// Claude Code CLI.
std::string ClaudeCLI::defaultConfigPath() const
{
    // userDir would not fit here: without the variable the file lies directly in the home folder,
    // as ~/.claude.json, not inside ~/.claude. With the variable set to /x it is /x/.claude.json.
    std::string dir = Platform::envValue("CLAUDE_CONFIG_DIR");
    if (dir.empty())
        dir = Platform::homeDir();
    return fileIn(dir, ".claude.json");
}

bool ClaudeCLI::detected() const
{
    // The file and the folder may exist without each other, so one of them is enough.
    return Platform::fileExists(defaultConfigPath())
           || Platform::dirExists(userDir("CLAUDE_CONFIG_DIR", ".claude"));
}

} // namespace mcpconfig
