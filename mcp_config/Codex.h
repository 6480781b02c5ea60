#pragma once

#include "mcp_config/ToolBase.h"

namespace mcpconfig {

// ChatGPT / Codex: servers are tables under "mcp_servers" in config.toml.
// The file is edited line by line so comments and other tables stay.
class Codex : public ToolBase
{
public:
    using ToolBase::ToolBase;

    std::string id() const override;
    std::string displayName() const override;
    std::string website() const override;
    bool requiresRestartAfterConfig() const override;
    bool isInstalled() const override;
    std::string configPath() const override;
    JsonParseOptions parseOptions() const override { return {false, false}; }

    bool validateConfig(const std::string& text, std::string& error) const override;
    bool getCurrentConfig(const std::string& path, SemanticToolConfig& config) const override;
    bool inspectConfig(const std::string& path, const std::string& text, SemanticToolConfig& config,
                       std::string& error) const override;
    int checkState() const override;
    ToolResult install() override;
    ToolResult uninstall() override;
    std::string emptySeedConfig() const override { return std::string(); }

    // Exposed for tests.
    static std::string tomlStringLiteral(const std::string& s);
    // `text` without anything under "mcp_servers.tolvane-mcp" and
    // "mcp_servers.tolvane-oracle": their header tables (each up to the next
    // header line), their sub-tables and the keys written dotted or inline.
    // `keepEnv`: an "env" sub-table stays (install writes a server that takes one).
    static std::string removeTargetTables(const std::string& text, bool keepEnv = false);
    // The two entries of a TOML text; false when it does not parse.
    static bool readEntries(const std::string& text, const std::string& fileName,
                            SemanticToolConfig& config, std::string* error = nullptr);

private:
    std::string buildBlock(const std::string& nl) const;
    ConfigEdit installEdit(const ConfigText& file) const;
    ConfigEdit uninstallEdit(const ConfigText& file) const;
};

} // namespace mcpconfig
