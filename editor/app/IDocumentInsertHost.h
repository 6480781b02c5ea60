#pragma once

#include "app/IEditorHost.h"

#include "device/session/Synchronization.h"

#include <QList>
#include <QString>

class PipelineModel;
class PresetFiles;
class QAction;
class QIODevice;
class QUndoStack;

// What inserting and appending presets asks of the main window: its
// document, session, boxes and files, the preview's view entries, the
// preset readers, and opening a dropped preset as the document.
class IDocumentInsertHost : public IEditorHost
{
public:
    // The open document, null while there is none.
    virtual PipelineModel* document() const = 0;
    virtual TolvaneSync& session() = 0;
    virtual PresetFiles& presetFiles() = 0;

    // The window's zoom and note value entries, which the preview shares.
    virtual QList<QAction*> previewZoomActions() const = 0;
    virtual QList<QAction*> previewNoteValueActions() const = 0;
    // The preview may switch the pipe tooltips: the window's entry follows.
    virtual void refreshShowTooltipsAction() = 0;

    // Asks for a preset file to read; false when the user cancelled.
    virtual bool promptPresetFileToRead(QString& path) = 0;
    virtual bool isJsonPreset(const QString& path) const = 0;
    // A document of its own session that the preview reads the preset into.
    virtual PipelineModel* createDetachedPipelineModel(QUndoStack* undoStack) = 0;
    virtual bool loadPresetIntoModel(PipelineModel& document, QIODevice& in, bool json,
                                     QString* error) = 0;
    virtual void showPresetLoadError(const QString& path, const QString& error) = 0;

    // A dropped preset: its folder becomes the default one, and without the
    // insert modifier it opens as the document.
    virtual void updateDefaultDirFromFile(const QString& path) = 0;
    virtual bool openDocumentFromFile(const QString& path) = 0;
};
