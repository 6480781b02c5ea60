// The TOML header scanner, the table removal and the guarded TOML parse on
// arbitrary text: no crash, no out-of-bounds access, no stack exhaustion.
#include "mcp_config/Codex.h"
#include "mcp_config/TomlScanner.h"

#include <cstdint>
#include <cstdlib>
#include <string>

using namespace mcpconfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const TomlScan scan = scanToml(text);
    for (const TomlHeader& h : scan.headers) {
        if (h.line == 0 || h.keys.empty())
            std::abort();
    }
    const std::string removed = Codex::removeTargetTables(text);
    if (removed.size() > text.size())
        std::abort();
    SemanticToolConfig config;
    if (Codex::readEntries(text, "config.toml", config)) {
        // Removing the header tables of a valid file keeps it valid or
        // leaves text that the parser rejects cleanly.
        SemanticToolConfig after;
        Codex::readEntries(removed, "config.toml", after);
    }
    return 0;
}
