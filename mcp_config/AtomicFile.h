#pragma once

#include "mcp_config/ConfigFile.h"

#include <functional>
#include <string>

namespace mcpconfig {

// Replaces a file atomically: a temporary file in the target's real folder
// (symbolic links followed, the link itself stays), flushed and synced, then
// renamed over the target, keeping its mode (new files get 0600: they may
// hold tokens). Any failure leaves the original.
class AtomicFile
{
public:
    enum class Outcome { Written, Changed, Failed };

    static bool write(const std::string& path, const std::string& content);
    // As `write`, but only while the file is still as `expected` (checked just
    // before the rename); Changed when another program wrote it meanwhile.
    static Outcome write(const std::string& path, const std::string& content,
                         const FileStamp& expected);

    // Test seam: called after the temporary file is complete, before the
    // rename; returning false aborts the write as a failure would.
    static void setBeforeRenameHook(std::function<bool()> hook);

    // Writes all of `content` to the open descriptor `fd`.
    static bool writeAll(int fd, const std::string& content);

    // `path` with its symbolic links followed (the final target may not exist).
    static std::string resolveLinks(const std::string& path);

private:
    static Outcome replace(const std::string& path, const std::string& content,
                           const FileStamp* expected);
};

} // namespace mcpconfig
