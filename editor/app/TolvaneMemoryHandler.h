#pragma once
// The whole-device backup handler: writes and reads the backup file and
// restores a backup into a hub. The firmware upgrade reaches it through
// ITolvaneMemoryHandler; the main window derives from it.

#include "device/ITolvaneMemoryHandler.h"

class TolvaneMemoryHandler : public ITolvaneMemoryHandler
{
public:
    // The backup file format is not built yet: writing answers false and
    // reading an invalid record, so an upgrade stops before it erases a hub
    // it could not back up.
    bool writeDump(QIODevice& device, const TolvaneDump& dump) const override;
    TolvaneDump readDump(QIODevice& device) const override;
    // The session's import of the whole record; its error mask, 0 when
    // everything was written.
    int doImportAll(const TolvaneDump& dump, TolvaneSync& sync) override;

protected:
    ~TolvaneMemoryHandler() = default;
};
