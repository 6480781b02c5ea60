// Header of a firmware image (.zfw): magic "ZFW\0", then little-endian
// 32-bit fields; the image follows the header and a skipped block.
#pragma once

#include <cstdint>

namespace midilib {

constexpr uint32_t FW_MAGIC = 0x0057465A; // "ZFW\0"
constexpr unsigned long FW_HEADER_V1_SIZE = 16;
constexpr unsigned long FW_HEADER_V2_SIZE = 20;
constexpr uint32_t FW_MAX_DEVICE_TYPE = 6;

struct fw_header_v2_t
{
    uint32_t magic;
    uint32_t version;          // 1 or 2
    uint32_t deviceType;       // serial-number device types; 1 = the hub
    uint32_t blockLength;      // bytes between the header and the image
    uint32_t minEditorVersion; // major << 16 | minor << 8 | patch; 0 in version 1
};
static_assert(sizeof(fw_header_v2_t) == FW_HEADER_V2_SIZE, "fw_header_v2_t is 20 bytes");

// size: on entry the room in header in bytes; receives the file's header
// size (16 or 20) once the version is known. header stays zeroed unless the
// result is true.
bool parseFirmware(fw_header_v2_t& header, unsigned long* size, const unsigned char* data,
                   unsigned long length);

} // namespace midilib
