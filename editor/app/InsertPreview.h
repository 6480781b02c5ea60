#pragma once

// The window in which an incoming preset is looked at before it is merged
// into the main preset: its grid, properties, description and help, with an
// undo history of its own. The user may trim the incoming preset and merge
// its port names; the insert button stays disabled while the preset does not
// fit. The window changes only the incoming document; the opener merges.

#include "app/Ui_insertPreviewWindow.h"
#include "device/DummySync.h"
#include "device/session/Synchronization.h"
#include "document/commands/PrefsUpdateCommand.h"
#include "online/TelemetryStats.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/properties/PipeModel.h"

#include <QImage>
#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>

class ICommonEditorActions;
class IModelDataProvider;
class ILiveDeviceInfo;
class ParamDelegate;
class PipelineModel;
class PreviewPipelineModel;
class QAction;
class QPushButton;
class QUndoStack;
class QUrl;

namespace loopcellar {
struct PatchExtended;
}

class InsertPreview : public QMainWindow, public PrefsUpdateCommand::ITarget
{
    Q_OBJECT
public:
    // The main document is only read. It may go away while the window is
    // open (a hub switching presets replaces it): the window then closes
    // with result 0 and never reads it again.
    InsertPreview(const QList<QAction*>& zoomActions, const QList<QAction*>& noteValueActions,
                  ILiveDeviceInfo* info, ICommonEditorActions* actions, PipelineModel& previewed,
                  const PipelineModel& main, QUndoStack& undoStack, unsigned short freePipes,
                  unsigned short freeMappings, const loopcellar::PatchExtended* patch,
                  const QImage& image, bool deviceConnected, QWidget* parent,
                  Qt::WindowFlags flags = {});
    ~InsertPreview() override;

    // 1 merges, 0 does not; 0 until OK is pressed.
    int result() const { return m_result; }
    // Whether the window was closed (by OK, Cancel or otherwise).
    bool isFinished() const { return m_finished; }
    const insert_preview_stats_t& stats() const { return m_stats; }
    void setMainButtonText(const QString& text);
    // The grid's menus ask it for files and messages; without one they stay closed.
    void setModelDataProvider(IModelDataProvider* provider);
    void disableInsert();
    QPushButton* mainButton() const;
    const Ui_insertPreviewWindow& ui() const { return m_ui; }
    PipeModel* propertiesModel() const { return m_pipeModel; }
    PreviewPipelineModel* previewModel() const { return m_previewModel; }
    bool namesMerged() const { return m_namesMerged; }
    unsigned long long mergeMask() const { return m_mergeMask; }
    bool defaultsChanging() const { return m_defaultsChanging; }

    bool arePortNamesIdentical() const;
    void loadPositionSettings(const QRect& parentGeometry);
    void writePositionSettings();

    // PrefsUpdateCommand::ITarget
    void setDefaultsChanging(bool changing) override { m_defaultsChanging = changing; }
    size_t previewedVersion() const override;

signals:
    void finished();

public slots:
    void okPressed();
    // Runs the insertion-limit check; the argument is not used.
    void versionChanged(size_t version) override;
    void onSelectedPipeChanged(const QModelIndex& index, const midilib::pipe_t& pipe,
                               pipe_id_t pipeId);
    void onMappingStarted(pipe_id_t pipeId, const QModelIndex& index, MappingOp op);
    void onMappingFinished();
    void clearAllMappings();
    void editPortNames(uint16_t port);
    // Whether the merge dialog was accepted.
    bool mergePortNames(bool savesDefaultsInUndo);
    void toggleShowTooltips();
    void onPresetNameDisplayToggled(bool checked);

    // The opener's connections: the hub's status and the previewed
    // document's version reach the properties; bootloader mode disables
    // inserting.
    void onSyncStatusChanged(TolvaneSync::Status status);
    void onDocumentVersionChanged(size_t version);
    void onDpiChanged(qreal dpi);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showHelp(const QUrl& url);
    void onMainDocumentDestroyed();
    void setUpProperties();
    void setUpDescription(const loopcellar::PatchExtended* patch, const QImage& image);
    void applyFirstRunLayout(const QRect& parentGeometry);

    Ui_insertPreviewWindow m_ui;
    ILiveDeviceInfo* m_info;
    ICommonEditorActions* m_actions;
    PipelineModel& m_previewed;
    QPointer<const PipelineModel> m_main;
    QUndoStack& m_undoStack;
    DummySync m_dummySync;
    SyncedPipeNameProvider m_nameProvider;
    PreviewPipelineModel* m_previewModel = nullptr;
    ParamDelegate* m_paramDelegate = nullptr;
    PipeModel* m_pipeModel = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    int m_result = 0;
    bool m_finished = false;
    unsigned short m_freePipes;
    unsigned short m_freeMappings;
    bool m_deviceConnected;
    QPersistentModelIndex m_mappingIndex;
    bool m_insertDisabled = false;
    unsigned long long m_mergeMask = 0;
    bool m_namesMerged = false;
    bool m_defaultsChanging = false;
    insert_preview_stats_t m_stats;
};
