#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mcpconfig {

// A table header line of a TOML text: "[a.b]" or "[[a.b]]".
struct TomlHeader
{
    size_t line = 0; // counted from 1
    std::vector<std::string> keys;
    bool arrayOfTables = false;
};

// A key/value line of a TOML text: "a.b = …", the value possibly running
// over several lines (multi-line strings and arrays).
struct TomlKeyValue
{
    size_t firstLine = 0; // counted from 1
    size_t lastLine = 0;
    std::vector<std::string> keys; // dotted keys, relative to the table of the last header
};

struct TomlScan
{
    std::vector<TomlHeader> headers;
    std::vector<TomlKeyValue> keyValues;
    size_t maxDepth = 0; // deepest nesting of arrays and inline tables in values
};

// Finds the header lines and key/value lines of a TOML text lexically: bare, basic and literal
// keys, blanks around dots, and header-like lines inside multi-line strings
// and multi-line arrays skipped. Meant for text the TOML parser accepted;
// on other text it stays in bounds and reports what it recognises.
TomlScan scanToml(const std::string& text);

} // namespace mcpconfig
