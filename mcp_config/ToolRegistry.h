#pragma once

#include "mcp_config/ToolBase.h"

#include <memory>
#include <string>
#include <vector>

namespace mcpconfig {

// The tool handlers in registration order; owns them.
class ToolRegistry
{
public:
    void add(ToolBase* tool) { m_tools.emplace_back(tool); }
    ToolBase* findById(const std::string& id) const;
    const std::vector<std::unique_ptr<ToolBase>>& tools() const { return m_tools; }

private:
    std::vector<std::unique_ptr<ToolBase>> m_tools;
};

} // namespace mcpconfig
