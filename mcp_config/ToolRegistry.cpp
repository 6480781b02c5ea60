/*
 * Looks a tool up by id; the first match wins, and the registry keeps ownership.
 */
#include "mcp_config/ToolRegistry.h"

namespace mcpconfig {

ToolBase* ToolRegistry::findById(const std::string& id) const
{
    for (const auto& tool : m_tools) {
        if (tool->id() == id)
            return tool.get();
    }
    return nullptr;
}

} // namespace mcpconfig
