#include "mcp_config/ToolBase.h"

#include "mcp_config/AtomicFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mcpconfig {
namespace {

SemanticMcpEntry entryFrom(const McpCommand& command)
{
    SemanticMcpEntry entry;
    entry.present = true;
    if (!command.argv.empty()) {
        entry.command = command.argv.front();
        entry.args.assign(command.argv.begin() + 1, command.argv.end());
    }
    return entry;
}

} // namespace

const char* stateName(int state)
{
    switch (state) {
    case STATE_NOT_DETECTED: return "not_detected";
    case STATE_UNCONFIGURED: return "unconfigured";
    case STATE_OUTDATED: return "outdated";
    case STATE_CONFIGURED: return "configured";
    }
    return "error";
}

ToolBase::ToolBase(McpCommand mcp, McpCommand dorezo)
    : mcpCommand(std::move(mcp)), dorezoCommand(std::move(dorezo))
{
}

ToolBase::~ToolBase() = default;

std::vector<std::string> ToolBase::configPaths() const
{
    std::string path = configPath();
    if (path.empty())
        return {};
    return {path};
}

bool ToolBase::validateConfig(const std::string& text, std::string& error) const
{
    return JsonValidator::isValid(text, parseOptions(), error);
}

int ToolBase::classifyCurrentConfig(const SemanticToolConfig& current) const
{
    if (!current.mcp.present && !current.dorezo.present)
        return STATE_UNCONFIGURED;
    SemanticToolConfig desired = buildDesiredConfig();
    if (current.mcp.present && current.dorezo.present && isEquivalent(current.mcp, desired.mcp)
        && isEquivalent(current.dorezo, desired.dorezo))
        return STATE_CONFIGURED;
    return STATE_OUTDATED;
}

SemanticToolConfig ToolBase::buildDesiredConfig() const
{
    return {entryFrom(mcpCommand), entryFrom(dorezoCommand)};
}

bool ToolBase::isEquivalent(const SemanticMcpEntry& current, const SemanticMcpEntry& desired) const
{
    return current.present == desired.present && current.command == desired.command && current.args == desired.args;
}

bool ToolBase::readFile(const std::string& path, std::string& content)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    std::string data;
    if (S_ISREG(st.st_mode) && st.st_size > 0)
        data.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    content = std::move(data);
    return true;
}

bool ToolBase::writeFile(const std::string& path, const std::string& content)
{
    return AtomicFile::write(path, content);
}

std::string ToolBase::jsonEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default: out += c; break;
        }
    }
    return out;
}

} // namespace mcpconfig
