#pragma once

#include <functional>
#include <string>

namespace mcpconfig {

// Replaces a file atomically: a temporary file in the target's real folder
// (symbolic links followed, the link itself stays), flushed and synced, then
// renamed over the target, keeping its mode. Any failure leaves the original.
class AtomicFile {
public:
    static bool write(const std::string& path, const std::string& content);

    // Test seam: called after the temporary file is complete, before the
    // rename; returning false aborts the write as a failure would.
    static void setBeforeRenameHook(std::function<bool()> hook);

    // Writes all of `content` to the open descriptor `fd`.
    static bool writeAll(int fd, const std::string& content);

    // `path` with its symbolic links followed (the final target may not exist).
    static std::string resolveLinks(const std::string& path);
};

} // namespace mcpconfig
