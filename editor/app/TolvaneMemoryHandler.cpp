#include "app/TolvaneMemoryHandler.h"

#include "device/session/Synchronization.h"

#include <set>

bool TolvaneMemoryHandler::writeDump(QIODevice&, const TolvaneDump&) const { return false; }

TolvaneDump TolvaneMemoryHandler::readDump(QIODevice&) const { return TolvaneDump(); }

int TolvaneMemoryHandler::doImportAll(const TolvaneDump& dump, TolvaneSync& sync)
{
    std::set<uint8_t> failedPresets;
    std::set<uint8_t> failedMicrotunings;
    return sync.importDump(failedPresets, failedMicrotunings, dump);
}
