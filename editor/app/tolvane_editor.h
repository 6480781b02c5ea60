#pragma once

#include "app/AiToolsState.h"
#include "app/BackupFlows.h"
#include "app/DocumentInsertFlows.h"
#include "app/EditorDialogs.h"
#include "app/FirmwareUpgradeFlows.h"
#include "app/IBackupFlowsHost.h"
#include "app/ICommonEditorActions.h"
#include "app/IDocumentInsertHost.h"
#include "app/IFirmwareFlowsHost.h"
#include "app/IPortNameWorkflowsHost.h"
#include "app/IPresetFileDialogsHost.h"
#include "app/IUpdatesHost.h"
#include "app/LiveSessionInfo.h"
#include "app/ParameterDatabaseUpdate.h"
#include "app/PortNameWorkflows.h"
#include "app/PresetFileDialogs.h"
#include "app/ProbeEventFeed.h"
#include "app/PropertiesPaneState.h"
#include "app/StoreScenario.h"
#include "app/TelemetrySwitch.h"
#include "app/Ui_tolvane_editorClass.h"
#include "app/UpdatesController.h"
#include "device/ProbeBatchMetadata.h"
#include "device/ProbeDecoder.h"
#include "device/protocol/tolvane_finder.h"
#include "device/session/HubConnection.h"
#include "device/session/Synchronization.h"
#include "document/PipelineModel.h"
#include "localapi/ILocalApiHost.h"
#include "localapi/LocalApiRouteOperations.h"
#include "localapi/ProbeSlotLeases.h"
#include "foundation/IEditorMainWindow.h"
#include "online/CatalogDownloadConfig.h"
#include "online/EditorTelemetry.h"

#include <QJsonValue>
#include <QMainWindow>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <vector>

class AccountUi;
class ParamDelegate;
class PipeModel;
class PipesList;
class QLabel;
class QSaveFile;
class QPlainTextEdit;
class TolvaneLocalApiServer;

// The editor's main window: owns the document, the device session and the
// undo stack, and wires the docks, actions and services together.
class tolvane_editor : public QMainWindow,
                       public ICommonEditorActions,
                       public IEditorMainWindow,
                       public ILocalApiHost,
                       public IUpdatesHost,
                       public IPortNameWorkflowsHost,
                       public IDocumentInsertHost,
                       public IFirmwareFlowsHost,
                       public IBackupFlowsHost,
                       public IPresetFileDialogsHost
{
    Q_OBJECT
public:
    // The error text that marks a file that could not be opened for reading.
    static const char* const OPEN_FAILED_MARKER;

    explicit tolvane_editor(QWidget* parent = nullptr);
    ~tolvane_editor() override;

    PipelineView* getPipelineView() const { return m_ui.pipelineView; }
    const Ui_tolvane_editorClass& ui() const { return m_ui; }
    PipelineModel* document() const override { return m_document; }
    const std::vector<PipesList*>& paletteLists() const { return m_paletteLists; }
    QLabel* deviceStatusLabel() const { return m_statusLabel; }
    TolvaneLocalApiServer* localApiServer() const { return m_localApi; }

    // The local API's route operations and change journal; the server runs
    // them.
    LocalApiRouteOperations& localApiOperations() { return m_localApiOperations; }

    // ILocalApiHost: the grid cell the view last selected.
    QModelIndex localApiSelection() const override;

    // The probe slots' leases of the local API and the clearing of the
    // probe history (tolvane_editor_localapi_probes.cpp).
    ProbeSlotLeases& probeSlotLeases() { return m_probeSlotLeases; }

    // ILocalApiHost, tolvane_editor_localapi_hub.cpp: what the local API's
    // operations ask of the window.
    ILocalApiHost::DocumentState localApiDocumentState() const override;
    IPipeNameProvider& localApiNames() override { return m_liveInfo; }
    ILiveDeviceInfo* localApiDeviceInfo() override { return &m_liveInfo; }
    void forgetTargetDevice() override { m_hub.forgetTarget(); }
    void holdDeviceFlow(bool held) override { m_deviceFlows += held ? 1 : -1; }
    bool holdModifiedMarks(bool held) override;
    void finalizeLocalApiConnectedPresetState() override;
    // The finder of every scan: connect, the chooser and the local API's.
    TolvaneFinder& finder() override { return m_hub.finder(); }

    // A pipe address resolved against the open document.
    bool resolveLocalApiPipeLocation(int row, int column, QModelIndex& index, uint8_t& pipeId,
                                     midilib::pipe_t& pipe, QString& error) const;
    bool resolveLocalApiPipeAddress(const QJsonValue& address, int& row, int& column,
                                    QString& error) const;

    EditorTelemetry& telemetry() { return m_telemetry; }
    // The telemetry setting, the store's start and the local API's reports.
    TelemetrySwitch& telemetrySwitch() { return m_telemetrySwitch; }
    unsigned zoomPercent() const { return m_zoomPercent; }
    // The probe events on their way to their stores and the monitor.
    ProbeEventFeed& probeEventFeed() { return m_probeFeed; }

    // The sharing service's TLS trust file, found beside the program when
    // the window is built, like the folder of HelpPages.
    static QString caBundlePath() { return s_caBundlePath; }

    // Where the start-up check finds the configuration utility; tests point
    // it at a fake. Default: beside the running program.
    static void setConfigUtilityLocator(std::function<QString()> locator);

    // Zoom, DPI, note display and tooltips.
    void zoom(unsigned percent);
    void setDpi(double dpi);
    double getDpi() const override { return m_dpi; }
    // The toolbar's icon width follows the session's status and the scale.
    void updateToolbarIconSize();
    void initDpi();
    void setNoteValueDisplay(int style);
    void toggleShowTooltips();

    // Asks whether unsaved work may go: true lets the caller go on, false
    // means the user cancelled (tolvane_editor_storeprompt.cpp).
    virtual bool handleStoreScenario(StoreScenario scenario);
    // Stores the live pipeline into a preset slot of the hub.
    virtual void deviceSave(uint8_t preset);

    // The dialogs and file access the document flows go through; tests
    // replace them.
    void setDialogs(std::unique_ptr<EditorDialogs> dialogs) { m_dialogs = std::move(dialogs); }
    void setPresetFiles(std::unique_ptr<PresetFiles> files) { m_files = std::move(files); }
    // IEditorHost
    EditorDialogs& dialogs() override { return *m_dialogs; }
    PresetFiles& presetFiles() override { return *m_files; }
    TolvaneSync& session() override { return m_sync; }
    // The hub's live facts and the port names the pipes and readers ask for.
    LiveSessionInfo& liveInfo() { return m_liveInfo; }

    // The hub connection and the hub's presets, microtunings and button
    // (tolvane_editor_device.cpp).
    enum Icon : int { ICON_CONNECT = 0, ICON_DISCONNECT = 1 };
    // The ports the scans use (tests plug fake hubs in here), the finder and
    // the hub chosen.
    HubConnection& hubConnection() { return m_hub; }
    ICommAPI& commApi() override { return m_hub.commApi(); }
    const TolvaneFinder::Tolvane& targetDevice() const override { return m_hub.target(); }
    int lastSyncError() const override { return m_lastSyncError; }
    bool isConnectInProgress() const override { return m_hub.isConnectInProgress(); }
    TolvaneSync::ConnectResult connectToLocalApiDevice(const TolvaneFinder::Tolvane& hub,
                                                       TolvaneSync::ConnectPurpose purpose,
                                                       bool telemetry, version_info_t& hardware,
                                                       version_info_t& firmware,
                                                       HubComMode& mode) override;
    void setConnectBtnIcon(Icon icon);
    void updateAppendPresetText(uint8_t slot);
    // The preset slot picker of Store and Load; false when nothing was chosen.
    bool pickPresetSlot(uint8_t& slot, bool store);

    // Document state and files (tolvane_editor_documents.cpp).
    const QString& fileName() const override { return m_fileName; }
    bool isUntitled() const override { return m_untitled; }
    qint64 savedVersion() const { return m_savedVersion; }
    bool isPipelineModified() const { return m_pipelineModified; }
    bool isDescriptionModified() const { return m_descriptionModified; }
    bool openDocumentFromFile(const QString& path) override;
    // The preset and backup file dialogs and the folder they start in.
    PresetFileDialogs& fileDialogs() { return m_fileDialogs; }
    bool savePipelineToDevice(PipelineModel& document, QIODevice& file, IPipeNameProvider& names,
                              ILiveDeviceInfo& info, QString* error);
    void setFilename(const QString& name);
    void setPipelineModified(bool modified);
    void setDescriptionModified(bool modified);
    void clearDescriptionEditor(QPlainTextEdit& editor);

    // Loading and installing documents (tolvane_editor_documents.cpp).
    PipelineModel* createDetachedPipelineModel(QUndoStack* undoStack) override;
    bool loadPresetIntoModel(PipelineModel& document, QIODevice& in, bool json,
                             QString* error) override;
    bool loadPresetFileIntoModel(PipelineModel& document, const QString& path, QString* error);
    void showPresetLoadError(const QString& path, const QString& error) override;
    void replaceCurrentModel(PipelineModel* document);
    void commitLoadedDocument(PipelineModel* document, const QString& path);
    bool syncLoadedDocumentToDevice(const PipelineModel& document);

    // Insert and append run in DocumentInsertFlows, the grids' and the
    // documents' provider of files, previews and answers; the window's side
    // of IDocumentInsertHost (tolvane_editor_insert.cpp).
    DocumentInsertFlows& insertFlows() { return m_insertFlows; }
    QList<QAction*> previewZoomActions() const override;
    QList<QAction*> previewNoteValueActions() const override;
    void refreshShowTooltipsAction() override;
    // A dropped preset's folder becomes the file dialogs' default one.
    void updateDefaultDirFromFile(const QString& path) override;

    // Description and help (tolvane_editor_description.cpp): shows a page of
    // HelpPages in the help pane unless it is shown already.
    void setHelpPath(const QUrl& url);
    // Set by the editor-update choice of the news dialog: closing then does
    // not ask again.
    void setSkipStoreOnClose(bool skip) { m_skipStoreOnClose = skip; }
    // A termination signal ends the editor without asking
    // (tolvane_editor_termination.cpp): unsaved work goes to a recovery file,
    // the settings are written and the local API stops. Close and Exit keep
    // their prompt.
    void endForTerminationSignal();

    // Settings.
    void loadPositionSettings();
    void writePositionSettings();
    void loadVersionSettings();
    void resetPropertiesColumnLayout();
    // The first-run dock widths, once the window is laid out.
    void applyFirstRunDockSizes();

    // AI tools (tolvane_editor_aitools.cpp): the switch and the tools'
    // states are AiToolsState's; the local API server follows the switch.
    AiToolsState& aiTools() { return m_aiTools; }
    void setAiToolsEnabled(bool enabled);
    void applyAiToolsEnabledState();
    void updateAiToolsToolbarAction();

    // Updates, news and firmware (tolvane_editor_updates.cpp): the check,
    // the news and the message are the controller's.
    using online_version_t = UpdatesController::online_version_t;
    UpdatesController& updates() { return m_updates; }
    // The update service and the parameter database's source; tests point
    // them at fakes. Default: the build's addresses.
    void setOnlineServices(const UpdateServiceConfig& updates,
                           const CatalogDownloadConfig& catalog);
    // IUpdatesHost
    void latestMessageChanged(bool valid) override;
    // The firmware flows; Flash Firmware and the news dialog's update run them.
    FirmwareUpgradeFlows& firmwareFlows() { return m_firmwareFlows; }
    // IFirmwareFlowsHost: the store prompt before the hub's memory goes.
    bool letUnsavedWorkGoForFirmware() override;
    // An erase or flash is under way (its waits run the event loop): the
    // local API must not start device work meanwhile.
    bool isFirmwareOperationRunning() const override { return m_firmwareFlows.isRunning(); }

    // IEditorMainWindow and IEditorHost
    QWidget* mainWidget() override { return this; }
    QWidget* pipelineViewWidget() const override;
    void pipelineViewDropped(QDrag* drag, Qt::KeyboardModifiers modifiers, bool overView) override;
    void automaticUpdateCheck() override;

    // ICommonEditorActions
    void handleMappingStarted(PipeModel& model, uint8_t pipeId, QWidget* parent,
                              const QModelIndex& index, MappingOp op) override;
    bool handleNameMerge(MergeScenario scenario, QWidget* parent, const QString& title,
                         QString (*results)[2][16], const PipelineModel& current,
                         const PipelineModel& incoming, MergeShow show, bool onlyDiffering,
                         bool noNamesCheck, unsigned long long* mask, bool useMask,
                         bool savesDefaultsInUndo) override;
    bool handlePortNameEdit(PortNameEditScenario scenario, QString (*names)[16], QWidget* parent,
                            IPipeNameProvider& provider, bool defaults, bool connected,
                            unsigned short focusId) override;

    // IPortNameWorkflowsHost (tolvane_editor_portnames.cpp)
    void showPortNamingHelp() override;
    bool promptPresetFileToRead(QString& path) override;
    bool isJsonPreset(const QString& path) const override;
    PortNameWorkflows& portNameFlows() { return m_portNameFlows; }

    // File -> Export/Import Everything and the upgrade's backup; the
    // window's side in tolvane_editor_backup.cpp.
    BackupFlows& backupFlows() { return m_backupFlows; }
    // IBackupFlowsHost
    bool promptBackupFileName(bool save, QString& path) override;
    void liveHubImported() override;

    // The properties pane's expanded rows per pipe; the document's store.
    PropertiesPaneState& propertiesState() { return m_propertiesState; }

signals:
    void dpiChanged(qreal dpi);
    void noteDisplayChanged(int style);
    void filenameChanged(const QString& name);

public slots:
    // Updates, news and firmware (tolvane_editor_updates.cpp).
    void checkForUpdates();
    void checkFirmwareForUpdates();
    void showWhatsNew(WhatsNewScenario scenario, bool required) override;
    void showLatestMessage();
    void updateParameterDatabase();

    // Shared presets (tolvane_editor_sharing.cpp).
    void shareOnLoopcellar();
    void onLoopcellarBrowserFocused(const QModelIndex& index);
    void onEventMonitorFocused();
    void newDocument();
    void openDocument();
    void openExample();
    void saveDocument();
    void saveAsDocument();
    void download();
    void onVersionChanged(size_t version);
    // The document's version signal: some edits send it twice with the same
    // value, and the journal takes each value once.
    void onDocumentVersionChanged(size_t version);
    void onCurrentPresetChanged(uint8_t preset);
    void onFilenameChanged(const QString& name);
    void onPipelineModelDataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                    const QVector<int>& roles);
    void onDescriptionChanged();
    void onDescriptionEdited();
    void onDescriptionModificationChanged(bool modified);
    void clearAllMappings();
    void about();
    void openDocumentation();
    void openSendFeedback();
    void configureAiTools();
    void onSelectedPipeChanged(const QModelIndex& index, const midilib::pipe_t& pipe,
                               pipe_id_t pipeId);
    void onSyncStatusChanged(TolvaneSync::Status status);
    void connectDevice();
    void onSyncErrorOccured(int error, bool upgrading, int stage);
    void upload();
    void deviceLoad(quint8 slot);
    void manageMicrotunings();
    void configureTheButton();
    void onProbedEventsWithMetadata(const ProbeBatchMetadata& metadata,
                                    const std::vector<ProbeDecoder::event_t>& events);

protected:
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QMenu* createPopupMenu() override { return nullptr; }

private slots:
    void onCommentEditingStarted();
    void onCommentEdited(size_t used, size_t limit);
    void onCommentEditingEnded();

private:
    void _openDocument(bool example);
    // Writes the current document into an opened save file and commits it;
    // reports a failure.
    bool writeDocumentFile(QSaveFile& file);
    void initModel(const Annotations& annotations);
    // Detaches the current document from the views and deletes it.
    void dropCurrentModel();
    // The modified mark and the hub's flag, unless the update guard is set.
    void refreshModifiedMark();
    void firePipelineChanged();
    // The local API's connect and disconnect; the probe history they clear.
    void disconnectLocalApiDevice(bool reportTelemetry) override;

public:
    void clearStoredProbeHistory();

private:
    void wireDeviceActions();
    void wireUpdateActions();
    // The store's second half: description, hub name, USB ids, default names.
    void saveDeviceInfo();
    // While a device flow that reports its own failures runs, a lost session
    // shows no box of its own (its code and telemetry are still taken), so
    // that one failure gives one message.
    struct DeviceFlowScope
    {
        explicit DeviceFlowScope(tolvane_editor& window) : window(window)
        {
            ++window.m_deviceFlows;
        }
        ~DeviceFlowScope() { --window.m_deviceFlows; }
        tolvane_editor& window;
    };
    void initSharing();
    // The account menu, its button and label; the help pane follows it.
    void initAccount();
    uint16_t parameterCapacity() const;
    uint16_t pipeCapacity() const;
    void showHubPresetState();
    void buildPalette();
    void setUpPropertiesView();
    // Previews and mapping wiring of the properties pane (tolvane_editor_params.cpp).
    void setUpPropertiesParams();
    void setUpGrid();
    void addLabel(const QString& text);
    void addPipeButton(const midilib::pipe_t& pipe);
    void wireActions();
    void wirePortNameActions();
    void updatePaletteStates();
    // Menu entries, tolvane_editor_actionstates.cpp.
    void setEntryEnabled(QAction* action, bool byState);
    void updateDeviceActionStates(TolvaneSync::Status status);
    void updateDocumentActionStates();
    void updateWindowTitle();
    QString deviceStatusText(TolvaneSync::Status status) const;
    void trackOnInitialized();
    void onMonitorVisibilityChanged(bool visible);
    // Monitor, tolvane_editor_monitor.cpp.
    void wireBackupActions();
    void wireSelectionFlows();
    void probeSelectedPipeForMonitor(const QModelIndex& index, pipe_id_t pipeId);
    void clearMonitorEvents();
    // Selection, tolvane_editor_selection.cpp. False while the grid cell of
    // a pipe being mapped is selected: nothing else follows the selection.
    bool selectPipeInGrid(const QModelIndex& index, pipe_id_t pipeId);
    void reselectAfterDocumentReset();
    // Mapping, tolvane_editor_mapping.cpp.
    void onMappingStarted(pipe_id_t pipeId, const QModelIndex& index, MappingOp op);
    void onMappingFinished();
    void onLatestMapping(uint8_t number, midilib::ParamMapping mapping);

    static QString s_caBundlePath;

    // Members in the order of construction.
    ProbeEventFeed m_probeFeed{this};
    TolvaneSync m_sync;
    LiveSessionInfo m_liveInfo{m_sync, m_document};
    ProbeSlotLeases m_probeSlotLeases{m_sync, m_probeFeed.probeStores()};
    HubConnection m_hub;
    int m_lastSyncError = 0;
    int m_deviceFlows = 0;
    bool m_skipStoreOnClose = false;
    bool m_firstRunDockSizesPending = false;
    QAction* m_checkedZoom = nullptr;
    unsigned m_zoomPercent = 100;
    QAction* m_checkedNoteAction = nullptr;
    EditorTelemetry m_telemetry;
    TelemetrySwitch m_telemetrySwitch{m_telemetry};
    UpdatesController m_updates{*this, m_sync, m_hub.target(), m_telemetry};
    ParameterDatabaseUpdate m_catalogUpdate{*this, m_telemetry};
    BackupFlows m_backupFlows{*this, m_sync};
    FirmwareUpgradeFlows m_firmwareFlows{*this, m_sync, m_hub.target(), m_telemetry, m_backupFlows};
    AiToolsState m_aiTools;
    DocumentInsertFlows m_insertFlows{*this, m_telemetry, m_liveInfo, *this};
    PortNameWorkflows m_portNameFlows{*this, m_telemetry, m_liveInfo, &m_liveInfo, &m_insertFlows};
    TolvaneLocalApiServer* m_localApi = nullptr;
    LocalApiRouteOperations m_localApiOperations{*this, *this, m_probeSlotLeases};
    QUndoStack* m_undoStack = nullptr;
    std::vector<PipesList*> m_paletteLists;

    Ui_tolvane_editorClass m_ui;
    PipesList* m_openPalette = nullptr;
    PipelineModel* m_document = nullptr;
    ParamDelegate* m_paramDelegate = nullptr;
    PipeModel* m_pipeModel = nullptr;
    // Which parameter rows of each pipe the user expanded in the properties
    // view, kept across selections and model resets.
    PropertiesPaneState m_propertiesState;
    AccountUi* m_accountUi = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_commentLabel = nullptr;
    QLabel* m_currentPresetLabel = nullptr;
    QAction* m_currentPresetLabelAction = nullptr;
    QString m_fileName;
    bool m_untitled = false;
    qint64 m_savedVersion = 0;
    bool m_pipelineModified = false;
    bool m_descriptionModified = false;
    bool m_updateGuard = false;
    QString m_hubDescription;
    QString m_lastDescription;
    int m_lastEditPosition = 0;
    std::unique_ptr<EditorDialogs> m_dialogs = std::make_unique<EditorDialogs>();
    PresetFileDialogs m_fileDialogs{*this};
    std::unique_ptr<PresetFiles> m_files = std::make_unique<PresetFiles>();
    double m_dpi = 96.0;
    QString m_pipeTitle;
    // Where the next new mapping starts: the last the mapping dialog held.
    midilib::MidiMappings::param_info_t m_latestMapping{midilib::ParamMapping::fromU64(0x7F000000),
                                                        0, 0};
    // The selected pipe and where it was selected.
    pipe_id_t m_monitorPipeId = 0;
    QPersistentModelIndex m_monitorPipeIndex;
    // The grid cell of the pipe whose mapping runs; persistent, so that it
    // never outlives its cell or its document, and invalid when none runs.
    QPersistentModelIndex m_mappingIndex;
};
