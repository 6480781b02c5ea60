#pragma once

#include "mcp_config/ToolRegistry.h"

#include <ostream>
#include <string>
#include <vector>

namespace mcpconfig {

enum class Operation : int { Check = 0, Install = 1, Uninstall = 2, Manual = 3 };

// Runs one operation over the registered tools and prints the JSON report
// (or the manual document) on `out`; command-line faults go to `err`.
class Orchestrator
{
public:
    Orchestrator(const ToolRegistry& registry, McpCommand mcpCommand, McpCommand dorezoCommand,
                 std::ostream& out, std::ostream& err);
    // One-element command lines from the two program paths.
    Orchestrator(const ToolRegistry& registry, const std::string& mcpPath,
                 const std::string& dorezoPath, std::ostream& out, std::ostream& err);

    static std::vector<std::string> availableToolIds(const ToolRegistry& registry);

    int run(Operation operation, const std::string& toolId);
    int printManualResult();

private:
    const ToolRegistry& m_registry;
    McpCommand m_mcpCommand;
    McpCommand m_dorezoCommand;
    std::ostream& m_out;
    std::ostream& m_err;
};

// The whole program: arguments as main receives them.
int runMcpConfig(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

} // namespace mcpconfig
