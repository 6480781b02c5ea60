#pragma once

#include "mcp_config/McpServersToolBase.h"
#include "mcp_config/ToolIdentity.h"

namespace mcpconfig {

// The five JSON-configured AI tools. Each honours the "--path" override:
// it replaces every computed path and makes the tool count as installed.
class JsonToolBase : public McpServersToolBase
{
public:
    JsonToolBase(const ToolIdentity& identity, McpCommand mcpCommand, McpCommand dorezoCommand);

    std::string id() const override { return m_identity.id; }
    std::string displayName() const override { return m_identity.displayName; }
    std::string website() const override { return m_identity.website; }
    bool requiresRestartAfterConfig() const override
    {
        return m_identity.requiresRestartAfterConfig;
    }
    JsonParseOptions parseOptions() const override { return {false, false}; }
    bool isInstalled() const override;
    std::string configPath() const override;

protected:
    // Where the tool keeps its file and whether it is there, without an override.
    virtual std::string defaultConfigPath() const = 0;
    virtual bool detected() const = 0;

private:
    const ToolIdentity& m_identity;
};

class ClaudeDesktop : public JsonToolBase
{
public:
    ClaudeDesktop(McpCommand mcp, McpCommand dorezo)
        : JsonToolBase(CLAUDE_DESKTOP_TOOL, std::move(mcp), std::move(dorezo))
    {}
    std::vector<std::string> configPaths() const override;

protected:
    std::string defaultConfigPath() const override;
    bool detected() const override;
};

class VSCode : public JsonToolBase
{
public:
    VSCode(McpCommand mcp, McpCommand dorezo)
        : JsonToolBase(VSCODE_TOOL, std::move(mcp), std::move(dorezo))
    {}

protected:
    std::string defaultConfigPath() const override;
    bool detected() const override;
};

class Cursor : public JsonToolBase
{
public:
    Cursor(McpCommand mcp, McpCommand dorezo)
        : JsonToolBase(CURSOR_TOOL, std::move(mcp), std::move(dorezo))
    {}

protected:
    std::string defaultConfigPath() const override;
    bool detected() const override;
};

class GeminiCLI : public JsonToolBase
{
public:
    GeminiCLI(McpCommand mcp, McpCommand dorezo)
        : JsonToolBase(GEMINI_CLI_TOOL, std::move(mcp), std::move(dorezo))
    {}
    // Gemini CLI strips comments before it parses its settings; trailing
    // commas it refuses. The editor keeps comments as they are.
    JsonParseOptions parseOptions() const override { return {true, false}; }

protected:
    std::string defaultConfigPath() const override;
    bool detected() const override;
};

class ClaudeCLI : public JsonToolBase
{
public:
    ClaudeCLI(McpCommand mcp, McpCommand dorezo)
        : JsonToolBase(CLAUDE_CLI_TOOL, std::move(mcp), std::move(dorezo))
    {}

protected:
    std::string defaultConfigPath() const override;
    bool detected() const override;
};

// The value of `variable` when set, else ~/<homeSubdir> when the home folder
// is known, else "".
std::string userDir(const char* variable, const char* homeSubdir);

} // namespace mcpconfig
