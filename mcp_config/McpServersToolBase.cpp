#include "mcp_config/McpServersToolBase.h"

#include "mcp_config/BackupManager.h"
#include "mcp_config/McpNames.h"
#include "mcp_config/Platform.h"

#include <nlohmann/json.hpp>

namespace mcpconfig {
namespace {

constexpr char ROOT_KEY[] = "mcpServers";
constexpr char ENV_KEY[] = "env";

SemanticMcpEntry readEntry(const JsonDocument& document, const KeyPath& entryPath)
{
    SemanticMcpEntry entry;
    if (!document.hasKey(entryPath))
        return entry;
    entry.present = true;
    KeyPath commandPath = entryPath;
    commandPath.push_back("command");
    if (!document.tryGetString(commandPath, entry.command))
        entry.command.clear();
    KeyPath argsPath = entryPath;
    argsPath.push_back("args");
    if (!document.tryGetStringArray(argsPath, entry.args))
        entry.args.clear();
    return entry;
}

// The built oracle value with the user's existing "env" object merged in,
// written compactly with sorted keys; the built value when there is none.
std::string mergeEnvironment(const std::string& builtValue, const std::string& existingEnvText)
{
    nlohmann::json existing = nlohmann::json::parse(existingEnvText, nullptr, false);
    if (!existing.is_object())
        return builtValue;
    nlohmann::json value = nlohmann::json::parse(builtValue, nullptr, false);
    if (!value.is_object())
        return builtValue;
    nlohmann::json merged = value.contains(ENV_KEY) && value[ENV_KEY].is_object() ? value[ENV_KEY]
                                                                                  : nlohmann::json::object();
    for (auto it = existing.begin(); it != existing.end(); ++it)
        merged[it.key()] = it.value();
    if (!merged.empty())
        value[ENV_KEY] = merged;
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string McpServersToolBase::mcpRootKey() const
{
    return ROOT_KEY;
}

std::string McpServersToolBase::emptySeedConfig() const
{
    return "{\n  \"" + mcpRootKey() + "\": {}\n}\n";
}

std::string McpServersToolBase::buildCommandValue(const McpCommand& command, const IndentStyle& indent)
{
    const std::string& u = indent.unit;
    std::string program = command.argv.empty() ? std::string() : command.argv.front();
    std::string args;
    for (size_t i = 1; i < command.argv.size(); ++i) {
        if (i > 1)
            args += ',';
        args += "\"" + jsonEscape(command.argv[i]) + "\"";
    }
    return "{\n" + u + u + u + "\"command\": \"" + jsonEscape(program) + "\",\n" + u + u + u + "\"args\": [" + args
        + "]\n" + u + u + "}";
}

std::string McpServersToolBase::buildDorezoValue(const IndentStyle& indent) const
{
    return buildCommandValue(dorezoCommand, indent);
}

SemanticToolConfig McpServersToolBase::readEntries(const std::string& text) const
{
    SemanticToolConfig config;
    JsonDocument document;
    if (!document.parse(text))
        return config;
    config.mcp = readEntry(document, {mcpRootKey(), MCP_ENTRY_NAME});
    config.dorezo = readEntry(document, {mcpRootKey(), ORACLE_ENTRY_NAME});
    return config;
}

bool McpServersToolBase::getCurrentConfig(const std::string& path, SemanticToolConfig& config) const
{
    std::string text;
    if (!readFile(path, text))
        return false;
    config = readEntries(text);
    return true;
}

int McpServersToolBase::checkState() const
{
    if (!isInstalled())
        return STATE_NOT_DETECTED;
    const std::vector<std::string> paths = configPaths();
    if (paths.empty())
        return STATE_NOT_DETECTED;
    bool anyConfigured = false;
    bool anyUnconfigured = false;
    bool allConfigured = true;
    for (const std::string& path : paths) {
        SemanticToolConfig current;
        int state = getCurrentConfig(path, current) ? classifyCurrentConfig(current) : STATE_UNCONFIGURED;
        if (state == STATE_OUTDATED)
            return STATE_OUTDATED;
        anyConfigured = anyConfigured || state == STATE_CONFIGURED;
        anyUnconfigured = anyUnconfigured || state == STATE_UNCONFIGURED;
        allConfigured = allConfigured && state == STATE_CONFIGURED;
    }
    if (anyConfigured && anyUnconfigured)
        return STATE_OUTDATED;
    return allConfigured ? STATE_CONFIGURED : STATE_UNCONFIGURED;
}

std::string McpServersToolBase::removeEntry(std::string text, const std::string& name) const
{
    // Duplicate members are removed too, or the first-wins lookup would see a stale one.
    // Bounded: a file with more copies than this is left for the final check to refuse.
    const KeyPath path{mcpRootKey(), name};
    for (int copies = 0; copies < 64; ++copies) {
        JsonDocument document;
        if (!document.parse(text) || !document.hasKey(path))
            return text;
        std::string next = ConfigEditor::removeKey(text, path);
        if (next == text)
            return text;
        text = std::move(next);
    }
    return text;
}

ToolResult McpServersToolBase::installConfig(const std::string& path, int index)
{
    SemanticToolConfig current;
    const int fileState = getCurrentConfig(path, current) ? classifyCurrentConfig(current) : STATE_UNCONFIGURED;
    if (fileState == STATE_CONFIGURED)
        return ToolResult::ok(STATE_CONFIGURED);

    std::string text;
    std::string error;
    const bool exists = Platform::fileExists(path);
    if (exists) {
        if (!readFile(path, text))
            return ToolResult::fail("could not read config file", fileState);
        if (!JsonValidator::isValid(text, parseOptions(), error))
            return ToolResult::fail("config file is malformed: " + error, fileState);
    } else {
        if (!Platform::ensureParentDir(path))
            return ToolResult::fail("could not create config directory", fileState);
        text = emptySeedConfig();
    }

    const std::string root = mcpRootKey();
    {
        JsonDocument document;
        if (!document.parse(text) || !document.hasKey({root}))
            text = ConfigEditor::insertKey(text, {}, root, "{}");
    }

    const IndentStyle indent = ConfigEditor::detectIndent(text);
    const std::string mcpValue = buildCommandValue(mcpCommand, indent);
    std::string oracleValue = buildDorezoValue(indent);

    std::string envText;
    if (JsonValidator::hasKey(text, {root, ORACLE_ENTRY_NAME, ENV_KEY}, envText) && !envText.empty()
        && envText.front() == '{')
        oracleValue = mergeEnvironment(oracleValue, envText);

    if (fileState == STATE_OUTDATED) {
        text = removeEntry(text, MCP_ENTRY_NAME);
        text = removeEntry(text, ORACLE_ENTRY_NAME);
    }

    text = ConfigEditor::insertKey(text, {root}, MCP_ENTRY_NAME, mcpValue);
    text = ConfigEditor::insertKey(text, {root}, ORACLE_ENTRY_NAME, oracleValue);

    if (!JsonValidator::isValid(text, parseOptions(), error))
        return ToolResult::fail("generated config is invalid: " + error, fileState);
    // The edit must actually have placed both current entries.
    if (classifyCurrentConfig(readEntries(text)) != STATE_CONFIGURED)
        return ToolResult::fail("generated config is invalid: the entries could not be placed under \"" + root
                                    + "\"",
                                fileState);

    // The existing file is backed up only once the new text is known good.
    if (exists && BackupManager::backup(id(), path, index).empty())
        return ToolResult::fail("backup failed", fileState);
    if (!writeFile(path, text))
        return ToolResult::fail("could not write config file", fileState);
    return ToolResult::ok(fileState);
}

ToolResult McpServersToolBase::install()
{
    if (!isInstalled())
        return ToolResult::fail("tool not detected", STATE_NOT_DETECTED);
    const int state = checkState();
    if (state == STATE_CONFIGURED)
        return ToolResult::ok(STATE_CONFIGURED);
    const std::vector<std::string> paths = configPaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        ToolResult result = installConfig(paths[i], static_cast<int>(i));
        if (!result.success)
            return ToolResult::fail(result.message, state);
    }
    return ToolResult::ok(state);
}

ToolResult McpServersToolBase::uninstall()
{
    if (!isInstalled())
        return ToolResult::fail("tool not detected", STATE_NOT_DETECTED);
    const int state = checkState();
    if (state == STATE_NOT_DETECTED || state == STATE_UNCONFIGURED)
        return ToolResult::ok(state);
    const std::vector<std::string> paths = configPaths();
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string& path = paths[i];
        std::string text;
        if (!readFile(path, text))
            continue;
        std::string error;
        if (!JsonValidator::isValid(text, parseOptions(), error))
            return ToolResult::fail("config file is malformed: " + error, state);
        const SemanticToolConfig current = readEntries(text);
        if (classifyCurrentConfig(current) == STATE_UNCONFIGURED)
            continue;
        text = removeEntry(text, MCP_ENTRY_NAME);
        text = removeEntry(text, ORACLE_ENTRY_NAME);
        if (!JsonValidator::isValid(text, parseOptions(), error))
            return ToolResult::fail("result config is invalid: " + error, state);
        const SemanticToolConfig left = readEntries(text);
        if (left.mcp.present || left.dorezo.present)
            return ToolResult::fail("result config is invalid: the entries could not be removed from \""
                                        + mcpRootKey() + "\"",
                                    state);
        if (BackupManager::backup(id(), path, static_cast<int>(i)).empty())
            return ToolResult::fail("backup failed", state);
        if (!writeFile(path, text))
            return ToolResult::fail("could not write config file", state);
    }
    return ToolResult::ok(state);
}

} // namespace mcpconfig
