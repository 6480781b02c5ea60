/*
 * Finds, adds and removes this program's two entries in JSON configuration files that keep their
 * servers under one root key. Installing and uninstalling share one path: editEveryConfig hands
 * each file to editConfigFile with installEdit or uninstallEdit as the callback, and that callback
 * only computes new text or a finished result. Both callbacks scan the text first, then edit it as
 * a string so that the user's layout survives, and check the outcome before returning it. A
 * ServersSpan carries the position of the servers object between these steps and has to be kept in
 * line with every change of length.
 */
#include "mcp_config/McpServersToolBase.h"

#include "mcp_config/BackupManager.h"
#include "mcp_config/McpNames.h"
#include "mcp_config/Platform.h"

#include <nlohmann/json.hpp>

namespace mcpconfig {
namespace {

// Only the default: the methods below ask the virtual mcpRootKey(), so that a derived tool can
// keep its servers under another key.
constexpr char ROOT_KEY[] = "mcpServers";
constexpr char ENV_KEY[] = "env";

// An absent entry comes back default-constructed. An entry that exists counts as present even when
// its fields have the wrong type: {"command": 5} gives present with an empty command, which is not
// the same as having no entry.
SemanticMcpEntry readEntry(const JsonDocument& document, const KeyPath& entryPath)
{
    SemanticMcpEntry entry;
    if (!document.hasKey(entryPath))
        return entry;
    entry.present = true;
    KeyPath commandPath = entryPath;
    commandPath.push_back("command");
    // Cleared on failure, so the result does not depend on what a failed lookup leaves in its
    // output argument.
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
    // With exceptions turned off, bad text yields a discarded value, which is not an object, so
    // the test below covers both a syntax error and a wrong type.
    nlohmann::json existing = nlohmann::json::parse(existingEnvText, nullptr, false);
    if (!existing.is_object())
        return builtValue;
    nlohmann::json value = nlohmann::json::parse(builtValue, nullptr, false);
    if (!value.is_object())
        return builtValue;
    // Starts from the variables the built value brings along, or from an empty object when it has
    // none or its "env" is of another type.
    nlohmann::json merged = value.contains(ENV_KEY) && value[ENV_KEY].is_object()
                                ? value[ENV_KEY]
                                : nlohmann::json::object();
    // The user's values win over built ones of the same name: built {"A":"1"} with existing
    // {"A":"2","B":"3"} becomes {"A":"2","B":"3"}.
    for (auto it = existing.begin(); it != existing.end(); ++it)
        merged[it.key()] = it.value();
    // An empty "env" on both sides adds no key to the entry.
    if (!merged.empty())
        value[ENV_KEY] = merged;
    // The indent of -1 keeps the value on one line, and the replace handler substitutes invalid
    // UTF-8 where the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

} // namespace

std::string McpServersToolBase::mcpRootKey() const { return ROOT_KEY; }

// The root object is present but empty, so a new file goes through the same insertion as an
// existing one. The key is put in without escaping, so mcpRootKey() must return text that is valid
// inside a JSON string.
std::string McpServersToolBase::emptySeedConfig() const
{
    return "{\n  \"" + mcpRootKey() + "\": {}\n}\n";
}

// The first element of argv becomes "command" and the rest become "args"; an empty argv gives ""
// and []. The opening brace has no indent because it follows the key on the same line. With a unit
// of two spaces the fields are indented by six and the closing brace by four, which fits an entry
// inside the root object.
std::string McpServersToolBase::buildCommandValue(const McpCommand& command,
                                                  const IndentStyle& indent)
{
    const std::string& u = indent.unit;
    std::string program = command.argv.empty() ? std::string() : command.argv.front();
    std::string args;
    for (size_t i = 1; i < command.argv.size(); ++i) {
        // Index 1 is the first argument, so the comma starts at index 2: {"p","a","b"} gives
        // "a","b".
        if (i > 1)
            args += ',';
        args += "\"" + jsonEscape(command.argv[i]) + "\"";
    }
    return "{\n" + u + u + u + "\"command\": \"" + jsonEscape(program) + "\",\n" + u + u + u
           + "\"args\": [" + args + "]\n" + u + u + "}";
}

// Derived tools can override this to add fields; installEdit merges a kept "env" into whatever
// object it returns.
std::string McpServersToolBase::buildDorezoValue(const IndentStyle& indent) const
{
    return buildCommandValue(dorezoCommand, indent);
}

// The order is fixed: the first element is the MCP entry, the second the oracle entry, which
// callers see as `dorezo`.
SemanticToolConfig McpServersToolBase::entriesOf(const JsonDocument& document) const
{
    return {readEntry(document, {mcpRootKey(), MCP_ENTRY_NAME}),
            readEntry(document, {mcpRootKey(), ORACLE_ENTRY_NAME})};
}

// Text that does not parse gives the same result as text without our entries. Code that must tell
// the two apart needs parseConfig.
SemanticToolConfig McpServersToolBase::readEntries(const std::string& text) const
{
    JsonDocument document;
    if (!document.parse(text))
        return SemanticToolConfig();
    return entriesOf(document);
}

// Fills `config` whatever the outcome, so callers can classify the file even when it is refused.
// Duplicate takes precedence over Malformed: a text that fails the tool's own options but holds
// two root keys under the lenient reading is reported as Duplicate.
McpServersToolBase::ParseOutcome McpServersToolBase::parseConfig(const std::string& text,
                                                                 JsonEntryScan& scan,
                                                                 SemanticToolConfig& config,
                                                                 std::string& error) const
{
    const std::string root = mcpRootKey();
    const std::vector<std::string> names{MCP_ENTRY_NAME, ORACLE_ENTRY_NAME};
    ParseOutcome outcome = ParseOutcome::Valid;
    if (!JsonValidator::scanEntries(text, parseOptions(), root, names, scan, error)) {
        // The entries and their counts as a lenient reading finds them, so
        // that duplicates are told apart even in a text the tool refuses.
        std::string lenientError;
        // Refills the same `scan`, while its message goes to a separate string so that `error`
        // keeps the one from the tool's own options.
        if (!JsonValidator::scanEntries(text, JsonParseOptions{true, true}, root, names, scan,
                                        lenientError)) {
            // Not even the lenient reading worked, so both entries are reported as absent and
            // nothing is left over from the caller's earlier value.
            config = SemanticToolConfig();
            return ParseOutcome::Malformed;
        }
        outcome = ParseOutcome::Malformed;
    }
    auto entry = [](const JsonEntryScan::Entry& e) {
        return SemanticMcpEntry{e.present, e.command, e.args};
    };
    // The scan's entries and counts follow the order of `names`: index 0 is the MCP entry, index 1
    // the oracle entry.
    config = {entry(scan.entries[0]), entry(scan.entries[1])};
    // Tested before the entry counts, and its message replaces one left by the failed first scan.
    if (scan.rootCount > 1) {
        error = "duplicate key \"" + root + "\"";
        return ParseOutcome::Duplicate;
    }
    for (size_t k = 0; k < names.size(); ++k) {
        if (scan.counts[k] > 1) {
            error = "duplicate key \"" + names[k] + "\" in \"" + root + "\"";
            return ParseOutcome::Duplicate;
        }
    }
    return outcome;
}

// Duplicate and Malformed both become false here; only the message in `error` tells them apart.
bool McpServersToolBase::validateConfig(const std::string& text, std::string& error) const
{
    JsonEntryScan scan;
    SemanticToolConfig ignored;
    return parseConfig(text, scan, ignored, error) == ParseOutcome::Valid;
}

// Even when this returns false, `config` holds what the lenient reading found, or two absent
// entries if that failed too. The path plays no part in the result.
bool McpServersToolBase::inspectConfig(const std::string&, const std::string& text,
                                       SemanticToolConfig& config, std::string& error) const
{
    JsonEntryScan scan;
    return parseConfig(text, scan, config, error) == ParseOutcome::Valid;
}

// False means only that the file could not be read, and `config` is then left untouched. A
// readable file with broken JSON returns true with both entries absent.
bool McpServersToolBase::getCurrentConfig(const std::string& path, SemanticToolConfig& config) const
{
    std::string text;
    if (!readFile(path, text))
        return false;
    config = readEntries(text);
    return true;
}

// Gives one state per configuration file and lets combineStates reduce them to one. A file that
// cannot be read counts as unconfigured here and not as an error.
int McpServersToolBase::checkState() const
{
    if (!isInstalled())
        return STATE_NOT_DETECTED;
    std::vector<int> states;
    for (const std::string& path : configPaths()) {
        SemanticToolConfig current;
        states.push_back(getCurrentConfig(path, current) ? classifyCurrentConfig(current)
                                                         : STATE_UNCONFIGURED);
    }
    return combineStates(states);
}

// The servers object of a text that was scanned whole: where it lies, so that
// an edit can be made and checked there alone (everything around it stays
// byte for byte what was validated).
struct McpServersToolBase::ServersSpan
{
    // While this is false the offsets mean nothing and the object has to be found by key.
    // Otherwise it covers the characters from `begin` up to but not including `end`.
    bool known = false;
    size_t begin = 0;
    size_t end = 0;

    static ServersSpan of(const JsonEntryScan& scan)
    {
        return ServersSpan{scan.serversFound, scan.serversBegin, scan.serversEnd};
    }
    Range range() const { return Range{known, begin, end}; }
    std::string text(const std::string& whole) const { return whole.substr(begin, end - begin); }
    // `whole` with the object replaced by `object`.
    std::string splice(const std::string& whole, const std::string& object)
    {
        std::string out;
        out.reserve(whole.size() - (end - begin) + object.size());
        out.append(whole, 0, begin);
        out += object;
        out.append(whole, end, std::string::npos);
        // Keeps the span valid for the returned text. `begin` stays, as nothing before it changed:
        // with begin 10, end 50 and a new object of 30 characters, end becomes 40.
        end = begin + object.size();
        return out;
    }
};

// Takes the span by reference because a removal shortens the object and moves its end; callers
// pass the updated span on to checkEdit.
std::string McpServersToolBase::removeEntries(const std::string& text, ServersSpan& span) const
{
    // Duplicates were refused before, so each name is there at most once.
    if (span.known) {
        std::string object = span.text(text);
        const std::string before = object;
        // The key path is relative to the object cut out above, so it holds the entry name without
        // the root key.
        object = ConfigEditor::removeKey(object, {MCP_ENTRY_NAME});
        object = ConfigEditor::removeKey(object, {ORACLE_ENTRY_NAME});
        return object == before ? text : span.splice(text, object);
    }
    // Without a known position the whole text is edited, so each path starts at the root key.
    std::string out = ConfigEditor::removeKey(text, {mcpRootKey(), MCP_ENTRY_NAME});
    return ConfigEditor::removeKey(out, {mcpRootKey(), ORACLE_ENTRY_NAME});
}

McpServersToolBase::ParseOutcome McpServersToolBase::checkEdit(const std::string& original,
                                                               const std::string& edited,
                                                               const ServersSpan& span,
                                                               SemanticToolConfig& config,
                                                               std::string& error) const
{
    JsonEntryScan scan;
    if (span.known) {
        // The original was validated whole; only the object changed, which
        // the comparisons around it confirm (`span` is the object in the
        // edited text, what follows it there must have followed it before).
        const size_t tail = edited.size() - std::min(edited.size(), span.end);
        // The size tests come first because they keep the positions given to compare within range
        // and stop head and tail from overlapping in the original. Example: an original of 100
        // characters with its object at 20 to 60 becomes 120 characters with the object at 20 to
        // 80. The tail is 40, its start in the original is 60, and the first 20 and last 40
        // characters must match.
        const bool around =
            span.end <= edited.size() && tail <= original.size()
            && original.size() - tail >= span.begin
            && edited.compare(0, span.begin, original, 0, span.begin) == 0
            && edited.compare(span.end, tail, original, original.size() - tail, tail) == 0;
        std::string spanError;
        if (around
            && JsonValidator::scanServersObject(edited, span.begin, span.end, parseOptions(),
                                                {MCP_ENTRY_NAME, ORACLE_ENTRY_NAME}, scan,
                                                spanError)) {
            config = {SemanticMcpEntry{scan.entries[0].present, scan.entries[0].command,
                                       scan.entries[0].args},
                      SemanticMcpEntry{scan.entries[1].present, scan.entries[1].command,
                                       scan.entries[1].args}};
            // A repeated entry is handed to the full parse, which returns Duplicate and words the
            // message.
            for (size_t k = 0; k < scan.counts.size(); ++k) {
                if (scan.counts[k] > 1)
                    return parseConfig(edited, scan, config, error);
            }
            return ParseOutcome::Valid;
        }
    }
    // The whole text: also for the messages of a failed check, with their positions.
    return parseConfig(edited, scan, config, error);
}

// Builds the new text in steps: add the root object if it is missing, drop stale entries, insert
// both fresh ones, then check the result against the original. Each failure returns before
// replace(), so a text that did not pass is never handed over for writing. `fileState` is the
// state before the edit and goes with each result, except that current entries report
// STATE_CONFIGURED directly.
ConfigEdit McpServersToolBase::installEdit(const ConfigText& file) const
{
    std::string error;
    SemanticToolConfig current;
    int fileState = STATE_UNCONFIGURED;
    const std::string root = mcpRootKey();
    JsonEntryScan scan;
    // Needs a name of its own because `original` refers to it until the end of the method.
    const std::string seed = file.exists() ? std::string() : emptySeedConfig();
    // The text as it was validated; `text` below is it after the steps
    // before the insertion, when there are any (configuration files can be
    // large: no copies otherwise).
    const std::string& original = file.exists() ? file.text : seed;
    if (file.exists()) {
        const ParseOutcome outcome = parseConfig(file.text, scan, current, error);
        fileState = classifyCurrentConfig(current);
        // A duplicate first: the AI tool reads another copy than the one found current.
        if (outcome == ParseOutcome::Duplicate)
            return ConfigEdit::done(
                ToolResult::fail("config file is malformed: " + error, fileState));
        // Current entries are left alone, whatever else the file holds.
        if (fileState == STATE_CONFIGURED)
            return ConfigEdit::done(ToolResult::ok(STATE_CONFIGURED));
        if (outcome != ParseOutcome::Valid)
            return ConfigEdit::done(
                ToolResult::fail("config file is malformed: " + error, fileState));
    } else {
        // Scans the seed for the position of its servers object, so the steps below treat it like
        // a file that was read.
        parseConfig(seed, scan, current, error);
    }
    // The offsets belong to `original`, so each later step must either update the span or mark it
    // unknown.
    ServersSpan span = ServersSpan::of(scan);
    // Read before removeEntries runs, since the old "env" disappears together with the stale
    // entry.
    std::string envText;
    if (current.dorezo.present && span.known) {
        // Only a stale oracle entry has an "env" to keep: read from the servers object alone.
        JsonDocument document;
        if (document.parse(span.text(original)))
            document.hasKey({ORACLE_ENTRY_NAME, ENV_KEY}, envText);
    }
    std::string text;
    // Adding the root key shifts the text and the scan has no position for the new object. The
    // span is marked unknown, so the object is looked up below and checkEdit parses the whole
    // text.
    if (scan.rootCount == 0) {
        text = ConfigEditor::insertKey(original, {}, root, "{}");
        span.known = false;
    }
    // Stale entries go first, because the fresh ones are inserted under the same names.
    if (fileState == STATE_OUTDATED)
        text = removeEntries(text.empty() ? original : text, span);
    const std::string& base = text.empty() ? original : text;
    const IndentStyle indent = ConfigEditor::detectIndent(base);
    const std::string mcpValue = buildCommandValue(mcpCommand, indent);
    std::string oracleValue = buildDorezoValue(indent);
    // Only an object is carried over; an "env" that is null, a list or a string is dropped with
    // the old entry.
    if (!envText.empty() && envText.front() == '{')
        oracleValue = mergeEnvironment(oracleValue, envText);
    const Range servers = span.known ? span.range() : ConfigEditor::findValueRange(base, {root});
    std::string edited = ConfigEditor::insertKeys(
        base, servers, {{MCP_ENTRY_NAME, mcpValue}, {ORACLE_ENTRY_NAME, oracleValue}});
    // The insertion lies inside the object, so its end moves by the growth of the text: from 200
    // to 320 characters, an end at 150 becomes 270.
    if (span.known)
        span.end += edited.size() - base.size();
    SemanticToolConfig written;
    if (checkEdit(original, edited, span, written, error) != ParseOutcome::Valid)
        return ConfigEdit::done(
            ToolResult::fail("generated config is invalid: " + error, fileState));
    // The edit must actually have placed both current entries.
    if (classifyCurrentConfig(written) != STATE_CONFIGURED)
        return ConfigEdit::done(ToolResult::fail(
            "generated config is invalid: the entries could not be placed under \"" + root + "\"",
            fileState));
    return ConfigEdit::replace(std::move(edited), fileState);
}

// Success without a change covers a missing file and one that classifies as unconfigured. That
// second test precedes the Malformed one, so a broken text in which none of our entries is found
// does not make an uninstall fail.
ConfigEdit McpServersToolBase::uninstallEdit(const ConfigText& file) const
{
    if (!file.exists())
        return ConfigEdit::done(ToolResult::ok(STATE_UNCONFIGURED));
    std::string error;
    JsonEntryScan scan;
    SemanticToolConfig current;
    const ParseOutcome outcome = parseConfig(file.text, scan, current, error);
    const int fileState = classifyCurrentConfig(current);
    // A duplicate first: our entries may sit in a copy a first-wins reading does not see.
    if (outcome == ParseOutcome::Duplicate)
        return ConfigEdit::done(ToolResult::fail("config file is malformed: " + error, fileState));
    if (fileState == STATE_UNCONFIGURED)
        return ConfigEdit::done(ToolResult::ok(fileState));
    if (outcome != ParseOutcome::Valid)
        return ConfigEdit::done(ToolResult::fail("config file is malformed: " + error, fileState));
    ServersSpan span = ServersSpan::of(scan);
    // Also moves the end of `span`, so it must run before checkEdit, which expects offsets into
    // the edited text.
    std::string text = removeEntries(file.text, span);
    SemanticToolConfig left;
    if (checkEdit(file.text, text, span, left, error) != ParseOutcome::Valid)
        return ConfigEdit::done(ToolResult::fail("result config is invalid: " + error, fileState));
    // Valid JSON alone is not enough: this catches a removal that left an entry in place.
    if (left.mcp.present || left.dorezo.present)
        return ConfigEdit::done(
            ToolResult::fail("result config is invalid: the entries could not be removed from \""
                                 + mcpRootKey() + "\"",
                             fileState));
    return ConfigEdit::replace(std::move(text), fileState);
}

// The member pointer lets install and uninstall share the loop, the detection test and the
// combining of states.
ToolResult
McpServersToolBase::editEveryConfig(ConfigEdit (McpServersToolBase::*edit)(const ConfigText&)
                                        const) const
{
    if (!isInstalled())
        return ToolResult::fail("tool not detected", STATE_NOT_DETECTED);
    const std::vector<std::string> paths = configPaths();
    std::vector<int> states;
    for (size_t i = 0; i < paths.size(); ++i) {
        ToolResult result = editConfigFile(
            paths[i], static_cast<int>(i),
            [&](const ConfigText& file) { return (this->*edit)(file); }, STATE_UNCONFIGURED);
        // Recorded before the failure test so that the failing file counts too: if the second of
        // three files fails, two states are combined and the third file is not touched.
        states.push_back(result.state);
        if (!result.success)
            return ToolResult::fail(result.message, combineStates(states));
    }
    return ToolResult::ok(combineStates(states));
}

ToolResult McpServersToolBase::install()
{
    return editEveryConfig(&McpServersToolBase::installEdit);
}

ToolResult McpServersToolBase::uninstall()
{
    return editEveryConfig(&McpServersToolBase::uninstallEdit);
}

} // namespace mcpconfig
