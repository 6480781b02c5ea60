#include "death_regex.h"
#include "document_fixture.h"

#include "pipe_library/midi_pipe_fields.h"

namespace {

// The grid's own operations run outside the document's brackets here, so
// the store has no listener to insist on one.
class GridTest : public DocumentTest
{
protected:
    GridTest() { doc.setMidiPipesListener(nullptr); }

    // Rows P1, C1, P2, C2: two Input pipelines with a comment after each.
    void buildP1C1P2C2()
    {
        addInput(0);
        addInput(1);
        Annotations comments;
        comments.set(256, QStringLiteral("C1"));
        comments.set(512, QStringLiteral("C2"));
        grid().setAnnotations(comments);
        ASSERT_EQ(rowKinds(), (QList<int>{0, 1, 0, 1}));
    }
};

TEST_F(GridTest, EmptyStoreHasNoRows)
{
    EXPECT_EQ(grid().getRowCount(), 0);
    EXPECT_FALSE(grid().canAddModifiersAndOutputs());
    EXPECT_EQ(grid().getColumnCount(), 32);
    EXPECT_EQ(grid().getRowType(0), -1);
    EXPECT_EQ(grid().getSortOrderByRow(0), 0xFFFF);
    EXPECT_EQ(grid().getAt(0, 0), 0);
}

TEST_F(GridTest, MoveRowRenumbersCommentsAndSortOrders)
{
    buildP1C1P2C2();
    const uint8_t p1 = grid().getAt(0, 0);
    const uint8_t p2 = grid().getAt(2, 0);
    EXPECT_TRUE(grid().moveRow(0, 2));
    EXPECT_EQ(rowKinds(), (QList<int>{1, 0, 0, 1}));
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("C1"));
    EXPECT_EQ(grid().getAt(1, 0), p2);
    EXPECT_EQ(grid().getAt(2, 0), p1);
    EXPECT_EQ(midilib::pipeEventSourceGetSortOrder(grid().getPipe(p1)), 1);
    EXPECT_EQ(midilib::pipeEventSourceGetSortOrder(grid().getPipe(p2)), 0);
    EXPECT_EQ(grid().getAnnotations().comments().keys(), (QList<quint16>{0, 512}));
}

TEST_F(GridTest, RejectedRowMoves)
{
    buildP1C1P2C2();
    for (auto move : {std::make_pair(-1, 0), std::make_pair(1, 1), std::make_pair(4, 0),
                      std::make_pair(0, 4)}) {
        SCOPED_TRACE(testing::Message() << move.first << " -> " << move.second);
        EXPECT_FALSE(grid().moveRow(move.first, move.second));
    }
    EXPECT_EQ(rowKinds(), (QList<int>{0, 1, 0, 1}));
}

TEST_F(GridTest, RemovingTheOnlyPipelineKeepsItsComment)
{
    addInput(0);
    grid().setAnnotation(256, QStringLiteral("C"));
    ASSERT_EQ(rowKinds(), (QList<int>{0, 1}));
    EXPECT_TRUE(grid().remove(0, 0));
    EXPECT_EQ(rowKinds(), (QList<int>{1}));
    EXPECT_EQ(grid().getAnnotations().comments().keys(), (QList<quint16>{0}));
    EXPECT_EQ(grid().getUsedPipeCount(), 1);
}

TEST_F(GridTest, InsertFindsItsPipelineRow)
{
    addInput(0);
    grid().setAnnotation(0, QStringLiteral("before"));
    ASSERT_EQ(rowKinds(), (QList<int>{1, 0}));
    // Aimed at the comment row: lands in the pipeline below it.
    const uint8_t id = grid().insert(0, 1, MidiPipeFactory::createTranspose(2), false);
    ASSERT_NE(id, 0);
    EXPECT_EQ(grid().getAt(1, 1), id);
    // A column past the chain's end appends.
    const uint8_t last = grid().insert(1, 9, MidiPipeFactory::createTranspose(3), false);
    EXPECT_EQ(grid().getAt(1, 2), last);
    EXPECT_EQ(grid().getColumns(1), 3);
    // Column 0 and below the last pipeline add nothing.
    EXPECT_EQ(grid().insert(1, 0, MidiPipeFactory::createTranspose(4), false), 0);
    EXPECT_EQ(grid().insert(2, 1, MidiPipeFactory::createTranspose(4), false), 0);
    uint16_t column = 0;
    EXPECT_TRUE(grid().findPipeByType(column, 1, midilib::PIPE_TRANSPOSE));
    EXPECT_EQ(column, 1);
    EXPECT_FALSE(grid().findPipeByType(column, 1, midilib::PIPE_OUTPUT));
    EXPECT_EQ(column, 3);
}

// The grid keeps the walk of the row it walked last; every cell must still
// be what a walk of the store gives after each kind of change to the links:
// the grid's own insertions and removals, a parameter change, and records
// written straight into the store (a device's change) followed by updateVPG.
TEST_F(GridTest, CellsFollowEveryKindOfLinkChange)
{
    const int first = addInput(0);
    for (int i = 0; i < 6; ++i)
        append(first, MidiPipeFactory::createTranspose(uint8_t(i)));
    const int second = addInput(1);
    append(second, MidiPipeFactory::createTranspose(9));
    midilib::MidiPipes& store = *grid().pipes();

    auto expectCells = [&](const char* step) {
        SCOPED_TRACE(step);
        for (uint16_t row = 0; row < grid().getRowCount(); ++row) {
            // The row as the store's links give it.
            std::vector<uint8_t> cells;
            for (uint8_t index = grid().getAt(row, 0); index != 0 && cells.size() < 256;) {
                cells.push_back(index);
                const uint8_t next = store.at(index).getNext();
                index = next != 0 && next < store.getCount() && !store.at(next).isEmpty()
                                && !store.at(next).isEventSource()
                            ? next
                            : 0;
            }
            ASSERT_EQ(grid().getColumns(row), cells.size()) << "row " << row;
            for (uint16_t column = 0; column <= cells.size(); ++column)
                EXPECT_EQ(grid().getAt(row, column), column < cells.size() ? cells[column] : 0)
                    << "row " << row << " column " << column;
        }
    };
    expectCells("built");
    grid().getAt(uint16_t(first), 3); // the first row is the one kept
    ASSERT_NE(grid().insert(uint16_t(first), 1, MidiPipeFactory::createTranspose(20), false), 0);
    expectCells("inserted at column 1");
    ASSERT_NE(grid().insert(uint16_t(first), 4, MidiPipeFactory::createTranspose(21), false), 0);
    ASSERT_NE(grid().insert(uint16_t(first), 99, MidiPipeFactory::createTranspose(22), false), 0);
    expectCells("inserted in the middle and past the end");
    grid().getAt(uint16_t(second), 1); // now the second row is kept
    ASSERT_NE(grid().insert(uint16_t(first), 2, MidiPipeFactory::createTranspose(23), false), 0);
    expectCells("inserted into a row not kept");
    ASSERT_TRUE(grid().remove(uint16_t(first), 3));
    grid().getAt(uint16_t(first), 0);
    ASSERT_TRUE(grid().remove(uint16_t(first), uint16_t(grid().getColumns(uint16_t(first)) - 1)));
    expectCells("removed in the middle and at the end");

    const uint8_t middle = grid().getAt(uint16_t(first), 2);
    grid().setPipeParam(middle, static_cast<midilib::ParamIndex>(0), 5);
    expectCells("parameter changed");

    // A device's change written straight into the store: the pipe at column
    // 2 now skips column 3.
    const uint8_t skipped = grid().getAt(uint16_t(first), 3);
    const uint8_t after = grid().getAt(uint16_t(first), 4);
    ASSERT_NE(skipped, 0);
    ASSERT_NE(after, 0);
    pipe_t changed = store.at(middle);
    changed.data[midilib::PIPE_BYTE_NEXT] = after;
    store.getPipes()[middle] = changed;
    grid().updateVPG();
    EXPECT_EQ(grid().getAt(uint16_t(first), 3), after);
    grid().analyze();
    expectCells("record written straight into the store");
}

TEST_F(GridTest, SuggestedOutputPortSkipsTheEighthVirtualPort)
{
    // Inputs on 9 to 14 each feed virtual port 8: from an Input on 8 every
    // virtual port but 15 would close a loop.
    for (uint8_t port = 9; port <= 14; ++port)
        append(addInput(port), MidiPipeFactory::createOutput(8));
    const int row = addInput(8);
    bool possible[16] = {};
    grid().getPossibleOutputPorts(possible, uint16_t(row));
    ASSERT_TRUE(possible[15]);
    struct Case
    {
        const char* name;
        uint8_t port;
        bool found;
        uint8_t out;
    } cases[] = {
        {"physical port at once", 3, true, 3},
        {"from 8 never tries 15", 8, false, 16},
        {"from 9 reaches 15", 9, true, 15},
        {"past the ports", 16, false, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t out = 0;
        EXPECT_EQ(grid().getSuggestedOutputPort(out, c.port, uint16_t(row)), c.found);
        EXPECT_EQ(out, c.out);
    }
    EXPECT_TRUE(grid().canAddOutputPort(5, uint8_t(row)));
    EXPECT_FALSE(grid().canAddOutputPort(9, uint8_t(row)));
    EXPECT_TRUE(grid().isPortUsed(8));
    EXPECT_FALSE(grid().isPortUsed(7));
}

TEST_F(GridTest, CommentSpaceAndEdits)
{
    addInput(0);
    grid().setAnnotationSizeLimit(20);
    grid().setAnnotation(256, QStringLiteral("abcd"));
    // Free bytes less a reserve of 3; a comment row may reuse its own text.
    const size_t free = grid().getAnnotations().getRemainingSpace(20);
    EXPECT_EQ(grid().getRemainingAnnotationSpace(0), free);
    EXPECT_EQ(grid().getRemainingAnnotationSpace(-1), free);
    EXPECT_EQ(grid().getRemainingAnnotationSpace(1), free + 4);
    grid().setAnnotation(256, QString());
    EXPECT_EQ(rowKinds(), (QList<int>{0}));
}

using GridDeathTest = GridTest;

TEST_F(GridDeathTest, ProgrammingErrorsStopWithTheirExpression)
{
    grid().setAnnotation(0, QStringLiteral("only a comment"));
    EXPECT_DEATH(grid().increaseRowColumns(0), literally("rowItem.m_type == ROW_PIPELINE"));
    EXPECT_DEATH(grid().decreaseRowColumns(0), literally("m_rows[row].m_type == ROW_PIPELINE"));
    EXPECT_DEATH(grid().remove(0, 0), literally("m_rows[row].m_type == ROW_PIPELINE"));
    EXPECT_DEATH(grid().doMoveAndNormalize(0, 0, 0),
                 literally("src != dst && src >= 0 && src < m_rows.size()"));
    EXPECT_DEATH(grid().doMoveAndNormalize(3, 0, -1), literally("pipelinesCount > 0"));
}

} // namespace
