#pragma once

#include <ctime>
#include <functional>
#include <string>

namespace mcpconfig {

// Copies a configuration file into
// <localAppDataDir>/Zubrik/Tolvane Editor/mcp-backups/<tool id>/ before it
// is changed. Name: "%Y-%m-%dT%H-%M-%S", "-NN" (index + 1) when an index is
// given, then the file's extension; a name already taken gets ".2", ".3", …
// before the extension. The copy is never more readable than its source.
class BackupManager
{
public:
    // The backup path, or "" on failure. `index` < 0: no index suffix.
    static std::string backup(const std::string& toolId, const std::string& path, int index = -1);
    // The same with the file's text as it was read, so the copy is what the edit started from.
    static std::string backupText(const std::string& toolId, const std::string& path, int index,
                                  const std::string& content);

    static std::string backupDir(const std::string& toolId);

    // Test seam for the time stamp; null restores the system clock.
    static void setClock(std::function<std::time_t()> clock);
};

} // namespace mcpconfig
