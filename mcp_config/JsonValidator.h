#pragma once

#include <memory>
#include <string>
#include <vector>

namespace mcpconfig {

using KeyPath = std::vector<std::string>;

// Permissions of a parse; both false is strict JSON.
struct JsonParseOptions
{
    bool allowComments = false;
    bool allowTrailingCommas = false;
};

// Maximum nesting of objects and arrays accepted by every parse.
inline constexpr int JSON_MAX_DEPTH = 1024;

// A permissively parsed document (comments and trailing commas allowed).
// Duplicate member names: the first one wins.
class JsonDocument
{
public:
    JsonDocument();
    ~JsonDocument();
    JsonDocument(const JsonDocument&) = delete;
    JsonDocument& operator=(const JsonDocument&) = delete;

    bool parse(const std::string& text);
    // Parses with `options`; on failure `error` is as JsonValidator::isValid gives it.
    bool parse(const std::string& text, const JsonParseOptions& options, std::string& error);
    // How many members named `name` the object at `objectPath` has (empty path: the top level).
    size_t memberCount(const KeyPath& objectPath, const std::string& name) const;

    bool hasKey(const KeyPath& keyPath, std::string& valueText) const;
    bool hasKey(const KeyPath& keyPath) const;
    bool tryGetString(const KeyPath& keyPath, std::string& value) const;
    bool tryGetStringArray(const KeyPath& keyPath, std::vector<std::string>& values) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The server entries of a configuration text, as one strict pass reads them
// without building a tree: how often the root key and each entry name occur,
// and the first entry of each name (first wins, as in JsonDocument).
struct JsonEntryScan
{
    struct Entry
    {
        bool present = false;
        std::string command;           // empty unless the first "command" is a string
        std::vector<std::string> args; // empty unless the first "args" is an array of strings
    };
    size_t rootCount = 0;
    std::vector<size_t> counts; // per name
    std::vector<Entry> entries; // per name
    // Where the first root key's value lies, [begin, end), when it is an object.
    bool serversFound = false;
    size_t serversBegin = 0;
    size_t serversEnd = 0;
};

class JsonValidator
{
public:
    // Validates `text` with `options` and reads the entries `names` under
    // the top-level `rootKey`; on failure `error` is as isValid gives it.
    static bool scanEntries(const std::string& text, const JsonParseOptions& options,
                            const std::string& rootKey, const std::vector<std::string>& names,
                            JsonEntryScan& scan, std::string& error);

    // How many whole texts scanEntries has scanned in this process (for tests).
    static size_t wholeScans();

    // As scanEntries for the servers object alone, [begin, end) of `text`:
    // it must be one object, whose members are the servers. Used to check an
    // edit that changed only that object of a text scanned whole before.
    static bool scanServersObject(const std::string& text, size_t begin, size_t end,
                                  const JsonParseOptions& options,
                                  const std::vector<std::string>& names, JsonEntryScan& scan,
                                  std::string& error);

    // On failure `error` is "<description> at line N and column M".
    static bool isValid(const std::string& text, const JsonParseOptions& options,
                        std::string& error);

    // `valueText` is the value serialized compactly with sorted keys.
    static bool hasKey(const std::string& text, const KeyPath& keyPath, std::string& valueText);
    static bool tryGetString(const std::string& text, const KeyPath& keyPath, std::string& value);
    static bool tryGetStringArray(const std::string& text, const KeyPath& keyPath,
                                  std::vector<std::string>& values);
};

} // namespace mcpconfig
