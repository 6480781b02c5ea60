// The TOML header and key scanner, the entry removal and the guarded TOML parse on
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
    for (const TomlKeyValue& kv : scan.keyValues) {
        if (kv.firstLine == 0 || kv.lastLine < kv.firstLine || kv.keys.empty())
            std::abort();
    }
    const std::string removed = Codex::removeTargetTables(text);
    const std::string replaced = Codex::removeTargetTables(text, true);
    if (removed.size() > text.size() || replaced.size() > text.size())
        std::abort();
    SemanticToolConfig config;
    if (Codex::readEntries(text, "config.toml", config)) {
        // Removing whole tables and key lines from a valid file keeps it valid.
        SemanticToolConfig after;
        if (!Codex::readEntries(removed, "config.toml", after)
            || !Codex::readEntries(replaced, "config.toml", after))
            std::abort();
    }
    return 0;
}
