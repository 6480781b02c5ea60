/*
 * Keeps a copy of a configuration file's text in a folder per tool before that file is replaced.
 * The path version reads the file and hands its text on; the text version picks an unused name
 * from time, index and the source's extension, then writes and syncs the copy and the folders
 * leading to it. A path is returned only when all of that succeeded, so an empty string means
 * there is no backup to rely on.
 */
#include "mcp_config/BackupManager.h"

#include "mcp_config/AtomicFile.h"
#include "mcp_config/FileFaults.h"
#include "mcp_config/Platform.h"
#include "mcp_config/ToolBase.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mcpconfig {
namespace {

// While no clock is set this is empty and the system time is used.
std::function<std::time_t()>& clockFn()
{
    static std::function<std::time_t()> clock;
    return clock;
}

std::string extensionOf(const std::string& path)
{
    size_t dot = path.rfind('.');
    if (dot == std::string::npos)
        return std::string();
    size_t sep = path.find_last_of("/\\");
    // A dot before the last separator belongs to a folder: "/a.d/file" has no extension, while
    // "/a.d/file.json" gives ".json".
    if (sep != std::string::npos && dot < sep)
        return std::string();
    return path.substr(dot);
}

std::string timeStamp()
{
    std::time_t now = clockFn() ? clockFn()() : std::time(nullptr);
    std::tm local{};
    if (!::localtime_r(&now, &local))
        return std::string();
    char buffer[64];
    size_t n = std::strftime(buffer, sizeof(buffer), "%Y-%m-%dT%H-%M-%S", &local);
    return std::string(buffer, n);
}

std::string parentOf(const std::string& path)
{
    const size_t sep = path.rfind('/');
    // A path without a slash also leads to the root, so climbing from parent to parent always
    // comes to an end.
    return sep == std::string::npos || sep == 0 ? std::string("/") : path.substr(0, sep);
}

// Syncs `dir`, which holds a new file, and, where `dir` was made just now, the
// parents up to `existing` (the folder that was there before), which hold the
// new folders' names.
bool syncNewName(const std::string& dir, const std::string& existing)
{
    if (fileFaultAt(FileStep::SyncBackupFolder) || !Platform::syncDir(dir))
        return false;
    // With "/h" there before and "/h/a/b" made now, this syncs "/h/a" and then "/h", each of which
    // holds the name of a new folder. If nothing was made, the loop does not run.
    for (std::string folder = dir; folder != existing && folder != "/";) {
        folder = parentOf(folder);
        if (!Platform::syncDir(folder))
            return false;
    }
    return true;
}

} // namespace

void BackupManager::setClock(std::function<std::time_t()> clock) { clockFn() = std::move(clock); }

std::string BackupManager::backupDir(const std::string& toolId)
{
    std::string root = Platform::localAppDataDir();
    if (root.empty() || toolId.empty())
        return std::string();
    return root + "/Zubrik/Tolvane Editor/mcp-backups/" + toolId;
}

std::string BackupManager::backup(const std::string& toolId, const std::string& path, int index)
{
    std::string content;
    if (path.empty() || !ToolBase::readFile(path, content)) {
        // The backup folder is made even when the source is missing.
        const std::string dir = backupDir(toolId);
        if (!path.empty() && !dir.empty())
            Platform::mkdirs(dir);
        return std::string();
    }
    return backupText(toolId, path, index, content);
}

std::string BackupManager::backupText(const std::string& toolId, const std::string& path, int index,
                                      const std::string& content)
{
    if (path.empty() || toolId.empty() || fileFaultAt(FileStep::Backup))
        return std::string();
    const std::string dir = backupDir(toolId);
    if (dir.empty())
        return std::string();
    // Asked before the folders are made; afterwards the answer would be the backup folder itself
    // and its new parents would go unsynced.
    const std::string existing = Platform::existingAncestor(dir);
    if (!Platform::mkdirs(dir) || !Platform::dirExists(dir))
        return std::string();
    std::string base = timeStamp();
    if (base.empty())
        return std::string();
    // Counted from one with two digits: index 0 gives "-01", 8 gives "-09" and 9 gives "-10". A
    // negative index adds nothing.
    if (index >= 0)
        base += std::string("-") + (index <= 8 ? "0" : "") + std::to_string(index + 1);
    const std::string extension = extensionOf(path);
    struct stat st;
    // The source must still be a regular file, since the copy takes its permission bits from it.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    const mode_t mode = st.st_mode & 0777;
    // Two backups can fall in the same second, or local time can repeat. The first try has no
    // suffix, then ".2" up to ".999" follow before the extension.
    for (int attempt = 1; attempt < 1000; ++attempt) {
        std::string name =
            base + (attempt > 1 ? "." + std::to_string(attempt) : std::string()) + extension;
        std::string target = dir + "/" + name;
        // O_EXCL makes an existing name fail rather than be overwritten, so earlier backups stay
        // untouched.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd < 0) {
            // Only a taken name is worth another try; other errors would meet the next name too.
            if (errno == EEXIST)
                continue;
            return std::string();
        }
        // The mode given to open is reduced by the process's umask, so it is set again here.
        bool ok = ::fchmod(fd, mode) == 0 && AtomicFile::writeAll(fd, content) && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        // The copy is kept only once its name is on the disk too, before the file is replaced.
        ok = ok && syncNewName(dir, existing);
        // An incomplete copy is removed so it cannot be mistaken for a good backup.
        if (!ok) {
            ::unlink(target.c_str());
            return std::string();
        }
        return target;
    }
    return std::string();
}

} // namespace mcpconfig
