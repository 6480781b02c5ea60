// Patch detail documents: the target changes only on success.
#include "sharing/loopcellar/RecordReaders.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    loopcellar::Patch listRecord;
    listRecord.id = 12;
    loopcellar::PatchExtended target;
    target.revision = "before";
    const loopcellar::result_t result = loopcellar::processGetPatchResponse(
        target, reinterpret_cast<const char*>(data), size, listRecord);
    // A failed call must leave the marker set above; a successful one may store any revision.
    if (result != 0 && target.revision != "before")
        std::abort();
    // Checked after failures too, when the list should still be as empty as it was at the start.
    for (const loopcellar::File& file : target.files) {
        if (file.filesize < 0)
            std::abort();
    }
    return 0;
}
