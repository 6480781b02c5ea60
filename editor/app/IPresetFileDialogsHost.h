#pragma once

#include "app/IEditorHost.h"

#include <QString>

// What the preset and backup file dialogs ask of the main window: the
// dialogs and their parent, and the open document's file.
class IPresetFileDialogsHost : public IEditorHost
{
public:
    // The open document's file name, which Save As proposes, and whether
    // it has none of the user's yet (Save asks only then).
    virtual const QString& fileName() const = 0;
    virtual bool isUntitled() const = 0;
};
