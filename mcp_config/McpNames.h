#pragma once

// Names shared by the configuration files and the program's own commands.
namespace mcpconfig {

// Entry keys in the AI tools' configuration files.
inline constexpr char MCP_ENTRY_NAME[] = "tolvane-mcp";
inline constexpr char ORACLE_ENTRY_NAME[] = "tolvane-oracle";

// Programs installed beside this utility that the entries start.
inline constexpr char MCP_PROGRAM_NAME[] = "tolvane-mcp";
inline constexpr char DOREZO_PROGRAM_NAME[] = "tolvane-dorezo";

} // namespace mcpconfig
