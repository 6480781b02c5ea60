#pragma once

class EditorDialogs;
class ICommAPI;
class PresetFiles;
class QWidget;

// What the firmware flows ask of the main window: the parent of their
// dialogs and boxes, the file access, the ports the hub is reached on and
// the prompt for unsaved work.
class IFirmwareFlowsHost
{
public:
    virtual ~IFirmwareFlowsHost() = default;

    // The parent of the progress dialogs and boxes; its icon is theirs.
    virtual QWidget* mainWidget() = 0;
    virtual EditorDialogs& dialogs() = 0;
    virtual PresetFiles& presetFiles() = 0;
    // The ports the flasher finds the hub on again after its restarts.
    virtual ICommAPI& commApi() = 0;
    // Asks whether unsaved work may go before the hub's memory is replaced;
    // false when the user cancelled.
    virtual bool letUnsavedWorkGoForFirmware() = 0;
};
