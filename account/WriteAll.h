#pragma once
#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace tvaccount {

// Writes all `size` bytes to `fd`, again after EINTR; false on any other
// failure or a write that makes no progress.
inline bool writeAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= std::size_t(n);
    }
    return true;
}

} // namespace tvaccount
