#include "Tools.h"

#include "Platform.h"

namespace mcpconfig {
namespace {

const std::string SEP(1, Platform::separator());

std::string underHome(const std::string& relative)
{
    std::string home = Platform::homeDir();
    return home.empty() ? std::string() : home + SEP + relative;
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
    if (!value.empty())
        return value;
    return underHome(homeSubdir);
}

// Claude Desktop.
std::string ClaudeDesktop::id() const { return "claude_desktop"; }
std::string ClaudeDesktop::displayName() const { return "Claude Desktop"; }
std::string ClaudeDesktop::website() const { return "https://claude.ai/download"; }

std::vector<std::string> ClaudeDesktop::configPaths() const
{
    if (!configPathOverride.empty())
        return {configPathOverride};
    std::vector<std::string> paths;
    for (const std::string& dir : claudeConfigDirs())
        paths.push_back(dir + CLAUDE_DESKTOP_FILE);
    return paths;
}

std::string ClaudeDesktop::configPath() const
{
    std::vector<std::string> paths = configPaths();
    if (!paths.empty())
        return paths.front();
    std::string root = Platform::configRootDir();
    return root.empty() ? std::string() : root + "/Claude" + CLAUDE_DESKTOP_FILE;
}

bool ClaudeDesktop::isInstalled() const
{
    return !configPathOverride.empty() || !claudeConfigDirs().empty();
}

// VS Code / Copilot.
std::string VSCode::id() const { return "vscode"; }
std::string VSCode::displayName() const { return "VS Code / Copilot"; }
std::string VSCode::website() const { return "https://code.visualstudio.com/"; }

std::string VSCode::configPath() const
{
    if (!configPathOverride.empty())
        return configPathOverride;
    std::string dir = userDir("COPILOT_HOME", ".copilot");
    return dir.empty() ? std::string() : dir + SEP + "mcp-config.json";
}

bool VSCode::isInstalled() const
{
    if (!configPathOverride.empty() || Platform::dirExists(userDir("COPILOT_HOME", ".copilot")))
        return true;
    std::string root = Platform::configRootDir();
    return !root.empty() && Platform::dirExists(root + SEP + "Code" + SEP + "User");
}

// Cursor.
std::string Cursor::id() const { return "cursor"; }
std::string Cursor::displayName() const { return "Cursor"; }
std::string Cursor::website() const { return "https://cursor.com/"; }

std::string Cursor::configPath() const
{
    if (!configPathOverride.empty())
        return configPathOverride;
    std::string dir = underHome(".cursor");
    return dir.empty() ? std::string() : dir + SEP + "mcp.json";
}

bool Cursor::isInstalled() const
{
    if (!configPathOverride.empty())
        return true;
    std::string dir = underHome(".cursor");
    return !dir.empty() && Platform::dirExists(dir);
}

// Gemini CLI.
std::string GeminiCLI::id() const { return "gemini_cli"; }
std::string GeminiCLI::displayName() const { return "Gemini CLI"; }
std::string GeminiCLI::website() const { return "https://geminicli.com/"; }

std::string GeminiCLI::configPath() const
{
    if (!configPathOverride.empty())
        return configPathOverride;
    std::string home = Platform::homeDir();
    return home.empty() ? std::string() : home + "/.gemini/settings.json";
}

bool GeminiCLI::isInstalled() const
{
    if (!configPathOverride.empty())
        return true;
    std::string home = Platform::homeDir();
    return !home.empty() && Platform::dirExists(home + "/.gemini");
}

// Claude Code CLI.
std::string ClaudeCLI::id() const { return "claude_cli"; }
std::string ClaudeCLI::displayName() const { return "Claude Code CLI"; }
std::string ClaudeCLI::website() const { return "https://claude.com/"; }

std::string ClaudeCLI::configPath() const
{
    if (!configPathOverride.empty())
        return configPathOverride;
    std::string dir = Platform::envValue("CLAUDE_CONFIG_DIR");
    if (dir.empty())
        dir = Platform::homeDir();
    return dir.empty() ? std::string() : dir + SEP + ".claude.json";
}

bool ClaudeCLI::isInstalled() const
{
    if (!configPathOverride.empty() || Platform::fileExists(configPath()))
        return true;
    return Platform::dirExists(userDir("CLAUDE_CONFIG_DIR", ".claude"));
}

} // namespace mcpconfig
