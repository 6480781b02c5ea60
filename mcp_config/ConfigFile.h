#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace mcpconfig {

// What a configuration file was when it was read: enough to tell before a
// replacement whether another program has written it since.
struct FileStamp
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    size_t hash = 0;

    bool operator==(const FileStamp& other) const;
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
};

// The text of a configuration file; a missing file reads as empty and not existing.
struct ConfigText
{
    std::string text;
    FileStamp stamp;
    bool exists() const { return stamp.exists; }
};

// Reads the AI tools' configuration files without trusting what lies at the
// path: never blocks (FIFOs), accepts only regular files (after following
// links), and refuses files larger than MAX_SIZE.
class ConfigFile
{
public:
    static constexpr size_t MAX_SIZE = size_t(64) << 20;

    // False with a message ("config file is not a regular file", "config file
    // is too large", "could not read config file"); a missing file is no failure.
    static bool read(const std::string& path, ConfigText& out, std::string& error);

    // The checks of `read` without reading the content.
    static bool probe(const std::string& path, std::string& error);

    // The stamp of the file as it is now (content hashed).
    static FileStamp stampOf(const std::string& path);

    // Whether the user could write the existing file in place: its mode
    // grants write to us (for the superuser, any write bit counts).
    static bool writableInPlace(const std::string& path);

    static size_t hashOf(const std::string& text);
};

} // namespace mcpconfig
