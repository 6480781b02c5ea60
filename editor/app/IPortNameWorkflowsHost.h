#pragma once

#include "app/IEditorHost.h"

#include "device/session/Synchronization.h"

#include <QString>

class PipelineModel;

// What the port-name edits and imports ask of the main window: its
// document and session, its message boxes, the help page and the file
// prompt.
class IPortNameWorkflowsHost : public IEditorHost
{
public:
    // The open document, null while there is none.
    virtual PipelineModel* document() const = 0;
    virtual TolvaneSync& session() = 0;
    // Shows the port naming page in the help pane.
    virtual void showPortNamingHelp() = 0;
    // Asks for a preset file to read; false when the user cancelled.
    virtual bool promptPresetFileToRead(QString& path) = 0;
    virtual bool isJsonPreset(const QString& path) const = 0;
};
