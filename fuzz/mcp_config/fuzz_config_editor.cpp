// The layout-preserving scanner and its splices on arbitrary text: no crash,
// no out-of-bounds access, and the parses agree with what they accept.
#include "mcp_config/ConfigEditor.h"
#include "mcp_config/JsonValidator.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace mcpconfig;

static void exercise(const std::string& text)
{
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
        if (r.found)
            ConfigEditor::replaceRange(text, r, "null");
    }
    ConfigEditor::insertKey(text, {}, "mcpServers", "{}");

    std::string error;
    bool strict = JsonValidator::isValid(text, {false, false}, error);
    bool permissive = JsonValidator::isValid(text, {true, true}, error);
    if (strict && !permissive)
        std::abort();
    std::string value;
    if (JsonValidator::hasKey(text, {"mcpServers"}, value) && !permissive)
        std::abort();
    std::vector<std::string> list;
    JsonValidator::tryGetStringArray(text, {"a"}, list);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string whole(reinterpret_cast<const char*>(data), size);
    // The input itself and a truncated copy of it.
    exercise(whole);
    exercise(whole.substr(0, size / 2));
    return 0;
}
