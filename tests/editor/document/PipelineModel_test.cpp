/*
 * Drives a pipeline document through edits, undo and redo, and checks the grid, mappings,
 * annotations, port names, signals and session after each step. Edits made through doc land as
 * macros on the shared undo stack, while grid().setAnnotation writes straight into the table and
 * leaves no undo step, which makes it the tool for setting a scene. Rows are ordered by 16-bit
 * keys: pipeline n stands at n * 256 + 255, so comments above the first pipeline use 0 to 254 and
 * those between the first two use 256 to 510. A pipe can return from undo under another id, so
 * tests look the id up again from its cell.
 */
#include "death_regex.h"
#include "document_fixture.h"

#include "device/DummySync.h"
#include "document/commands/AddNewPipeCommand.h"
#include "document/commands/ClearAllMappings.h"
#include "document/commands/MapCommand.h"
#include "document/commands/PipeSelectionChangingCommand.h"
#include "document/commands/RemovePipeCommand.h"
#include "document/commands/SetPortNamesCommand.h"
#include "document/commands/UnmapCommand.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QClipboard>
#include <QFont>
#include <QGuiApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>

namespace {

// Children of the last macro on the stack that are of type T.
template <typename T> QList<const T*> childrenOf(const QUndoStack& stack)
{
    QList<const T*> found;
    // On an empty stack this asks for command -1, for which QUndoStack returns null; the loop
    // condition then yields an empty list. The pointers collected below belong to the stack and
    // stay usable only while the macro is on it.
    const QUndoCommand* macro = stack.command(stack.count() - 1);
    for (int i = 0; macro && i < macro->childCount(); ++i)
        if (const T* child = dynamic_cast<const T*>(macro->child(i)))
            found << child;
    return found;
}

TEST_F(DocumentTest, NewDocument)
{
    // The model shows one row although the document holds no pipeline: the extra row at the end,
    // whose row type is -1. Pipeline rows report 0 and comment rows 1.
    EXPECT_EQ(doc.rowCount(), 1);
    EXPECT_EQ(doc.columnCount(), 33);
    EXPECT_EQ(doc.version(), 0u);
    for (uint32_t bit :
         {PipelineModel::ACTION_DRAG, PipelineModel::ACTION_REMOVE, PipelineModel::ACTION_EDIT,
          PipelineModel::ACTION_ADD, PipelineModel::ACTION_COMMENT})
        EXPECT_TRUE(doc.isActionAllowed(bit, false, QModelIndex())) << bit;
    EXPECT_EQ(doc.getPipes().getCount(), 256);
    EXPECT_EQ(doc.data(doc.index(0, 0), PipelineModel::RowTypeRole).toInt(), -1);
    EXPECT_EQ(doc.data(doc.index(0, 0), PipelineModel::RemainingCommentSpaceRole).toUInt(),
              doc.getAnnotations().getRemainingSpace(1024));
    // The extra row holds no pipes, so asking it for a pipe id gives an invalid QVariant rather
    // than an id of 0.
    EXPECT_FALSE(doc.data(doc.index(0, 1), PipelineModel::PipeIdRole).isValid());
    EXPECT_TRUE(doc.importWarnings().isEmpty());
    EXPECT_EQ(stack.count(), 0);
}

// The version is a position in the undo history and not a unique stamp: one edit, its undo and a
// different edit give 1, 0 and 1 again. Code that compares versions cannot tell the two states
// numbered 1 apart.
TEST_F(DocumentTest, VersionNamesAPointInTheHistory)
{
    QSignalSpy versions(&doc, &PipelineModel::versionChanged);
    addInput(0);
    EXPECT_EQ(doc.version(), 1u);
    stack.undo();
    EXPECT_EQ(doc.version(), 0u);
    doc.setDescription(QStringLiteral("other edit"), true);
    EXPECT_EQ(doc.version(), 1u);
    // Two per frame, on redo (raised, then set again) and on undo.
    EXPECT_EQ(versions.count(), 6);
    EXPECT_EQ(versions.last().at(0).value<size_t>(), 1u);
    // Without the second argument the description changes outside the history, so the version
    // stays where it was.
    doc.setDescription(QStringLiteral("no undo"));
    EXPECT_EQ(doc.version(), 1u);
}

// The outer macro counts as one frame and the undoable description edit inside it as another,
// hence before + 2. Both end up in a single macro on the stack, so one undo takes back both steps.
TEST_F(DocumentTest, NestedMacrosAddOnePerFrameAndSelectFromTheOuter)
{
    const int row = addInput(0);
    const size_t before = doc.version();
    const QModelIndex cell = doc.index(row, 0);
    doc.beginUndoMacro(cell);
    doc.setDescription(QStringLiteral("inner"), true);
    doc.endUndoMacro(cell);
    EXPECT_EQ(doc.version(), before + 2);
    // The macro holds two selection commands for two frames, because the inner edit has no cell
    // and adds none. Undo then announces a single selection, at the outer frame's cell.
    const auto selections = childrenOf<PipeSelectionChangingCommand>(stack);
    EXPECT_EQ(selections.size(), 2);

    QSignalSpy selected(&doc, qOverload<const QModelIndex&>(&PipelineModel::pipeSelectionChanged));
    stack.undo();
    EXPECT_EQ(doc.version(), before);
    ASSERT_EQ(selected.count(), 1);
    EXPECT_EQ(selected.at(0).at(0).toModelIndex(), cell);
    EXPECT_TRUE(listener.balanced());
}

TEST_F(DocumentTest, FrameWithoutIndexPushesNoSelection)
{
    doc.setDescription(QStringLiteral("text"), true);
    EXPECT_TRUE(childrenOf<PipeSelectionChangingCommand>(stack).isEmpty());
}

// Removing column 0 takes the whole pipeline with it, but the comments around it survive as rows
// of their own. Undo has to bring back the three pipes, their order and the mapping, between the
// same two comments.
TEST_F(DocumentTest, WholePipelineIsRemovedFromItsLastPipe)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    append(row, MidiPipeFactory::createTranspose(2));
    mapCell(row, 1, 7);
    grid().setAnnotation(0, QStringLiteral("above"));
    grid().setAnnotation(256, QStringLiteral("below"));
    const QList<int> kinds = rowKinds();
    // The comment with key 0 sorts before the pipeline at 255 and pushes it down a row, so the row
    // returned by addInput is stale from here on.
    const int pipelineRow = kinds.indexOf(0);

    doc.removePipe(doc.index(pipelineRow, 0));
    const auto removals = childrenOf<RemovePipeCommand>(stack);
    ASSERT_EQ(removals.size(), 3);
    // Removal runs from the right, columns 2, 1, 0. Taking column 0 first would shift or drop the
    // cells that are still to be removed.
    EXPECT_EQ(removals[0]->cell().column(), 2);
    EXPECT_EQ(removals[1]->cell().column(), 1);
    EXPECT_EQ(removals[2]->cell().column(), 0);
    EXPECT_EQ(rowKinds(), (QList<int>{1, 1}));
    EXPECT_TRUE(doc.getMappings().isEmpty());

    stack.undo();
    EXPECT_EQ(rowKinds(), kinds);
    EXPECT_EQ(grid().getColumns(uint16_t(pipelineRow)), 3);
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("above"));
    EXPECT_EQ(grid().getAnnotationByRow(2), QStringLiteral("below"));
    // The mapping hangs on the pipe id, and the restored pipe may have a new one, so the id is
    // read from the cell before the mapping is looked up.
    const uint8_t mapped = grid().getAt(uint16_t(pipelineRow), 1);
    EXPECT_EQ(doc.getMappings().getPipeParams(mapped).size(), 1u);
    EXPECT_TRUE(listener.balanced());
}

// The view state is fetched from the store when the pipe goes and is handed back on undo under
// whatever id the pipe then has. A second serialization during undo would ask for the state of a
// pipe that is already gone.
TEST_F(DocumentTest, StateStoreIsAskedOnceAndGivenBackOnce)
{
    const int row = addInput(0);
    const uint8_t pipe = append(row, MidiPipeFactory::createTranspose(1));
    states.states.insert(pipe, QByteArray("expanded"));

    doc.removePipe(doc.index(row, 1));
    EXPECT_EQ(states.serialized, 1);
    EXPECT_FALSE(states.states.contains(pipe));
    stack.undo();
    EXPECT_EQ(states.serialized, 1);
    EXPECT_EQ(states.restored, 1);
    EXPECT_EQ(states.states.value(grid().getAt(uint16_t(row), 1)), QByteArray("expanded"));

    // Without a store the removal and its undo work the same.
    doc.setPipePropertiesStateStore(nullptr);
    // Redo and undo run a command that was first executed with a store present, so it has to look
    // for the store each time it runs and accept that there is none.
    stack.redo();
    stack.undo();
    EXPECT_EQ(grid().getColumns(uint16_t(row)), 2);
}

// A moved pipe comes back under a fresh id: its view state goes with it, and
// none stays under the old id for the next pipe that takes it.
TEST_F(DocumentTest, AMovedPipeTakesItsViewStateAlong)
{
    const int first = addInput(0);
    // A free entry below the moved pipe's: the move gives it another id.
    const uint8_t filler = append(first, MidiPipeFactory::createTranspose(9));
    const uint8_t a = append(first, MidiPipeFactory::createTranspose(1));
    append(first, MidiPipeFactory::createTranspose(2));
    const int second = addInput(1);
    append(second, MidiPipeFactory::createTranspose(3));
    // Frees the lower id held by the filler, which moves the Transpose by 1 to column 1. When that
    // pipe is moved later, its new entry can take the freed id, and the change of id is what this
    // test needs.
    doc.removePipe(doc.index(first, 1));
    ASSERT_LT(filler, a);
    // Drops the removal's undo step and the stored states, so the counts below see one state that
    // belongs to the moved pipe.
    stack.clear();
    states.states.clear();
    states.states.insert(a, QByteArray("expanded"));
    const struct
    {
        const char* name;
        int row;
        int column;
        // The target column is counted before the pipe leaves its old place. Within the row,
        // moving column 1 to column 3 closes the gap first, so it lands at 2; in another row
        // nothing shifts, and column 1 stays 1.
        int landsAt;
    } targets[] = {{"within its row", first, 3, 2}, {"into another row", second, 1, 1}};
    for (const auto& target : targets) {
        SCOPED_TRACE(target.name);
        // Read anew for each target, since undoing the previous move may have put the pipe back
        // under another id.
        const uint8_t before = grid().getAt(uint16_t(first), 1);
        ASSERT_EQ(states.states.value(before), QByteArray("expanded"));
        doc.move(doc.index(first, 1), doc.index(target.row, target.column));
        const uint8_t moved = grid().getAt(uint16_t(target.row), uint16_t(target.landsAt));
        ASSERT_EQ(grid().getPipe(moved).data[0], 1); // the Transpose by 1
        EXPECT_EQ(states.states.value(moved), QByteArray("expanded"));
        // If the move happened to reuse the same id, the state rightly remains under it, so its
        // absence is checked only when the id has changed.
        if (moved != before) {
            EXPECT_FALSE(states.states.contains(before));
        }
        EXPECT_EQ(states.states.size(), 1);
        stack.undo();
        const uint8_t back = grid().getAt(uint16_t(first), 1);
        EXPECT_EQ(states.states.value(back), QByteArray("expanded"));
        EXPECT_EQ(states.states.size(), 1);
    }
}

// An LFO can start a pipeline or sit inside one. At column 2 it is stored as the modifier type; at
// column 0, or with an invalid index, it opens a new row instead.
TEST_F(DocumentTest, DualRoleSourceBecomesAModifierInsideAPipeline)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    doc.addNewPipe(MidiPipeFactory::createLFO(), doc.index(row, 2), true);
    EXPECT_EQ(grid().getPipe(grid().getAt(uint16_t(row), 2)).getType(), midilib::PIPE_LFO_MODIFIER);

    struct Case
    {
        const char* name;
        QModelIndex target;
    } cases[] = {{"column 0", doc.index(row, 0)}, {"below the last row", QModelIndex()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int rows = grid().getRowCount();
        doc.addNewPipe(MidiPipeFactory::createLFO(), c.target, true);
        EXPECT_EQ(grid().getRowCount(), rows + 1);
        stack.undo();
        EXPECT_EQ(grid().getRowCount(), rows);
    }
}

// Each of the inputs 9 to 14 already feeds port 8, so an Output from the row with input 8 to one
// of them would close a circle such as 8 to 9 to 8. Asked to fit port 9, the model passes 10 to 14
// for the same reason and settles on 15. Without fitting it keeps the requested port and marks the
// pipe broken. A physical port is left as it is.
TEST_F(DocumentTest, OutputToALoopingVirtualPortIsFittedOrBroken)
{
    for (uint8_t port = 9; port <= 14; ++port)
        append(addInput(port), MidiPipeFactory::createOutput(8));
    const int row = addInput(8);
    struct Case
    {
        const char* name;
        uint8_t port;
        bool fit;
        uint8_t destination;
        bool broken;
    } cases[] = {
        {"fitted to the next possible port", 9, true, 15, false},
        {"not fitted: broken", 9, false, 9, true},
        {"no port fits: broken", 8, true, 8, true},
        {"physical port stays", 3, true, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        doc.addNewPipe(MidiPipeFactory::createOutput(c.port), doc.index(row, 1), c.fit);
        const pipe_t& added = grid().getPipe(grid().getAt(uint16_t(row), 1));
        EXPECT_EQ(added.getType(), midilib::PIPE_OUTPUT);
        EXPECT_EQ(midilib::pipeOutputGetDestination(added), c.destination);
        EXPECT_EQ(added.isBroken(), c.broken);
        // Takes the Output out again, so the next case starts from a row with just its input and
        // sees no extra route from port 8.
        stack.undo();
        EXPECT_EQ(grid().getColumns(uint16_t(row)), 1);
    }
}

// Removing column 1 moves the pipe at column 3 to column 2, and a persistent index has to move
// with it while the pipe keeps its id. The index of the removed cell becomes invalid instead of
// pointing at the neighbour that slid into its place.
TEST_F(DocumentTest, PersistentIndexesFollowThePipesRightOfARemovedOne)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    append(row, MidiPipeFactory::createTranspose(2));
    const uint8_t last = append(row, MidiPipeFactory::createTranspose(3));
    const QPersistentModelIndex kept(doc.index(row, 3));
    const QPersistentModelIndex removed(doc.index(row, 1));
    QSignalSpy selected(&doc, qOverload<const QModelIndex&>(&PipelineModel::pipeSelectionChanged));

    doc.removePipe(doc.index(row, 1));
    EXPECT_FALSE(removed.isValid());
    EXPECT_EQ(kept.column(), 2);
    EXPECT_EQ(doc.getAt(kept), last);
    ASSERT_GE(selected.count(), 1);
    // The first selection after the removal is the vacated cell (row, 1), now filled by the pipe
    // that stood to its right.
    EXPECT_EQ(selected.at(0).at(0).toModelIndex(), doc.index(row, 1));

    stack.undo();
    EXPECT_EQ(kept.column(), 3);
    EXPECT_EQ(doc.getAt(kept), last);
    stack.redo();
    EXPECT_EQ(doc.getAt(kept), last);
}

TEST_F(DocumentTest, PipeStateBits)
{
    const int row = addInput(0);
    pipe_t bypassed = MidiPipeFactory::createTranspose(1);
    bypassed.data[midilib::PIPE_BYTE_FLAGS] |= midilib::PIPE_BYPASS_FLAG;
    append(row, bypassed);
    mapCell(row, 1, 3);
    doc.addNewPipe(MidiPipeFactory::createOutput(9), doc.index(row, 2), false);
    // An Output fitted to nothing stays broken; on a free port it is not.
    pipe_t broken = grid().getPipe(grid().getAt(uint16_t(row), 2));
    broken.data[midilib::PIPE_BYTE_FLAGS] |= midilib::PIPE_BROKEN_FLAG;
    // Writes the record directly into the pipe store, which marks the Output broken without a
    // command and whatever its port would have led to.
    doc.getPipes().at(grid().getAt(uint16_t(row), 2)) = broken;

    // The state is a set of bits. The pipe that is both bypassed and mapped reports 5, which is 1
    // and 4 together, and the broken one reports 2, so the three conditions can be told apart in
    // combination.
    EXPECT_EQ(doc.data(doc.index(row, 1), PipelineModel::PipeStateRole).toUInt(), 5u);
    EXPECT_EQ(doc.data(doc.index(row, 2), PipelineModel::PipeStateRole).toUInt(), 2u);
    EXPECT_TRUE(doc.data(doc.index(row, 2), PipelineModel::PortPipeRole).toBool());
    EXPECT_FALSE(doc.data(doc.index(row, 1), PipelineModel::PortPipeRole).isValid());
    pipe_t record = doc.data(doc.index(row, 1), PipelineModel::PipeRecordRole).value<pipe_t>();
    // The stored record carries its chain link in the NEXT byte, which the record given to append
    // did not have. It is cleared so that the comparison covers the remaining bytes.
    record.data[midilib::PIPE_BYTE_NEXT] = 0;
    EXPECT_EQ(record, bypassed);
    EXPECT_EQ(doc.data(doc.index(row, 1), PipelineModel::PipeBytesRole).toByteArray().size(), 12);
    // Lookup by name works only if the type was registered under that exact string, which
    // string-based access to the record depends on.
    EXPECT_EQ(QMetaType::type("pipe_t"), qMetaTypeId<pipe_t>());
}

// Empty cells of a pipeline row accept drags and drops but can be neither selected nor removed.
// Comment text is served under the decoration and edit roles, and the display role stays invalid.
TEST_F(DocumentTest, CellsFlagsAndComments)
{
    const int row = addInput(0);
    const QModelIndex empty = doc.index(row, 3);
    EXPECT_TRUE(doc.flags(empty) & Qt::ItemIsDragEnabled);
    EXPECT_TRUE(doc.flags(empty) & Qt::ItemIsDropEnabled);
    EXPECT_FALSE(doc.flags(empty) & Qt::ItemIsSelectable);
    EXPECT_FALSE(doc.data(empty, PipelineModel::RemovableRole).toBool());
    EXPECT_TRUE(doc.data(doc.index(row, 0), PipelineModel::RemovableRole).toBool());
    EXPECT_FALSE(doc.canRemovePipe(empty));

    doc.addAnnotation(doc.index(row, 0), QStringLiteral("note"), true);
    // The comment went in above the pipeline, so it is now row 0 and the pipeline has moved to row
    // + 1.
    const QModelIndex comment = doc.index(0, 0);
    ASSERT_EQ(doc.data(comment, PipelineModel::RowTypeRole).toInt(), 1);
    EXPECT_EQ(doc.data(comment, Qt::DecorationRole).toString(), QStringLiteral("note"));
    EXPECT_EQ(doc.data(comment, Qt::EditRole).toString(), QStringLiteral("note"));
    EXPECT_FALSE(doc.data(comment, Qt::DisplayRole).isValid());
    EXPECT_EQ(doc.data(comment, PipelineModel::ColumnCountRole).toInt(), 1);
    const QFont font = doc.data(comment, Qt::FontRole).value<QFont>();
    EXPECT_EQ(font.family(), QStringLiteral("CircularXX TT Book"));
    EXPECT_EQ(font.styleName(), QStringLiteral("CircularXX TT Book"));
    EXPECT_EQ(font.pixelSize(), 8);
    EXPECT_EQ(font.weight(), 25);
    EXPECT_FALSE(font.italic());

    // Unchanged text and a write to the pipeline's cell both return false and must leave no empty
    // step on the stack.
    const int pushed = stack.count();
    EXPECT_FALSE(doc.setData(comment, QStringLiteral("note")));
    EXPECT_FALSE(doc.setData(doc.index(row + 1, 0), QStringLiteral("x")));
    EXPECT_EQ(stack.count(), pushed);
    EXPECT_TRUE(doc.setData(comment, QStringLiteral("changed")));
    EXPECT_EQ(doc.getAnnotations().text(grid().getAnnotationSortOrderByRow(0)),
              QStringLiteral("changed"));
    // Setting an empty text deletes the comment. It takes two undos to get back to the first text:
    // one for the deletion and one for the change to the second text.
    EXPECT_TRUE(doc.setData(comment, QString()));
    EXPECT_TRUE(doc.getAnnotations().isEmpty());
    stack.undo();
    stack.undo();
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("note"));
}

// A shift that moves nothing must leave the index valid at column 1. A remap that treated an
// unmoved column as a dropped one would invalidate it.
TEST_F(DocumentTest, ColumnShiftWithoutDeltaKeepsEveryIndex)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    const QPersistentModelIndex index(doc.index(row, 1));
    doc.remapPersistentIndexesForColumnShift(doc.persistentIndexList(), row, 0, 5, 0, 1);
    EXPECT_TRUE(index.isValid());
    EXPECT_EQ(index.column(), 1);
}

// Reports its own destruction through a flag, which shows who owns the command and when it is
// freed. The flag must outlive the command, so a test with a local flag has to clear the stack
// before it returns if the command was pushed.
struct FlaggedCommand : QUndoCommand
{
    explicit FlaggedCommand(bool* deleted) : m_deleted(deleted) {}
    ~FlaggedCommand() override { *m_deleted = true; }
    bool* m_deleted;
};

// deleteIndices owns the extra command from the moment of the call. When removal is not allowed
// nothing is pushed, so the command has to be deleted there or it would leak.
TEST_F(DocumentTest, DeleteIndicesWithoutRemoveOnlyDropsTheExtraCommand)
{
    const int row = addInput(0);
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_REMOVE);
    bool deleted = false;
    const int pushed = stack.count();
    doc.deleteIndices({doc.index(row, 0)}, new FlaggedCommand(&deleted));
    EXPECT_TRUE(deleted);
    EXPECT_EQ(stack.count(), pushed);
    EXPECT_EQ(grid().getRowCount(), 1);
}

TEST_F(DocumentTest, DeleteIndicesRemovesPipesAndCommentsAsOneStep)
{
    const int row = addInput(0);
    // Key 256 sorts after the pipeline at 255, which puts the comment at row + 1.
    grid().setAnnotation(256, QStringLiteral("c"));
    bool deleted = false;
    doc.deleteIndices({doc.index(row + 1, 0), doc.index(row, 0)}, new FlaggedCommand(&deleted));
    EXPECT_EQ(grid().getRowCount(), 0);
    // The extra command has become part of the undo step, so it lives until the stack lets go of
    // it, as clear() does at the end.
    EXPECT_FALSE(deleted);
    stack.undo();
    EXPECT_EQ(rowKinds(), (QList<int>{0, 1}));
    EXPECT_TRUE(listener.balanced());
    stack.clear();
    EXPECT_TRUE(deleted);
}

// With no hub connected comments are allowed; once one is connected, its reported capabilities
// decide. Support alone is not enough: the place must be known and the size limit must leave room,
// and each refusal gives its own reason.
TEST_F(DocumentTest, CommentsNeedSupportOnAConnectedHub)
{
    const QModelIndex at = doc.index(0, 0);
    EXPECT_TRUE(doc.isActionAllowed(PipelineModel::ACTION_COMMENT, true, at));
    sync.connected = true;
    EXPECT_FALSE(doc.isActionAllowed(PipelineModel::ACTION_COMMENT, true, at));
    QString reason;
    EXPECT_FALSE(doc.canAddInitialComment(&reason));
    EXPECT_EQ(reason, QStringLiteral("The current device does not support annotations."));
    sync.capabilities = 8;
    EXPECT_TRUE(doc.isActionAllowed(PipelineModel::ACTION_COMMENT, true, at));
    EXPECT_FALSE(doc.canAddComment(QModelIndex(), &reason));
    EXPECT_EQ(reason,
              QStringLiteral("Failed to locate the imported pipeline for comment insertion."));
    // The hub still supports comments here, so a limit of 0 is the sole cause of the refusals that
    // follow.
    doc.setAnnotationSizeLimit(0);
    EXPECT_FALSE(doc.canAddInitialComment(&reason));
    EXPECT_EQ(
        reason,
        QStringLiteral(
            "Imported preset comments exceed the annotation capacity of the current device or profile."));
    EXPECT_FALSE(doc.isActionAllowed(PipelineModel::ACTION_COMMENT, true, at));
}

// Upward means towards higher keys. From 256 the search finds 256 and 257 taken and stops at 258;
// from 257 downward it finds 256 taken and 255 held by the pipeline, turns round and also ends at
// 258. The extra row and an invalid index start at 0xFF00, beyond the keys of both pipelines.
TEST_F(DocumentTest, CommentKeySearch)
{
    addInput(0);
    addInput(1);
    grid().setAnnotation(256, QStringLiteral("a"));
    grid().setAnnotation(257, QStringLiteral("b"));
    // Rows: P(255), a(256), b(257), P(511).
    struct Case
    {
        const char* name;
        QModelIndex index;
        bool upward;
        uint16_t key;
    } cases[] = {
        {"upward at 256 passes 257", doc.index(1, 0), true, 258},
        {"downward at 257 turns round short of the pipeline at 255", doc.index(2, 0), false, 258},
        {"downward at sort order 0 takes 0", doc.index(0, 0), false, 0},
        {"upward at the pipeline of order 1", doc.index(3, 0), true, 258},
        {"upward at the extra row", doc.index(4, 0), true, 0xFF00},
        {"upward at an invalid index", QModelIndex(), true, 0xFF00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.chooseCommentKey(c.index, c.upward), c.key);
    }
}

namespace {

// The grid as text: "P" for a pipeline row, a comment row's text otherwise.
QString gridLayout(const MidiPipelineTableModel& grid)
{
    QStringList rows;
    for (uint16_t r = 0; r < grid.getRowCount(); ++r)
        rows << (grid.getRowType(r) == MidiPipelineTableModel::ROW_PIPELINE
                     ? QStringLiteral("P")
                     : grid.getAnnotationByRow(r));
    return rows.join(' ');
}

} // namespace

// A comment added next to a row stays between the same two pipelines as
// that row, whatever comments already stand there.
TEST_F(DocumentTest, AddedCommentStaysBetweenTheRowsPipelines)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<uint16_t, const char*>> comments; // two pipelines, keys 255 and 511
        int row;
        bool upward;
        const char* expected;
    };
    // The rows count comments as well as pipelines. With a at 256 and b at 258, row 2 is b, and
    // going downward finds 257 free, giving "P a * b P". With b at 257 there is no free key before
    // it, so the new comment goes behind b.
    const Case cases[] = {
        {"above the first pipeline", {}, 0, false, "* P P"},
        {"above the first pipeline under a comment", {{0, "a"}}, 1, false, "a * P P"},
        {"between pipelines without comments", {}, 1, false, "P * P"},
        {"between pipelines under one comment", {{256, "a"}}, 2, false, "P a * P"},
        {"between pipelines under two comments", {{256, "a"}, {257, "b"}}, 3, false, "P a b * P"},
        {"upward at a pipeline under a comment", {{256, "a"}}, 2, true, "P a * P"},
        {"downward at a comment with a free key before it",
         {{256, "a"}, {258, "b"}},
         2,
         false,
         "P a * b P"},
        {"downward at a comment with no free key before it",
         {{256, "a"}, {257, "b"}},
         2,
         false,
         "P a b * P"},
        {"upward at a comment on the last key before a pipeline", {{510, "a"}}, 1, true, "P * a P"},
        {"at the end", {}, 2, true, "P P *"},
        {"at the end after a comment", {{512, "a"}}, 3, true, "P P a *"},
        {"downward at the end after a comment", {{512, "a"}}, 3, false, "P P a *"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh model, but all of them share the fixture's stack and session.
        PipelineModel d(nullptr, &stack, 256, 64, nullptr, nullptr, sync, nullptr);
        d.setAnnotationSizeLimit(1024);
        for (uint8_t port = 0; port < 2; ++port)
            d.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        for (const auto& comment : c.comments)
            d.getTableModel().setAnnotation(comment.first, QString::fromLatin1(comment.second));
        d.addAnnotation(d.index(c.row, 0), QStringLiteral("*"), c.upward);
        EXPECT_EQ(gridLayout(d.getTableModel()).toStdString(), c.expected);
        // The commands on the stack refer to this case's model, so they are dropped before it goes
        // out of scope.
        stack.clear();
    }
}

// With every key between two pipelines taken, a comment next to either
// pipeline is refused rather than placed past one of them or over a comment.
TEST_F(DocumentTest, CommentNextToAFullGapIsRefused)
{
    addInput(0);
    addInput(1);
    // Raises the size limit so that the refusals come from the lack of a free key and not from the
    // amount of text. The 255 keys from 256 to 510 are then all filled.
    doc.setAnnotationSizeLimit(4096);
    for (uint16_t key = 256; key < 511; ++key)
        grid().setAnnotation(key, QStringLiteral("c"));
    const Annotations before = doc.getAnnotations();
    const int last = grid().getRowCount() - 1;
    ASSERT_EQ(grid().getRowType(uint16_t(last)), MidiPipelineTableModel::ROW_PIPELINE);
    // Covers the lower pipeline and the comments at both ends of the gap. From each of them
    // neither direction may leave the gap, even though keys beyond the pipelines are free.
    for (const QModelIndex& at : {doc.index(last, 0), doc.index(1, 0), doc.index(last - 1, 0)}) {
        for (const bool upward : {true, false}) {
            SCOPED_TRACE(testing::Message() << "row " << at.row() << " upward " << upward);
            QString reason;
            EXPECT_FALSE(doc.canAddComment(at, &reason));
            EXPECT_EQ(reason, QStringLiteral("Imported preset comments exceed the annotation "
                                             "capacity of the current device or profile."));
            // Both ways of adding must refuse by themselves, without relying on the caller to ask
            // canAddComment first.
            doc.addAnnotation(at, QStringLiteral("new"), upward);
            doc.insertComment(at, QStringLiteral("new"), upward);
            EXPECT_EQ(doc.getAnnotations(), before);
        }
    }
    // The two steps are the two inputs: filling the gap directly and the refused attempts have
    // added nothing to the history.
    EXPECT_EQ(stack.count(), 2);
    // The pipeline above the full gap still takes comments.
    EXPECT_TRUE(doc.canAddComment(doc.index(0, 0), nullptr));
}

// The second comment lands at row 1 although row 0 was the cell given. An undo that removed
// whatever stands at the given cell would delete the first comment instead.
TEST_F(DocumentTest, UndoOfAnAddedCommentRemovesThatComment)
{
    addInput(0);
    doc.addAnnotation(doc.index(0, 0), QStringLiteral("first"), true);
    ASSERT_EQ(grid().getAnnotationByRow(0), QStringLiteral("first"));
    // Upward next to a comment the new one comes after it, one row down.
    doc.addAnnotation(doc.index(0, 0), QStringLiteral("second"), true);
    EXPECT_EQ(grid().getAnnotationByRow(1), QStringLiteral("second"));
    stack.undo();
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("first"));
    EXPECT_EQ(doc.getAnnotationCount(), 1);
    // A removed comment comes back under its own key.
    const Annotations before = doc.getAnnotations();
    doc.removeAnnotation(doc.index(0, 0));
    stack.undo();
    EXPECT_EQ(doc.getAnnotations(), before);
    // The session holds its own copy of the annotations, and it has to follow undo just as the
    // document does.
    EXPECT_EQ(sync.annotations, before);
}

// Each deletion moves the later rows up by one. After c1 is gone c2 stands at row 0, so a walk
// that stepped on regardless would skip it. All deletions form one undo step.
TEST_F(DocumentTest, DeleteAllAnnotationsVisitsRowsInPlace)
{
    addInput(0);
    grid().setAnnotation(0, QStringLiteral("c1"));
    grid().setAnnotation(1, QStringLiteral("c2"));
    grid().setAnnotation(256, QStringLiteral("c3"));
    ASSERT_EQ(rowKinds(), (QList<int>{1, 1, 0, 1}));
    doc.deleteAllAnnotations();
    EXPECT_EQ(rowKinds(), (QList<int>{0}));
    stack.undo();
    EXPECT_EQ(rowKinds(), (QList<int>{1, 1, 0, 1}));
}

TEST_F(DocumentTest, MapOverAnEqualEntryLeavesItOnUndo)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    mapCell(row, 1, 9);
    const auto existing = doc.getMappings().getPipeParams(grid().getAt(uint16_t(row), 1));
    ASSERT_EQ(existing.size(), 1u);
    // Mapping what is already mapped adds no entry, so undo has nothing of its own to take away
    // and must leave the earlier one in place.
    stack.push(new MapCommand(&grid(), doc.index(row, 1), 0, 9, existing[0].mapping));
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(grid().getAt(uint16_t(row), 1)).size(), 1u);

    // Unmap undone and redone twice: removed, no stray entry.
    stack.push(
        new UnmapCommand(&grid(), doc.index(row, 1), existing[0].index, 9, existing[0].mapping));
    // Going round twice shows an undo that leaves a duplicate behind: the next redo would remove
    // one entry and the table would not end up empty.
    for (int i = 0; i < 2; ++i) {
        stack.undo();
        stack.redo();
    }
    EXPECT_TRUE(doc.getMappings().isEmpty());
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(grid().getAt(uint16_t(row), 1)).size(), 1u);
}

TEST_F(DocumentTest, ClearAllMappingsWithoutMappingsTellsNobodyOnUndo)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    QSignalSpy changed(&doc, &PipelineModel::pipeChanged);
    stack.push(new ClearAllMappings(&grid()));
    stack.undo();
    // Checked before the mapping is added below, so notifications from that edit cannot blur the
    // count. Clearing an empty table must not make views refresh on undo.
    EXPECT_EQ(changed.count(), 0);
    mapCell(row, 1, 4);
    stack.push(new ClearAllMappings(&grid()));
    EXPECT_TRUE(doc.getMappings().isEmpty());
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(grid().getAt(uint16_t(row), 1)).size(), 1u);
}

// Names are compared with the current ones, and one changed preset name sends one call for that
// port. The table has 2 by 16 entries; a lookup past either bound, such as 2 or 16, returns an
// empty string.
TEST_F(DocumentTest, PortNamesReachTheSessionOnlyWhenTheyDiffer)
{
    QString names[2][16];
    doc.setPortNames(false, names, false);
    EXPECT_TRUE(sync.calls.isEmpty());
    names[1][9] = QStringLiteral("Synth");
    doc.setPortNames(false, names, true);
    EXPECT_EQ(sync.calls, QStringList{QStringLiteral("setPortName 1 9 Synth")});
    EXPECT_EQ(doc.getPortName(false, 1, 9), QStringLiteral("Synth"));
    EXPECT_EQ(doc.getPortName(false, 2, 9), QString());
    EXPECT_EQ(doc.getPortName(false, 1, 16), QString());

    // The default set goes in one call and leaves the preset's names alone.
    sync.calls.clear();
    QString defaults[2][16];
    defaults[0][0] = QStringLiteral("Keys");
    doc.setPortNames(true, defaults, true);
    EXPECT_EQ(sync.calls, QStringList{QStringLiteral("setDefaultPortNames")});
    EXPECT_EQ(doc.getPortName(true, 0, 0), QStringLiteral("Keys"));
    EXPECT_EQ(doc.getPortName(false, 1, 9), QStringLiteral("Synth"));
    bool changed[2] = {};
    // Compares the document with two sets of empty names. Each of its own sets holds one name by
    // now, so both are reported as changed.
    const QString sets[2][2][16] = {};
    doc.getNameChanges(changed, sets);
    EXPECT_TRUE(changed[0]);
    EXPECT_TRUE(changed[1]);
    stack.undo();
    EXPECT_EQ(doc.getPortName(true, 0, 0), QString());
}

TEST_F(DocumentTest, OwnedSessionLivesAsLongAsItsLastShare)
{
    // Counts destructions to show when the model lets go of a session. QSharedPointer remembers
    // the type it was created from, so this destructor runs although the pointer is held as ISync.
    struct CountingSync final : NullSync
    {
        explicit CountingSync(int* destroyed) : m_destroyed(destroyed) {}
        ~CountingSync() { ++*m_destroyed; }
        int* m_destroyed;
    };
    int destroyed = 0;
    {
        PipelineModel other(nullptr, &stack, 16, 8, nullptr, nullptr, sync, nullptr);
        ISync* bound = other.bindOwnedSync(QSharedPointer<ISync>(new CountingSync(&destroyed)));
        EXPECT_EQ(&other.sync(), bound);
        // Binding another session releases the model's share of the first, which was the last one,
        // so the count is 1 at once. The third session dies with the model at the end of the
        // scope, making it 2.
        other.bindOwnedSync(QSharedPointer<ISync>(new DummySync));
        EXPECT_EQ(destroyed, 1);
        other.bindOwnedSync(QSharedPointer<ISync>(new CountingSync(&destroyed)));
    }
    EXPECT_EQ(destroyed, 2);
}

TEST_F(DocumentTest, CopyCommentPutsItsTextOnTheClipboard)
{
    grid().setAnnotation(0, QStringLiteral("copy me"));
    doc.copyComment(doc.index(0, 0));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("copy me"));
}

using DocumentDeathTest = DocumentTest;

// GoogleTest runs suites whose names end in DeathTest first. Each statement is executed in a child
// process, so the failed call leaves this document untouched, and the output must contain the text
// of the violated condition.
TEST_F(DocumentDeathTest, ProgrammingErrorsStopWithTheirExpression)
{
    EXPECT_DEATH(doc.endUndoMacro(QModelIndex()), literally("m_undoMacroRefCount > 0"));
    EXPECT_DEATH(doc.bindOwnedSync(QSharedPointer<ISync>()), literally("!sync.isNull()"));
    EXPECT_DEATH(
        {
            PipelineModel full(nullptr, &stack, 2, 4, nullptr, nullptr, sync, nullptr);
            full.addNewPipe(MidiPipeFactory::createInput(0), QModelIndex(), true);
            stack.push(
                new AddNewPipeCommand(&full, MidiPipeFactory::createInput(1), QModelIndex(), true));
        },
        literally("result"));
}

} // namespace

namespace {

// Store changes between an inner frame's end and the outer frame's end
// stay inside the store's bracket, and the listener hears every begin and
// end.
TEST_F(DocumentTest, NestedFramesKeepTheStoreInItsBracket)
{
    const int row = addInput(0);
    const uint8_t pipe = append(row, MidiPipeFactory::createTranspose(1));
    // Forgets the begins and ends from building the row, so the counts below belong to the nested
    // frames.
    listener.reset();
    doc.beginUndoMacro(QModelIndex());
    doc.addNewPipe(MidiPipeFactory::createTranspose(2), doc.index(row, 2), true);
    // The inner frame of addNewPipe has ended and the outer one is still open. Had the inner end
    // closed the store completely, this change would fall outside every begin and end pair.
    doc.getTableModel().setPipeParam(pipe, midilib::PARAM_BYPASS, 1);
    doc.endUndoMacro(QModelIndex());
    EXPECT_EQ(listener.maxDepth, 2);
    EXPECT_EQ(listener.begins, 2);
    EXPECT_EQ(listener.ends, 2);
    EXPECT_TRUE(listener.balanced());
    // The store must be out of its changing state once the outermost frame has ended, or later
    // edits would count as nested.
    EXPECT_FALSE(doc.getPipes().isChanging());
    stack.undo();
    stack.redo();
    EXPECT_TRUE(listener.balanced());
}

} // namespace

#include "document/commands/SetInputPortCommand.h"

namespace {

// Changing the port may move the pipeline to another row, so the input is followed by its id and
// not by the cell given to the command. Undo likewise has to find it where it stands then.
TEST_F(DocumentTest, InputPortChangeIsUndoneThroughItsNewCell)
{
    addInput(0);
    const int row = addInput(2);
    const uint8_t input = grid().getAt(uint16_t(row), 0);
    append(row, MidiPipeFactory::createTranspose(5));
    const QModelIndex before = doc.index(row, 0);
    QSignalSpy params(&doc, &PipelineModel::paramChanged);
    doc.beginUndoMacro(before);
    stack.push(new SetInputPortCommand(&doc, &grid(), before, 1, 7, 2));
    doc.endUndoMacro(QModelIndex());
    EXPECT_EQ(midilib::pipeInputGetSource(grid().getPipe(input)), 7);
    // The row keeps its own copy of the port next to the value in the pipe record; both must
    // change together, and the Transpose has to stay in the same row.
    EXPECT_EQ(grid().rowItem(uint16_t(doc.getIndex(input).row()))->m_port, 7);
    EXPECT_EQ(grid().getColumns(uint16_t(doc.getIndex(input).row())), 2);
    stack.undo();
    EXPECT_EQ(midilib::pipeInputGetSource(grid().getPipe(input)), 2);
    EXPECT_EQ(doc.getIndex(input).row(), row);
    // One notification comes from the change and one from its undo, and the last names the
    // original cell, where the pipe is again.
    EXPECT_EQ(params.count(), 2);
    EXPECT_EQ(params.last().at(0).toModelIndex(), before);
}

// Key 0 is the lowest there is, so the comment comes before the pipeline at 255. The grid is asked
// by row and the annotations by key, and undo must empty the document's and the session's copy
// alike.
TEST_F(DocumentTest, InitialCommentTakesKeyZero)
{
    addInput(0);
    doc.addInitialAnnotation(QStringLiteral("intro"));
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("intro"));
    EXPECT_EQ(doc.getAnnotation(0), QStringLiteral("intro"));
    EXPECT_EQ(sync.annotations.text(0), QStringLiteral("intro"));
    stack.undo();
    EXPECT_TRUE(doc.getAnnotations().isEmpty());
    EXPECT_TRUE(sync.annotations.isEmpty());
}

} // namespace
