/*
 * Builds and parses two framings of the same payload and check bytes: a length-prefixed one for
 * the serial stream and a 7-bit one for system-exclusive messages. Both senders append two bytes
 * that bring the running Fletcher sums to zero, so both receivers sum payload and check bytes
 * together and accept only 0, 0.
 */
#include "device/transport/serial_frame.h"

#include <cstring>

namespace {

template <typename Len> uint16_t fletcher(const uint8_t* data, Len length)
{
    uint32_t s1 = 0, s2 = 0;
    for (Len i = 0; i < length; ++i) {
        s1 = (s1 + data[i]) % 255;
        s2 = (s2 + s1) % 255;
    }
    return uint16_t(s2 << 8 | s1);
}

// Continues from the s1 and s2 passed in, so the caller must set them to zero first.
void sums(const uint8_t* data, size_t n, uint32_t& s1, uint32_t& s2)
{
    for (size_t i = 0; i < n; ++i) {
        s1 = (s1 + data[i]) % 255;
        s2 = (s2 + s1) % 255;
    }
}

} // namespace

uint16_t fletcher16(const uint8_t* data, uint16_t length) { return fletcher(data, length); }
uint16_t fletcher16(const uint8_t* data, uint32_t length) { return fletcher(data, length); }

void frameCheckBytes(const uint8_t* payload, size_t n, uint8_t& c0, uint8_t& c1)
{
    uint32_t s1 = 0, s2 = 0;
    sums(payload, n, s1, s2);
    // For payload 1, 2 the sums are 3 and 4, so c0 = 255 - 7 = 248 and c1 = 255 - 251 = 4; summing
    // on over both gives 0, 0.
    c0 = uint8_t(255 - (s1 + s2) % 255);
    c1 = uint8_t(255 - (s1 + c0) % 255);
}

bool appendSerialFrame(std::vector<uint8_t>& out, const uint8_t* payload, size_t n)
{
    if (n > SERIAL_FRAME_MAX_PAYLOAD || (n && !payload))
        return false;
    uint8_t c0, c1;
    frameCheckBytes(payload, n, c0, c1);
    out.push_back(uint8_t(n >> 8));
    out.push_back(uint8_t(n));
    out.insert(out.end(), payload, payload + n);
    out.push_back(c0);
    out.push_back(c1);
    return true;
}

int takeSerialFrame(std::vector<uint8_t>& buffer, void* out, size_t capacity)
{
    if (buffer.size() < 2)
        return 0;
    const size_t n = size_t(buffer[0]) << 8 | buffer[1];
    if (buffer.size() < n + SERIAL_FRAME_OVERHEAD)
        return 0;
    if (n > capacity) {
        buffer.clear();
        return -1;
    }
    uint32_t s1 = 0, s2 = 0;
    sums(buffer.data() + 2, n + 2, s1, s2);
    if (n)
        std::memcpy(out, buffer.data() + 2, n);
    // The frame is removed whether or not its sums match, so the next call starts at the following
    // length.
    buffer.erase(buffer.begin(), buffer.begin() + long(n + SERIAL_FRAME_OVERHEAD));
    // A valid empty frame also returns 0, the same as no whole frame.
    return (s1 == 0 && s2 == 0) ? int(n) : -1;
}

// Rounds 8 * (n + 2) bits up to 7-bit groups and adds F0 and F7: n = 1 gives 30 / 7 + 2 = 6.
uint16_t bytesNeededInSysEx(uint16_t n) { return uint16_t(uint16_t(8 * n + 22) / 7 + 2); }

uint8_t encodeToSysEx(const uint8_t* src, uint8_t n, uint8_t* dst, uint8_t capacity)
{
    if (n == 0 || !src || !dst || bytesNeededInSysEx(n) > capacity)
        return 0;
    uint8_t c0, c1;
    frameCheckBytes(src, n, c0, c1);
    uint8_t pos = 0;
    dst[pos++] = 0xF0;
    uint32_t bits = 0; // pending bits, right-aligned
    unsigned pending = 0;
    for (unsigned i = 0; i < unsigned(n) + 2; ++i) {
        const uint8_t b = i < n ? src[i] : (i == n ? c0 : c1);
        bits = (bits << 8) | b;
        pending += 8;
        while (pending >= 7) {
            pending -= 7;
            dst[pos++] = uint8_t((bits >> pending) & 0x7F);
        }
    }
    // The last group is padded with zero bits on the right.
    if (pending)
        dst[pos++] = uint8_t((bits << (7 - pending)) & 0x7F);
    dst[pos++] = 0xF7;
    return pos;
}

bool decodeFromSysEx(const uint8_t* src, uint8_t length, uint8_t* count, uint8_t* dst,
                     uint8_t capacity)
{
    if (!src || !count || length == 0)
        return false;
    // Fewer than five bytes cannot hold the two check bytes.
    const int total = length >= 2 ? 7 * (int(length) - 2) / 8 : 0;
    if (total < 2) {
        *count = 0;
        return false;
    }
    *count = uint8_t(total - 2);
    // The count is already set here, so it is reported even when the capacity or the markers fail.
    if (*count > capacity || src[0] != 0xF0 || src[length - 1] != 0xF7)
        return false;
    if (*count && !dst)
        return false;
    uint32_t s1 = 0, s2 = 0;
    uint32_t bits = 0;
    unsigned pending = 0;
    int produced = 0;
    for (int i = 1; i < length - 1 && produced < total; ++i) {
        bits = (bits << 7) | (src[i] & 0x7F);
        pending += 7;
        if (pending >= 8) {
            pending -= 8;
            const uint8_t b = uint8_t(bits >> pending);
            s1 = (s1 + b) % 255;
            s2 = (s2 + s1) % 255;
            // Check bytes enter the sums but not dst. Payload is written before the verdict, so
            // dst may be filled when the result is false.
            if (produced < *count)
                dst[produced] = b;
            ++produced;
        }
    }
    return s1 == 0 && s2 == 0;
}
