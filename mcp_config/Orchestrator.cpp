/*
 * Turns a command line into one operation over the registered AI tools and prints the result as
 * JSON. runMcpConfig parses the arguments, builds the tools with the two server commands, applies
 * a path override if given, and calls Orchestrator::run. For a change, run first looks for
 * unreadable files among the selected tools and passes the finding to changeEntry, which then
 * reports errors and edits nothing. Exit code 1 is for command-line faults; a tool that fails is
 * reported inside the JSON and the exit code stays 0.
 */
#include "mcp_config/Orchestrator.h"

#include "mcp_config/Codex.h"
#include "mcp_config/McpNames.h"
#include "mcp_config/Platform.h"
#include "mcp_config/Tools.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tolvane_version.h>

namespace mcpconfig {
namespace {

using Json = nlohmann::json; // std::map objects: keys in ascending byte order

constexpr char MANUAL_HELP[] =
    "Select stdio (standard input/output) as the MCP transport/type for both servers. Configure one local "
    "Tolvane MCP command and one local Tolvane Dorezo MCP command in your tool of choice. You may have to restart "
    "the tool after configuration for changes to take effect. Check the tool's documentation for details.";

// These words go into the report's "operation" field and match the ones runMcpConfig accepts. The
// return after the switch serves values outside the enumeration.
const char* operationName(Operation operation)
{
    switch (operation) {
    case Operation::Check: return "check";
    case Operation::Install: return "install";
    case Operation::Uninstall: return "uninstall";
    case Operation::Manual: return "manual";
    }
    return "";
}

// Paths and messages may hold bytes that are not valid UTF-8; the replace handler substitutes
// them, where the default one would throw and lose the whole report.
void printJson(std::ostream& out, const Json& document)
{
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
    out.flush();
}

// The JSON type depends on the length: no elements give "", {"/opt/a"} gives the string "/opt/a",
// and {"/opt/a","-x"} gives the array ["/opt/a","-x"].
Json commandToJson(const McpCommand& command)
{
    if (command.argv.empty())
        return "";
    if (command.argv.size() == 1)
        return command.argv.front();
    return command.argv;
}

Json makeBaseEntry(const ToolBase& tool)
{
    return Json{{"id", tool.id()}, {"name", tool.displayName()}, {"website", tool.website()}};
}

// "config_path" repeats the first element of "config_paths". A tool without paths gets neither
// key, which also keeps front() from being called on an empty vector.
void appendConfigPaths(Json& entry, const ToolBase& tool)
{
    const std::vector<std::string> paths = tool.configPaths();
    if (paths.empty())
        return;
    entry["config_path"] = paths.front();
    entry["config_paths"] = paths;
}

// A tool that is not installed gets neither paths nor an error, because the function returns
// before its configuration is looked at.
Json checkEntry(const ToolBase& tool)
{
    Json entry = makeBaseEntry(tool);
    if (!tool.isInstalled()) {
        entry["mcp_state"] = "not_detected";
        return entry;
    }
    appendConfigPaths(entry, tool);
    std::string error;
    const int state = tool.checkConfig(error);
    // Negative states mean that the check itself failed, so the message is reported in place of a
    // state name.
    if (state < 0) {
        entry["mcp_state"] = "error";
        entry["error"] = error;
    } else {
        entry["mcp_state"] = stateName(state);
    }
    return entry;
}

// `blocked`: the message when no tool may be changed because a read failed.
Json changeEntry(ToolBase& tool, Operation operation, const std::string& blocked)
{
    Json entry = makeBaseEntry(tool);
    if (!tool.isInstalled()) {
        entry["status"] = "not_detected";
        return entry;
    }
    // Set before the outcome is known, so the key also appears in entries that end in an error.
    if (tool.requiresRestartAfterConfig())
        entry["restart_to_apply"] = true;
    appendConfigPaths(entry, tool);
    const bool installing = operation == Operation::Install;
    ToolResult result;
    // A non-empty `blocked` means that neither install nor uninstall runs for this tool, even if
    // its own files are readable.
    if (blocked.empty()) {
        result = installing ? tool.install() : tool.uninstall();
    } else {
        // The tool whose file is unreadable reports its own error; the others get the shared
        // message that names the first such tool.
        const std::string own = tool.unreadableConfig();
        result = ToolResult::fail(own.empty() ? blocked : own, STATE_NOT_DETECTED);
    }
    if (result.success) {
        entry["status"] = installing ? "configured" : "unconfigured";
    } else {
        entry["status"] = "error";
        entry["error"] = result.message;
    }
    return entry;
}

// Every tool's files are checked before any tool's file is changed, so a
// file that cannot be read never stops a run half-way through.
std::string readBlocker(const std::vector<ToolBase*>& tools)
{
    // Stops at the first unreadable file, which is enough to block the run. Tools that are not
    // installed are skipped, as changeEntry does not edit them either.
    for (const ToolBase* tool : tools) {
        if (!tool->isInstalled())
            continue;
        const std::string error = tool->unreadableConfig();
        if (!error.empty())
            return "nothing was changed: a config file of " + tool->displayName()
                   + " could not be read (" + error + ")";
    }
    return std::string();
}

void printUsage(std::ostream& err, const std::string& program, const std::vector<std::string>& ids)
{
    err << "Usage: " << program
        << " <check|install|uninstall|manual> [--tool <id>] [--path <path>]\n";
    err << "       " << program << " --version\n";
    err << "\n";
    err << "Available tool ids:";
    if (ids.empty()) {
        err << " (none)";
    } else {
        err << ' ';
        // The separator precedes each id but the first, so a and b print as "a, b".
        for (size_t i = 0; i < ids.size(); ++i)
            err << (i ? ", " : "") << ids[i];
    }
    err << '\n';
}

} // namespace

// The registry and both streams are kept as references and must outlive this object; the two
// commands are stored as its own values.
Orchestrator::Orchestrator(const ToolRegistry& registry, McpCommand mcpCommand,
                           McpCommand dorezoCommand, std::ostream& out, std::ostream& err)
    : m_registry(registry), m_mcpCommand(std::move(mcpCommand)),
      m_dorezoCommand(std::move(dorezoCommand)), m_out(out), m_err(err)
{}

Orchestrator::Orchestrator(const ToolRegistry& registry, const std::string& mcpPath,
                           const std::string& dorezoPath, std::ostream& out, std::ostream& err)
    : Orchestrator(registry, McpCommand(mcpPath), McpCommand(dorezoPath), out, err)
{}

// Sorts a separate list for the usage text; the report follows the order of registry.tools().
std::vector<std::string> Orchestrator::availableToolIds(const ToolRegistry& registry)
{
    std::vector<std::string> ids;
    for (const auto& tool : registry.tools())
        ids.push_back(tool->id());
    std::sort(ids.begin(), ids.end());
    return ids;
}

int Orchestrator::printManualResult()
{
    // The order here is not the printed one, as keys are sorted: "help", "tolvane_dorezo_mcp",
    // "tolvane_dorezo_passthrough_environment", "tolvane_mcp".
    Json manual{
        {"help", MANUAL_HELP},
        {"tolvane_mcp", commandToJson(m_mcpCommand)},
        {"tolvane_dorezo_mcp", commandToJson(m_dorezoCommand)},
        {"tolvane_dorezo_passthrough_environment", Json::array()},
    };
    printJson(m_out, manual);
    return 0;
}

// An empty tool id selects every registered tool. An id that matches none gives a report with an
// empty "tools" list and exit code 0, except for the manual operation, which accepts no id.
int Orchestrator::run(Operation operation, const std::string& toolId)
{
    if (operation == Operation::Manual) {
        if (!toolId.empty()) {
            m_err << "Unknown tool id: " << toolId << '\n';
            return 1;
        }
        return printManualResult();
    }
    Json report{{"operation", operationName(operation)}, {"tools", Json::array()}};
    std::vector<ToolBase*> selected;
    for (const auto& tool : m_registry.tools()) {
        if (toolId.empty() || tool->id() == toolId)
            selected.push_back(tool.get());
    }
    // Worked out before the loop below makes its first change, and only over the selected tools:
    // with --tool, an unreadable file of another tool does not block the run. A check changes
    // nothing and needs no such test.
    const std::string blocked =
        operation == Operation::Check ? std::string() : readBlocker(selected);
    for (ToolBase* tool : selected)
        report["tools"].push_back(operation == Operation::Check
                                      ? checkEntry(*tool)
                                      : changeEntry(*tool, operation, blocked));
    printJson(m_out, report);
    // Also returned when entries carry "status": "error", so a calling program has to read the
    // report to learn of failures.
    return 0;
}

int runMcpConfig(int argc, const char* const* argv, std::ostream& out, std::ostream& err)
{
    // Answered before any tool is built, and only when it is the sole argument; with more
    // arguments it is treated as an unknown operation.
    if (argc == 2 && std::string(argv[1]) == "--version") {
        out << TOLVANE_VERSION << '\n';
        out.flush();
        return 0;
    }

    // The server programs are expected beside this executable: a directory of /opt/t gives
    // /opt/t/tolvane-mcp.
    const std::string dir = Platform::executableDir();
    const McpCommand mcpCommand(dir + "/" + MCP_PROGRAM_NAME);
    const McpCommand dorezoCommand(dir + "/" + DOREZO_PROGRAM_NAME);

    ToolRegistry registry;
    registry.add(new ClaudeDesktop(mcpCommand, dorezoCommand));
    registry.add(new VSCode(mcpCommand, dorezoCommand));
    registry.add(new Cursor(mcpCommand, dorezoCommand));
    registry.add(new GeminiCLI(mcpCommand, dorezoCommand));
    registry.add(new Codex(mcpCommand, dorezoCommand));
    registry.add(new ClaudeCLI(mcpCommand, dorezoCommand));
    const std::vector<std::string> ids = Orchestrator::availableToolIds(registry);
    // argc may be 0 and argv[0] null, and building a std::string from a null pointer is undefined.
    const std::string program = argc > 0 && argv[0] ? argv[0] : "";

    if (argc < 2) {
        printUsage(err, program, ids);
        return 1;
    }

    const std::string first = argv[1];
    // Left without a value because each branch below either assigns it or returns.
    Operation operation;
    if (first == "check") {
        operation = Operation::Check;
    } else if (first == "install") {
        operation = Operation::Install;
    } else if (first == "uninstall") {
        operation = Operation::Uninstall;
    } else if (first == "manual") {
        operation = Operation::Manual;
    } else {
        err << "Unknown operation: " << first << '\n';
        printUsage(err, program, ids);
        return 1;
    }

    std::string toolId;
    std::string path;
    // Each option consumes the argument after it, whatever that looks like: "--tool --path" sets
    // the tool id to "--path". When an option is repeated, the last value stays.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tool" || arg == "--path") {
            if (i + 1 >= argc) {
                err << arg << " requires an argument\n";
                return 1;
            }
            (arg == "--tool" ? toolId : path) = argv[++i];
        } else {
            err << "Unknown argument: " << arg << '\n';
            printUsage(err, program, ids);
            return 1;
        }
    }

    // One path can only stand for one tool's file, hence the need for --tool. An empty path counts
    // as not given.
    if (!path.empty()) {
        if (toolId.empty()) {
            err << "--path requires --tool to also be specified\n";
            return 1;
        }
        ToolBase* tool = registry.findById(toolId);
        if (!tool) {
            err << "Unknown tool id: " << toolId << '\n';
            return 1;
        }
        // Must happen before run, which asks the tools for their paths and whether they are
        // installed.
        tool->setConfigPathOverride(path);
    }

    Orchestrator orchestrator(registry, mcpCommand, dorezoCommand, out, err);
    return orchestrator.run(operation, toolId);
}

} // namespace mcpconfig
