/*
 * Walks the bytes from front to back and stops at the first sequence that breaks UTF-8. ASCII is
 * skipped in blocks of 32 and then 8 bytes; a block with a high bit set goes to the byte-wise
 * decoder, which checks lead byte, length, continuation bytes and decoded value in that order. The
 * result is the offset of the sequence's lead byte, even when a later byte is the bad one.
 */
#include "mcp_config/Utf8.h"

#include <cstdint>
#include <cstring>

namespace mcpconfig {

// As strict as the JSON parser's own encoding check.
size_t invalidUtf8At(const char* p, size_t n)
{
    const auto* s = reinterpret_cast<const unsigned char*>(p);
    size_t i = 0;
    constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
    while (i < n) {
        // ASCII runs, 32 bytes at a time.
        while (i + 32 <= n) {
            std::uint64_t w[4];
            std::memcpy(w, s + i, 32);
            if (((w[0] | w[1] | w[2] | w[3]) & HIGH_BITS) != 0)
                break;
            i += 32;
        }
        if (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            if ((word & HIGH_BITS) == 0) {
                i += 8;
                continue;
            }
        }
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        unsigned long cp;
        // C0 and C1 could only start overlong forms, so they fall to the last branch with stray
        // continuation bytes and F5 to FF.
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            cp = c & 0x07;
        } else {
            return i;
        }
        if (i + len > n)
            return i;
        for (size_t k = 1; k < len; ++k) {
            const unsigned char d = s[i + k];
            if ((d & 0xC0) != 0x80)
                return i;
            cp = (cp << 6) | (d & 0x3F);
        }
        // The shape alone is not enough: E0 80 80 decodes to 0, and ED A0 80 to the surrogate
        // 0xD800.
        if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF))
            return i;
        i += len;
    }
    return SIZE_MAX;
}

} // namespace mcpconfig
