#pragma once

#include "mcp_config/ConfigFile.h"
#include "mcp_config/JsonValidator.h"

#include <functional>
#include <string>
#include <vector>

namespace mcpconfig {

// The command line of one MCP server: program path first, then arguments.
struct McpCommand
{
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

struct SemanticMcpEntry
{
    bool present = false;
    std::string command;
    std::vector<std::string> args;
};

// The "tolvane-mcp" and "tolvane-oracle" entries of one configuration file.
struct SemanticToolConfig
{
    SemanticMcpEntry mcp;
    SemanticMcpEntry dorezo;
};

struct ToolResult
{
    bool success = false;
    std::string message;
    int state = STATE_NOT_DETECTED;

    static ToolResult ok(int state) { return {true, std::string(), state}; }
    static ToolResult fail(std::string message, int state)
    {
        return {false, std::move(message), state};
    }
};

// What an edit of one configuration text decided: the result to report, and
// the new text when the file is to be replaced.
struct ConfigEdit
{
    ToolResult result;
    bool write = false;
    std::string text;

    static ConfigEdit done(ToolResult result) { return {std::move(result), false, std::string()}; }
    static ConfigEdit replace(std::string text, int state)
    {
        return {ToolResult::ok(state), true, std::move(text)};
    }
};

// One AI tool: who it is, where its configuration lives and how the two
// server entries are read, installed and removed there.
class ToolBase
{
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
    virtual bool isEquivalent(const SemanticMcpEntry& current,
                              const SemanticMcpEntry& desired) const;
    virtual int checkState() const = 0;
    virtual ToolResult install() = 0;
    virtual ToolResult uninstall() = 0;
    virtual std::string emptySeedConfig() const = 0;

    int classifyCurrentConfig(const SemanticToolConfig& current) const;

    // Validates one configuration text and reads its entries with one parse;
    // false with the validator's message.
    virtual bool inspectConfig(const std::string& path, const std::string& text,
                               SemanticToolConfig& config, std::string& error) const = 0;
    // The check operation: every file read and parsed once. The tool's state
    // code, or -1 with `error` for the first file that cannot be read or is
    // not valid.
    int checkConfig(std::string& error) const;
    // The tool's state from the states of its files, in order.
    static int combineStates(const std::vector<int>& fileStates);

    void setConfigPathOverride(const std::string& path) { configPathOverride = path; }

    static bool readFile(const std::string& path, std::string& content);
    // The first configuration file that cannot be read safely, as an error
    // message; empty when every one can (missing files can).
    std::string unreadableConfig() const;
    // Atomic replacement; see AtomicFile.
    static bool writeFile(const std::string& path, const std::string& content);
    static std::string jsonEscape(const std::string& text);

protected:
    // Reads `path`, asks `edit` for the new text, backs the existing file up
    // and replaces it, provided the file is still what was read; when another
    // program wrote it meanwhile the edit is redone from the new text. Nothing
    // is left changed after a failure. `state` is reported when the read fails.
    ToolResult editConfigFile(const std::string& path, int backupIndex,
                              const std::function<ConfigEdit(const ConfigText&)>& edit,
                              int state) const;

    McpCommand mcpCommand;
    McpCommand dorezoCommand;
    std::string configPathOverride;
};

} // namespace mcpconfig
