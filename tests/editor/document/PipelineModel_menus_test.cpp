// The grid's context menu as the document lists it, and what its entries
// run: duplication, insertion of another document and the change of a port
// on every pipe that uses it.

#include "document_fixture.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipes/PipeNameProvider.h"

#include <QDataStream>

namespace {

using Entry = IPipelineMenuHandler::MenuEntry;

// "text|kind|action|enabled", children indented below their submenu.
QStringList describe(const QList<Entry>& entries, const QString& indent = QString())
{
    QStringList out;
    for (const Entry& e : entries) {
        // The two-string arg() fills %1 and %2 in one pass, and the calls after it fill %3 to %5
        // with the numbers. The action is cast to int, so entries that run nothing show up as -1.
        out << QStringLiteral("%1%2|%3|%4|%5")
                   .arg(indent, e.text)
                   .arg(e.kind)
                   .arg(int(e.action))
                   .arg(e.enabled ? 1 : 0);
        // The children follow directly after their parent's line, two spaces deeper for each
        // level, so one flat list pins down both the order and the nesting.
        out << describe(e.children, indent + QStringLiteral("  "));
    }
    return out;
}

// Fixture for the menu tests. The pipe capacity is a parameter so that a derived fixture can make
// duplication and insertion run out of room; the prompts object supplies the answers to the port
// dialog.
class MenuTest : public DocumentTest
{
protected:
    MenuTest(uint16_t pipes = 256) : DocumentTest(pipes, 64) { doc.setPrompts(&prompts); }

    // The serialised document, compared before and after an action to show that a refusal or an
    // undo leaves no trace.
    QByteArray saved()
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(doc.save(out));
        return bytes;
    }
    // The pipe types along one row, read up to the end of its chain.
    QList<int> types(int row)
    {
        QList<int> out;
        for (uint16_t c = 0; c < grid().getColumns(uint16_t(row)); ++c)
            out << doc.getPipe(grid().getAt(uint16_t(row), c)).getType();
        return out;
    }

    FakePrompts prompts;
};

TEST_F(MenuTest, EntriesByRowKindAndConnection)
{
    buildTwoPipelines(); // comment, pipeline of 4, comment, pipeline of 2, comment
    // The index one past the stored rows. The model offers entries there for appending, although
    // the grid holds nothing at that row.
    const int emptyRow = grid().getRowCount();
    // The label contains a port name, so it is built with the same helper instead of being spelled
    // out in the table.
    const QString sourceA = port2string(BasePipeNameProvider(), 0, true);
    const struct
    {
        const char* name;
        bool connected;
        uint32_t allowed;
        int row;
        int column;
        QStringList entries;
    } cases[] = {
        {"comment row", false, PipelineModel::ACTION_ALL, 0, 0, {"&Remove|0|0|1"}},
        {"comment row, no removing",
         false,
         PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_REMOVE,
         0,
         0,
         {}},
        {"an Input",
         false,
         PipelineModel::ACTION_ALL,
         1,
         0,
         {"Add Comment...|0|15|1", "&Remove Whole Pipeline|0|0|1",
          "&Duplicate Whole Pipeline|0|1|1", "Duplicate Whole Pipeline (with &Mappings)|0|2|1",
          "&Bypass|1|3|1", QStringLiteral("&Change Source of all %1 pipes|0|5|1").arg(sourceA),
          "Insert from &File...|0|4|1"}},
        {"a modifier, no adding",
         false,
         PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_ADD,
         1,
         2,
         {"Add Comment...|0|15|1", "&Remove|0|0|1", "&Bypass|1|3|1"}},
        {"the empty row",
         false,
         PipelineModel::ACTION_ALL,
         emptyRow,
         0,
         {"Add Comment...|0|15|1", "Append from &File...|0|4|1"}},
        {"the empty row, connected",
         true,
         PipelineModel::ACTION_ALL,
         emptyRow,
         0,
         {"Add Comment...|0|15|1", "Append from &File...|0|4|1", "Append from &Preset...|0|-1|1",
          "  &Current Preset (3)|0|6|1", "  |3|-1|1", "  Preset &1|0|7|1", "  Preset &2|0|8|0",
          "  Preset &3 (stored)|0|9|1", "  Preset &4|0|10|0", "  Preset &5|0|11|0",
          "  Preset &6|0|12|0", "  Preset &7|0|13|0", "  Preset &8|0|14|0"}},
        {"outside the grid", false, PipelineModel::ACTION_ALL, -1, -1, {}},
    };
    // These values matter to the connected case, which lists presets. Presets count from 0 here
    // and from 1 in the menu: currentPreset 2 shows as 3. In usedPresets 0b101 has bits 0 and 2
    // set, so Preset 1 and Preset 3 are enabled and the other six are not.
    sync.capabilities = 8;
    sync.currentPreset = 2;
    sync.usedPresets = 0b101;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sync.connected = c.connected;
        doc.setAllowedActions(c.allowed);
        EXPECT_EQ(describe(doc.getMenuActions(c.row, c.column)), c.entries);
    }
    // A hub without comments: the entry stays, disabled; a used-up budget
    // says so.
    doc.setAllowedActions(PipelineModel::ACTION_ALL);
    // Connection and allowed actions keep their last values from the loop, so both are set again
    // before the comment entry is examined on its own.
    sync.connected = true;
    sync.capabilities = 0;
    EXPECT_EQ(describe(doc.getMenuActions(1, 0)).front(), "Add Comment...|0|15|0");
    sync.connected = false;
    // The limit is set to exactly what the present comments use, which leaves no room for another.
    // Disconnecting first rules out the hub's capabilities as the reason for the disabled entry.
    doc.setAnnotationSizeLimit(doc.getAnnotationSpaceRequired());
    EXPECT_EQ(describe(doc.getMenuActions(1, 0)).front(), "Add Comment... (Length exceeed)|0|15|0");
}

// Fixture with seven entries and a handler that records what it was asked and answers as the test
// says.
class SmallDocumentMenuTest : public MenuTest
{
protected:
    // Entry 0, a pipeline of four, two free.
    SmallDocumentMenuTest() : MenuTest(7) { doc.setDuplicateCornerCaseHandler(&handler); }
    FakeDuplicateHandler handler;
};

// Of seven entries, entry 0 and the row's four pipes take five, so two are free for a copy that
// needs four. Refusing leaves everything alone; agreeing copies as much as fits, here the Input
// and the first Transpose, as one undo step.
TEST_F(SmallDocumentMenuTest, DuplicatingARowThatDoesNotFitAsksTheHandler)
{
    const int row = addInput(0);
    for (signed char n = 1; n <= 3; ++n)
        append(row, MidiPipeFactory::createTranspose(n));
    FakeModelDataProvider provider;
    const QByteArray before = saved();
    const int steps = stack.index();

    handler.answer = false;
    doc.executeMenuAction(provider, row, 0, IPipelineMenuHandler::MENU_DUPLICATE);
    EXPECT_EQ(handler.asked, 1);
    EXPECT_EQ(handler.freePipes, 2);
    EXPECT_EQ(handler.rowPipes, 4);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(stack.index(), steps);

    handler.answer = true;
    doc.executeMenuAction(provider, row, 0, IPipelineMenuHandler::MENU_DUPLICATE);
    ASSERT_EQ(grid().getRowCount(), 2);
    EXPECT_EQ(types(1), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_TRANSPOSE}));
    EXPECT_EQ(stack.index(), steps + 1);
    stack.undo();
    EXPECT_EQ(saved(), before);
}

TEST_F(MenuTest, DuplicatingWithMappingsCopiesThemInOneStep)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    mapCell(row, 1, 30);
    FakeModelDataProvider provider;
    const int steps = stack.index();
    // Run on the modifier in column 1, the action still copies the row from its Input on.
    doc.executeMenuAction(provider, row, 1, IPipelineMenuHandler::MENU_DUPLICATE_WITH_MAPPINGS);
    ASSERT_EQ(grid().getRowCount(), 2);
    EXPECT_EQ(types(1), types(0));
    EXPECT_EQ(grid().getPipeMappings(grid().getAt(1, 1)).size(), 1);
    EXPECT_EQ(stack.index(), steps + 1);
}

TEST_F(SmallDocumentMenuTest, InsertingMoreThanFitsChangesNothing)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    // The other document gets its own undo stack, so filling it adds no steps to the stack whose
    // index is checked below.
    QUndoStack otherStack;
    PipelineModel other(nullptr, &otherStack, 256, 64, nullptr, nullptr, sync, nullptr);
    // Two pipes here, five there: seven, and the store holds six.
    for (uint8_t port = 0; port < 5; ++port)
        other.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
    const QByteArray before = saved();
    const int steps = stack.index();
    EXPECT_EQ(doc.insertModelAt(doc.getBuilder().getPipeCount(), doc.index(0, 0), other),
              PipelineModel::INSERT_NO_PIPE_CAPACITY);
    EXPECT_EQ(saved(), before);
    EXPECT_EQ(stack.index(), steps);

    // Without the right to add, the call reports that instead of a lack of space.
    doc.setAllowedActions(PipelineModel::ACTION_ALL & ~PipelineModel::ACTION_ADD);
    EXPECT_EQ(doc.insertModelAt(256, doc.index(0, 0), other), PipelineModel::INSERT_NOT_ALLOWED);
}

TEST_F(MenuTest, InsertingADocumentAtRowZeroPutsItsRowsOnTop)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    QUndoStack otherStack;
    PipelineModel other(nullptr, &otherStack, 256, 64, nullptr, nullptr, sync, nullptr);
    other.addNewPipe(MidiPipeFactory::createInput(5), QModelIndex(), true);
    const QByteArray before = saved();
    const int steps = stack.index();
    // Row 0 as the target puts the inserted row above the existing one: the Input on port 5
    // becomes row 0 and the old pipeline moves to row 1.
    EXPECT_EQ(doc.insertModelAt(doc.getBuilder().getPipeCount(), doc.index(0, 0), other),
              PipelineModel::INSERT_OK);
    ASSERT_EQ(grid().getRowCount(), 2);
    EXPECT_EQ(midilib::pipeInputGetSource(doc.getPipe(grid().getAt(0, 0))), 5);
    EXPECT_EQ(stack.index(), steps + 1);
    stack.undo();
    EXPECT_EQ(saved(), before);
}

// Two rows send to port 3 and one to port 4. Changing the port from the first row must also reach
// the second and leave the third alone, and a single undo must take back both changes.
TEST_F(MenuTest, ChangingAPortChangesEveryPipeOnItInOneStep)
{
    const int a = addInput(0);
    append(a, MidiPipeFactory::createOutput(3));
    const int b = addInput(1);
    append(b, MidiPipeFactory::createOutput(3));
    const int c = addInput(2);
    append(c, MidiPipeFactory::createOutput(4));
    const QByteArray before = saved();
    const int steps = stack.index();

    prompts.portAnswer = true;
    prompts.port = 6;
    FakeModelDataProvider provider;
    doc.executeMenuAction(provider, a, 1, IPipelineMenuHandler::MENU_CHANGE_PORT);
    // The prompt is offered the port the clicked pipe uses now, together with a list of 16 names.
    EXPECT_EQ(prompts.portCurrent, 3);
    EXPECT_EQ(prompts.portNames.size(), 16);
    // Each of the three rows is an Input followed by its Output, so column 1 holds the pipe to
    // read.
    auto destination = [&](int row) {
        return midilib::pipeOutputGetDestination(doc.getPipe(grid().getAt(uint16_t(row), 1)));
    };
    EXPECT_EQ(destination(a), 6);
    EXPECT_EQ(destination(b), 6);
    EXPECT_EQ(destination(c), 4);
    EXPECT_EQ(stack.index(), steps + 1);
    stack.undo();
    EXPECT_EQ(saved(), before);

    // Cancelled: nothing.
    prompts.portAnswer = false;
    doc.executeMenuAction(provider, a, 1, IPipelineMenuHandler::MENU_CHANGE_PORT);
    EXPECT_EQ(saved(), before);
}

// The same action sets the bypass and clears it again. Removing on column 1 takes that modifier
// and leaves the Input, unlike a removal on column 0, which takes the pipeline.
TEST_F(MenuTest, BypassTogglesAndRemoveTakesTheCell)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    FakeModelDataProvider provider;
    doc.executeMenuAction(provider, row, 1, IPipelineMenuHandler::MENU_TOGGLE_BYPASS);
    EXPECT_TRUE(doc.getPipe(grid().getAt(uint16_t(row), 1)).isBypassed());
    doc.executeMenuAction(provider, row, 1, IPipelineMenuHandler::MENU_TOGGLE_BYPASS);
    EXPECT_FALSE(doc.getPipe(grid().getAt(uint16_t(row), 1)).isBypassed());
    doc.executeMenuAction(provider, row, 1, IPipelineMenuHandler::MENU_REMOVE);
    EXPECT_EQ(types(row), (QList<int>{midilib::PIPE_INPUT}));
}

} // namespace
