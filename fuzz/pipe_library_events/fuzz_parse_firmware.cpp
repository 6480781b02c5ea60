// Firmware headers: the first byte picks the caller's room, the rest is the
// file. The header is only written within its room, and an accepted header
// leaves at least one byte of image.
#include "pipe_library/firmware.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace midilib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const unsigned long room = data[0] % 24;
    // An exactly sized heap copy, so that reads past the end are caught.
    std::vector<unsigned char> file(data + 1, data + size);
    unsigned char* bytes = file.empty() ? nullptr : new unsigned char[file.size()];
    if (bytes)
        std::memcpy(bytes, file.data(), file.size());

    fw_header_v2_t* header = new fw_header_v2_t;
    unsigned long headerSize = room;
    const bool ok = parseFirmware(*header, &headerSize, bytes, file.size());
    if (ok) {
        if (header->magic != FW_MAGIC || (headerSize != 16 && headerSize != 20) || headerSize > room
            || header->deviceType > 6 || header->blockLength >= file.size() - headerSize)
            std::abort();
    }
    delete header;
    delete[] bytes;
    return 0;
}
