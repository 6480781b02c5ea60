#pragma once

#include <string>

namespace mcpconfig {

// The few platform facts the utility needs. On Linux the application-support
// root is $XDG_CONFIG_HOME or ~/.config and the local data root
// $XDG_DATA_HOME or ~/.local/share.
class Platform
{
public:
    static std::string homeDir();
    static std::string configRootDir();
    static std::string localAppDataDir();
    static char separator() { return '/'; }
    static std::string executablePath();
    static std::string executableDir();
    static bool dirExists(const std::string& path);
    static bool fileExists(const std::string& path);
    static bool ensureParentDir(const std::string& path);
    static bool mkdirs(const std::string& path);
    // Flushes a folder's entries (new, renamed or removed names) to the disk.
    static bool syncDir(const std::string& path);
    // The deepest of `path` and its parent folders that exists ("" when none does).
    static std::string existingAncestor(const std::string& path);

    // The value of an environment variable; unset and empty are both "".
    static std::string envValue(const char* name);
};

} // namespace mcpconfig
