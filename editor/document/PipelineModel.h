#pragma once
// The editor's document: one preset in memory, edited through undo commands
// on a stack its creator supplies, presented to views as a flat item model
// over the grid, and bound to a device session so that every change also
// reaches a connected hub.

#include "device/ISync.h"
#include "document/MidiPipelineTableModel.h"
#include "document/PipeDragData.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipes.h"
#include "pipes/IPipelineModel.h"
#include "pipes/ParamIndex.h"
#include "sharing/LoopcellarFileMimeData.h"
#include "views/IPipelineMenuHandler.h"
#include "views/IPipelineUIActions.h"

#include <QAbstractItemModel>
#include <QDataStream>
#include <QJsonObject>
#include <QSharedPointer>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

class IDocumentPrompts;
class IModelDataProvider;
class QIODevice;
class QImage;
class QPixmap;
class IDuplicateCornerCaseHandler;
class ILiveDeviceInfo;
class QMimeData;
class IPipeNameProvider;
class IPipePropertiesStateStore;
class ParameterCatalog;
class QUndoCommand;
class QUndoStack;

// A JSON preset imported into a copy of a document, ready to replace it:
// made by PipelineModel::stagePresetJson, taken over by adoptStagedPreset of
// the same document. The copy has a session that does nothing, so that the
// import never reaches the document or the hub.
class StagedPreset
{
public:
    // Where staging stopped; each caller words its own message.
    enum Fault { STAGED, SNAPSHOT_FAILED, COPY_FAILED, IMPORT_REFUSED };

    StagedPreset();
    StagedPreset(StagedPreset&&) noexcept;
    StagedPreset& operator=(StagedPreset&&) noexcept;
    ~StagedPreset();

    // What the import noted, also when it refused the preset.
    const QStringList& warnings() const;

private:
    friend class PipelineModel;
    struct Parts;
    std::unique_ptr<Parts> m_parts;
};

Q_DECLARE_METATYPE(midilib::pipe_t)

class PipelineModel : public QAbstractItemModel,
                      public IPipelineMenuHandler,
                      public IPipelineUIActions,
                      public MidiPipelineTableModel::IListener,
                      public IPipelineModel
{
    Q_OBJECT
public:
    enum Action : uint32_t {
        ACTION_DRAG = 0x01,
        ACTION_REMOVE = 0x02,
        ACTION_EDIT = 0x04,
        ACTION_ADD = 0x08,
        ACTION_COMMENT = 0x10,
        ACTION_ALL = 0x1F
    };

    enum Role : int {
        PipeStateRole = Qt::UserRole,
        PipeBytesRole = Qt::UserRole + 1,
        PipeRecordRole = Qt::UserRole + 2,
        PortPipeRole = Qt::UserRole + 3,
        PipeIdRole = Qt::UserRole + 4,
        RemovableRole = Qt::UserRole + 5,
        ColumnCountRole = Qt::UserRole + 6,
        RowTypeRole = Qt::UserRole + 7,
        RemainingCommentSpaceRole = Qt::UserRole + 9
    };

    // Bits of PipeStateRole. STATE_PORT_USED_BY_MAIN is set by the insert
    // preview's model: the main preset uses the virtual port of this pipe.
    enum PipeState : unsigned {
        STATE_BYPASSED = 0x01,
        STATE_BROKEN = 0x02,
        STATE_MAPPED = 0x04,
        STATE_PORT_USED_BY_MAIN = 0x08
    };

    enum InsertResult : int {
        INSERT_OK = 0,
        INSERT_NO_PIPE_CAPACITY = 1,
        INSERT_MAPPINGS_LOST = 2,
        INSERT_NOT_ALLOWED = 3,
        INSERT_NOTHING = 4
    };

    enum DraggedContentType : int {
        DRAGGED_NOTHING = 0,
        DRAGGED_PIPES = 1,
        DRAGGED_COMMENT = 2,
        DRAGGED_PRESET = 3
    };

    // Capacities count entry 0, as the store and the table do.
    PipelineModel(QObject* parent, QUndoStack* undoStack, const midilib::MidiPipes& pipes,
                  const midilib::MidiMappings& mappings, const QString (*presetPortNames)[16],
                  const QString (*defaultPortNames)[16], ISync& sync,
                  IDuplicateCornerCaseHandler* handler);
    PipelineModel(QObject* parent, QUndoStack* undoStack, uint16_t pipeCapacity,
                  uint16_t mappingCapacity, const QString (*presetPortNames)[16],
                  const QString (*defaultPortNames)[16], ISync& sync,
                  IDuplicateCornerCaseHandler* handler);
    ~PipelineModel() override;

    // Session binding. An owned session must be made from its concrete
    // class (QSharedPointer<ISync>(new DummySync)): ISync's destructor is
    // protected, so the pointer's deleter must know the concrete type.
    void bindSync(ISync& sync);
    ISync* bindOwnedSync(const QSharedPointer<ISync>& sync);
    ISync& sync() const;
    bool isConnected() const;

    void setPipePropertiesStateStore(IPipePropertiesStateStore* store) { m_stateStore = store; }
    void setDuplicateCornerCaseHandler(IDuplicateCornerCaseHandler* handler)
    {
        m_duplicateHandler = handler;
    }
    IPipePropertiesStateStore* pipePropertiesStateStore() const { return m_stateStore; }
    void setPipeNameProvider(const IPipeNameProvider* provider) { m_pipeNameProvider = provider; }
    void setMidiPipesListener(midilib::MidiPipes::IListener* listener)
    {
        m_pipes.setListener(listener);
    }
    void setMidiMappingsParamListener(midilib::MidiMappings::IParamListener* listener)
    {
        m_mappings.setParamListener(listener);
    }
    void setMaxPipes(uint16_t n);
    void setParameterCatalog(ParameterCatalog* catalog) { m_parameterCatalog = catalog; }
    ParameterCatalog* parameterCatalog() const;

    QUndoStack* getUndoStack() const { return m_undoStack; }
    const midilib::MidiPipes& getPipes() const { return m_pipes; }
    midilib::MidiPipes& getPipes() { return m_pipes; }
    const midilib::MidiMappings& getMappings() const { return m_mappings; }
    midilib::MidiMappings& getMappings() { return m_mappings; }
    const MidiPipelineTableModel& getTableModel() const { return m_tableModel; }
    MidiPipelineTableModel& getTableModel() { return m_tableModel; }
    midilib::MidiPipelineBuilder& getBuilder() { return m_tableModel.builder(); }
    uint16_t getUsedPipeCount() const { return m_tableModel.getUsedPipeCount(); }
    size_t version() const { return m_version; }
    const QStringList& importWarnings() const { return m_importWarnings; }

    QModelIndex getIndex(uint8_t pipeId) const;
    midilib::pipe_t getPipe(uint8_t pipeId) const { return m_pipes.at(pipeId); }
    uint8_t getAt(const QModelIndex& index) const;
    bool isPortUsed(uint8_t port) const { return m_tableModel.isPortUsed(port); }
    bool canAddOutputPort(uint8_t port, uint8_t row) const
    {
        return m_tableModel.canAddOutputPort(port, row);
    }
    bool canAddModifiersAndOutputs() const { return m_tableModel.canAddModifiersAndOutputs(); }

    void setAllowedActions(uint32_t mask) { m_allowedActions = mask; }
    uint32_t allowedActions() const { return m_allowedActions; }
    bool isActionAllowed(uint32_t actions, bool checkState, const QModelIndex& index) const;

    // One undoable change; calls nest, and each end takes its begin's index.
    void beginUndoMacro(const QModelIndex& index);
    void endUndoMacro(const QModelIndex& index);

    void removePipe(const QModelIndex& index);
    bool canRemovePipe(const QModelIndex& index) const;
    void handleAnnotate(int row);
    // `added`, when given, receives the new pipe's id (0 when refused).
    QModelIndex addNewPipe(const midilib::pipe_t& pipe, const QModelIndex& target, bool fitOutput,
                           uint8_t* added = nullptr);
    void move(const QModelIndex& from, const QModelIndex& to);
    void addAnnotation(const QModelIndex& target, const QString& text, bool upward);
    void moveRow(int src, int dst);
    void handleRowInsertion(int) {}
    void handleRowRemoval(int) {}

    // Drag and drop. Drag data may come from another document, another
    // process or another program: the readers refuse malformed data whole,
    // and positions count only in the document that wrote them.
    int64_t getOwnerId() const;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    // The records in order, empty when the data has none or is malformed.
    std::vector<midilib::pipe_t> decodeMimeData(const QMimeData* data, pipedrag::Mappings* mappings,
                                                bool* foreign, int& row, int& column) const;
    bool decodeCommentMimeData(const QMimeData* data, QString& text, int& row) const;
    bool peekMimeDataDragInfo(const QMimeData* data, int& row, int& column,
                              DraggedContentType& type, midilib::pipe_t& first) const;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;
    bool dropComment(const QMimeData* data, Qt::DropAction action, int row, int column,
                     const QModelIndex& parent);
    bool dropLoopcellarPreset(const QMimeData* data, Qt::DropAction action, int row, int column,
                              const QModelIndex& parent);
    // Messages, the port dialog and the keyboard state; null: the real ones.
    void setPrompts(IDocumentPrompts* prompts) { m_prompts = prompts; }
    IDocumentPrompts& prompts() const;

    // Menus, insertion and duplication
    void duplicatePipeline(int row, bool withMappings);
    void toggleBypass(int row, int column);
    InsertResult handleInsertFromFile(IModelDataProvider& provider, int row);
    InsertResult handleInsertFromPreset(IModelDataProvider& provider, const QString& title, int row,
                                        QIODevice& device);
    InsertResult insertModelAt(uint16_t limit, const QModelIndex& at, const PipelineModel& other);
    void handleChangeAllPorts(int row, int column);
    void changeAllPorts(const QModelIndex& index, uint8_t oldPort, uint8_t newPort);
    bool isEmpty() const { return m_tableModel.getRowCount() == 0; }

    // IPipelineUIActions
    void dropped(QMimeData* data, Qt::KeyboardModifiers modifiers, bool overView) override;
    void deleteIndices(const QList<QModelIndex>& indices, QUndoCommand* extra) override;
    void addComment(const QModelIndex& index) override { handleAnnotate(index.row()); }
    void copyComment(const QModelIndex& index) override;

    // IPipelineMenuHandler: the menus come with their own change.
    QList<MenuEntry> getMenuActions(int row, int column) const override;
    void executeMenuAction(IModelDataProvider& provider, int row, int column,
                           MenuAction action) override;

    // MidiPipelineTableModel::IListener
    void pipeSelectionChanged(uint16_t row, uint16_t column) override;
    void pipeChangedAt(uint16_t row, uint16_t column) override;
    void pipeRemovedAt(uint16_t row, uint16_t column) override;

    // Comments
    bool canAddInitialComment(QString* reason) const;
    bool canAddComment(const QModelIndex& index, QString* reason) const;
    void insertComment(const QModelIndex& index, const QString& text, bool upward);
    void addInitialAnnotation(const QString& text);
    void removeAnnotation(const QModelIndex& index);
    // Comment changes that would not fit the budget are refused, as
    // canAddComment refuses; false when nothing was changed.
    bool setAnnotation(const QModelIndex& index, const QString& text);
    void setAnnotations(const Annotations& annotations);
    const Annotations& getAnnotations() const { return m_tableModel.getAnnotations(); }
    QString getAnnotation(uint8_t key) const { return m_tableModel.getAnnotationBySortOrder(key); }
    uint16_t getAnnotationCount() const { return static_cast<uint16_t>(getAnnotations().size()); }
    unsigned long getAnnotationSpaceRequired() const { return getAnnotations().getSpaceRequired(); }
    void setAnnotationSizeLimit(size_t limit) { m_tableModel.setAnnotationSizeLimit(limit); }
    size_t getAnnotationSizeLimit() const { return m_tableModel.getAnnotationSizeLimit(); }
    unsigned long getRemainingAnnotationSpaceRaw() const;
    // Whether the comments with `text` under `key` stay within the budget.
    bool fitsAnnotation(uint16_t key, const QString& text) const;
    // The key a new comment next to the index's row takes, always between
    // the same two pipelines as that row; NO_COMMENT_KEY when every key
    // there is taken.
    static constexpr uint16_t NO_COMMENT_KEY = 0xFFFF;
    uint16_t chooseCommentKey(const QModelIndex& index, bool upward) const;
    // Answers the key the comment took, NO_COMMENT_KEY when it had none.
    uint16_t doAddComment(const QModelIndex& index, const QString& text, bool upward);
    // Adds or removes the comment under a key, announcing the row it takes
    // or leaves.
    void addCommentAt(uint16_t key, const QString& text);
    void removeCommentAt(uint16_t key);
    void doSetComment(const QModelIndex& index, const QString& text);
    void doRemoveComment(const QModelIndex& index);
    void doAddInitialComment(const QString& text);
    void doRemoveInitialComment();

    // Description
    void setDescription(const QString& text);
    void setDescription(const QString& text, bool undoable);
    void doSetDescription(const QString& text) { setDescription(text); }
    const QString& getDescription() const { return m_description; }

    // Port names: set 0 (defaults false) the preset's, set 1 the hub's defaults.
    void getPortNames(QString (*out)[16], bool defaults) const;
    void getNameChanges(bool* changed, const QString (*names)[2][16]) const;
    void setPortNames(bool defaults, const QString (*names)[16], bool undoable);
    void doSetPortNames(bool defaults, const QString (*names)[16]);
    QString getPortName(bool defaults, PortDir dir, uint8_t port) const override;

    // Mappings. Two mappings are the same when slot and first six bytes agree.
    using ParamChange = std::pair<ParamIndex, uint32_t>;
    uint16_t map(uint8_t pipeId, uint8_t slot, midilib::ParamMapping mapping);
    void unmapParam(uint8_t slot, uint16_t entryIndex);
    uint16_t remap(const midilib::MidiMappings::param_info_t& from,
                   const midilib::MidiMappings::param_info_t& to);
    bool getParamMapping(midilib::ParamMapping& out, uint16_t entryIndex) const
    {
        return m_mappings.getParam(entryIndex, out);
    }
    void clearAllMappings();

    // Pipe changes. `pipe` is the caller's copy of the pipe's record.
    bool modifyPipe(uint8_t pipeId, const midilib::pipe_t& pipe, ParamIndex param, uint32_t value,
                    bool verify, QString* error);
    bool modifyPipe(uint8_t pipeId, const midilib::pipe_t& pipe,
                    const std::vector<ParamChange>& changes, bool preview, bool verify,
                    QString* error);
    // Whether the changes would alter the pipe's record; tried on a copy.
    bool changesRecord(uint8_t pipeId, const std::vector<ParamChange>& changes);
    bool applyCatalogBinding(uint8_t pipeId, const QJsonObject& binding, QString* error,
                             const midilib::pipe_t* expected);
    void firePipeChanged(uint8_t pipeId);
    // Binary preset: the whole document in one stream. A failed load leaves
    // the document as it was; callers word the message.
    static constexpr qint32 PRESET_MAGIC = 0x5A55424D;
    static constexpr qint16 PRESET_VERSION = 278;
    static constexpr qint16 PRESET_OLDEST_VERSION = 256;
    bool save(QDataStream& out) const;
    static bool save(QDataStream& out, const QString& description,
                     const QString (*portNames)[2][16], const MidiPipelineTableModel& grid);
    // `reason`, when given, says why a load was refused; after a load that
    // succeeded it holds a note for the user (comments over the budget,
    // kept and saved but not all for the hub), or nothing.
    bool load(QDataStream& in, QString* reason = nullptr);

    // JSON preset: the whole document as one compact text, keys sorted;
    // nothing reaches the device unless all of it is made. `warnings` gets
    // what the writer noted (a product the catalog does not know).
    bool saveJson(QIODevice& device, const IPipeNameProvider& names, ILiveDeviceInfo* info,
                  QString* error, QStringList* warnings) const;
    // The JSON type name of a record, and the default record of a name.
    static QString jsonTypeName(const midilib::pipe_t& pipe);
    static bool defaultPipeFromJsonTypeName(const QString& name, midilib::pipe_t& out);

    // The text of a verifier result code.
    static QString verifyResultText(int code);

    // JSON preset reading and whole-preset replacement. `loadJson` checks the
    // whole text before it touches the document; a text it refuses leaves the
    // document, its undo stack and its session as they were, and a failure
    // while rebuilding brings back the document's binary snapshot. It adds
    // no undo step. `report`, when given, gets {code, path, message} for the
    // faults that have one; `warnings` gets what the reading noted.
    bool loadJson(QIODevice& device, const IPipeNameProvider& names, ILiveDeviceInfo* info,
                  QString* error, QJsonObject* report, QStringList* warnings);
    // Replaces the preset with the JSON one as one undo step; nothing is
    // pushed when the result would be the same preset. It stages the preset,
    // then adopts it.
    bool replacePresetJson(QIODevice& device, const IPipeNameProvider& names,
                           ILiveDeviceInfo* info, QString* error, QStringList* warnings);
    // The JSON preset imported into a copy of this document as it is now,
    // without touching the document. `importError` gets the import's message
    // when it refuses the preset.
    StagedPreset::Fault stagePresetJson(QIODevice& device, const IPipeNameProvider& names,
                                        ILiveDeviceInfo* info, StagedPreset& staged,
                                        QString* importError) const;
    // Replaces the document, still as it was when `staged` was made from it,
    // by the staged preset as one undo step; nothing is pushed when their
    // binary forms are equal or they export as equivalent JSON. `current`,
    // when given, is the document's JSON export, so that it is not made
    // again. False, with `error`, when the staged copy cannot be serialized.
    bool adoptStagedPreset(const StagedPreset& staged, const IPipeNameProvider& names,
                           ILiveDeviceInfo* info, const QJsonObject* current, QString* error);
    // Whether the JSON preset equals the current one but for its name,
    // version, USB filters, empty description or port names and the values
    // of mapped parameters; an equivalent one replaces the current preset.
    bool tryReplaceEquivalentPresetJson(QIODevice& device, const IPipeNameProvider& names,
                                        ILiveDeviceInfo* info, bool& equivalent, QString* error);
    // Loads a binary snapshot and tells the session the port names.
    bool restoreSerializedSnapshot(const QByteArray& snapshot);
    // Whether two JSON values are equal, numbers compared as doubles and
    // object keys in any order.
    static bool jsonValuesEquivalent(const QJsonValue& a, const QJsonValue& b);


    // Item model
    QModelIndex index(int row, int column,
                      const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& index) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    QVariant pipeData(const QModelIndex& index, int role) const;
    QVariant annotationData(const QModelIndex& index, int role) const;

    void remapPersistentIndexesForColumnShift(const QList<QModelIndex>& indexes, int row, int first,
                                              int last, int delta, int removedColumn);
    void remapPersistentIndexesForMove(const QList<QModelIndex>& indexes, const QModelIndex& from,
                                       const QModelIndex& to);

    // Brackets a structural change of the grid for the views. Until the end
    // the views keep the column count they were told; the end announces the
    // columns the change added or removed at the right edge. A change that
    // puts one more pipe into `growingRow` announces that row's new column
    // first, so that indexes shifted right stay inside the model.
    void beginGridChange(int growingRow = -1);
    void endGridChange();

    // The row and column announcements, for the undo commands.
    using QAbstractItemModel::beginInsertColumns;
    using QAbstractItemModel::beginInsertRows;
    using QAbstractItemModel::beginMoveRows;
    using QAbstractItemModel::beginRemoveColumns;
    using QAbstractItemModel::beginRemoveRows;
    using QAbstractItemModel::endInsertColumns;
    using QAbstractItemModel::endInsertRows;
    using QAbstractItemModel::endMoveRows;
    using QAbstractItemModel::endRemoveColumns;
    using QAbstractItemModel::endRemoveRows;
    using QAbstractItemModel::persistentIndexList;

    // Hands the comments to the session.
    void sendAnnotations();

    // For the add and remove commands. A record re-added as a new pipeline
    // at a grid row (a row past the grid: after every pipeline); its id.
    uint8_t addPipelineAt(const midilib::pipe_t& record, int row);
    // Puts back the comments as they were before a change that renumbered
    // them, once the rows stand as they stood then: renumbering keeps their
    // places but not their keys.
    void restoreAnnotationKeys(const Annotations& saved);
    // A pipe leaving the document: its view state is taken from the store.
    void takePipeState(uint8_t pipe, QByteArray& state, bool& saved);
    // A pipe coming back under a fresh id: its mappings and view state.
    void returnPipe(uint8_t pipe, const MidiPipelineTableModel::MappingList& mappings,
                    const QByteArray& state, bool saved);


signals:
    void versionChanged(size_t version);
    void pipeTouched(const QModelIndex& index, const midilib::pipe_t& pipe, uint8_t pipeId);
    void pipeChanged(const QModelIndex& index);
    void pipeRemoved(const QModelIndex& index);
    void pipeSelectionChanged(const QModelIndex& index);
    void descriptionChanged();
    void latestMapping(uint8_t index, midilib::ParamMapping mapping);
    void paramChanged(const QModelIndex& index, int paramIndex);
    void addCommentRequested(const QModelIndex& idx, PipelineModel& model);
    void loopcellarPresetDropped(const QModelIndex& index, const loopcellar::PatchExtended& patch,
                                 const QImage& image, const QPixmap& thumbnail,
                                 loopcellar::result_t code, const loopcellar::File& file,
                                 const QByteArray& data);

public slots:
    void deleteAllAnnotations();
    // Changes the hub made itself: stored without undo, sent nowhere.
    void onPipeChanged(uint8_t pipeId, midilib::pipe_t pipe);
    void onPipelineChanged(uint8_t portId, uint8_t pipeId);

protected slots:
    void setVersion(size_t version);

private:
    friend class VersionChangeCommand;
    // JSON preset reading.
    friend class PresetJsonReader;
    bool applyParsedPreset(const void* parsedPreset, QString* error);
    static bool failImport(QString* error, const QString& text);
    uint16_t mapWithoutUndo(uint8_t pipeId, uint8_t slot, midilib::ParamMapping mapping);


    void initStorage();
    void initNamesAndMappings(const QString (*presetPortNames)[16],
                              const QString (*defaultPortNames)[16], uint16_t mappingCapacity);
    // The pipe's icon for the grid; no value until the icons land.
    QVariant pipeIcon(const midilib::pipe_t& pipe) const;
    void notifyPortCells(PortDir dir, uint8_t port);
    // Adds or removes columns at the right edge until the views know `columns`.
    void announceColumns(int columns);
    // The change list in the pipe library's indexes; false when one does not
    // fit or would write a CC RPN/NRPN source's sort order or chain link.
    static bool toLibraryChanges(const midilib::pipe_t& pipe,
                                 const std::vector<ParamChange>& changes,
                                 std::vector<std::pair<midilib::ParamIndex, uint32_t>>& out);
    // Whether the pipe at `from` (not column 0) can move into the cell.
    bool canMovePipe(const QModelIndex& from, int row, int column) const;
    // Tries the changes on a scratch copy of the store; the verifier's code,
    // and whether the pipe came out broken.
    int tryChanges(uint8_t pipeId, bool isInput,
                   const std::vector<std::pair<midilib::ParamIndex, uint32_t>>& changes,
                   bool& broken, midilib::pipe_t* result = nullptr);

    QString m_description;
    midilib::pipe_t m_pipeData[midilib::MIDI_PIPES_MAX] = {};
    std::unique_ptr<midilib::ParamMapping[]> m_mappingData;
    uint16_t m_mappingHeads[midilib::MIDI_MAPPING_LISTS] = {};
    ParameterCatalog* m_parameterCatalog = nullptr;
    // What the last JSON write or read noted for the user.
    mutable QStringList m_importWarnings;
    midilib::MidiPipes m_pipes;
    midilib::MidiMappings m_mappings;
    MidiPipelineTableModel m_tableModel;
    QUndoStack* m_undoStack;
    const IPipeNameProvider* m_pipeNameProvider = nullptr;
    size_t m_version = 0;
    QString m_portNames[2][2][16];
    ISync* m_sync;
    QSharedPointer<ISync> m_ownedSync;
    IDuplicateCornerCaseHandler* m_duplicateHandler;
    IPipePropertiesStateStore* m_stateStore = nullptr;
    uint16_t m_maxPipes = 256;
    // The column count the views know while a grid change runs, else -1.
    int m_announcedColumns = -1;
    int m_gridChangeDepth = 0;
    int m_undoMacroRefCount = 0;
    uint32_t m_allowedActions = ACTION_ALL;
    IDocumentPrompts* m_prompts = nullptr;
    mutable int64_t m_ownerId = 0; // drawn on first use
};
