// The layout-preserving scanner and its splices on arbitrary text: no crash,
// no out-of-bounds access, and the parses agree with what they accept.
#include "mcp_config/ConfigEditor.h"
#include "mcp_config/JsonValidator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace mcpconfig;

// Runs one text through three stages and aborts as soon as a checked relation fails. Positional
// scans come first, then lookups and splices by key path, then whole-text parses whose verdicts
// are compared with each other and with a JsonDocument tree. The splices' results are dropped, so
// those calls are exercised only for crashes and bad memory access. The fuzzer entry calls it
// twice, with the whole input and with its first half, so values cut off in the middle also occur.
static void exercise(const std::string& text)
{
    // The end position itself is included, so an empty text still gets one round at 0. The cap of
    // 64 starts matters because each start may scan the whole rest of a long text.
    for (size_t p = 0; p <= text.size() && p < 64; ++p) {
        if (ConfigEditor::skipWS(text, p) > std::max(p, text.size()))
            std::abort();
        if (ConfigEditor::skipJsonValue(text, p) > std::max(p, text.size()))
            std::abort();
        size_t q = p;
        ConfigEditor::readJsonString(text, q);
        if (q > std::max(p, text.size()))
            std::abort();
    }
    ConfigEditor::detectIndent(text);

    const KeyPath paths[] = {{"mcpServers"}, {"mcpServers", "tolvane-mcp"}, {"a"}, {"a", "b", "c"}};
    for (const KeyPath& path : paths) {
        Range r = ConfigEditor::findValueRange(text, path);
        if (r.found && (r.begin > r.end || r.end > text.size()))
            std::abort();
        ConfigEditor::removeKey(text, path);
        ConfigEditor::insertKey(text, path, "k", "{}");
        // The text is const, so the splices above cannot have moved the range found earlier.
        if (r.found)
            ConfigEditor::replaceRange(text, r, "null");
    }
    ConfigEditor::insertKey(text, {}, "mcpServers", "{}");

    std::string error;
    bool strict = JsonValidator::isValid(text, {false, false}, error);
    bool permissive = JsonValidator::isValid(text, {true, true}, error);
    // This holds one way only: switching the options on may accept more, never less.
    if (strict && !permissive)
        std::abort();
    std::string value;
    if (JsonValidator::hasKey(text, {"mcpServers"}, value) && !permissive)
        std::abort();
    std::vector<std::string> list;
    JsonValidator::tryGetStringArray(text, {"a"}, list);

    // The one-pass entry scan agrees with the tree: validity, presence,
    // "command" and "args", first member winning.
    for (const JsonParseOptions options :
         {JsonParseOptions{false, false}, JsonParseOptions{true, true}}) {
        JsonEntryScan scan;
        std::string scanError;
        const bool scanned = JsonValidator::scanEntries(text, options, "mcpServers",
                                                        {"tolvane-mcp", "a"}, scan, scanError);
        std::string validError;
        const bool valid = JsonValidator::isValid(text, options, validError);
        if (scanned != valid || (!valid && scanError != validError))
            std::abort();
        if (!scanned)
            continue;
        JsonDocument tree;
        // The tree parse takes no options here, so it must accept whatever either option set let
        // through.
        if (!tree.parse(text))
            std::abort();
        const char* names[] = {"tolvane-mcp", "a"};
        for (size_t k = 0; k < 2; ++k) {
            const KeyPath entry{"mcpServers", names[k]};
            std::string command;
            std::vector<std::string> args;
            // A missing or wrongly typed member counts as empty, which is what the scan has to
            // report for it.
            if (!tree.tryGetString({"mcpServers", names[k], "command"}, command))
                command.clear();
            if (!tree.tryGetStringArray({"mcpServers", names[k], "args"}, args))
                args.clear();
            const JsonEntryScan::Entry& e = scan.entries[k];
            // Entry k belongs to the k-th name passed to scanEntries, so names must keep that
            // order. Comparing counts covers duplicate members too.
            if (e.present != tree.hasKey(entry) || e.command != command || e.args != args
                || scan.counts[k] != tree.memberCount({"mcpServers"}, names[k]))
                std::abort();
        }
        if (scan.rootCount != tree.memberCount({}, "mcpServers"))
            std::abort();
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string whole(reinterpret_cast<const char*>(data), size);
    // The input itself and a truncated copy of it.
    exercise(whole);
    exercise(whole.substr(0, size / 2));
    return 0;
}
