#pragma once

#include <functional>

namespace mcpconfig {

// The file-system steps of an edit that tests can make fail.
enum class FileStep { Read, Mkdir, Backup, SyncBackupFolder, Write };

// Test seam: a hook that says which steps fail; null (the default) fails none.
void setFileFaults(std::function<bool(FileStep)> hook);
bool fileFaultAt(FileStep step);

} // namespace mcpconfig
