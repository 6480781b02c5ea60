#pragma once
#include <cstddef>

namespace tvaccount {

// The length of the longest prefix of `size` bytes of UTF-8 that fits in
// `maxBytes` without splitting a character: a cut at maxBytes moves back
// over continuation bytes (10xxxxxx). Header-only so that every library
// that cuts UTF-8 to a byte limit shares this one rule.
inline std::size_t utf8CutLength(const char* bytes, std::size_t size, long long maxBytes)
{
    if (maxBytes <= 0)
        return 0;
    if (size <= static_cast<std::size_t>(maxBytes))
        return size;
    std::size_t cut = static_cast<std::size_t>(maxBytes);
    while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

} // namespace tvaccount
