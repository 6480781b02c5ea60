#pragma once

#include "app/IEditorHost.h"

#include <QString>

class PresetFiles;

// What File -> Export/Import Everything ask of the main window: the parent
// of their boxes, the file access, the backup file prompt, and the document
// that follows the window's own hub after an import.
class IBackupFlowsHost : public IEditorHost
{
public:
    virtual PresetFiles& presetFiles() = 0;
    // Asks for a backup file to write (`save`) or read; false when cancelled.
    virtual bool promptBackupFileName(bool save, QString& path) = 0;
    // The window's own hub was imported into: the document shows the live
    // preset the import wrote, unmodified.
    virtual void liveHubImported() = 0;
};
