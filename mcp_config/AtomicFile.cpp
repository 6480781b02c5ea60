/*
 * Swaps a file's content in one step, so a reader finds either the old text or the new one in
 * full. Both public writes end in the same routine, which settles the real target and its mode,
 * fills and syncs a temporary file beside it, and renames that last. The hook and the comparison
 * with the expected stamp sit between closing and renaming, and a stop at either removes the
 * temporary file. The hook is shared by the whole process.
 */
#include "mcp_config/AtomicFile.h"

#include "account/WriteAll.h"
#include "mcp_config/Platform.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace mcpconfig {
namespace {

std::function<bool()>& beforeRenameHook()
{
    static std::function<bool()> hook;
    return hook;
}

std::string dirOf(const std::string& path)
{
    size_t sep = path.rfind('/');
    if (sep == std::string::npos)
        return ".";
    // For "/a" the part before the slash is empty, so the root is named outright.
    return sep == 0 ? "/" : path.substr(0, sep);
}

std::string baseOf(const std::string& path)
{
    size_t sep = path.rfind('/');
    return sep == std::string::npos ? path : path.substr(sep + 1);
}

// Configuration files may hold tokens: only the user may read a new one.
constexpr mode_t NEW_FILE_MODE = 0600;

} // namespace

void AtomicFile::setBeforeRenameHook(std::function<bool()> hook)
{
    beforeRenameHook() = std::move(hook);
}

bool AtomicFile::writeAll(int fd, const std::string& content)
{
    return tvaccount::writeAll(fd, content.data(), content.size());
}

std::string AtomicFile::resolveLinks(const std::string& path)
{
    std::string current = path;
    // The limit ends a circle of links, which would otherwise be followed for ever.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st;
        if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return current;
        std::vector<char> buffer(PATH_MAX + 1);
        ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return current;
        std::string target(buffer.data(), static_cast<size_t>(n));
        // A relative link counts from the folder that holds it: "/a/b" pointing to "c/d" leads to
        // "/a/c/d".
        current = target[0] == '/' ? target : dirOf(current) + "/" + target;
    }
    return current;
}

bool AtomicFile::write(const std::string& path, const std::string& content)
{
    // Without an expected stamp Changed cannot occur, so false means failure here.
    return replace(path, content, nullptr) == Outcome::Written;
}

AtomicFile::Outcome AtomicFile::write(const std::string& path, const std::string& content,
                                      const FileStamp& expected)
{
    return replace(path, content, &expected);
}

AtomicFile::Outcome AtomicFile::replace(const std::string& path, const std::string& content,
                                        const FileStamp* expected)
{
    if (path.empty())
        return Outcome::Failed;
    const std::string target = resolveLinks(path);

    struct stat st;
    bool exists = ::stat(target.c_str(), &st) == 0;
    // A missing target is fine and gets created, but a folder or device must not be replaced by a
    // plain file.
    if (exists && !S_ISREG(st.st_mode))
        return Outcome::Failed;
    const mode_t mode = exists ? (st.st_mode & 07777) : NEW_FILE_MODE;

    const std::string dir = dirOf(target);
    // The same folder means the same file system, which rename needs. mkstemp overwrites the six
    // X's in place, hence the writable copy with its own end mark.
    std::string temp = dir + "/." + baseOf(target) + ".tmp-XXXXXX";
    std::vector<char> name(temp.begin(), temp.end());
    name.push_back('\0');
    int fd = ::mkstemp(name.data());
    if (fd < 0)
        return Outcome::Failed;
    temp.assign(name.data());

    bool ok = writeAll(fd, content) && ::fchmod(fd, mode) == 0;
    if (ok && exists && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
        // Keep the owner where we may; a failure here is no reason to stop.
        (void)::fchown(fd, st.st_uid, st.st_gid);
    }
    ok = ok && ::fsync(fd) == 0;
    // Closing comes first in the expression so the descriptor is released even after an earlier
    // failure; a write error reported only now counts as well.
    ok = ::close(fd) == 0 && ok;
    if (ok && beforeRenameHook())
        ok = beforeRenameHook()();
    // Compared after the slow write and sync, so a change made during them, or by the hook, is
    // noticed.
    if (ok && expected && ConfigFile::stampOf(target) != *expected) {
        ::unlink(temp.c_str());
        return Outcome::Changed;
    }
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return Outcome::Failed;
    }
    // The new name on the disk; the file is replaced either way.
    (void)Platform::syncDir(dir);
    return Outcome::Written;
}

} // namespace mcpconfig
