#pragma once

class EditorDialogs;
class QWidget;

// What every controller of the main window asks of it; each controller's own
// host interface extends this with the few members that controller needs.
class IEditorHost
{
public:
    virtual ~IEditorHost() = default;

    // The parent of the controller's dialogs, boxes and progress dialogs.
    virtual QWidget* mainWidget() = 0;
    // The window's dialogs and message boxes, which tests replace.
    virtual EditorDialogs& dialogs() = 0;
};
