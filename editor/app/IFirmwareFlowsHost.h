#pragma once

#include "app/IEditorHost.h"

class ICommAPI;
class PresetFiles;

// What the firmware flows ask of the main window: the parent of their
// dialogs and boxes, the file access, the ports the hub is reached on and
// the prompt for unsaved work.
class IFirmwareFlowsHost : public IEditorHost
{
public:
    virtual PresetFiles& presetFiles() = 0;
    // The ports the flasher finds the hub on again after its restarts.
    virtual ICommAPI& commApi() = 0;
    // Asks whether unsaved work may go before the hub's memory is replaced;
    // false when the user cancelled.
    virtual bool letUnsavedWorkGoForFirmware() = 0;
};
