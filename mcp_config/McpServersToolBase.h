#pragma once

#include "mcp_config/ConfigEditor.h"
#include "mcp_config/ToolBase.h"

namespace mcpconfig {

// A tool whose JSON configuration keeps its servers under "mcpServers".
class McpServersToolBase : public ToolBase
{
public:
    using ToolBase::ToolBase;

    virtual std::string mcpRootKey() const;
    virtual std::string buildDorezoValue(const IndentStyle& indent) const;

    bool getCurrentConfig(const std::string& path, SemanticToolConfig& config) const override;
    // JSON validation, and no second "mcpServers" or second entry of ours
    // (this utility would edit the first, the AI tools read the last).
    bool validateConfig(const std::string& text, std::string& error) const override;
    bool inspectConfig(const std::string& path, const std::string& text, SemanticToolConfig& config,
                       std::string& error) const override;
    int checkState() const override;
    ToolResult install() override;
    ToolResult uninstall() override;
    std::string emptySeedConfig() const override;

    // The JSON text of one entry, laid out for the second level of the file.
    static std::string buildCommandValue(const McpCommand& command, const IndentStyle& indent);
    // The entries read from a configuration text (permissive lookups).
    SemanticToolConfig readEntries(const std::string& text) const;

private:
    enum class ParseOutcome { Valid, Malformed, Duplicate };
    // One parse with the tool's options; `config` and the duplicate check
    // from a lenient reading when that fails.
    ParseOutcome parseConfig(const std::string& text, JsonEntryScan& scan,
                             SemanticToolConfig& config, std::string& error) const;
    struct ServersSpan;
    // Our two entries removed (duplicates are refused before, so once each).
    std::string removeEntries(const std::string& text, ServersSpan& span) const;
    // Validates an edit of `original` and reads its entries; where only the
    // servers object changed, by checking that object alone.
    ParseOutcome checkEdit(const std::string& original, const std::string& edited,
                           const ServersSpan& span, SemanticToolConfig& config,
                           std::string& error) const;
    SemanticToolConfig entriesOf(const JsonDocument& document) const;
    ConfigEdit installEdit(const ConfigText& file) const;
    ConfigEdit uninstallEdit(const ConfigText& file) const;
    // `edit` applied to every configuration file in turn, up to the first failure.
    ToolResult editEveryConfig(ConfigEdit (McpServersToolBase::*edit)(const ConfigText&)
                                   const) const;
};

} // namespace mcpconfig
