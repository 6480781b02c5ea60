#pragma once

#include "mcp_config/JsonValidator.h"

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace mcpconfig {

// A located value: [begin, end) byte offsets.
struct Range
{
    bool found = false;
    size_t begin = 0;
    size_t end = 0;
};

struct IndentStyle
{
    std::string unit = "  ";
    bool trailingNewline = false;
};

// Edits JSON configuration text in place: finds the byte range of a member's
// value with a small scanner and splices text in or out, so every other byte
// stays. Never fails: when the target cannot be located the text comes back
// unchanged; callers validate the result.
class ConfigEditor
{
public:
    static IndentStyle detectIndent(const std::string& text);
    static Range findValueRange(const std::string& text, const KeyPath& keyPath);
    static std::string replaceRange(const std::string& text, const Range& range,
                                    const std::string& replacement);
    // Adds `"key": valueText` as the last member of the object at `objectPath`
    // (the top-level object when empty); key and value are inserted verbatim.
    static std::string insertKey(const std::string& text, const KeyPath& objectPath,
                                 const std::string& key, const std::string& valueText);
    // Adds the members, in order, as the last ones of the object whose value
    // range `object` is ([begin, end) from "{" to after "}"), laid out as
    // insertKey would add them one after the other.
    static std::string insertKeys(const std::string& text, const Range& object,
                                  const std::vector<std::pair<std::string, std::string>>& members);
    static std::string removeKey(const std::string& text, const KeyPath& keyPath);

    // Scanner primitives, exposed for tests.
    static size_t skipWS(const std::string& text, size_t pos);
    static std::string readJsonString(const std::string& text, size_t& pos);
    static size_t skipJsonValue(const std::string& text, size_t pos);
};

} // namespace mcpconfig
