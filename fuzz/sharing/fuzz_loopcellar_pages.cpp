// Patch and taxonomy pages as a service might send them.
#include "sharing/loopcellar/RecordReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const char* body = reinterpret_cast<const char*>(data);
    std::vector<loopcellar::Patch> patches;
    loopcellar::parsePatches(patches, body, size);
    std::vector<loopcellar::Taxonomy> entries;
    loopcellar::parseObjects(entries, body, size);
    return 0;
}
