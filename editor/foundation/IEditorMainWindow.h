#pragma once

#include <Qt>

class QDrag;
class QWidget;

// What the application object needs of the main window; the main window
// implements it, so this library links nothing above it.
class IEditorMainWindow
{
public:
    virtual ~IEditorMainWindow() = default;

    // The main window itself, the parent of dialogs.
    virtual QWidget* mainWidget() = 0;
    // The logical DPI last stored by the window.
    virtual double getDpi() const = 0;
    // The main window's pipeline grid view, or null.
    virtual QWidget* pipelineViewWidget() const = 0;
    // Passes a drag that ended without a target to the pipeline view's dropped.
    virtual void pipelineViewDropped(QDrag* drag, Qt::KeyboardModifiers modifiers,
                                     bool overView) = 0;
    // The start-up update check.
    virtual void automaticUpdateCheck() = 0;
};
