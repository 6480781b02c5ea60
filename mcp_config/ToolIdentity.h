/*
 * Fixed descriptions of the tools, kept as compile-time constants. JsonToolBase stores a reference
 * to one of them instead of a copy, which works because they last as long as the program.
 */
#pragma once

namespace mcpconfig {

// Who a tool is: what the report and the command line show of it.
struct ToolIdentity
{
    // ToolRegistry::findById matches on this text and backups are made under it, so it has to be
    // unique among the tools.
    const char* id;
    const char* displayName;
    const char* website;
    bool requiresRestartAfterConfig;
};

// The six AI tools.
inline constexpr ToolIdentity CLAUDE_DESKTOP_TOOL{"claude_desktop", "Claude Desktop",
                                                  "https://claude.ai/download", true};
inline constexpr ToolIdentity VSCODE_TOOL{"vscode", "VS Code / Copilot",
                                          "https://code.visualstudio.com/", false};
inline constexpr ToolIdentity CURSOR_TOOL{"cursor", "Cursor", "https://cursor.com/", true};
inline constexpr ToolIdentity GEMINI_CLI_TOOL{"gemini_cli", "Gemini CLI", "https://geminicli.com/",
                                              false};
inline constexpr ToolIdentity CODEX_TOOL{"codex", "ChatGPT / Codex", "https://openai.com/codex/",
                                         true};
inline constexpr ToolIdentity CLAUDE_CLI_TOOL{"claude_cli", "Claude Code CLI",
                                              "https://claude.com/", false};

} // namespace mcpconfig
