/*
 * Checks and decodes the header at the start of a firmware image. The caller's header is zeroed
 * first, and its fields are filled only after the checks have passed.
 */
#include "pipe_library/firmware.h"

#include <cstring>

namespace midilib {

namespace {
// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
uint32_t readLe32(const unsigned char* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void storeFields(fw_header_v2_t& header, const unsigned char* data, unsigned long headerSize)
{
    uint32_t* fields[5] = {&header.magic, &header.version, &header.deviceType, &header.blockLength,
                           &header.minEditorVersion};
    // A 16-byte header fills four fields and leaves minEditorVersion untouched.
    for (unsigned long i = 0; i < headerSize / 4; ++i)
        *fields[i] = readLe32(data + 4 * i);
}
} // namespace

bool parseFirmware(fw_header_v2_t& header, unsigned long* size, const unsigned char* data,
                   unsigned long length)
{
    if (!size)
        return false;
    const unsigned long room = *size;
    std::memset(&header, 0, room < sizeof header ? room : sizeof header);
    if (!data || room >= length || length < 8 || readLe32(data) != FW_MAGIC)
        return false;

    unsigned long headerSize;
    switch (readLe32(data + 4)) {
    case 1: headerSize = FW_HEADER_V1_SIZE; break;
    case 2: headerSize = FW_HEADER_V2_SIZE; break;
    default: return false;
    }
    *size = headerSize;
    // The copy below needs the header in both the caller's room and the data.
    if (headerSize > room || headerSize > sizeof header || headerSize >= length)
        return false;
    const uint32_t deviceType = readLe32(data + 8);
    const uint32_t blockLength = readLe32(data + 12);
    // The subtraction cannot wrap, as headerSize is below length here. With 100 bytes and a
    // 20-byte header, blockLength may be at most 79, which leaves one image byte.
    if (blockLength >= length - headerSize || deviceType > FW_MAX_DEVICE_TYPE)
        return false;
    storeFields(header, data, headerSize);
    return true;
}

} // namespace midilib
