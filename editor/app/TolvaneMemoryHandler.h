#pragma once
// The whole-device backup handler: writes and reads the backup file (.tvd)
// and restores a backup into a hub. The firmware upgrade reaches it through
// ITolvaneMemoryHandler; BackupFlows derives from it.

#include "device/ITolvaneMemoryHandler.h"

#include <cstdint>

class TolvaneMemoryHandler : public ITolvaneMemoryHandler
{
public:
    // The newest backup file version; a record read from a file carries it.
    static constexpr uint16_t FILE_VERSION = 278;

    // The whole file is built in memory and written in one call: false
    // without writing for a record that is not valid or incomplete or a
    // device that is not open for writing, false also when the write fails
    // or falls short.
    bool writeDump(QIODevice& device, const TolvaneDump& dump) const override;
    // Reads everything from the device's position; the record is valid only
    // when every check passed and the checksum matched.
    TolvaneDump readDump(QIODevice& device) const override;
    // The session's import of the whole record; its error mask, 0 when
    // everything was written.
    int doImportAll(const TolvaneDump& dump, TolvaneSync& sync) override;

protected:
    ~TolvaneMemoryHandler() = default;
};
