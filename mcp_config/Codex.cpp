/*
 * Installs, checks and removes two server entries in a TOML configuration file by cutting and
 * appending lines, while a TOML parser judges the text before and after the edit. install and
 * uninstall hand installEdit and uninstallEdit to editConfigFile as callbacks; these take the
 * file's text and return either a finished result or a replacement text. Both parse an existing
 * file first, let removeTargetTables drop the lines of the old entries, and parse a non-empty
 * result again, so a text that no longer parses is reported instead of returned.
 */
#include "mcp_config/Codex.h"

#include "mcp_config/BackupManager.h"
#include "mcp_config/McpNames.h"
#include "mcp_config/Platform.h"
#include "mcp_config/TomlScanner.h"
#include "mcp_config/Utf8.h"
#include "mcp_config/ToolIdentity.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>
#include <toml.hpp>

namespace mcpconfig {
namespace {

constexpr char PARENT_TABLE[] = "mcp_servers";
constexpr char DEFAULT_FILE_NAME[] = "config.toml";
// The parser recurses per level of nested arrays and inline tables.
constexpr size_t TOML_MAX_DEPTH = 128;

size_t lineOf(const std::string& text, size_t offset)
{
    return 1
           + static_cast<size_t>(
               std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(offset), '\n'));
}

// The two checks have to come before the parser: nesting must be bounded before a recursive parser
// sees the text, or deep input could exhaust the stack. On failure `error` holds the message and
// `value` is left as it was, because it is assigned after a complete parse.
bool parseToml(const std::string& text, const std::string& fileName, toml::value& value,
               std::string& error)
{
    const std::string name = fileName.empty() ? DEFAULT_FILE_NAME : fileName;
    // The parser misreads malformed UTF-8 inside multi-line strings; TOML
    // text must be UTF-8 anyway.
    const size_t bad = invalidUtf8At(text.data(), text.size());
    if (bad != SIZE_MAX) {
        error = "[error] invalid UTF-8 sequence at line " + std::to_string(lineOf(text, bad))
                + " of " + name;
        return false;
    }
    if (scanToml(text).maxDepth > TOML_MAX_DEPTH) {
        error = "[error] arrays and inline tables are nested more than "
                + std::to_string(TOML_MAX_DEPTH) + " levels deep in " + name;
        return false;
    }
    try {
        std::istringstream in(text);
        value = toml::parse(in, name);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

// Fills the entry as far as the value allows: without the key it stays not present, and with a
// value that is no table it is present but has neither command nor arguments.
SemanticMcpEntry readEntry(const toml::value& root, const char* name)
{
    SemanticMcpEntry entry;
    if (!root.is_table())
        return entry;
    const auto& top = root.as_table();
    auto servers = top.find(PARENT_TABLE);
    if (servers == top.end() || !servers->second.is_table())
        return entry;
    auto table = servers->second.as_table().find(name);
    if (table == servers->second.as_table().end())
        return entry;
    // Anything under our name counts, even without "command" or "args": Codex
    // refuses to load such a server, so the file is outdated, not unconfigured.
    entry.present = true;
    if (!table->second.is_table())
        return entry;
    const auto& t = table->second.as_table();
    auto command = t.find("command");
    if (command != t.end() && command->second.is_string())
        entry.command = command->second.as_string().str;
    auto args = t.find("args");
    if (args != t.end() && args->second.is_array()) {
        // Collected apart from the entry so that one non-string element discards the list: ["a",
        // 1] leaves entry.args as it was, not holding just "a".
        std::vector<std::string> list;
        bool allStrings = true;
        for (const auto& element : args->second.as_array()) {
            if (!element.is_string()) {
                allStrings = false;
                break;
            }
            list.push_back(element.as_string().str);
        }
        if (allStrings)
            entry.args = std::move(list);
    }
    return entry;
}

// Whether anything at all is defined under one of our two entry names.
bool hasTargetKey(const toml::value& root)
{
    if (!root.is_table())
        return false;
    auto servers = root.as_table().find(PARENT_TABLE);
    if (servers == root.as_table().end() || !servers->second.is_table())
        return false;
    // The notation does not matter, since a header, a dotted key and an inline table parse to the
    // same tree. That makes this a cross-check on the line-based removal.
    const auto& table = servers->second.as_table();
    return table.count(MCP_ENTRY_NAME) > 0 || table.count(ORACLE_ENTRY_NAME) > 0;
}

// A prefix test: sub-tables and keys below an entry match as well, while "mcp_servers" alone, with
// one key, does not.
bool isTargetPath(const std::vector<std::string>& keys)
{
    return keys.size() >= 2 && keys[0] == PARENT_TABLE
           && (keys[1] == MCP_ENTRY_NAME || keys[1] == ORACLE_ENTRY_NAME);
}

// The length must be exactly three, so a table nested below "env" does not count and is removed
// even when "env" is kept.
bool isEnvTable(const TomlHeader& header)
{
    return !header.arrayOfTables && header.keys.size() == 3 && isTargetPath(header.keys)
           && header.keys[2] == "env";
}

// A TOML basic string escapes as a JSON string does.
std::string basicString(const std::string& s) { return "\"" + ToolBase::jsonEscape(s) + "\""; }

std::string tomlArray(const std::vector<std::string>& items)
{
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i)
        out += (i ? ", " : "") + basicString(items[i]);
    return out + "]";
}

std::string trimTrailingNewlines(std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::string newlineOf(const std::string& text)
{
    return text.find("\r\n") != std::string::npos ? "\r\n" : "\n";
}

} // namespace

std::string Codex::id() const { return CODEX_TOOL.id; }
std::string Codex::displayName() const { return CODEX_TOOL.displayName; }
std::string Codex::website() const { return CODEX_TOOL.website; }
bool Codex::requiresRestartAfterConfig() const { return CODEX_TOOL.requiresRestartAfterConfig; }

// The override wins, then CODEX_HOME, then ".codex" in the home directory. The result is empty
// when no home directory is known.
std::string Codex::configPath() const
{
    if (!configPathOverride.empty())
        return configPathOverride;
    std::string dir = Platform::envValue("CODEX_HOME");
    if (dir.empty()) {
        std::string home = Platform::homeDir();
        if (home.empty())
            return std::string();
        dir = home + Platform::separator() + ".codex";
    }
    return dir + Platform::separator() + "config.toml";
}

bool Codex::isInstalled() const
{
    if (!configPathOverride.empty())
        return true;
    std::string path = configPath();
    size_t sep = path.find_last_of("/\\");
    return sep != std::string::npos && Platform::dirExists(path.substr(0, sep));
}

// A TOML literal string in single quotes has no escapes, so the backslashes of a Windows path such
// as C:\bin\x stay as they are. It cannot hold a single quote or a line break; such texts become a
// basic string.
std::string Codex::tomlStringLiteral(const std::string& s)
{
    if (s.find_first_of("\n\r'") == std::string::npos)
        return "'" + s + "'";
    return basicString(s);
}

bool Codex::readEntries(const std::string& text, const std::string& fileName,
                        SemanticToolConfig& config, std::string* error)
{
    toml::value root;
    std::string message;
    if (!parseToml(text, fileName, root, message)) {
        if (error)
            *error = message;
        return false;
    }
    config.mcp = readEntry(root, MCP_ENTRY_NAME);
    config.dorezo = readEntry(root, ORACLE_ENTRY_NAME);
    return true;
}

// Two passes collect line ranges, counted from 1, and a last loop copies the lines outside them.
// Text without a match comes back unchanged, which uninstallEdit uses to tell that nothing was
// cut.
std::string Codex::removeTargetTables(const std::string& text, bool keepEnv)
{
    const TomlScan scan = scanToml(text);
    std::vector<std::pair<size_t, size_t>> dropped; // first and last line of each removed stretch
    // Header tables: from the header to the line before the next header.
    const std::vector<TomlHeader>& headers = scan.headers;
    std::vector<bool> keptEnv(headers.size(), false);
    for (size_t h = 0; h < headers.size(); ++h) {
        keptEnv[h] = keepEnv && isEnvTable(headers[h]);
        if (isTargetPath(headers[h].keys) && !keptEnv[h]) {
            size_t last = h + 1 < headers.size() ? headers[h + 1].line - 1 : SIZE_MAX;
            dropped.emplace_back(headers[h].line, last);
        }
    }
    // Keys that reach an entry through dotted keys or an inline table.
    size_t h = 0;
    for (const TomlKeyValue& kv : scan.keyValues) {
        while (h < headers.size() && headers[h].line < kv.firstLine)
            ++h;
        std::vector<std::string> full;
        if (h > 0) {
            const TomlHeader& table = headers[h - 1];
            // Keys of a kept "env" table would match by prefix and be cut, leaving a bare header.
            // Below an array of tables the path runs through an array element and does not name an
            // entry.
            if (table.arrayOfTables || keptEnv[h - 1])
                continue;
            full = table.keys;
        }
        full.insert(full.end(), kv.keys.begin(), kv.keys.end());
        if (isTargetPath(full))
            dropped.emplace_back(kv.firstLine, kv.lastLine);
    }
    if (dropped.empty())
        return text;
    // The loop below walks the ranges once in ascending order, but the second pass appended its
    // own after those of the headers. Keys inside a dropped table are covered by two ranges; the
    // table's range starts earlier and includes them.
    std::sort(dropped.begin(), dropped.end());
    std::string out;
    out.reserve(text.size());
    size_t next = 0;
    size_t line = 1;
    for (size_t start = 0; start < text.size(); ++line) {
        size_t lf = text.find('\n', start);
        size_t end = lf == std::string::npos ? text.size() : lf + 1;
        while (next < dropped.size() && dropped[next].second < line)
            ++next;
        if (next == dropped.size() || dropped[next].first > line)
            out.append(text, start, end - start);
        start = end;
    }
    return out;
}

bool Codex::validateConfig(const std::string& text, std::string& error) const
{
    toml::value root;
    return parseToml(text, configPath(), root, error);
}

bool Codex::getCurrentConfig(const std::string& path, SemanticToolConfig& config) const
{
    std::string text;
    if (!readFile(path, text))
        return false;
    SemanticToolConfig read;
    if (!readEntries(text, path, read))
        return false;
    config = read;
    return true;
}

bool Codex::inspectConfig(const std::string& path, const std::string& text,
                          SemanticToolConfig& config, std::string& error) const
{
    return readEntries(text, path, config, &error);
}

int Codex::checkState() const
{
    SemanticToolConfig current;
    if (!getCurrentConfig(configPath(), current))
        return STATE_UNCONFIGURED;
    return classifyCurrentConfig(current);
}

std::string Codex::buildBlock(const std::string& nl) const
{
    auto table = [&](const char* name, const McpCommand& command) {
        // The first element of argv is the program and the rest its arguments: {"x", "-a"} gives
        // command = 'x' and args = ["-a"]. An empty argv gives an empty command and [].
        std::string program = command.argv.empty() ? std::string() : command.argv.front();
        std::vector<std::string> args;
        if (command.argv.size() > 1)
            args.assign(command.argv.begin() + 1, command.argv.end());
        return std::string("[") + PARENT_TABLE + "." + name + "]" + nl
               + "command = " + tomlStringLiteral(program) + nl + "args = " + tomlArray(args) + nl;
    };
    return table(MCP_ENTRY_NAME, mcpCommand) + nl + table(ORACLE_ENTRY_NAME, dorezoCommand);
}

// A missing file counts as empty text, and a file that already classifies as configured ends the
// edit without a rewrite. Otherwise the new entries go to the end, where no existing key can fall
// under their headers.
ConfigEdit Codex::installEdit(const ConfigText& file) const
{
    const std::string path = configPath();
    std::string text;
    std::string error;
    int state = STATE_UNCONFIGURED;
    if (file.exists()) {
        SemanticToolConfig current;
        if (!readEntries(file.text, path, current, &error))
            return ConfigEdit::done(
                ToolResult::fail("config file is malformed: " + error, STATE_UNCONFIGURED));
        state = classifyCurrentConfig(current);
        if (state == STATE_CONFIGURED)
            return ConfigEdit::done(ToolResult::ok(STATE_CONFIGURED));
        // A kept "env" sub-table ends up above its parent's new header, which TOML allows: a
        // super-table may be defined after its sub-table.
        text = removeTargetTables(file.text, true);
    }
    // Must come before the trim: a file whose one CRLF is at its end would otherwise be taken for
    // an LF file.
    const std::string nl = newlineOf(text);
    text = trimTrailingNewlines(text);
    if (!text.empty())
        text += nl + nl;
    text += buildBlock(nl);
    SemanticToolConfig written;
    if (!readEntries(text, path, written, &error))
        return ConfigEdit::done(ToolResult::fail("generated config is invalid: " + error, state));
    // Parsing proves the syntax alone; this confirms that the entries read back from the new text
    // classify as configured.
    if (classifyCurrentConfig(written) != STATE_CONFIGURED)
        return ConfigEdit::done(
            ToolResult::fail("generated config is invalid: the entries could not be placed under ["
                                 + std::string(PARENT_TABLE) + "]",
                             state));
    return ConfigEdit::replace(std::move(text), state);
}

ConfigEdit Codex::uninstallEdit(const ConfigText& file) const
{
    if (!file.exists())
        return ConfigEdit::done(ToolResult::ok(STATE_UNCONFIGURED));
    const std::string path = configPath();
    toml::value root;
    std::string error;
    if (!parseToml(file.text, path, root, error))
        return ConfigEdit::done(
            ToolResult::fail("config file is malformed: " + error, STATE_UNCONFIGURED));
    const int state = classifyCurrentConfig(
        {readEntry(root, MCP_ENTRY_NAME), readEntry(root, ORACLE_ENTRY_NAME)});
    std::string result = removeTargetTables(file.text);
    // Unchanged text has two meanings: no entry was there, which is success, or the parser sees
    // one that the line scan could not locate, which fails.
    if (result == file.text)
        return ConfigEdit::done(
            hasTargetKey(root) ? ToolResult::fail(
                "result config is invalid: the entries could not be removed from ["
                    + std::string(PARENT_TABLE) + "]",
                state)
                               : ToolResult::ok(state));
    result = trimTrailingNewlines(result);
    if (!result.empty()) {
        // The original text decides the line ending, since the trimmed result may have no line
        // break left.
        result += newlineOf(file.text);
        toml::value left;
        if (!parseToml(result, path, left, error))
            return ConfigEdit::done(ToolResult::fail("result config is invalid: " + error, state));
        if (hasTargetKey(left))
            return ConfigEdit::done(
                ToolResult::fail("result config is invalid: the entries could not be removed from ["
                                     + std::string(PARENT_TABLE) + "]",
                                 state));
    }
    return ConfigEdit::replace(std::move(result), state);
}

ToolResult Codex::install()
{
    return editConfigFile(
        configPath(), -1, [this](const ConfigText& file) { return installEdit(file); },
        STATE_UNCONFIGURED);
}

ToolResult Codex::uninstall()
{
    return editConfigFile(
        configPath(), -1, [this](const ConfigText& file) { return uninstallEdit(file); },
        STATE_UNCONFIGURED);
}

} // namespace mcpconfig
