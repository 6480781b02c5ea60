/*
 * Decodes the input as a SysEx frame into a buffer whose capacity is the first byte, then checks
 * that the decoded count fits and that encoding it again gives the expected length.
 */
#include "device/transport/serial_frame.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t capacity = data[0];
    const uint8_t length = uint8_t(std::min<size_t>(size - 1, 255));
    // Both heap buffers have the exact size, so a sanitizer sees a single byte too many; a size of
    // 0 still allocates one byte.
    uint8_t* in = new uint8_t[length ? length : 1];
    std::memcpy(in, data + 1, length);
    uint8_t* out = new uint8_t[capacity ? capacity : 1];
    uint8_t count = 0;
    if (decodeFromSysEx(in, length, &count, out, capacity)) {
        if (count > capacity)
            __builtin_trap();
        // What decodes must encode back to the same frame.
        uint8_t again[255];
        if (count && encodeToSysEx(out, count, again, 255) != bytesNeededInSysEx(count))
            __builtin_trap();
    }
    delete[] in;
    delete[] out;
    return 0;
}
