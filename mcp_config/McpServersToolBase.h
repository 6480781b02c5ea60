#pragma once

#include "mcp_config/ConfigEditor.h"
#include "mcp_config/ToolBase.h"

namespace mcpconfig {

// A tool whose JSON configuration keeps its servers under "mcpServers".
class McpServersToolBase : public ToolBase {
public:
    using ToolBase::ToolBase;

    virtual std::string mcpRootKey() const;
    virtual std::string buildDorezoValue(const IndentStyle& indent) const;

    bool getCurrentConfig(const std::string& path, SemanticToolConfig& config) const override;
    int checkState() const override;
    ToolResult install() override;
    ToolResult uninstall() override;
    std::string emptySeedConfig() const override;

    // The JSON text of one entry, laid out for the second level of the file.
    static std::string buildCommandValue(const McpCommand& command, const IndentStyle& indent);
    // The entries read from a configuration text (permissive lookups).
    SemanticToolConfig readEntries(const std::string& text) const;

private:
    ToolResult installConfig(const std::string& path, int index);
    // The text without any member `name` under the root key.
    std::string removeEntry(std::string text, const std::string& name) const;
};

} // namespace mcpconfig
