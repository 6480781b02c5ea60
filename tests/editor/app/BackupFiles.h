#pragma once
// Backup files written to and read from memory through the window's backup
// handler.

#include "app/TolvaneMemoryHandler.h"

#include <QBuffer>

struct BackupHandler : TolvaneMemoryHandler
{
};

inline TolvaneDump readBackup(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return BackupHandler().readDump(buffer);
}

// The bytes written; `ok` (when given) gets what writeDump answered.
inline QByteArray writeBackup(const TolvaneDump& dump, bool* ok = nullptr)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const bool written = BackupHandler().writeDump(buffer, dump);
    if (ok)
        *ok = written;
    return buffer.data();
}
