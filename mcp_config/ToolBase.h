#pragma once

#include "mcp_config/JsonValidator.h"

#include <string>
#include <vector>

namespace mcpconfig {

// The command line of one MCP server: program path first, then arguments.
struct McpCommand {
    std::vector<std::string> argv;

    McpCommand() = default;
    explicit McpCommand(const std::string& path)
    {
        if (!path.empty())
            argv.push_back(path);
    }
};

// State codes of one tool or one file.
enum McpState : int {
    STATE_NOT_DETECTED = 0,
    STATE_UNCONFIGURED = 1,
    STATE_OUTDATED = 2,
    STATE_CONFIGURED = 3,
};

// "not_detected", "unconfigured", "outdated" or "configured".
const char* stateName(int state);

struct SemanticMcpEntry {
    bool present = false;
    std::string command;
    std::vector<std::string> args;
};

// The "tolvane-mcp" and "tolvane-oracle" entries of one configuration file.
struct SemanticToolConfig {
    SemanticMcpEntry mcp;
    SemanticMcpEntry dorezo;
};

struct ToolResult {
    bool success = false;
    std::string message;
    int state = STATE_NOT_DETECTED;

    static ToolResult ok(int state) { return {true, std::string(), state}; }
    static ToolResult fail(std::string message, int state) { return {false, std::move(message), state}; }
};

// One AI tool: who it is, where its configuration lives and how the two
// server entries are read, installed and removed there.
class ToolBase {
public:
    ToolBase(McpCommand mcpCommand, McpCommand dorezoCommand);
    virtual ~ToolBase();

    virtual std::string id() const = 0;
    virtual std::string displayName() const = 0;
    virtual std::string website() const = 0;
    virtual bool requiresRestartAfterConfig() const = 0;
    virtual bool isInstalled() const = 0;
    virtual std::string configPath() const = 0;
    virtual std::vector<std::string> configPaths() const;
    virtual JsonParseOptions parseOptions() const = 0;
    virtual bool validateConfig(const std::string& text, std::string& error) const;
    virtual bool getCurrentConfig(const std::string& path, SemanticToolConfig& config) const = 0;
    // Both entries wanted, from the two command lines.
    virtual SemanticToolConfig buildDesiredConfig() const;
    // Same presence, program and arguments.
    virtual bool isEquivalent(const SemanticMcpEntry& current, const SemanticMcpEntry& desired) const;
    virtual int checkState() const = 0;
    virtual ToolResult install() = 0;
    virtual ToolResult uninstall() = 0;
    virtual std::string emptySeedConfig() const = 0;

    int classifyCurrentConfig(const SemanticToolConfig& current) const;

    void setConfigPathOverride(const std::string& path) { configPathOverride = path; }

    static bool readFile(const std::string& path, std::string& content);
    // Atomic replacement; see AtomicFile.
    static bool writeFile(const std::string& path, const std::string& content);
    static std::string jsonEscape(const std::string& text);

protected:
    McpCommand mcpCommand;
    McpCommand dorezoCommand;
    std::string configPathOverride;
};

} // namespace mcpconfig
