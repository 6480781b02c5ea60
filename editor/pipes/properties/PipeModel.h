#pragma once

// The item model behind the properties panel: one pipe of a document as rows
// of named parameters, each with its MIDI mappings as child rows. Edits of the
// rows become pipe updates that the document applies; the model follows the
// document and the hub row by row, and rebuilds its rows only when the set of
// parameters changes.

#include "device/session/Synchronization.h"
#include "pipes/IModelPipeOwner.h"
#include "pipes/IPipeModelActions.h"
#include "pipes/ModelPipe.h"
#include "pipes/properties/PropertiesItem.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QToolBar>

#include <functional>
#include <memory>

class ILiveDeviceInfo;
class IPipeNameProvider;
class ParamDelegate;
class ParameterPicker;
namespace midilib {
struct midi_event_t;
}
class PipelineModel;
class QSplitter;
class QVBoxLayout;

// The mapping operation in progress.
enum MappingOp : int {
    MAPPING_OP_NONE = -1,
    MAPPING_OP_LEARN = 0,
    MAPPING_OP_UNMAP = 1,
    MAPPING_OP_ADD = 2,
    MAPPING_OP_EDIT = 3,
};
Q_DECLARE_METATYPE(MappingOp)

// The modal dialogs of the parameter choosers; tests put their own in place.
class IChooserDialogs
{
public:
    virtual ~IChooserDialogs() = default;
    // Runs the picker modally and answers its result (QDialog::Accepted or not).
    virtual int execPicker(ParameterPicker& picker) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
};

class PipeModel : public QAbstractTableModel, public IPipeModelActions, public IModelPipeOwner
{
    Q_OBJECT
public:
    enum Role : int {
        MappingOpRole = Qt::UserRole,
        PreviewEditRole,
        PipeRole,
        MappingInfoRole,
        BeingMappedRole,
        MappingEnabledRole,
        LiveOnlyRole,
        ParamFlagsRole,
        DependenciesRole,
        ParamIndexRole,
        InactiveTextRole,
        ChooserRole,
        CatalogEnumRole,
        CCNumberRole,
    };

    // Makes the preview widget of a pipe; set by the previews and by tests.
    using PreviewFactory =
        std::function<QWidget*(const PipeModel& model, const pipe_t& pipe, QWidget* parent)>;

    // Layout, splitter and parent may be null. The model borrows the delegate
    // and the names; the caller keeps them alive.
    PipeModel(QObject* parent, QVBoxLayout* layout, QSplitter* splitter, ParamDelegate& delegate,
              const IPipeNameProvider& names);
    // A model without delegate or view (the JSON functions): every parameter
    // is a row, and it needs no GUI application.
    PipeModel(QObject* parent, const IPipeNameProvider& names);
    ~PipeModel() override;

    // Points the model at a pipe and rebuilds every row; pipe id 0 or no
    // document shows an empty table. `mappingLimit`: the usable entries of
    // the document's mapping table.
    void setModelData(pipe_id_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                      uint16_t mappingLimit);

    static void registerMetaTypes();
    static int metadataContentsVersion() { return 1; }
    static void setPreviewFactory(PreviewFactory factory);
    // Null puts the real dialogs back.
    static void setChooserDialogs(IChooserDialogs* dialogs);
    // The record's parameters that can carry a mapping now.
    static QSet<ParamIndex> supportedMappingParams(const pipe_t& pipe);

    // The machine-readable JSON of one pipe (PipeModelJson*.cpp). Each call
    // builds its own view-less model as the type models' context; the
    // document is only read, except by applyPipeJsonParameters. Messages go
    // to `error` when one is given; the result tells failure either way.

    // One description object per parameter: key, name, index, flags,
    // dependencies, value schema and default. `reference` adds the computed
    // keys, limits and defaults of the note-lookup and controller pipes.
    static bool describePipeJsonParameters(pipe_id_t pipeId, PipelineModel* document,
                                           ILiveDeviceInfo* info, const IPipeNameProvider& names,
                                           const pipe_t& pipe, QJsonArray& out, QString* error,
                                           const pipe_t* reference);
    // The "parameters" object of the record and, with a document and a pipe
    // id, its "mappings" in entry order. `defaultRecord` is accepted from
    // callers that hold the type's default record; the export does not need it.
    // A record the type's edits could not have made is written as the one
    // they make (`IModelPipe::adjustForExport`); `adjustment` gets what changed.
    static bool exportPipeJson(pipe_id_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, const pipe_t& pipe,
                               QJsonObject& parameters, QJsonArray* mappings,
                               QHash<QString, ParamIndex>* keys, QString* error,
                               const pipe_t* defaultRecord = nullptr,
                               QString* adjustment = nullptr);
    // Builds `out` from `base` with every member of `parameters` applied, on a
    // staging store of the document's capacity; the document is not changed.
    static bool importPipeJson(pipe_id_t pipeId, PipelineModel* document, ILiveDeviceInfo* info,
                               const IPipeNameProvider& names, const pipe_t& base,
                               const QJsonObject& parameters, pipe_t& out,
                               QHash<QString, ParamIndex>* keys, QString* error, bool firstInRow);
    // Applies `parameters` to a pipe of the document key by key, one undoable
    // change each, as edits of the properties view; the keys applied before a
    // refused one stay applied.
    static bool applyPipeJsonParameters(pipe_id_t pipeId, PipelineModel* document,
                                        ILiveDeviceInfo* info, const IPipeNameProvider& names,
                                        const QJsonObject& parameters, QString* error,
                                        bool verifyPipeState);

    pipe_id_t getPipeId() const { return m_pipeId; }
    // The type model of the shown pipe; null while no pipe is shown.
    QSharedPointer<BasePipe> getModelPipe() const { return m_modelPipe; }
    QModelIndex findParamByIndex(ParamIndex paramIndex) const;
    QWidget* createPreview(const pipe_t& pipe) const;
    QWidget* getPreview() const { return m_preview; }
    QToolBar* getActionToolbar() const { return m_actionToolbar; }
    const QString& getLastUpdateError() const { return m_lastUpdateError; }
    void setVerifyPipeState(bool verify) { m_verifyPipeState = verify; }

    // Applies an update to the document; false when nothing was stored.
    bool performUpdate(const update_t& update, const QModelIndex& index);

    // Runs a queued conditional refresh now instead of from the event loop,
    // for callers that need the rows of the latest change within one call.
    void flushConditionalRefresh();

    // Mapping state
    QModelIndex getBeingMappedIndex() const { return m_beingMappedIndex; }
    void setMousePressedIndex(const QModelIndex& index);
    QModelIndex getMousePressedIndex() const { return m_mousePressedIndex; }
    // Begins an operation on a Map cell; the window answers mappingStarted.
    void startMapping(const QModelIndex& index, MappingOp op);
    // Completes it with a learned event (learn) or a listing (add, edit).
    void finishMapping(MappingOp op, const midilib::midi_event_t* event,
                       const midilib::MidiMappings::param_info_t* info);
    void stopMapping();
    // Removes the mapping of a mapping row at once.
    void unmap(const QModelIndex& index);
    void updateMappingEnabled();
    // A CC number picked from the catalog, or -1.
    int chooseCC(QWidget* parent) const;
    QVariant getMapColTooltipRole(const QModelIndex& index) const;

    // IModelPipeOwner
    const IPipeNameProvider* getPipeNameProvider() const override { return m_nameProvider; }
    QString catalogParameterName(const pipe_t& pipe) const override;
    ILiveDeviceInfo* getLiveDeviceInfo() const override { return m_deviceInfo; }
    bool hasDelegateParent() const override;

    // IPipeModelActions
    void editPortName(unsigned short portNameId) override
    {
        emit editPortNameRequested(portNameId);
    }
    void resetPreview() override { emit previewResetRequested(); }

    // Item model
    using QObject::parent;
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    QModelIndex sibling(int row, int column, const QModelIndex& index) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void mappingStarted(pipe_id_t pipeId, QModelIndex index, MappingOp op);
    void mappingFinished();
    void editPortNameRequested(uint16_t pnid);
    void previewResetRequested();

public slots:
    // The parameter browser for the shown CC, CC RPN or CC NRPN pipe.
    void chooseParameter();
    void refreshParameterCatalog();
    void onPipeChanged(pipe_id_t pipeId, pipe_t pipe);
    void onPipeChanged(QModelIndex idx);
    void onSyncStatusChanged(TolvaneSync::Status status);
    void onDocumentVersionChanged(size_t version);
    void onModelDataChanged(QModelIndex topLeft, QModelIndex bottomRight,
                            QVector<int> roles = QVector<int>());
    void onParamChanged(QModelIndex index, ParamIndex idx);

private:
    void queueConditionalRefresh(ParamIndex condition);
    void refreshConditionalProperties();
    // The rows rebuilt while the tree view keeps its expanded rows, current
    // cell and scroll position.
    void rebuildKeepingViewState();
    // Live values, and the mapping rows brought in step with the document;
    // true when a mapping row was inserted or removed.
    bool updateLiveValuesAndMappingRows(pipe_id_t pipeId);
    void recomputeFreeMappingSlots();
    void runAction(const QString& name);
    void createPreviewAndToolbar();
    void dropPreviewAndToolbar();
    void savePreviewState() const;
    void widenMapColumn();
    // The view the delegate paints in; null without one.
    QObject* delegateView() const;
    // layoutChanged with its announcement: the rows stay where they are.
    void signalLayoutChanged();
    void emitMapColumnChanged();

    PipeParamMappings groupedMappings() const;
    IPropertiesItem* itemOf(const QModelIndex& index) const;
    // The parameter row of an index: its own row, or the parent of a mapping row.
    ParamItem* paramRowOf(const QModelIndex& index) const;
    ParamItem* topRow(int row) const;
    // Empty when the parameter applies to the current record.
    QString inactiveText(const IParam& param) const;
    bool isCCNumberCell(const IParam& param) const;
    bool isCatalogValueCell(const IParam& param) const;
    QVariant generalData(const QModelIndex& index, IPropertiesItem& item, ParamItem& row,
                         int role) const;
    QVariant postProcess(const QModelIndex& index, const ParamItem& row, bool isParamRow,
                         QVariant value, int role) const;

    void followInSnapshot(const pipe_t& before, const pipe_t& after);

    QPersistentModelIndex m_documentIndex;
    pipe_id_t m_pipeId = 0;
    PipelineModel* m_document = nullptr;
    ILiveDeviceInfo* m_deviceInfo = nullptr;
    const IPipeNameProvider* m_nameProvider;
    ParamDelegate* m_delegate; // null in a model without view
    midilib::MidiPipes* m_pipes = nullptr;
    midilib::MidiMappings* m_mappings = nullptr;
    pipe_t m_snapshotPipe{};
    // The record an open editor started from (PipeRole), with the changes
    // other paths made since; m_snapshotOpened is the record as handed over.
    bool m_snapshotTaken = false;
    pipe_t m_snapshotOpened{};
    bool m_applying = false; // the pane's own change is on its way to the document
    pipe_t m_currentPipe{};
    pipe_t m_rebuildPipe{};
    bool m_refreshQueued = false;
    // A live preview is on the record; the conditional refresh waits for it
    // while the record is the one the preview left.
    bool m_previewPending = false;
    pipe_t m_previewPipe{};
    bool m_refreshAfterPreview = false;
    bool m_resetting = false;
    bool m_refreshing = false;
    ParamIndex m_pendingCondition = NO_PARAM_INDEX;
    QString m_lastUpdateError;
    bool m_verifyPipeState = false;
    QSharedPointer<BasePipe> m_modelPipe;
    QPersistentModelIndex m_beingMappedIndex;
    QModelIndex m_mousePressedIndex;
    int m_syncStatus = 0;
    bool m_freeMappingSlots = false;
    uint16_t m_mappingLimit = 0;
    bool m_mappingEnabled = false;
    std::unique_ptr<HeaderItem> m_root;
    QVBoxLayout* m_layout;
    QSplitter* m_splitter;
    // Guarded: both may go with the parent widget before the model.
    QPointer<QWidget> m_preview;
    QPointer<QToolBar> m_actionToolbar;
    MappingOp m_operationInProgress = MAPPING_OP_NONE;
};
