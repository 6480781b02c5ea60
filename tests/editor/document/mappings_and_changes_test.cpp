// Mappings, pipe changes, catalog bindings and changes made by the hub.
#include "document_fixture.h"

#include "document/commands/SetInputPortCommand.h"
#include "foundation/catalog/ParameterPickerModel.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipes/MappableParams.h"
#include "pipe_library/midi_pipe_params.h"
#include "tests/support/catalog/catalog_binding.h"

#include <QJsonObject>
#include <QSignalSpy>

using midilib::MidiMappings;
using midilib::ParamMapping;

namespace {

// Starts from the unmapped pattern, so bytes not set here, the links among them, keep its values.
// The port goes into the high four bits of data[0]: port 1 gives 0x10. The pipe id is not set; the
// document fills it in when it maps.
ParamMapping ccMapping(uint8_t port, midilib::ParamIndex param)
{
    ParamMapping m = ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED);
    m.data[0] = uint8_t(port << 4);
    m.data[2] = 0;
    m.data[3] = 127;
    m.data[5] = param;
    return m;
}

// A document with a mapping table of just 8 entries, small enough for a test to fill. It records
// the slot of each latestMapping signal, so a test can tell an announced mapping from a refused
// one.
class Changes : public DocumentTest
{
protected:
    Changes() : DocumentTest(256, 8)
    {
        QObject::connect(&doc, &PipelineModel::latestMapping,
                         [this](uint8_t slot, ParamMapping) { latestSlots << slot; });
    }
    // Slots in the order they were announced. Tests clear it before the step they look at.
    QList<int> latestSlots;

    // Input 0 -> Transpose; the Transpose's id.
    uint8_t transposeRow()
    {
        row = addInput(0);
        return append(row, MidiPipeFactory::createTranspose(1));
    }
    // A block left without its unblock would show as a difference between the two counts, also on
    // paths where the change was refused.
    void expectBalancedBlocks() { EXPECT_EQ(sync.blocks, sync.unblocks); }

    // The grid row that transposeRow() made last.
    int row = 0;
};

} // namespace

TEST_F(Changes, MapAndItsDuplicates)
{
    const uint8_t pipe = transposeRow();
    const size_t before = doc.version();
    // The result is the entry's index in the table, and 0 means refused, which works because entry
    // 0 is reserved.
    const uint16_t entry = doc.map(pipe, 7, ccMapping(1, midilib::ParamIndex(1)));
    EXPECT_NE(entry, 0);
    EXPECT_EQ(latestSlots, QList<int>{7});
    EXPECT_NE(doc.version(), before);
    ParamMapping stored;
    ASSERT_TRUE(doc.getParamMapping(stored, entry));
    // The mapping passed in named no pipe, so the id read back shows that map() wrote it into the
    // record.
    EXPECT_EQ(stored.getPipe(), pipe);

    struct Case
    {
        const char* name;
        uint8_t pipe;
        uint8_t slot;
        ParamMapping mapping;
    };
    // Next links are the table's own bookkeeping. A mapping that differs in nothing else must
    // count as the same one, or the duplicate check would let it in twice.
    ParamMapping linked = ccMapping(1, midilib::ParamIndex(1));
    linked.setNext(5);
    const Case refused[] = {
        {"same mapping again", pipe, 7, ccMapping(1, midilib::ParamIndex(1))},
        {"differing only in the links", pipe, 7, linked},
        {"pipe id 0", 0, 7, ccMapping(1, midilib::ParamIndex(1))},
        {"pipe in no pipeline", 200, 7, ccMapping(1, midilib::ParamIndex(1))},
    };
    // Taken after the accepted map, so a refused call that still pushed a step would raise the
    // count.
    const int steps = stack.count();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.map(c.pipe, c.slot, c.mapping), 0);
    }
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(latestSlots, QList<int>{7});
    // Another slot is another mapping.
    EXPECT_NE(doc.map(pipe, 8, ccMapping(1, midilib::ParamIndex(1))), 0);
    // Two maps were accepted, for slots 7 and 8, and each is a step of its own: two undos empty
    // the table and one redo brings a single mapping back.
    stack.undo();
    stack.undo();
    EXPECT_TRUE(doc.getMappings().isEmpty());
    stack.redo();
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 1u);
}

TEST_F(Changes, FullTableRefusesMapWithoutAStep)
{
    // The table has 8 entries, so slots 0 to 6 take entries 1 to 7 and the map for slot 20 finds
    // no room.
    const uint8_t pipe = transposeRow();
    // Entry 0 is reserved: 7 free entries.
    for (uint8_t slot = 0; slot < 7; ++slot)
        ASSERT_NE(doc.map(pipe, slot, ccMapping(0, midilib::ParamIndex(1))), 0) << int(slot);
    const int steps = stack.count();
    const size_t version = doc.version();
    latestSlots.clear();
    // A refusal must leave no trace: no undo step, no new version and no announced slot.
    EXPECT_EQ(doc.map(pipe, 20, ccMapping(0, midilib::ParamIndex(1))), 0);
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(doc.version(), version);
    EXPECT_TRUE(latestSlots.isEmpty());
}

TEST_F(Changes, RemapAndUnmap)
{
    const uint8_t pipe = transposeRow();
    doc.map(pipe, 3, ccMapping(0, midilib::ParamIndex(1)));
    doc.map(pipe, 4, ccMapping(0, midilib::ParamIndex(1)));
    const std::vector<MidiMappings::param_info_t> listed = doc.getMappings().getPipeParams(pipe);
    ASSERT_EQ(listed.size(), 2u);
    // The list's order is not relied on; the two entries are told apart by their slot number.
    const MidiMappings::param_info_t at3 = listed[0].number == 3 ? listed[0] : listed[1];
    const MidiMappings::param_info_t at4 = listed[0].number == 4 ? listed[0] : listed[1];
    // The same parameter as at3, moved to slot 5, which is still free.
    MidiMappings::param_info_t to5 = at3;
    to5.number = 5;
    // Index 0 is the reserved entry, so this description matches no stored mapping and the remap
    // must return 0.
    MidiMappings::param_info_t stale = at3;
    stale.index = 0;

    EXPECT_EQ(doc.remap(at3, at3), 0);
    EXPECT_EQ(doc.remap(stale, to5), 0);
    const int steps = stack.count();
    // Onto an existing mapping: only the unmap.
    latestSlots.clear();
    // Slot 4 already maps this parameter. Adding it again would make a duplicate, so the mapping
    // at slot 3 is just removed: the result is 1, for one change, and slot 4 is announced as the
    // latest.
    EXPECT_EQ(doc.remap(at3, at4), 1);
    EXPECT_EQ(latestSlots, QList<int>{4});
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 1u);
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 2u);
    // QUndoStack::count() still includes undone commands, so the remap shows as exactly one step
    // even after the undo.
    EXPECT_EQ(stack.count(), steps + 1);

    // Read afresh, because the undo put the mapping back and the index held in at3 need not
    // describe it any more.
    const std::vector<MidiMappings::param_info_t> again = doc.getMappings().getPipeParams(pipe);
    const MidiMappings::param_info_t from = again[0].number == 3 ? again[0] : again[1];
    // The target slot is free, so this remap is an unmap and a map: 2 changes. Slots 3 and 4
    // become 4 and 5.
    EXPECT_EQ(doc.remap(from, to5), 2);
    QList<int> numbers;
    for (const auto& info : doc.getMappings().getPipeParams(pipe))
        numbers << info.number;
    std::sort(numbers.begin(), numbers.end());
    EXPECT_EQ(numbers, (QList<int>{4, 5}));
    // One undo takes back both halves. Were they separate steps, one mapping would be missing
    // here.
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 2u);

    // Unmap, and unmap of an entry whose pipe has left the grid.
    const MidiMappings::param_info_t one = doc.getMappings().getPipeParams(pipe)[0];
    doc.unmapParam(one.number, one.index);
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 1u);
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 2u);
    unsigned short prev = 0;
    // Written straight into the mapping store, since the document's own map() refuses pipe 200,
    // which is in no pipeline.
    const uint16_t orphan =
        doc.getMappings().map(prev, 200, 9, ccMapping(0, midilib::ParamIndex(1)));
    ASSERT_NE(orphan, 0);
    const int before = stack.count();
    doc.unmapParam(9, orphan);
    EXPECT_EQ(stack.count(), before);

    doc.clearAllMappings();
    EXPECT_TRUE(doc.getMappings().getPipeParams(pipe).empty());
    // Clearing the table is a single step as well, so one undo restores both of the pipe's
    // mappings.
    stack.undo();
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 2u);
}

// A preview writes the value into the store and repaints the cell, but adds no undo step, keeps
// the version and does not block the hub's sync. The counters are read before the call so that the
// row's own setup does not count.
TEST_F(Changes, PreviewChangesValuesOutsideTheHistory)
{
    const uint8_t pipe = transposeRow();
    const QModelIndex cell = doc.getIndex(pipe);
    QSignalSpy changed(&doc, &QAbstractItemModel::dataChanged);
    const size_t version = doc.version();
    const int steps = stack.count();
    const int brackets = listener.begins;
    // Sets parameter 1 to 5 through the overload that takes a list of changes.
    EXPECT_TRUE(doc.modifyPipe(pipe, doc.getPipe(pipe), {{1, 5}}, true, true, nullptr));
    EXPECT_EQ(midilib::MidiPipelineBuilder::getPipeParam(pipe, doc.getPipe(pipe),
                                                         midilib::ParamIndex(1), nullptr, nullptr,
                                                         &doc.getPipes()),
              5u);
    // Exactly one signal, for the changed pipe's cell, so a view repaints nothing else.
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex(), cell);
    EXPECT_EQ(doc.version(), version);
    EXPECT_EQ(stack.count(), steps);
    // The store listener still sees one begin for the change, even though the history does not.
    EXPECT_EQ(listener.begins, brackets + 1);
    EXPECT_EQ(sync.blocks, 0);
}

TEST_F(Changes, VerifiedChangeRefusesACycleAndLeavesEverythingAsItWas)
{
    // 8 -> 9 and 10 -> 8; moving the second Input to 9 closes a loop.
    append(addInput(8), MidiPipeFactory::createOutput(9));
    const int second = addInput(10);
    append(second, MidiPipeFactory::createOutput(8));
    const uint8_t input = grid().getAt(uint16_t(second), 0);
    // The record as the caller last saw it, handed to both attempts; the refused one must leave it
    // current.
    const pipe_t record = doc.getPipe(input);
    // QByteArray copies the bytes here, so this is a snapshot of the whole pipe table and not a
    // view that would follow later changes.
    const QByteArray before(reinterpret_cast<const char*>(doc.getPipes().getPipes()),
                            int(doc.getPipes().getCount() * sizeof(pipe_t)));
    const int steps = stack.count();
    const size_t version = doc.version();
    // Drops the calls made while the rows were built, so the list below holds just those of the
    // refused change.
    sync.calls.clear();

    // Filled beforehand to show that the refusal replaces an earlier text.
    QString error = QStringLiteral("old");
    EXPECT_FALSE(doc.modifyPipe(input, record, midilib::input_param::SOURCE, 9, true, &error));
    // The builder breaks the Input that would close the loop, so the
    // verifier finds no cycle and the broken flag speaks.
    EXPECT_EQ(error.toStdString(), "Requested parameter update would create a broken pipe state.");
    // The trial runs on the real store, so it has to be taken back to the last byte, including
    // pipes other than the Input.
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(doc.getPipes().getPipes()), before.size()),
              before);
    // One pair encloses the trial, and nothing in between reaches the sync: the hub gets no part
    // of a change that was refused.
    EXPECT_EQ(sync.calls, (QStringList{QStringLiteral("block"), QStringLiteral("unblock")}));
    EXPECT_EQ(stack.count(), steps);
    EXPECT_EQ(doc.version(), version);

    // Without verify the same change goes in, loop and all, as one undoable step, and the old
    // error text is emptied.
    EXPECT_TRUE(doc.modifyPipe(input, record, midilib::input_param::SOURCE, 9, false, &error));
    EXPECT_TRUE(error.isEmpty());
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 9);
    EXPECT_EQ(stack.count(), steps + 1);
    stack.undo();
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 10);
    expectBalancedBlocks();
}

// 0 and 9 have texts of their own. 10 and -1 lie outside the known codes on either side and share
// the general text, so an unexpected code still gives a readable message.
TEST(VerifyTexts, CodesAndTheRest)
{
    EXPECT_EQ(PipelineModel::verifyResultText(0), QStringLiteral("ok"));
    EXPECT_EQ(PipelineModel::verifyResultText(9), QStringLiteral("cyclic routing detected"));
    EXPECT_EQ(PipelineModel::verifyResultText(10), QStringLiteral("verification failed"));
    EXPECT_EQ(PipelineModel::verifyResultText(-1), QStringLiteral("verification failed"));
}

TEST_F(Changes, BlockStatusAndRefusals)
{
    const uint8_t pipe = transposeRow();
    const pipe_t record = doc.getPipe(pipe);
    QString error;
    // The fake sync reports this status when the document blocks it. The record may then belong to
    // another preset, so both ways of changing a pipe must give up, each with its own text.
    sync.blockStatus = BLOCK_PRESET_CHANGED;
    EXPECT_FALSE(doc.modifyPipe(pipe, record, 1, 3, false, &error));
    EXPECT_EQ(error, QStringLiteral("Tolvane preset changed while applying the update."));
    EXPECT_FALSE(doc.applyCatalogBinding(pipe, catalogBinding("CC", 7, 0, 0), &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("Tolvane preset changed while choosing the parameter."));
    // Pipes read back: the trial runs even without verify, and a good change goes in.
    sync.blockStatus = BLOCK_PIPES_READ_BACK;
    EXPECT_TRUE(doc.modifyPipe(pipe, record, 1, 3, false, &error));
    // The fake keeps its status until it is changed, so it is reset before the refusals below.
    sync.blockStatus = 0;

    struct Case
    {
        const char* name;
        uint8_t pipe;
        ParamIndex param;
        uint32_t actions;
    };
    // These are turned down without an error text. Index 256 does not fit in a byte: cut to
    // uint8_t it would become 0 and address another parameter. Pipe 200 has no cell in the grid.
    const Case refused[] = {
        {"no edit action", pipe, 1, PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_EDIT},
        {"no cell", 200, 1, PipelineModel::ACTION_ALL},
        {"index past one byte", pipe, 256, PipelineModel::ACTION_ALL},
        {"no parameter", pipe, NO_PARAM_INDEX, PipelineModel::ACTION_ALL},
    };
    const int steps = stack.count();
    for (const Case& c : refused) {
        SCOPED_TRACE(c.name);
        // Set for each case, so the restriction of the first does not carry over and refuse the
        // others for the wrong reason.
        doc.setAllowedActions(c.actions);
        EXPECT_FALSE(doc.modifyPipe(c.pipe, record, c.param, 3, true, &error));
        EXPECT_TRUE(error.isEmpty());
    }
    doc.setAllowedActions(PipelineModel::ACTION_ALL);
    EXPECT_EQ(stack.count(), steps);
    expectBalancedBlocks();
}

// A source keeps its sort order and chain link in its own record. A parameter write over them
// would move the row or cut the chain, so parameters 8 to 11 are refused for this source and the
// whole record must stay equal.
TEST_F(Changes, CcRpnSourceKeepsItsSortOrderAndLink)
{
    const QModelIndex at =
        doc.addNewPipe(MidiPipeFactory::createCCNRPN(true, false), QModelIndex(), true);
    ASSERT_TRUE(at.isValid());
    const uint8_t pipe = doc.getAt(doc.index(at.row(), 0));
    const pipe_t record = doc.getPipe(pipe);
    // The refusal concerns event sources, so the test needs the new pipe to be one.
    ASSERT_TRUE(record.isEventSource());
    for (ParamIndex param = 8; param <= 11; ++param) {
        SCOPED_TRACE(param);
        EXPECT_FALSE(doc.modifyPipe(pipe, record, param, 0x55, false, nullptr));
        EXPECT_EQ(doc.getPipe(pipe), record);
    }
}

// Changing an Input's port also affects which chain it belongs to, so it has a command of its own.
// The last step on the stack is a macro, and the test looks for that command among its children.
TEST_F(Changes, InputPortGoesThroughItsOwnCommand)
{
    const int first = addInput(2);
    const uint8_t input = grid().getAt(uint16_t(first), 0);
    EXPECT_TRUE(
        doc.modifyPipe(input, doc.getPipe(input), midilib::input_param::SOURCE, 5, true, nullptr));
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 5);
    const QUndoCommand* macro = stack.command(stack.count() - 1);
    bool found = false;
    // The command's place in the macro does not matter; one match is enough.
    for (int i = 0; i < macro->childCount(); ++i)
        found = found || dynamic_cast<const SetInputPortCommand*>(macro->child(i)) != nullptr;
    EXPECT_TRUE(found);
    stack.undo();
    EXPECT_EQ(midilib::MidiPipelineBuilder::getEventSourcePort(doc.getPipe(input)), 2);
}

TEST_F(Changes, CatalogBinding)
{
    const QModelIndex at = doc.addNewPipe(MidiPipeFactory::createCC(false), QModelIndex(), true);
    ASSERT_TRUE(at.isValid());
    const uint8_t pipe = doc.getAt(doc.index(at.row(), 0));
    const pipe_t current = doc.getPipe(pipe);
    QString error;

    // One flipped bit makes the expected record differ from the stored one, as if the pipe had
    // changed while the picker was open. Passing nullptr, as further down, leaves out this
    // comparison.
    pipe_t stale = current;
    stale.data[3] ^= 1;
    EXPECT_FALSE(doc.applyCatalogBinding(pipe, catalogBinding("CC", 7, 0, 0), &error, &stale));
    EXPECT_EQ(
        error,
        QStringLiteral("The pipe changed while choosing the parameter. Please reopen the picker."));
    EXPECT_FALSE(doc.applyCatalogBinding(200, catalogBinding("CC", 7, 0, 0), &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The target pipe is no longer available."));
    EXPECT_FALSE(doc.applyCatalogBinding(pipe, QJsonObject{{"type", "bogus"}}, &error, nullptr));
    EXPECT_EQ(error, QStringLiteral("The selected parameter has an unsupported configuration."));

    // A binding that builds the current record: true, nothing pushed.
    pipe_t bound;
    ASSERT_TRUE(ParameterPickerModel::configure(current, catalogBinding("NRPN", 1, 2, 2), bound));
    // Written through the builder inside a change bracket rather than as a document command, so it
    // leaves no step on the undo stack.
    grid().beginChanges();
    doc.getBuilder().setPipe(pipe, bound);
    grid().endChanges();
    // Read back from the store, because it serves as the expected record in the next call and must
    // match what is stored.
    const pipe_t boundRecord = doc.getPipe(pipe);
    const int steps = stack.count();
    EXPECT_TRUE(
        doc.applyCatalogBinding(pipe, catalogBinding("NRPN", 1, 2, 2), &error, &boundRecord));
    EXPECT_EQ(stack.count(), steps);

    // A mapping of a parameter the new record cannot keep is removed first.
    const QSet<ParamIndex> kept = supportedMappingParams(boundRecord);
    pipe_t next;
    ASSERT_TRUE(ParameterPickerModel::configure(boundRecord, catalogBinding("CC", 7, 0, 0), next));
    const QSet<ParamIndex> nextKept = supportedMappingParams(next);
    ParamIndex dropped = NO_PARAM_INDEX;
    for (ParamIndex p : kept)
        if (!nextKept.contains(p))
            dropped = p;
    if (dropped == NO_PARAM_INDEX)
        dropped = 250; // no model lists it: never kept
    unsigned short prev = 0;
    // Put straight into the mapping store, outside the history, so the undo below has to restore
    // it through the binding's own step.
    ASSERT_NE(doc.getMappings().map(prev, pipe, 11, ccMapping(0, midilib::ParamIndex(dropped))), 0);
    EXPECT_TRUE(doc.applyCatalogBinding(pipe, catalogBinding("CC", 7, 0, 0), &error, nullptr));
    EXPECT_EQ(doc.getPipe(pipe).getType(), next.getType());
    EXPECT_TRUE(doc.getMappings().getPipeParams(pipe).empty());
    // Record and mapping come back together with one undo: the removal belongs to the same step as
    // the change of type.
    stack.undo();
    EXPECT_EQ(doc.getPipe(pipe), boundRecord);
    EXPECT_EQ(doc.getMappings().getPipeParams(pipe).size(), 1u);
    expectBalancedBlocks();
}

// A change that comes from the hub is written to the store and shown, but must not be sent back:
// no sync call, no bracket for the store listener and no new version.
TEST_F(Changes, HubChangesStayLocal)
{
    const uint8_t pipe = transposeRow();
    pipe_t changedRecord = doc.getPipe(pipe);
    // Flipping two bits makes the record differ from the stored one whatever it held.
    changedRecord.data[0] ^= 3;
    QSignalSpy cells(&doc, &QAbstractItemModel::dataChanged);
    const int brackets = listener.begins;
    const size_t version = doc.version();
    sync.calls.clear();
    doc.onPipeChanged(pipe, changedRecord);
    EXPECT_EQ(doc.getPipe(pipe), changedRecord);
    EXPECT_EQ(cells.count(), 1);
    // Id 0 means no pipe, and links use it as their end, so slot 0 must stay empty even if the hub
    // names it.
    doc.onPipeChanged(0, changedRecord);
    EXPECT_TRUE(doc.getPipe(0).isEmpty());
    // Pipe 150 is in no row: its record is stored, but there is no cell to repaint and the signal
    // count stays at 1.
    doc.onPipeChanged(150, changedRecord);
    EXPECT_EQ(doc.getPipe(150), changedRecord);
    EXPECT_EQ(cells.count(), 1);
    // Sets the head of chain 3 to this pipe, again without telling the sync.
    doc.onPipelineChanged(3, pipe);
    EXPECT_EQ(doc.getPipes().getPipeline(3), pipe);
    EXPECT_EQ(listener.begins, brackets);
    EXPECT_TRUE(sync.calls.isEmpty());
    EXPECT_EQ(doc.version(), version);
}

// An empty text means the parameter is active. In the table, resolution 0 goes with 17, 1 with 18
// and 2 with 19, while 17 and 18 turn inactive under each other's resolution; 68 is active at
// resolution 0.
TEST(MappableParams, InactiveRuleAndTheSupportedSet)
{
    pipe_t cc = MidiPipeFactory::createCC(true);
    struct Case
    {
        const char* name;
        unsigned resolution;
        ParamIndex param;
        bool inactive;
    };
    const Case cases[] = {
        {"17 at resolution 0", 0, 17, false}, {"18 at resolution 0", 0, 18, true},
        {"18 at resolution 1", 1, 18, false}, {"17 at resolution 1", 1, 17, true},
        {"19 at resolution 2", 2, 19, false}, {"1 at resolution 1", 1, 1, true},
        {"2 at resolution 0", 0, 2, true},    {"68 at resolution 0", 0, 68, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The one record is reused, so its resolution has to be set before each check.
        midilib::pipeCCNRPNSetResolution(cc, uint8_t(c.resolution));
        EXPECT_EQ(!inactiveParamText(cc, c.param, true).isEmpty(), c.inactive);
    }
    for (unsigned resolution = 0; resolution < 3; ++resolution) {
        SCOPED_TRACE(resolution);
        midilib::pipeCCNRPNSetResolution(cc, uint8_t(resolution));
        const QSet<ParamIndex> supported = supportedMappingParams(cc);
        // Without this an empty set would pass, since the loop below would then check nothing.
        EXPECT_FALSE(supported.isEmpty());
        // The two functions must agree: a parameter offered for mapping may not be one that is
        // reported as inactive at the same resolution.
        for (ParamIndex p : supported)
            EXPECT_TRUE(inactiveParamText(cc, p, true).isEmpty()) << p;
    }
}
