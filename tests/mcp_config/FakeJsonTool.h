/*
 * Gives tests a JSON tool whose config paths, installed state and program paths are all set in its
 * constructor, so that the shared logic of McpServersToolBase can run on files the test chooses.
 */
#pragma once

#include "mcp_config/McpServersToolBase.h"

#include <string>
#include <vector>

namespace testsupport {

inline const char* const TEST_MCP = "/opt/tv/tolvane-mcp";
inline const char* const TEST_DOREZO = "/opt/tv/tolvane-dorezo";

// A JSON tool whose paths and detection the test sets.
class FakeJsonTool : public mcpconfig::McpServersToolBase
{
public:
    // The program paths go to the base class as commands; a test passes others when it needs
    // entries that differ from the defaults.
    explicit FakeJsonTool(std::vector<std::string> paths, bool installed = true,
                          const std::string& mcp = TEST_MCP,
                          const std::string& dorezo = TEST_DOREZO)
        : McpServersToolBase(mcpconfig::McpCommand(mcp), mcpconfig::McpCommand(dorezo)),
          m_paths(std::move(paths)), m_installed(installed)
    {}
    std::string id() const override { return "cursor"; }
    std::string displayName() const override { return "Fake"; }
    std::string website() const override { return "https://example.invalid/"; }
    bool requiresRestartAfterConfig() const override { return true; }
    bool isInstalled() const override { return m_installed; }
    std::string configPath() const override
    {
        // The first path is the main one. The check is needed because front() on an empty vector
        // is undefined.
        return m_paths.empty() ? std::string() : m_paths.front();
    }
    std::vector<std::string> configPaths() const override { return m_paths; }
    mcpconfig::JsonParseOptions parseOptions() const override { return {}; }

private:
    std::vector<std::string> m_paths;
    bool m_installed;
};

} // namespace testsupport
