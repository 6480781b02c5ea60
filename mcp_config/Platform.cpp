/*
 * Answers path questions from the environment and the file system, and creates or syncs folders.
 * Failures come back as an empty string or false, so callers have to test the result. The
 * configuration and data roots build on envValue and homeDir, and ensureParentDir builds on mkdirs
 * and dirExists. No state is kept between calls, so a changed variable or folder shows up at the
 * next call.
 */
#include "mcp_config/Platform.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mcpconfig {
namespace {

// An XDG base directory: the variable when it holds an absolute path, else
// the fallback below the home folder.
std::string xdgDir(const char* variable, const char* homeRelative)
{
    std::string value = Platform::envValue(variable);
    if (!value.empty() && value[0] == '/')
        return value;
    // Without a home folder the result stays empty; joining anyway would give "/.config" at the
    // root of the file system.
    std::string home = Platform::homeDir();
    return home.empty() ? std::string() : home + homeRelative;
}

size_t lastSeparator(const std::string& path) { return path.find_last_of("/\\"); }

} // namespace

std::string Platform::envValue(const char* name)
{
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string Platform::homeDir() { return envValue("HOME"); }

std::string Platform::configRootDir() { return xdgDir("XDG_CONFIG_HOME", "/.config"); }

std::string Platform::localAppDataDir() { return xdgDir("XDG_DATA_HOME", "/.local/share"); }

std::string Platform::executablePath()
{
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    // readlink adds no terminating null, so the length is needed below. A completely filled buffer
    // may hold a cut-off path and counts as a failure.
    if (n <= 0 || n >= static_cast<ssize_t>(sizeof(buffer)))
        return std::string();
    return std::string(buffer, static_cast<size_t>(n));
}

std::string Platform::executableDir()
{
    std::string path = executablePath();
    if (path.empty())
        return std::string();
    size_t sep = lastSeparator(path);
    if (sep == std::string::npos)
        return ".";
    return path.substr(0, sep);
}

bool Platform::dirExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Platform::fileExists(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Platform::mkdirs(const std::string& path)
{
    if (path.empty())
        return false;
    std::string prefix;
    // For "/a/b" this calls mkdir on "/a/" and then on "/a/b"; the lone "/" is skipped.
    for (size_t i = 0; i < path.size(); ++i) {
        prefix += path[i];
        if ((path[i] == '/' || i + 1 == path.size()) && prefix != "/") {
            // EEXIST lets existing levels pass, but it is also reported for a regular file of that
            // name, which is why ensureParentDir checks the folder afterwards.
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST)
                return false;
        }
    }
    return true;
}

bool Platform::syncDir(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

std::string Platform::existingAncestor(const std::string& path)
{
    std::string current = path;
    while (!current.empty() && !dirExists(current)) {
        const size_t sep = lastSeparator(current);
        if (sep == std::string::npos)
            return std::string();
        // With only /a existing, /a/b/c is cut to /a/b and then to /a. A cut at index 0 must keep
        // the "/", or the root would become an empty string.
        current = sep == 0 ? std::string("/") : current.substr(0, sep);
    }
    return current;
}

bool Platform::ensureParentDir(const std::string& path)
{
    if (path.empty())
        return false;
    size_t sep = lastSeparator(path);
    // A bare name or a file directly in the root needs no folder created.
    if (sep == std::string::npos || sep == 0)
        return true;
    return mkdirs(path.substr(0, sep)) && dirExists(path.substr(0, sep));
}

} // namespace mcpconfig
