#pragma once
// The backup file format and the restore, supplied to the firmware upgrade
// by the main window.

#include "device/TolvaneDump.h"

class QIODevice;
class TolvaneSync;

class ITolvaneMemoryHandler
{
public:
    // False when the record is not valid or incomplete or the device cannot be written.
    virtual bool writeDump(QIODevice& device, const TolvaneDump& dump) const = 0;
    // A record that is not valid when the device holds no backup.
    virtual TolvaneDump readDump(QIODevice& device) const = 0;
    // Writes the record to the hub; the import's error mask, 0 on success.
    virtual int doImportAll(const TolvaneDump& dump, TolvaneSync& sync) = 0;

protected:
    ~ITolvaneMemoryHandler() = default;
};
