/*
 * Reads a configuration file into memory and fingerprints it, so that a caller can tell later
 * whether the file on disk is still the one it read. Reading, probing and stamping share one
 * guarded open, which settles the missing, unreadable, irregular and oversized cases before any
 * content is touched. A stamp combines identity, size, time and content hash; the one made with
 * the text and the one taken later must be computed alike to compare equal.
 */
#include "mcp_config/ConfigFile.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mcpconfig {
namespace {

const std::string NOT_REGULAR = "config file is not a regular file";
const std::string TOO_LARGE = "config file is too large (more than 64 MiB)";
const std::string UNREADABLE = "could not read config file";

long long mtimeOf(const struct stat& st)
{
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

// An open descriptor on a regular file of acceptable size, or -1 with `error`
// set; -1 with an empty error and `missing` when there is no file.
int openChecked(const std::string& path, struct stat& st, bool& missing, std::string& error)
{
    missing = false;
    // O_NONBLOCK: opening a FIFO without a writer must not wait for one.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        missing = errno == ENOENT || errno == ENOTDIR;
        // A missing file leaves the message empty, which is how it is told from a failure. ENXIO
        // is what opening a socket gives, so it counts as not regular.
        error = missing ? std::string() : (errno == ENXIO ? NOT_REGULAR : UNREADABLE);
        return -1;
    }
    if (::fstat(fd, &st) != 0) {
        ::close(fd);
        error = UNREADABLE;
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        error = NOT_REGULAR;
        return -1;
    }
    if (static_cast<unsigned long long>(st.st_size) > ConfigFile::MAX_SIZE) {
        ::close(fd);
        error = TOO_LARGE;
        return -1;
    }
    return fd;
}

} // namespace

bool FileStamp::operator==(const FileStamp& o) const
{
    if (exists != o.exists)
        return false;
    // Two missing files are equal whatever their other fields hold.
    return !exists
           || (device == o.device && inode == o.inode && size == o.size && mtimeNs == o.mtimeNs
               && hash == o.hash);
}

size_t ConfigFile::hashOf(const std::string& text)
{
    return std::hash<std::string_view>()(std::string_view(text));
}

bool ConfigFile::read(const std::string& path, ConfigText& out, std::string& error)
{
    out = ConfigText();
    struct stat st;
    bool missing = false;
    int fd = openChecked(path, st, missing, error);
    if (fd < 0)
        return missing;
    std::string data;
    data.resize(static_cast<size_t>(st.st_size));
    size_t used = 0;
    for (;;) {
        if (used == data.size()) {
            // The file may have grown since fstat; read on, within the cap.
            if (data.size() >= MAX_SIZE + 1)
                break;
            // One byte beyond the cap is enough to show that the file is too large. When the size
            // from fstat was right, this growth only gives the final read room to return 0.
            data.resize(std::min(MAX_SIZE + 1, data.size() + 65536));
        }
        ssize_t n = ::read(fd, &data[used], data.size() - used);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            error = UNREADABLE;
            return false;
        }
        if (n == 0)
            break;
        used += static_cast<size_t>(n);
    }
    ::close(fd);
    if (used > MAX_SIZE) {
        error = TOO_LARGE;
        return false;
    }
    data.resize(used);
    out.stamp.exists = true;
    out.stamp.device = st.st_dev;
    out.stamp.inode = st.st_ino;
    // The count of bytes read, since st_size is out of date if the file changed size meanwhile.
    out.stamp.size = static_cast<off_t>(used);
    out.stamp.mtimeNs = mtimeOf(st);
    out.stamp.hash = hashOf(data);
    out.text = std::move(data);
    return true;
}

bool ConfigFile::probe(const std::string& path, std::string& error)
{
    struct stat st;
    bool missing = false;
    int fd = openChecked(path, st, missing, error);
    if (fd < 0)
        return missing;
    ::close(fd);
    return true;
}

FileStamp ConfigFile::stampOf(const std::string& path)
{
    // Unreadable now: a stamp that matches nothing read before.
    FileStamp broken;
    broken.exists = true;
    // No file that was read has a negative size, so this differs from every stamp made by read.
    broken.size = -1;
    struct stat st;
    bool missing = false;
    std::string error;
    int fd = openChecked(path, st, missing, error);
    if (fd < 0)
        return missing ? FileStamp() : broken;
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = st.st_dev;
    stamp.inode = st.st_ino;
    stamp.size = st.st_size;
    stamp.mtimeNs = mtimeOf(st);
    // Hashed through a mapping: no copy of a large file.
    const size_t size = static_cast<size_t>(st.st_size);
    // Mapping zero bytes fails, so an empty file keeps a null pointer and hashes as an empty view,
    // as hashOf does for empty text.
    void* map = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    ::close(fd);
    if (size > 0 && map == MAP_FAILED)
        return broken;
    stamp.hash =
        std::hash<std::string_view>()(std::string_view(static_cast<const char*>(map), size));
    if (map)
        ::munmap(map, size);
    return stamp;
}

bool ConfigFile::writableInPlace(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return true;
    // The access check passes for the superuser even on a read-only mode, so the bits are tested:
    // 0444 gives false, 0644 true.
    if (::geteuid() == 0)
        return (st.st_mode & 0222) != 0;
    return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0;
}

} // namespace mcpconfig
