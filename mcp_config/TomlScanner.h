#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace mcpconfig {

// A table header line of a TOML text: "[a.b]" or "[[a.b]]".
struct TomlHeader {
    size_t line = 0; // counted from 1
    std::vector<std::string> keys;
    bool arrayOfTables = false;
};

struct TomlScan {
    std::vector<TomlHeader> headers;
    size_t maxDepth = 0; // deepest nesting of arrays and inline tables in values
};

// Finds the header lines of a TOML text lexically: bare, basic and literal
// keys, blanks around dots, and header-like lines inside multi-line strings
// and multi-line arrays skipped. Meant for text the TOML parser accepted;
// on other text it stays in bounds and reports what it recognises.
TomlScan scanToml(const std::string& text);

} // namespace mcpconfig
