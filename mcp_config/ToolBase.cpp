/*
 * Holds what the tool handlers share: judging the entries found in configuration files against the
 * wanted ones, and changing those files. checkConfig reads each path from configPaths, has the
 * subclass parse it through inspectConfig, classifies the result and folds the codes with
 * combineStates. editConfigFile goes through read, edit, backup and write in that order and starts
 * again when the file changed in between. The wanted entries come from the two command lines given
 * to the constructor.
 */
#include "mcp_config/ToolBase.h"

#include "mcp_config/AtomicFile.h"
#include "mcp_config/BackupManager.h"
#include "mcp_config/FileFaults.h"
#include "mcp_config/Platform.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mcpconfig {
namespace {

SemanticMcpEntry entryFrom(const McpCommand& command)
{
    SemanticMcpEntry entry;
    entry.present = true;
    // The first element becomes the program and the rest its arguments. An empty command line
    // still gives a present entry, with an empty program.
    if (!command.argv.empty()) {
        entry.command = command.argv.front();
        entry.args.assign(command.argv.begin() + 1, command.argv.end());
    }
    return entry;
}

} // namespace

const char* stateName(int state)
{
    switch (state) {
    case STATE_NOT_DETECTED: return "not_detected";
    case STATE_UNCONFIGURED: return "unconfigured";
    case STATE_OUTDATED: return "outdated";
    case STATE_CONFIGURED: return "configured";
    }
    return "error";
}

ToolBase::ToolBase(McpCommand mcp, McpCommand dorezo)
    : mcpCommand(std::move(mcp)), dorezoCommand(std::move(dorezo))
{}

ToolBase::~ToolBase() = default;

std::vector<std::string> ToolBase::configPaths() const
{
    std::string path = configPath();
    // An unknown path gives an empty list rather than a list holding "", so checkConfig reports
    // "not detected" instead of trying to read a nameless file.
    if (path.empty())
        return {};
    return {path};
}

bool ToolBase::validateConfig(const std::string& text, std::string& error) const
{
    return JsonValidator::isValid(text, parseOptions(), error);
}

int ToolBase::classifyCurrentConfig(const SemanticToolConfig& current) const
{
    // One entry alone is enough to leave this state; with the other one missing the file then
    // counts as outdated.
    if (!current.mcp.present && !current.dorezo.present)
        return STATE_UNCONFIGURED;
    SemanticToolConfig desired = buildDesiredConfig();
    if (current.mcp.present && current.dorezo.present && isEquivalent(current.mcp, desired.mcp)
        && isEquivalent(current.dorezo, desired.dorezo))
        return STATE_CONFIGURED;
    return STATE_OUTDATED;
}

int ToolBase::checkConfig(std::string& error) const
{
    std::vector<int> states;
    for (const std::string& path : configPaths()) {
        ConfigText file;
        if (!ConfigFile::read(path, file, error))
            return -1;
        SemanticToolConfig current;
        // A missing file is not an error: `current` keeps both entries absent and the file is
        // classified as unconfigured.
        if (file.exists() && !inspectConfig(path, file.text, current, error))
            return -1;
        states.push_back(classifyCurrentConfig(current));
    }
    return combineStates(states);
}

int ToolBase::combineStates(const std::vector<int>& fileStates)
{
    if (fileStates.empty())
        return STATE_NOT_DETECTED;
    bool anyConfigured = false;
    bool anyUnconfigured = false;
    for (int state : fileStates) {
        // One outdated file decides the result, whatever the others say.
        if (state == STATE_OUTDATED)
            return STATE_OUTDATED;
        anyConfigured = anyConfigured || state == STATE_CONFIGURED;
        anyUnconfigured = anyUnconfigured || state == STATE_UNCONFIGURED;
    }
    // Files that disagree count as outdated: {3, 1} gives 2, while {3, 3} gives 3 and {1, 1} gives
    // 1.
    if (anyConfigured && anyUnconfigured)
        return STATE_OUTDATED;
    return anyConfigured ? STATE_CONFIGURED : STATE_UNCONFIGURED;
}

SemanticToolConfig ToolBase::buildDesiredConfig() const
{
    return {entryFrom(mcpCommand), entryFrom(dorezoCommand)};
}

bool ToolBase::isEquivalent(const SemanticMcpEntry& current, const SemanticMcpEntry& desired) const
{
    // Arguments are compared in order, so the same ones in another order make the entry outdated.
    return current.present == desired.present && current.command == desired.command
           && current.args == desired.args;
}

bool ToolBase::readFile(const std::string& path, std::string& content)
{
    ConfigText file;
    std::string error;
    // A missing file fails here as well, although ConfigFile::read accepts it. `content` is left
    // as it was on failure.
    if (!ConfigFile::read(path, file, error) || !file.exists())
        return false;
    content = std::move(file.text);
    return true;
}

std::string ToolBase::unreadableConfig() const
{
    for (const std::string& path : configPaths()) {
        std::string error;
        if (!ConfigFile::probe(path, error))
            return error;
    }
    return std::string();
}

ToolResult ToolBase::editConfigFile(const std::string& path, int backupIndex,
                                    const std::function<ConfigEdit(const ConfigText&)>& edit,
                                    int state) const
{
    // Another program writing the file at the same moment is retried a few times.
    constexpr int ATTEMPTS = 4;
    for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
        ConfigText current;
        std::string error;
        if (fileFaultAt(FileStep::Read))
            return ToolResult::fail("could not read config file", state);
        if (!ConfigFile::read(path, current, error))
            return ToolResult::fail(error, state);
        // `edit` runs again on each attempt, so it must work from the text it is given and not
        // build on an earlier call.
        ConfigEdit change = edit(current);
        // From here on failures report the state the edit decided, no longer the caller's.
        state = change.result.state;
        // Nothing to write or a refused edit ends here, before any folder or backup is made.
        if (!change.write || !change.result.success)
            return change.result;
        // Checked before the backup, so that a refusal leaves no backup behind.
        if (current.exists() && !ConfigFile::writableInPlace(path))
            return ToolResult::fail("config file is read-only", state);
        if (!current.exists() && (fileFaultAt(FileStep::Mkdir) || !Platform::ensureParentDir(path)))
            return ToolResult::fail("could not create config directory", state);
        std::string backup;
        if (current.exists()) {
            // The backup is made from the text that was read, not from the file again, so it
            // matches what the edit started from.
            backup = BackupManager::backupText(id(), path, backupIndex, current.text);
            if (backup.empty())
                return ToolResult::fail("backup failed", state);
        }
        // The stamp taken at the read lets the write notice that the file is no longer the one
        // that was edited.
        const AtomicFile::Outcome outcome =
            fileFaultAt(FileStep::Write) ? AtomicFile::Outcome::Failed
                                         : AtomicFile::write(path, change.text, current.stamp);
        if (outcome == AtomicFile::Outcome::Written)
            return change.result;
        // The backup of a change that did not happen would only mislead.
        if (!backup.empty())
            ::unlink(backup.c_str());
        // Any outcome other than Written or Failed goes round the loop and reads the file afresh.
        if (outcome == AtomicFile::Outcome::Failed)
            return ToolResult::fail("could not write config file", state);
    }
    return ToolResult::fail(
        "config file keeps being changed by another program; nothing was changed", state);
}

bool ToolBase::writeFile(const std::string& path, const std::string& content)
{
    // Passes no stamp, so unlike editConfigFile it does not tie the write to an earlier read.
    return AtomicFile::write(path, content);
}

std::string ToolBase::jsonEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    // The result carries no surrounding quotes; the caller adds them. For example C:\a becomes
    // C:\\a.
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace mcpconfig
