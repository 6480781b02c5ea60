/*
 * Presents a store of MIDI pipes as a Qt table and turns edits of pipes, comments, mappings and
 * port names into undoable steps. A read goes from a cell through the grid model to a pipe id, and
 * from there to the record in the pipe store. An edit is first checked against the allowed
 * actions, then pushed as commands between beginUndoMacro and endUndoMacro, which must be called
 * in pairs. Row and column changes run between beginGridChange and endGridChange, so views hear of
 * a new column count before they can read it. Edits that need certainty are first rehearsed on a
 * scratch copy of the store. The bound ISync object is the link to the device session and must be
 * set while the model is in use.
 */
#include "document/PipelineModel.h"
#include "document/json/EmbeddedPresetSchema.h"

#include "document/IPipePropertiesStateStore.h"
#include "document/commands/AddNewPipeCommand.h"
#include "document/commands/ClearAllMappings.h"
#include "document/commands/MapCommand.h"
#include "document/commands/SelectParameterCommand.h"
#include "document/commands/SetInputPortCommand.h"
#include "document/commands/SetPipeParameterCommand.h"
#include "document/commands/UnmapCommand.h"
#include "document/commands/MovePipeCommand.h"
#include "document/commands/PipeChangingCommand.h"
#include "document/commands/PipeSelectionChangingCommand.h"
#include "document/commands/RemovePipeCommand.h"
#include "document/commands/SetPortNamesCommand.h"
#include "document/commands/VersionChangeCommand.h"
#include "device/HeapPipes.h"
#include "foundation/catalog/ParameterCatalog.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/MappableParams.h"
#include "pipes/editors/PipeIconCache.h"
#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QUndoStack>

#include <algorithm>
#include <limits>

using midilib::MidiMappings;
using midilib::MidiPipes;
using midilib::ParamMapping;
using midilib::pipe_t;

namespace {

constexpr char COMPONENT[] = "PipelineModel";
// Asked of the session only while it is connected; a document without a connection may take
// comments regardless.
constexpr int COMMENT_CAPABILITY = 8;

// Releases the hub's MIDI control on every way out of an edit.
class MidiControlBlock
{
public:
    // The block is taken on construction and its status bits kept, because callers decide from
    // them whether the edit may still go ahead.
    explicit MidiControlBlock(ISync& sync) : m_sync(sync), m_status(sync.blockMidiControl()) {}
    ~MidiControlBlock() { m_sync.unblockMidiControl(); }
    // A copy would release the same block a second time when it is destroyed.
    MidiControlBlock(const MidiControlBlock&) = delete;
    MidiControlBlock& operator=(const MidiControlBlock&) = delete;
    uint32_t status() const { return m_status; }

private:
    ISync& m_sync;
    uint32_t m_status;
};

// Callers may pass null when they don't want the text.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Two mappings are duplicates only when both slot and target agree; the same target on another
// slot is a different mapping.
bool sameMapping(const ParamMapping& a, uint8_t slotA, const ParamMapping& b, uint8_t slotB)
{
    return slotA == slotB && a.sameTarget(b);
}

// Tests only that the index names a cell of some model. It doesn't check that the row still
// exists.
bool isCell(const QModelIndex& index)
{
    return index.row() >= 0 && index.column() >= 0 && index.model();
}

} // namespace

// Construction ---------------------------------------------------------------------

PipelineModel::PipelineModel(QObject* parent, QUndoStack* undoStack, const MidiPipes& pipes,
                             const MidiMappings& mappings, const QString (*presetPortNames)[16],
                             const QString (*defaultPortNames)[16], ISync& sync,
                             IDuplicateCornerCaseHandler* handler)
    : QAbstractItemModel(parent), m_undoStack(undoStack), m_sync(&sync), m_duplicateHandler(handler)
{
    initStorage();
    // Records past MIDI_PIPES_MAX are not copied; the store is then told the capped count, not the
    // source's.
    const unsigned count = std::min<unsigned>(pipes.getCount(), midilib::MIDI_PIPES_MAX);
    std::copy(pipes.getPipes(), pipes.getPipes() + count, m_pipeData);
    unsigned char heads[midilib::MIDI_PIPE_HEADS];
    // The records alone don't say where a pipeline starts, so the first pipe of each head is
    // carried over too.
    for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head)
        heads[head] = pipes.getPipeline(static_cast<unsigned char>(head));
    m_pipes.setPipeData(m_pipeData, static_cast<unsigned short>(count), heads, nullptr);
    // The mapping storage must exist and be bound to the table before copyFrom fills it.
    initNamesAndMappings(presetPortNames, defaultPortNames, mappings.getCount());
    m_mappings.copyFrom(mappings);
    // The grid is bound last, once pipes and mappings are both in place, because normalizing the
    // sort orders works on that content.
    m_tableModel.init(&m_pipes, &m_mappings, this);
    m_tableModel.normalizeSortOrders();
}

PipelineModel::PipelineModel(QObject* parent, QUndoStack* undoStack, uint16_t pipeCapacity,
                             uint16_t mappingCapacity, const QString (*presetPortNames)[16],
                             const QString (*defaultPortNames)[16], ISync& sync,
                             IDuplicateCornerCaseHandler* handler)
    : QAbstractItemModel(parent), m_undoStack(undoStack), m_sync(&sync), m_duplicateHandler(handler)
{
    initStorage();
    // All heads zero: no pipeline starts anywhere, so the document begins empty.
    const unsigned char heads[midilib::MIDI_PIPE_HEADS] = {};
    m_pipes.setPipeData(m_pipeData, std::min<uint16_t>(pipeCapacity, midilib::MIDI_PIPES_MAX),
                        heads, nullptr);
    initNamesAndMappings(presetPortNames, defaultPortNames, mappingCapacity);
    m_tableModel.init(&m_pipes, &m_mappings, this);
}

PipelineModel::~PipelineModel() = default;

// Runs first in both constructors, before anything writes to the pipe store.
void PipelineModel::initStorage()
{
    // Without the pipe implementation table every parameter write is
    // silently dropped; filling it twice is harmless.
    midilib::midilib_init();
    // Registers the unqualified names, since a queued signal or slot declared with plain `pipe_t`
    // is looked up by that spelling.
    qRegisterMetaType<midilib::pipe_t>("pipe_t");
    qRegisterMetaType<size_t>("size_t");
    if (!embeddedPresetSchemaPrewarmDeferred())
        prewarmEmbeddedPresetSchemaCache();
}

// Set 0 holds the preset names and set 1 the defaults, so a `defaults` flag can index the array
// directly. A null table gives sixteen empty names per direction.
void PipelineModel::initNamesAndMappings(const QString (*presetPortNames)[16],
                                         const QString (*defaultPortNames)[16],
                                         uint16_t mappingCapacity)
{
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port) {
            m_portNames[0][dir][port] = presetPortNames ? presetPortNames[dir][port] : QString();
            m_portNames[1][dir][port] = defaultPortNames ? defaultPortNames[dir][port] : QString();
        }
    // A capacity of 0 still allocates one entry, so the table gets a real array, but it is told
    // the true capacity of 0.
    const unsigned allocated = mappingCapacity ? mappingCapacity : 1;
    m_mappingData.reset(new ParamMapping[allocated]);
    // Entries must read as unmapped before the table sees them; otherwise it could take leftover
    // content for mappings.
    std::fill(m_mappingData.get(), m_mappingData.get() + allocated,
              ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED));
    m_mappings.setMappingsData(&m_pipes, m_mappingData.get(), mappingCapacity, m_mappingHeads,
                               nullptr);
}

// Session -----------------------------------------------------------------------------

void PipelineModel::bindSync(ISync& sync)
{
    // Only a plain pointer is kept, so the caller must keep `sync` alive as long as it is bound. A
    // session held through bindOwnedSync is let go here.
    m_ownedSync.reset();
    m_sync = &sync;
}

ISync* PipelineModel::bindOwnedSync(const QSharedPointer<ISync>& sync)
{
    MIDILIB_ASSERT(COMPONENT, !sync.isNull());
    // The shared pointer keeps the session alive; the plain pointer beside it lets sync() treat
    // owned and borrowed sessions alike.
    m_ownedSync = sync;
    m_sync = sync.data();
    return m_sync;
}

ISync& PipelineModel::sync() const
{
    MIDILIB_ASSERT(COMPONENT, m_sync != NULL);
    return *m_sync;
}

bool PipelineModel::isConnected() const { return sync().isConnected(); }

void PipelineModel::setMaxPipes(uint16_t n)
{
    // The limit is kept both here and in the store, so both must be set together.
    m_maxPipes = n;
    m_pipes.setMaxPipes(n);
}

ParameterCatalog* PipelineModel::parameterCatalog() const
{
    // Falls back to the shared default catalog when none has been set on this model.
    return m_parameterCatalog ? m_parameterCatalog : ParameterCatalog::defaultCatalog();
}

// Hands over the whole set of annotations, not just the one that changed.
void PipelineModel::sendAnnotations() { sync().setAnnotations(getAnnotations()); }

// Lookups --------------------------------------------------------------------------------

QModelIndex PipelineModel::getIndex(uint8_t pipeId) const
{
    // An invalid index means the pipe has no place in the grid. Editing methods use this to refuse
    // ids that are no longer there.
    uint16_t row = 0;
    uint16_t column = 0;
    if (!m_tableModel.getIndex(row, column, pipeId))
        return QModelIndex();
    return createIndex(row, column);
}

uint8_t PipelineModel::getAt(const QModelIndex& index) const
{
    // An invalid index has row and column -1, which the casts below would turn into 65535. It
    // yields 0, the id for "no pipe".
    if (index.row() < 0 || index.column() < 0)
        return 0;
    return m_tableModel.getAt(static_cast<uint16_t>(index.row()),
                              static_cast<uint16_t>(index.column()));
}

bool PipelineModel::isActionAllowed(uint32_t actions, bool checkState,
                                    const QModelIndex& index) const
{
    // Every requested bit must be allowed: asking for add and comment together fails if only add
    // is permitted.
    if ((m_allowedActions & actions) != actions)
        return false;
    // Without `checkState` only the permission counts, not whether there is room right now.
    if (!checkState)
        return true;
    const midilib::MidiPipelineBuilder& builder = m_tableModel.builder();
    // Adding needs a free record in the store.
    if ((actions & ACTION_ADD) && builder.getUsedPipeCount() >= builder.getPipeCount())
        return false;
    if (!(actions & ACTION_COMMENT))
        return true;
    if (isConnected() && !sync().hasCapability(COMMENT_CAPABILITY))
        return false;
    // Zero remaining space means that no comment text fits on this row.
    return m_tableModel.getRemainingAnnotationSpace(index.row()) != 0;
}

// Undo macros ----------------------------------------------------------------------------

void PipelineModel::beginUndoMacro(const QModelIndex& index)
{
    // Macros may nest, so an operation built from others is still one undo step. Only the
    // outermost pair records the selection; each level adds its own version and pipe-changing
    // markers. An index that is no cell leaves out the selection command.
    m_undoStack->beginMacro(QString());
    MIDILIB_ASSERT(COMPONENT, m_undoMacroRefCount >= 0);
    // The test sees the count before the increment, so only the outermost call finds 0.
    if (m_undoMacroRefCount++ == 0 && isCell(index))
        m_undoStack->push(new PipeSelectionChangingCommand(&m_tableModel, index, true));
    m_undoStack->push(new VersionChangeCommand(this, false));
    m_undoStack->push(new PipeChangingCommand(this, true, index));
}

void PipelineModel::endUndoMacro(const QModelIndex& index)
{
    // Pushes the closing markers in the mirrored order of beginUndoMacro. Undo runs the commands
    // backwards, so the bracket then opens and closes in the same nesting. The index may differ
    // from the one given at the start, as when a pipe has moved.
    m_undoStack->push(new PipeChangingCommand(this, false, index));
    m_undoStack->push(new VersionChangeCommand(this, true));
    MIDILIB_ASSERT(COMPONENT, m_undoMacroRefCount > 0);
    if (--m_undoMacroRefCount == 0 && isCell(index))
        m_undoStack->push(new PipeSelectionChangingCommand(&m_tableModel, index, false));
    m_undoStack->endMacro();
}

void PipelineModel::setVersion(size_t version)
{
    // The signal goes out even when the version stays the same.
    m_version = version;
    emit versionChanged(version);
}

// Structure -----------------------------------------------------------------------------

void PipelineModel::removePipe(const QModelIndex& index)
{
    // Only a cell that holds a pipe: the grid's removal stops the program
    // on a comment row.
    if (!(m_allowedActions & ACTION_REMOVE) || getAt(index) == 0)
        return;
    // Column 0 holds the event source, so removing it takes the whole row; any other column loses
    // just its own pipe.
    beginUndoMacro(index);
    const uint16_t row = static_cast<uint16_t>(index.row());
    if (index.column() != 0) {
        m_undoStack->push(new RemovePipeCommand(this, index));
    } else {
        // Works from right to left so that the cells still to be removed keep their columns, and
        // the source goes last. With three pipes the order is columns 2, 1, 0. The loop stops at
        // the first empty cell.
        for (int n = m_tableModel.getColumns(row);
             n > 0 && m_tableModel.getAt(row, static_cast<uint16_t>(n - 1)); --n)
            m_undoStack->push(new RemovePipeCommand(this, this->index(row, n - 1)));
    }
    // The cell is gone, so no index is given and no closing selection command is pushed.
    endUndoMacro(QModelIndex());
}

bool PipelineModel::canRemovePipe(const QModelIndex& index) const
{
    // Builds on flags(), which takes the selectable bit away from empty cells. Comment rows are
    // selectable and therefore also count as removable.
    return (m_allowedActions & ACTION_REMOVE) && (flags(index) & Qt::ItemIsSelectable);
}

void PipelineModel::deleteIndices(const QList<QModelIndex>& indices, QUndoCommand* extra)
{
    // This method owns `extra`: it is deleted when removal is not allowed, and otherwise handed to
    // the undo stack.
    if (!(m_allowedActions & ACTION_REMOVE)) {
        delete extra;
        return;
    }
    // Each removal shifts the cells after it: persistent indexes follow their
    // pipes and comments, and those of cells already gone turn invalid.
    QList<QPersistentModelIndex> cells;
    // An index from another model is taken over by its row and column, because only indexes of
    // this model are kept up to date by it.
    for (const QModelIndex& index : indices)
        cells.append(index.model() == this
                         ? QPersistentModelIndex(index)
                         : QPersistentModelIndex(this->index(index.row(), index.column())));
    // The outer macro joins all removals into one undo step; the macros opened by removePipe nest
    // inside it.
    beginUndoMacro(QModelIndex());
    for (const QPersistentModelIndex& cell : cells) {
        const QModelIndex index = cell;
        // Removing a source takes its whole row, so other listed cells may already be gone. The
        // row test also skips the extra row behind the grid.
        if (!index.isValid() || index.row() >= m_tableModel.getRowCount())
            continue;
        if (m_tableModel.getRowType(static_cast<uint16_t>(index.row()))
            == MidiPipelineTableModel::ROW_COMMENT)
            removeAnnotation(index);
        else
            removePipe(index);
    }
    // Pushed inside the macro and after the removals, so undo reverts it first. It is pushed even
    // when no listed cell was left to remove.
    if (extra)
        m_undoStack->push(extra);
    endUndoMacro(QModelIndex());
}

void PipelineModel::handleAnnotate(int row)
{
    // Only asks for a comment: the signal's receiver must supply the text. The request is dropped
    // when commenting is not allowed, the connected session lacks the capability or no space
    // remains.
    if (!(m_allowedActions & ACTION_COMMENT))
        return;
    if (isConnected() && !sync().hasCapability(COMMENT_CAPABILITY))
        return;
    if (m_tableModel.getRemainingAnnotationSpace(row) == 0)
        return;
    emit addCommentRequested(index(row, 0), *this);
}

void PipelineModel::copyComment(const QModelIndex& index)
{
    // Goes through the index's own model, so an index from another model with the same roles works
    // too.
    const QAbstractItemModel* model = index.model();
    if (!model || model->data(index, RowTypeRole).toInt() != MidiPipelineTableModel::ROW_COMMENT)
        return;
    QGuiApplication::clipboard()->setText(model->data(index, Qt::EditRole).toString());
}

QModelIndex PipelineModel::addNewPipe(const pipe_t& pipe, const QModelIndex& target, bool fitOutput,
                                      uint8_t* added)
{
    // Cleared first, so every refusal below leaves the caller with 0.
    if (added)
        *added = 0;
    const midilib::MidiPipelineBuilder& builder = m_tableModel.builder();
    if (!(m_allowedActions & ACTION_ADD) || builder.getUsedPipeCount() >= builder.getPipeCount())
        return QModelIndex();
    // Without a target the pipe goes to the extra row behind the grid. With three grid rows
    // rowCount() is 4, so the cell is row 3, column 0.
    const QModelIndex cell = target.isValid() ? target : index(rowCount() - 1, 0);
    auto command = std::make_unique<AddNewPipeCommand>(this, pipe, cell, fitOutput);
    // Asked before the macro opens, so a refusal leaves no empty step on the undo stack; the
    // unique pointer then frees the command.
    if (!command->canAdd())
        return QModelIndex();
    // The stack takes ownership on push, so a plain pointer is kept to ask for the pipe id
    // afterwards. The id is read only after the push, which runs the command.
    AddNewPipeCommand* pushed = command.get();
    beginUndoMacro(QModelIndex());
    m_undoStack->push(command.release());
    endUndoMacro(cell);
    if (added)
        *added = pushed->pipe();
    return cell;
}

void PipelineModel::move(const QModelIndex& from, const QModelIndex& to)
{
    // Counts the grid's own rows, so the extra row at the end can't be dragged.
    const int rows = m_tableModel.getRowCount();
    if (!(m_allowedActions & ACTION_DRAG) || from.row() < 0 || from.row() >= rows
        || from.column() < 0)
        return;
    const int lastRow = rows - 1;
    int row = to.row();
    int column = to.column();
    // A drop outside any cell means the last row, at the same column; a pipe or row that is
    // already there stays put.
    if (!to.isValid()) {
        if (from.row() == lastRow)
            return;
        row = lastRow;
        column = from.column();
    }
    // The drop column was counted with the pipe still in place. Dragging column 1 to column 4 of
    // the same row ends at column 3, because the cells behind the pipe close up first. A drop
    // right behind itself, from 1 to 2, becomes 1 and so no move.
    if (row == from.row() && column > from.column())
        --column;
    // A drop on the extra row counts as the last real row, and one far to the right as the place
    // just behind that row's last pipe.
    row = std::min(row, lastRow);
    column = std::min<int>(column, m_tableModel.getColumns(static_cast<uint16_t>(row)));
    if (from.column() == 0) {
        // A row moves to a row; undo moves it back from that row's column 0.
        column = 0;
    } else {
        // A pipe goes into a pipeline behind its event source; anywhere else
        // the grid would take it out and add it nowhere.
        if (m_tableModel.getAt(static_cast<uint16_t>(from.row()),
                               static_cast<uint16_t>(from.column()))
                == 0
            || m_tableModel.getRowType(static_cast<uint16_t>(row))
                   != MidiPipelineTableModel::ROW_PIPELINE)
            return;
        // Column 0 belongs to the event source, so a pipe can go no further left than column 1.
        column = std::max(column, 1);
        // Within its own row the pipe leaves its place first: the row's
        // last cell is the furthest it can go, and undo finds it there.
        if (row == from.row())
            column = std::min<int>(column, m_tableModel.getColumns(static_cast<uint16_t>(row)) - 1);
    }
    // Tested after all adjustments, so a drop that ends where it began leaves no undo step.
    if (row == from.row() && column == from.column())
        return;
    // Only a single pipe needs the rehearsal; a whole row keeps its chain as it is.
    if (from.column() != 0 && !canMovePipe(from, row, column))
        return;
    const QModelIndex destination = index(row, column);
    // The macro opens on the old cell and closes on the new one, so the selection follows the
    // pipe.
    beginUndoMacro(from);
    m_undoStack->push(new MovePipeCommand(this, &m_tableModel, from, destination));
    endUndoMacro(destination);
}

void PipelineModel::moveRow(int src, int dst)
{
    // Applies the move directly, without an undo step of its own. A negative `dst` means there is
    // no destination.
    const int rows = m_tableModel.getRowCount();
    if (src < 0 || src == dst || src >= rows || dst >= rows)
        return;
    const uint16_t row = static_cast<uint16_t>(src);
    // Pipe 0 tells the grid that the row is a comment rather than a pipeline.
    const uint8_t pipe = m_tableModel.getRowType(row) == MidiPipelineTableModel::ROW_PIPELINE
                             ? m_tableModel.getAt(row, 0)
                             : 0;
    // Without a destination the grid drops a comment and puts a pipeline
    // after every row.
    const bool dropped = dst < 0 && pipe == 0;
    const int to = dst < 0 ? rows - 1 : dst;
    bool moved = false;
    beginGridChange();
    // Qt wants the destination of a row move as counted before the move, so a move down names the
    // row after the target: from 1 to 3 passes 4, from 3 to 1 passes 1. `moved` stays false when
    // the row is already last or Qt refuses the move, and then endMoveRows must not be called.
    if (dropped)
        beginRemoveRows(QModelIndex(), src, src);
    else if (to != src)
        moved = beginMoveRows(QModelIndex(), src, src, QModelIndex(), src < to ? to + 1 : to);
    m_tableModel.beginChanges();
    // Annotations are sent only if the grid reports that the move affected them.
    if (m_tableModel.doMoveAndNormalize(pipe, src, dst))
        sendAnnotations();
    m_tableModel.endChanges();
    if (dropped)
        endRemoveRows();
    else if (moved)
        endMoveRows();
    // Closed after the row notification, so column signals are never nested inside a row change.
    endGridChange();
}

uint8_t PipelineModel::addPipelineAt(const pipe_t& record, int row)
{
    // The record may come from another chain. Its next link and broken flag describe that old
    // place, so both are cleared in the copy.
    pipe_t copy = record;
    copy.data[midilib::PIPE_BYTE_NEXT] = 0;
    copy.data[midilib::PIPE_BYTE_FLAGS] &= static_cast<uint8_t>(~midilib::PIPE_BROKEN_FLAG);
    const uint8_t id = m_tableModel.builder().addPipe(0, copy);
    // The builder added the pipe behind the grid's back, so the grid must be analyzed before
    // getIndex can find the new row.
    m_tableModel.analyze();
    bool result = id != 0;
    MIDILIB_ASSERT(COMPONENT, result);
    uint16_t at = 0;
    uint16_t column = 0;
    result = m_tableModel.getIndex(at, column, id);
    MIDILIB_ASSERT(COMPONENT, result);
    const int last = m_tableModel.getRowCount() - 1;
    // A negative row, or one past the end, means the last row. The move is skipped when the
    // pipeline already landed there.
    const int target = row < 0 || row > last ? last : row;
    if (at != target && m_tableModel.doMoveAndNormalize(id, at, target))
        sendAnnotations();
    return id;
}

void PipelineModel::beginGridChange(int growingRow)
{
    // Calls may nest; only the outermost pair announces anything.
    if (m_gridChangeDepth++ > 0)
        return;
    // From here on columnCount() reports this stored number, whatever the grid does in between.
    // The extra column is the empty cell behind the longest row.
    m_announcedColumns = m_tableModel.getColumnCount() + 1;
    // A row about to grow may need a new column, which views must know before a pipe appears in
    // it.
    if (growingRow >= 0)
        announceColumns(m_tableModel.getColumnCountAfterInsert(static_cast<uint16_t>(growingRow))
                        + 1);
}

void PipelineModel::endGridChange()
{
    MIDILIB_ASSERT(COMPONENT, m_gridChangeDepth > 0);
    if (--m_gridChangeDepth > 0)
        return;
    // Settles the difference that remains, for instance columns that became empty. The -1 then
    // lets columnCount() read the grid directly again.
    announceColumns(m_tableModel.getColumnCount() + 1);
    m_announcedColumns = -1;
}

void PipelineModel::announceColumns(int columns)
{
    // The stored count changes between the begin and end calls, as Qt requires. Going from 5 to 7
    // inserts columns 5 to 6, and from 7 to 5 removes the same two.
    const int known = m_announcedColumns;
    if (columns > known) {
        beginInsertColumns(QModelIndex(), known, columns - 1);
        m_announcedColumns = columns;
        endInsertColumns();
    } else if (columns < known) {
        beginRemoveColumns(QModelIndex(), columns, known - 1);
        m_announcedColumns = columns;
        endRemoveColumns();
    }
}

void PipelineModel::restoreAnnotationKeys(const Annotations& saved)
{
    // Unchanged annotations are neither set nor sent again.
    if (saved == getAnnotations())
        return;
    m_tableModel.setAnnotations(saved);
    sendAnnotations();
}

void PipelineModel::takePipeState(uint8_t pipe, QByteArray& state, bool& saved)
{
    // With no pipe or no state store, `state` and `saved` stay as they were, so the caller must
    // start with `saved` false.
    if (pipe == 0 || !m_stateStore)
        return;
    // The state must be read before it is cleared; returnPipe puts it back under the pipe's id.
    state = m_stateStore->serializePipePropertiesState(pipe);
    saved = true;
    m_stateStore->clearSerializedPipePropertiesState(pipe);
}

void PipelineModel::returnPipe(uint8_t pipe, const MidiPipelineTableModel::MappingList& mappings,
                               const QByteArray& state, bool saved)
{
    // Counterpart of takePipeState. Mappings return even when there is no state store.
    m_tableModel.addMappings(pipe, mappings);
    if (!m_stateStore || pipe == 0)
        return;
    // When nothing was saved, the entry for this id is cleared, so the returned pipe doesn't pick
    // up state stored under the id in the meantime.
    if (saved)
        m_stateStore->restoreSerializedPipePropertiesState(pipe, state);
    else
        m_stateStore->clearSerializedPipePropertiesState(pipe);
}

// Interfaces --------------------------------------------------------------------------------

void PipelineModel::pipeSelectionChanged(uint16_t row, uint16_t column)
{
    // Emits the signal overload that takes an index; the different argument keeps this from
    // calling itself.
    emit pipeSelectionChanged(index(row, column));
}

void PipelineModel::pipeChangedAt(uint16_t row, uint16_t column)
{
    emit pipeChanged(index(row, column));
}

void PipelineModel::pipeRemovedAt(uint16_t row, uint16_t column)
{
    emit pipeRemoved(index(row, column));
}

// Port names ------------------------------------------------------------------------------------

void PipelineModel::getPortNames(QString (*out)[16], bool defaults) const
{
    for (int dir = 0; dir < 2; ++dir)
        for (int port = 0; port < 16; ++port)
            out[dir][port] = m_portNames[defaults][dir][port];
}

void PipelineModel::getNameChanges(bool* changed, const QString (*names)[2][16]) const
{
    // `changed` needs room for two results: [0] for the preset names, [1] for the defaults.
    for (int set = 0; set < 2; ++set) {
        changed[set] = false;
        for (int dir = 0; dir < 2; ++dir)
            for (int port = 0; port < 16; ++port)
                changed[set] = changed[set] || names[set][dir][port] != m_portNames[set][dir][port];
    }
}

void PipelineModel::setPortNames(bool defaults, const QString (*names)[16], bool undoable)
{
    // Without undo the names are applied at once; otherwise they go through a command, so undo can
    // restore the old ones.
    if (!undoable) {
        doSetPortNames(defaults, names);
        return;
    }
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new SetPortNamesCommand(this, defaults, names));
    endUndoMacro(QModelIndex());
}

void PipelineModel::doSetPortNames(bool defaults, const QString (*names)[16])
{
    // Session and document may hold different names, so both are compared with the new ones. Work
    // is skipped only when both already agree.
    ISync& session = sync();
    bool sessionDiffers = false;
    bool documentDiffers = false;
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port) {
            const QString current =
                defaults ? session.getDefaultPortName(dir, port) : session.getPortName(dir, port);
            sessionDiffers = sessionDiffers || current != names[dir][port];
            documentDiffers =
                documentDiffers || m_portNames[defaults][dir][port] != names[dir][port];
        }
    if (!sessionDiffers && !documentDiffers)
        return;
    // Default names go to the session as one whole table, preset names one port at a time in the
    // loop below.
    if (defaults && sessionDiffers)
        session.setDefaultPortNames(names);
    for (PortDir dir = 0; dir < 2; ++dir)
        for (uint8_t port = 0; port < 16; ++port) {
            QString& stored = m_portNames[defaults][dir][port];
            // A preset name is sent when either the document or the session differs, so a session
            // that lags behind is brought up to date even if the document already has the name.
            if (!defaults
                && (stored != names[dir][port]
                    || session.getPortName(dir, port) != names[dir][port])) {
                stored = names[dir][port];
                session.setPortName(dir, port, stored);
            }
            stored = names[dir][port];
            // Runs for all 32 ports once anything differs, including ports whose own name stayed
            // the same.
            notifyPortCells(dir, port);
        }
}

void PipelineModel::notifyPortCells(PortDir dir, uint8_t port)
{
    // Walks the grid's rows, leaving out the extra row at the end.
    for (uint16_t row = 0; row < m_tableModel.getRowCount(); ++row) {
        if (m_tableModel.getRowType(row) != MidiPipelineTableModel::ROW_PIPELINE)
            continue;
        uint16_t column = 0;
        bool found = false;
        // Direction 0 is input, which sits in column 0, so `column` keeps its 0. For the other
        // direction findPipeByType sets `column` to where the output was found.
        if (dir == 0) {
            const pipe_t& input = m_pipes.at(m_tableModel.getAt(row, 0));
            found = input.getType() == midilib::PIPE_INPUT
                    && midilib::pipeInputGetSource(input) == port;
        } else if (m_tableModel.findPipeByType(column, row, midilib::PIPE_OUTPUT)) {
            found = midilib::pipeOutputGetDestination(m_pipes.at(m_tableModel.getAt(row, column)))
                    == port;
        }
        if (found) {
            const QModelIndex cell = index(row, column);
            // Names only the two roles affected by a port, so views needn't refresh the rest of
            // the cell.
            emit dataChanged(cell, cell, {PortPipeRole, Qt::DecorationRole});
        }
    }
}

QString PipelineModel::getPortName(bool defaults, PortDir dir, uint8_t port) const
{
    // Out-of-range directions or ports give an empty name instead of a read past the arrays.
    return dir > 1 || port > 15 ? QString() : m_portNames[defaults][dir][port];
}

// Item model -----------------------------------------------------------------------------------------

QModelIndex PipelineModel::index(int row, int column, const QModelIndex& parent) const
{
    // The index carries only row and column; the pipe id is looked up anew through getAt() each
    // time.
    return hasIndex(row, column, parent) ? createIndex(row, column) : QModelIndex();
}

QModelIndex PipelineModel::parent(const QModelIndex&) const { return QModelIndex(); }

int PipelineModel::rowCount(const QModelIndex& parent) const
{
    // One row more than the grid holds: the empty row where a new pipeline can be added. The table
    // is flat, so a cell has no children.
    return parent.isValid() ? 0 : m_tableModel.getRowCount() + 1;
}

int PipelineModel::columnCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // During a grid change the announced count wins, so a view never sees a column it hasn't been
    // told about.
    return m_announcedColumns >= 0 ? m_announcedColumns : m_tableModel.getColumnCount() + 1;
}

Qt::ItemFlags PipelineModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags result = QAbstractItemModel::flags(index);
    // The root takes drops only: nothing can be dragged from it.
    if (!index.isValid())
        return result | Qt::ItemIsDropEnabled;
    if (m_tableModel.getRowType(static_cast<uint16_t>(index.row()))
        == MidiPipelineTableModel::ROW_COMMENT)
        return result | Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsDragEnabled
               | Qt::ItemIsDropEnabled;
    result |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
    // An empty cell still accepts drops but can't be selected. canRemovePipe and RemovableRole
    // rely on this to spot it.
    if (m_pipes.at(getAt(index)).getType() == midilib::PIPE_EMPTY)
        result &= ~Qt::ItemIsSelectable;
    return result;
}

QVariant PipelineModel::data(const QModelIndex& index, int role) const
{
    // Without a cell: the space a new comment may take.
    if (!index.isValid())
        return role == RemainingCommentSpaceRole
                   ? QVariant(static_cast<unsigned>(m_tableModel.getRemainingAnnotationSpace(-1)))
                   : QVariant();
    const uint16_t row = static_cast<uint16_t>(index.row());
    // Roles that mean the same for every row are answered here, the others by row type below.
    switch (role) {
    case RemainingCommentSpaceRole:
        return static_cast<unsigned>(m_tableModel.getRemainingAnnotationSpace(index.row()));
    case RowTypeRole: return m_tableModel.getRowType(row);
    case ColumnCountRole:
        // Only the first cell answers; in other columns the role falls through to the second
        // switch, where nothing handles it and the value is empty.
        if (index.column() == 0)
            return m_tableModel.getColumns(row);
        break;
    default: break;
    }
    switch (m_tableModel.getRowType(row)) {
    case MidiPipelineTableModel::ROW_PIPELINE: return pipeData(index, role);
    case MidiPipelineTableModel::ROW_COMMENT: return annotationData(index, role);
    default: return QVariant();
    }
}

QVariant PipelineModel::pipeData(const QModelIndex& index, int role) const
{
    // An empty cell has id 0. Its record can still be read, but it gets no icon and never the
    // mapped state.
    const uint8_t id = getAt(index);
    const pipe_t& pipe = m_pipes.at(id);
    switch (role) {
    case Qt::DecorationRole: return id ? pipeIcon(pipe) : QVariant();
    case PipeStateRole:
        return (pipe.isBypassed() ? STATE_BYPASSED : 0u) | (pipe.isBroken() ? STATE_BROKEN : 0u)
               | (id != 0 && m_mappings.isPipeWithMappings(id) ? STATE_MAPPED : 0u);
    case PipeBytesRole:
        // The byte array copies the record, so the value stays as it was when the pipe is edited
        // later.
        return QByteArray(reinterpret_cast<const char*>(pipe.data), sizeof pipe.data);
    case PipeRecordRole: return QVariant::fromValue(pipe);
    // Gives true or no value at all, never false.
    case PortPipeRole:
        if (pipe.getType() == midilib::PIPE_INPUT || pipe.getType() == midilib::PIPE_OUTPUT)
            return true;
        return QVariant();
    case PipeIdRole: return int(id);
    case RemovableRole:
        return bool((m_allowedActions & ACTION_REMOVE) && (flags(index) & Qt::ItemIsSelectable));
    default: return QVariant();
    }
}

QVariant PipelineModel::annotationData(const QModelIndex& index, int role) const
{
    switch (role) {
    // The comment text serves both roles, so the delegate finds it where a pipe cell has its icon.
    case Qt::DecorationRole:
    case Qt::EditRole: return m_tableModel.getAnnotationByRow(static_cast<uint16_t>(index.row()));
    case Qt::FontRole: {
        QFont font(QStringLiteral("CircularXX TT Book"), -1, 25, false);
        font.setStyleName(QStringLiteral("CircularXX TT Book"));
        font.setPixelSize(8);
        return font;
    }
    case RemovableRole: return bool(m_allowedActions & ACTION_REMOVE);
    default: return QVariant();
    }
}

QVariant PipelineModel::pipeIcon(const pipe_t& pipe) const
{
    // A null icon becomes an empty value, so views treat the cell as having no decoration.
    const QIcon icon = pipe2pix(pipe, false, m_pipeNameProvider);
    return icon.isNull() ? QVariant() : QVariant(icon);
}

bool PipelineModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only comment text can be edited in place; pipe parameters change through modifyPipe.
    if (role != Qt::EditRole || !index.isValid()
        || m_tableModel.getRowType(static_cast<uint16_t>(index.row()))
               != MidiPipelineTableModel::ROW_COMMENT)
        return false;
    const QString text = value.toString();
    return setAnnotation(index, text);
}

QVariant PipelineModel::headerData(int, Qt::Orientation, int) const { return QVariant(); }

void PipelineModel::remapPersistentIndexesForColumnShift(const QList<QModelIndex>& indexes, int row,
                                                         int first, int last, int delta,
                                                         int removedColumn)
{
    // Moves persistent indexes of one row along with their cells: columns from `first` up to but
    // not including `last` shift by `delta`. Removing column 2 of 5 means first 3, last 5, delta
    // -1, so 3 becomes 2 and 4 becomes 3. When `last` equals `first` nothing shifts, but the index
    // of the removed column must still be made invalid, so that case goes on.
    if (last < first || delta == 0)
        return;
    QModelIndexList from;
    QModelIndexList to;
    for (const QModelIndex& index : indexes) {
        if (index.row() != row)
            continue;
        // The removed cell gets an invalid index, so holders such as deleteIndices can tell that
        // it is gone.
        if (index.column() == removedColumn) {
            from.append(index);
            to.append(QModelIndex());
        } else if (index.column() >= first && index.column() < last) {
            from.append(index);
            to.append(this->index(row, index.column() + delta));
        }
    }
    // All changes are applied in one call; one by one, an index already moved could be mistaken
    // for the next one to move.
    if (!from.isEmpty())
        changePersistentIndexList(from, to);
}

void PipelineModel::remapPersistentIndexesForMove(const QList<QModelIndex>& indexes,
                                                  const QModelIndex& from, const QModelIndex& to)
{
    // Keeps persistent indexes on their pipes across a move. `indexes` are the positions before
    // it, and `from` and `to` are the cells the pipe or row leaves and reaches.
    if (!from.isValid() || !to.isValid())
        return;
    QModelIndexList before;
    QModelIndexList after;
    // A cell pushed past the last column was an empty one: it goes.
    const auto map = [&](const QModelIndex& index, int row, int column) {
        before.append(index);
        after.append(this->index(row, column));
    };
    for (const QModelIndex& index : indexes) {
        const int r = index.row();
        const int c = index.column();
        // Moving row 1 to row 3 maps 1 to 3, 2 to 1 and 3 to 2; rows outside that span keep their
        // place. Moving up shifts the rows between down by one instead.
        if (from.column() == 0) {
            // A whole row travels; the rows between close up behind it.
            if (r == from.row())
                map(index, to.row(), c);
            else if (from.row() < to.row() && r > from.row() && r <= to.row())
                map(index, r - 1, c);
            else if (from.row() > to.row() && r >= to.row() && r < from.row())
                map(index, r + 1, c);
        } else if (index.row() == from.row() && c == from.column()) {
            map(index, to.row(), to.column());
        } else if (from.row() == to.row()) {
            // Within one row only the cells between the two columns shift. From column 1 to 3,
            // column 2 becomes 1 and 3 becomes 2.
            if (index.row() != from.row())
                continue;
            if (from.column() < to.column() && c > from.column() && c <= to.column())
                map(index, index.row(), c - 1);
            else if (from.column() > to.column() && c >= to.column() && c < from.column())
                map(index, index.row(), c + 1);
        } else if (index.row() == from.row() && c > from.column()) {
            // Between two rows the source row closes up and the destination row opens. From row 0,
            // column 2 to row 1, column 1, the cell (0,3) becomes (0,2) and (1,1) becomes (1,2).
            map(index, index.row(), c - 1);
        } else if (index.row() == to.row() && c >= to.column()) {
            map(index, index.row(), c + 1);
        }
    }
    if (!before.isEmpty())
        changePersistentIndexList(before, after);
}

// Mappings ---------------------------------------------------------------------------

uint16_t PipelineModel::map(uint8_t pipeId, uint8_t slot, ParamMapping mapping)
{
    // Returns the new table entry, or 0 when the mapping is refused.
    if (!(m_allowedActions & ACTION_EDIT) || pipeId == 0)
        return 0;
    const QModelIndex cell = getIndex(pipeId);
    if (!cell.isValid())
        return 0;
    // Byte 1 holds the pipe id. It is set before the duplicate check, so the comparison and the
    // stored mapping both refer to this pipe, whatever the caller filled in.
    mapping.data[1] = pipeId;
    for (const auto& existing : m_tableModel.getPipeMappings(pipeId))
        if (sameMapping(existing.first, existing.second, mapping, slot))
            return 0;
    // A full table would leave an empty step on the undo stack.
    if (m_mappings.isFull())
        return 0;
    beginUndoMacro(cell);
    auto* command = new MapCommand(&m_tableModel, cell, 0, slot, mapping);
    m_undoStack->push(command);
    endUndoMacro(cell);
    emit latestMapping(slot, mapping);
    // The entry is known only once the push has run the command.
    return command->entry();
}

void PipelineModel::unmapParam(uint8_t slot, uint16_t entryIndex)
{
    if (!(m_allowedActions & ACTION_EDIT))
        return;
    ParamMapping entry = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    // The stored entry supplies the pipe and the mapping that undo needs to restore. An entry that
    // names no pipe has nothing to unmap.
    if (!m_mappings.getParam(entryIndex, entry) || entry.getPipe() == 0)
        return;
    const QModelIndex cell = getIndex(entry.getPipe());
    if (!cell.isValid())
        return;
    beginUndoMacro(cell);
    m_undoStack->push(new UnmapCommand(&m_tableModel, cell, entryIndex, slot, entry));
    endUndoMacro(cell);
}

uint16_t PipelineModel::remap(const MidiMappings::param_info_t& from,
                              const MidiMappings::param_info_t& to)
{
    if (!(m_allowedActions & ACTION_EDIT))
        return 0;
    ParamMapping entry = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    // The pipe comes from the stored entry, not from `from`, so the mapping stays with the pipe it
    // belongs to now.
    if (!m_mappings.getParam(from.index, entry) || entry.getPipe() == 0)
        return 0;
    if (sameMapping(from.mapping, from.number, to.mapping, to.number))
        return 0;
    const uint8_t pipe = entry.getPipe();
    const QModelIndex cell = getIndex(pipe);
    if (!cell.isValid())
        return 0;
    ParamMapping wanted = to.mapping;
    wanted.data[1] = pipe;
    bool add = true;
    // If the pipe already has the wanted mapping, the old one is only removed, so no duplicate
    // arises.
    for (const auto& existing : m_tableModel.getPipeMappings(pipe))
        if (sameMapping(existing.first, existing.second, wanted, to.number))
            add = false;
    beginUndoMacro(cell);
    // Unmapping comes first and frees an entry, so the replacement needs no spare place in the
    // table.
    m_undoStack->push(new UnmapCommand(&m_tableModel, cell, from.index, from.number, entry));
    if (add)
        m_undoStack->push(new MapCommand(&m_tableModel, cell, 0, to.number, wanted));
    endUndoMacro(cell);
    emit latestMapping(to.number, to.mapping);
    // Counts the mapping commands pushed: 2 for remove and add, 1 for remove alone. 0 above means
    // nothing happened.
    return add ? 2 : 1;
}

void PipelineModel::clearAllMappings()
{
    // An empty table would only leave an empty undo step.
    if (!(m_allowedActions & ACTION_EDIT) || m_mappings.isEmpty())
        return;
    beginUndoMacro(QModelIndex());
    m_undoStack->push(new ClearAllMappings(&m_tableModel));
    endUndoMacro(QModelIndex());
}

// Pipe changes -----------------------------------------------------------------------

QString PipelineModel::verifyResultText(int code)
{
    // The position is the result code of the pipeline load, so the order matters: 0 is "ok" and 7
    // is "pipeline loop detected".
    static const char* const texts[] = {"ok",
                                        "uninitialized pipeline",
                                        "pipeline storage too small",
                                        "pipe data is out of bounds",
                                        "null pipe layout is invalid",
                                        "input pipe is invalid",
                                        "output pipe is invalid",
                                        "pipeline loop detected",
                                        "pipe loop detected",
                                        "cyclic routing detected"};
    if (code < 0 || code >= int(sizeof texts / sizeof texts[0]))
        return QStringLiteral("verification failed");
    return QString::fromLatin1(texts[code]);
}

bool PipelineModel::toLibraryChanges(const pipe_t& pipe, const std::vector<ParamChange>& changes,
                                     std::vector<std::pair<midilib::ParamIndex, uint32_t>>& out)
{
    // Conversion is all or nothing for the caller. On false `out` may already hold the changes
    // before the refused one, so it must not be used.
    const unsigned type = pipe.getType();
    // A CC RPN/NRPN source keeps its sort order and chain link in these.
    const bool rpnSource =
        (type == midilib::PIPE_CC_RPN || type == midilib::PIPE_CC_NRPN) && pipe.isEventSource();
    out.clear();
    for (const ParamChange& change : changes) {
        const std::optional<midilib::ParamIndex> param = toPipeLibraryParamIndex(change.first);
        // Parameters 8 to 11 are refused only on an RPN or NRPN event source; on other pipes they
        // are converted like the rest.
        if (!param || (rpnSource && change.first >= 8 && change.first <= 11))
            return false;
        out.emplace_back(*param, change.second);
    }
    return true;
}

// Tried on a scratch copy of the store: the move takes the pipe out first,
// so whether it can go behind its new left neighbour depends on the chain
// without it.
bool PipelineModel::canMovePipe(const QModelIndex& from, int row, int column) const
{
    // Copies both the records and the pipeline heads, since the grid needs both to build its rows.
    HeapPipes scratch(m_pipes.getCount(), 0);
    std::copy(m_pipes.getPipes(), m_pipes.getPipes() + m_pipes.getCount(), scratch.getPipes());
    for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head)
        scratch.setPipeline(static_cast<unsigned char>(head),
                            m_pipes.getPipeline(static_cast<unsigned char>(head)), false);
    // This listener ignores notifications, so the trial never reaches the session or the views.
    MidiPipelineTableModel::NoopPreviewListener listener;
    MidiPipelineTableModel grid;
    grid.init(&scratch, nullptr, &listener);
    grid.setAnnotations(getAnnotations()); // the same rows
    const uint16_t sRow = static_cast<uint16_t>(from.row());
    const uint16_t sColumn = static_cast<uint16_t>(from.column());
    const uint8_t pipe = grid.getAt(sRow, sColumn);
    if (pipe == 0)
        return false;
    // A copy, because the pipe is about to be taken out of the scratch grid.
    const pipe_t record = grid.getPipe(pipe);
    // The order matters: canInsert must judge the row after the pipe has left. `column` already
    // counts that way, as move() adjusts it.
    return grid.remove(sRow, sColumn)
           && grid.canInsert(static_cast<uint16_t>(row), static_cast<uint16_t>(column), record);
}

int PipelineModel::tryChanges(uint8_t pipeId, bool isInput,
                              const std::vector<std::pair<midilib::ParamIndex, uint32_t>>& changes,
                              bool& broken, pipe_t* result)
{
    // Applies the changes to a scratch copy of the pipes and returns the load's result code, 0 for
    // success. `broken` reports the pipe's own flag, and `result`, if given, receives the changed
    // record.
    HeapPipes scratch(m_pipes.getCount(), 0);
    std::copy(m_pipes.getPipes(), m_pipes.getPipes() + m_pipes.getCount(), scratch.getPipes());
    for (unsigned head = 0; head < midilib::MIDI_PIPE_HEADS; ++head)
        scratch.setPipeline(static_cast<unsigned char>(head),
                            m_pipes.getPipeline(static_cast<unsigned char>(head)), false);
    MidiPipelineTableModel::NoopPreviewListener listener;
    MidiPipelineTableModel grid;
    grid.init(&scratch, &m_mappings, &listener);
    // The grid binds its table to its builder; the table stays the document's.
    m_mappings.setBuilder(&m_tableModel.builder());
    for (const auto& change : changes) {
        // On an input pipe any parameter other than 0 means a new port, which can move the pipe to
        // another pipeline. A plain parameter write wouldn't relink it. The builder is used
        // directly here, so the grid must be analyzed again.
        if (isInput && change.first != 0) {
            grid.builder().setInputSource(grid.builder().getLeftPipe(pipeId, 255), pipeId,
                                          static_cast<unsigned char>(change.second), nullptr,
                                          nullptr);
            grid.analyze();
        } else {
            grid.setPipeParam(pipeId, change.first, change.second);
        }
    }
    midilib::MidiPipeline pipeline;
    const int code = midilib::MidiPipeline::load(pipeline, &scratch, &m_mappings, nullptr, nullptr);
    broken = (scratch.at(pipeId).data[midilib::PIPE_BYTE_FLAGS] & midilib::PIPE_BROKEN_FLAG) != 0;
    if (result)
        *result = scratch.at(pipeId);
    return code;
}

bool PipelineModel::changesRecord(uint8_t pipeId, const std::vector<ParamChange>& changes)
{
    // Tells whether the changes would leave a different record, for example false when a value is
    // already set. Changes that can't be converted also give false; whether the result would
    // verify plays no part.
    if (pipeId == 0 || pipeId >= m_pipes.getCount())
        return false;
    const pipe_t current = m_pipes.at(pipeId);
    std::vector<std::pair<midilib::ParamIndex, uint32_t>> library;
    if (!toLibraryChanges(current, changes, library))
        return false;
    bool broken = false;
    pipe_t after = current;
    tryChanges(pipeId, current.getType() == midilib::PIPE_INPUT, library, broken, &after);
    return after != current;
}

bool PipelineModel::modifyPipe(uint8_t pipeId, const pipe_t& pipe, ParamIndex param, uint32_t value,
                               bool verify, QString* error)
{
    // A single change without preview goes down the same path as a list of one.
    return modifyPipe(pipeId, pipe, {ParamChange(param, value)}, false, verify, error);
}

bool PipelineModel::modifyPipe(uint8_t pipeId, const pipe_t& pipe,
                               const std::vector<ParamChange>& changes, bool preview, bool verify,
                               QString* error)
{
    if (error)
        error->clear();
    if (!(m_allowedActions & ACTION_EDIT))
        return false;
    std::vector<std::pair<midilib::ParamIndex, uint32_t>> library;
    if (!toLibraryChanges(pipe, changes, library))
        return false;
    const QModelIndex cell = pipeId ? getIndex(pipeId) : QModelIndex();
    // A preview writes straight to the grid: no undo step, no control block and no verification.
    // It returns true even if the pipe has no cell.
    if (preview) {
        m_tableModel.beginChanges();
        for (const auto& change : library)
            m_tableModel.setPipeParam(pipeId, change.first, change.second);
        m_tableModel.endChanges();
        if (cell.isValid())
            emit dataChanged(cell, cell);
        return true;
    }
    // Kept as a copy, since `pipe` may refer to a record that the commands below change.
    const pipe_t candidate = pipe;
    const bool isInput = candidate.getType() == midilib::PIPE_INPUT;
    // Held until the method returns, so verification and commands run under the same block.
    MidiControlBlock block(sync());
    // The preset is no longer the one the caller was editing, so the change would land in the
    // wrong place.
    if (block.status() & BLOCK_PRESET_CHANGED) {
        setError(error, tr("Tolvane preset changed while applying the update."));
        return false;
    }
    if (((block.status() & BLOCK_PIPES_READ_BACK) || verify) && pipeId != 0
        && pipeId < m_pipes.getCount()) {
        bool broken = false;
        const int code = tryChanges(pipeId, isInput, library, broken);
        // The rehearsal refuses the edit only when `verify` is set.
        if ((broken || code != 0) && verify) {
            // A broken pipe in a pipeline that loads has no code worth showing; otherwise the
            // reason for the load result is added.
            if (broken && code == 0)
                setError(error, tr("Requested parameter update would create a broken pipe state."));
            else
                setError(error,
                         tr("Requested parameter update would create a broken pipe state (%1).")
                             .arg(verifyResultText(code)));
            return false;
        }
    }
    if (!cell.isValid())
        return false;
    beginUndoMacro(cell);
    // The caller's record is where the step starts; each later change starts
    // where the one before it left the record.
    for (const auto& change : library) {
        // Compares addresses, so `change` must stay a reference; a copy would never match the
        // front element.
        const bool first = &change == &library.front();
        // The command gets the port the input had at the start, taken from the caller's record, so
        // it knows where to go back to.
        if (isInput && change.first != 0)
            m_undoStack->push(new SetInputPortCommand(
                this, &m_tableModel, cell, change.first, static_cast<uint8_t>(change.second),
                midilib::MidiPipelineBuilder::getEventSourcePort(candidate)));
        else if (first)
            m_undoStack->push(
                new SetPipeParameterCommand(this, cell, candidate, change.first, change.second));
        else
            m_undoStack->push(new SetPipeParameterCommand(this, cell, change.first, change.second));
    }
    endUndoMacro(cell);
    return true;
}

bool PipelineModel::applyCatalogBinding(uint8_t pipeId, const QJsonObject& binding, QString* error,
                                        const pipe_t* expected)
{
    if (error)
        error->clear();
    if (!(m_allowedActions & ACTION_EDIT))
        return false;
    // Taken before the record is read, so the comparison with `expected` and the edit fall under
    // the same block.
    MidiControlBlock block(sync());
    if (block.status() & BLOCK_PRESET_CHANGED) {
        setError(error, tr("Tolvane preset changed while choosing the parameter."));
        return false;
    }
    const QModelIndex cell = pipeId ? getIndex(pipeId) : QModelIndex();
    if (!cell.isValid()) {
        setError(error, tr("The target pipe is no longer available."));
        return false;
    }
    const pipe_t current = m_pipes.at(pipeId);
    // `expected` is the record the caller based its choice on; null skips this check.
    if (expected && *expected != current) {
        setError(error,
                 tr("The pipe changed while choosing the parameter. Please reopen the picker."));
        return false;
    }
    pipe_t next = current;
    // Fills `next` and leaves `current` alone, so both are at hand for the command.
    if (!ParameterPickerModel::configure(current, binding, next)) {
        setError(error, tr("The selected parameter has an unsupported configuration."));
        return false;
    }
    // Choosing what is already set succeeds without an undo step.
    if (next == current)
        return true;
    // Taken from the new record, since the new configuration decides which parameters can be
    // mapped.
    const QSet<ParamIndex> supported = supportedMappingParams(next);
    beginUndoMacro(cell);
    // Mappings to parameters the new configuration lacks are removed before the record changes.
    // Undo runs backwards, so the old record is back before its mappings return.
    for (const MidiMappings::param_info_t& listed : m_mappings.getPipeParams(pipeId))
        if (!supported.contains(listed.mapping.getParam()))
            m_undoStack->push(
                new UnmapCommand(&m_tableModel, cell, listed.index, listed.number, listed.mapping));
    m_undoStack->push(new SelectParameterCommand(this, pipeId, current, next));
    endUndoMacro(cell);
    return true;
}

void PipelineModel::firePipeChanged(uint8_t pipeId)
{
    // Stays silent for a pipe without a cell, as views have nothing to repaint.
    const QModelIndex cell = pipeId ? getIndex(pipeId) : QModelIndex();
    if (cell.isValid())
        emit dataChanged(cell, cell);
}

void PipelineModel::onPipeChanged(uint8_t pipeId, pipe_t pipe)
{
    // Id 0 stands for "no pipe" and must not be overwritten; ids past the store are ignored.
    if (pipeId == 0 || pipeId >= m_pipes.getCount())
        return;
    // Straight into the record: through the store the listener would send it back.
    m_pipes.getPipes()[pipeId] = pipe;
    // The direct write bypassed the grid, so it is brought up to date before the views are told to
    // read the cell again.
    m_tableModel.updateVPG();
    firePipeChanged(pipeId);
}

void PipelineModel::onPipelineChanged(uint8_t portId, uint8_t pipeId)
{
    m_pipes.setPipeline(portId, pipeId, false);
}
