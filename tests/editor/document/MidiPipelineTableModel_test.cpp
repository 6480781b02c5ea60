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
