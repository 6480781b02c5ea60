// The document's structural changes as views see them: each announcement
// matches what changes, Qt's model tester stays silent, and persistent
// indexes follow their pipes and comments.

#include "document_fixture.h"

#include <QPersistentModelIndex>

#include <vector>

namespace {

// Puts each fault on its own line for the failure message.
QString faultText(const ModelWatch& watch) { return watch.faults().join(QLatin1Char('\n')); }

// The tests share one pattern: track() records persistent indexes with what they stand on, the
// document changes, expectFollowed() checks them, an undo follows and expectHome() checks them
// again. Finally the watch must have no faults to report.
class StructureTest : public DocumentTest
{
protected:
    // What stands at a cell: a pipe's id, a comment's text, or nothing.
    QString identity(const QModelIndex& cell)
    {
        // The row kind is asked of the model, not the grid, because views also show cells that the
        // grid does not hold. A comment is identified by its column 0 alone, and pipe id 0 means
        // that the cell is empty.
        const int type = doc.data(cell, PipelineModel::RowTypeRole).toInt();
        if (type == MidiPipelineTableModel::ROW_COMMENT)
            return cell.column() == 0 ? QStringLiteral("comment ")
                                            + grid().getAnnotationByRow(uint16_t(cell.row()))
                                      : QString();
        const uint8_t pipe = doc.getAt(cell);
        return pipe ? QStringLiteral("pipe %1").arg(pipe) : QString();
    }

    // The identities of the rows, top to bottom.
    QStringList rows()
    {
        // One entry per stored row, named by its first cell, so a pipeline is represented by the
        // id of its Input.
        QStringList out;
        for (int row = 0; row < grid().getRowCount(); ++row)
            out << identity(doc.index(row, 0));
        return out;
    }

    // The index moves with the model, while the other fields keep what it stood on and where at
    // the time of tracking.
    struct Tracked
    {
        QPersistentModelIndex index;
        QString what;
        int row;
        int column;
    };

    // Persistent indexes on every pipe and comment, on the first empty cell
    // after each chain and on each row's last column.
    std::vector<Tracked> track()
    {
        std::vector<Tracked> out;
        const int lastColumn = doc.columnCount() - 1;
        for (int row = 0; row < doc.rowCount(); ++row) {
            // The number of occupied cells in the row. A comment takes one, and so does the empty
            // row for this purpose.
            const int chain =
                grid().getRowType(uint16_t(row)) == MidiPipelineTableModel::ROW_PIPELINE
                    ? grid().getColumns(uint16_t(row))
                    : 1;
            // The <= takes in the first empty cell behind the chain; a pipeline of four is tracked
            // in columns 0 to 4. The last column is left out here because it is added separately
            // below, with no identity, so that it is checked for bounds alone.
            for (int column = 0; column <= chain && column < lastColumn; ++column)
                out.push_back(
                    {doc.index(row, column), identity(doc.index(row, column)), row, column});
            out.push_back({doc.index(row, lastColumn), QString(), row, lastColumn});
        }
        return out;
    }

    // A valid index lies inside the model; one on a pipe or comment that is
    // still there stands on it, one on a pipe or comment that left is invalid.
    void expectFollowed(const std::vector<Tracked>& tracked, const QStringList& gone = {})
    {
        for (const Tracked& t : tracked) {
            SCOPED_TRACE(
                QStringLiteral("%1 at %2,%3").arg(t.what).arg(t.row).arg(t.column).toStdString());
            if (t.index.isValid()) {
                EXPECT_LT(t.index.row(), doc.rowCount());
                EXPECT_LT(t.index.column(), doc.columnCount());
            }
            // Indexes on empty cells may move or become invalid, so nothing beyond the bounds is
            // demanded of them.
            if (t.what.isEmpty())
                continue;
            // An index on a removed pipe must not slide onto the neighbour that takes over its
            // cell.
            if (gone.contains(t.what)) {
                EXPECT_FALSE(t.index.isValid());
                continue;
            }
            ASSERT_TRUE(t.index.isValid());
            // The identity is read afresh at the index's present position, so this fails when the
            // index and its pipe have moved apart, whatever cell either is in.
            EXPECT_EQ(identity(t.index).toStdString(), t.what.toStdString());
        }
    }

    // After an undo: every index on a pipe or comment that stayed is back at
    // its cell (the pipes that came back have new ids).
    void expectHome(const std::vector<Tracked>& tracked, const QStringList& gone = {})
    {
        for (const Tracked& t : tracked) {
            SCOPED_TRACE(
                QStringLiteral("%1 at %2,%3").arg(t.what).arg(t.row).arg(t.column).toStdString());
            if (t.index.isValid()) {
                EXPECT_LT(t.index.row(), doc.rowCount());
                EXPECT_LT(t.index.column(), doc.columnCount());
            }
            // Indexes of removed pipes are skipped, since an undo restores the pipe under a new id
            // and does not revive the old index.
            if (t.what.isEmpty() || gone.contains(t.what))
                continue;
            ASSERT_TRUE(t.index.isValid());
            // Position is compared rather than identity, because a pipe that an undo has put back
            // can carry another id.
            EXPECT_EQ(t.index.row(), t.row);
            EXPECT_EQ(t.index.column(), t.column);
        }
    }
};

// The model has 33 columns more than its longest chain. With chains of 4 and 2 that gives 37;
// shortening the long one leaves 36, removing it leaves 2 + 33 = 35, and changes to the shorter
// row alter nothing.
TEST_F(StructureTest, RemovingPipesAndPipelinesKeepsTheIndexesOfLaterRows)
{
    buildTwoPipelines();
    struct Case
    {
        const char* name;
        int row;
        int column;
        int columnsAfter;
    } cases[] = {
        {"the longest row's last pipe", 1, 3, 36},
        {"a modifier of the longest row", 1, 1, 36},
        {"a modifier of the shorter row", 3, 1, 37},
        {"the longest pipeline, pipe by pipe", 1, 0, 35},
        {"the shorter pipeline", 3, 0, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Also proves that the undo of the previous case has restored the width this case counts
        // on.
        ASSERT_EQ(doc.columnCount(), 37);
        const std::vector<Tracked> tracked = track();
        QStringList gone;
        // Removing column 0 takes the whole pipeline, so its pipes up to the chain's end are all
        // expected to go: columns 0 to 3 for row 1. The ids have to be collected before the
        // removal, while the cells can still be read.
        const int last = c.column == 0 ? grid().getColumns(uint16_t(c.row)) - 1 : c.column;
        for (int column = c.column; column <= last; ++column)
            gone << identity(doc.index(c.row, column));

        doc.removePipe(doc.index(c.row, c.column));
        EXPECT_EQ(doc.columnCount(), c.columnsAfter);
        expectFollowed(tracked, gone);
        stack.undo();
        EXPECT_EQ(doc.columnCount(), 37);
        expectHome(tracked, gone);
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
}

TEST_F(StructureTest, TheOnlyPipelineComesAndGoesWithTheColumnItNeeds)
{
    // A comment alone leaves the chain length at 0 and the model at 33 columns. The first Input
    // makes that 34, so adding or removing it changes rows and columns in the same step.
    grid().setAnnotation(256, QStringLiteral("below"));
    {
        SCOPED_TRACE("added, then undone");
        const std::vector<Tracked> tracked = track();
        addInput(3);
        EXPECT_EQ(doc.columnCount(), 34);
        expectFollowed(tracked);
        stack.undo();
        EXPECT_EQ(doc.columnCount(), 33);
        expectHome(tracked);
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
    {
        SCOPED_TRACE("removed, then undone");
        const int row = addInput(3);
        const std::vector<Tracked> tracked = track();
        const QStringList gone{identity(doc.index(row, 0))};
        doc.removePipe(doc.index(row, 0));
        EXPECT_EQ(doc.columnCount(), 33);
        expectFollowed(tracked, gone);
        // Undoes the removal but not the addition before it, so the width returns to 34.
        stack.undo();
        EXPECT_EQ(doc.columnCount(), 34);
        expectHome(tracked, gone);
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
}

// A fifth pipe in the longest row widens the model from 37 to 38. The shorter row grows from two
// pipes to three, still below four, so there the column count must stay the same.
TEST_F(StructureTest, AddingAModifierAnnouncesOnlyTheColumnItAdds)
{
    buildTwoPipelines();
    struct Case
    {
        const char* name;
        int row;
        int column;
        pipe_t pipe;
        int columnsAfter;
    } cases[] = {
        {"inside the longest row", 1, 2, MidiPipeFactory::createTranspose(9), 38},
        {"after the longest row's chain", 1, 4, MidiPipeFactory::createTranspose(9), 38},
        {"inside the shorter row", 3, 1, MidiPipeFactory::createTranspose(9), 37},
        {"an output after the longest row's chain", 1, 4, MidiPipeFactory::createOutput(3), 38},
        {"an output into the shorter row", 3, 2, MidiPipeFactory::createOutput(3), 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<Tracked> tracked = track();

        doc.addNewPipe(c.pipe, doc.index(c.row, c.column), true);
        EXPECT_EQ(doc.columnCount(), c.columnsAfter);
        expectFollowed(tracked);
        // The pipes right of the new one moved one column on.
        for (const Tracked& t : tracked) {
            // Pipes at or right of the insertion cell have to move by exactly one column. Empty
            // cells are left out because they have no identity to follow.
            if (!t.what.isEmpty() && t.row == c.row && t.column >= c.column) {
                EXPECT_EQ(t.index.column(), t.column + 1) << t.what.toStdString();
            }
        }
        stack.undo();
        EXPECT_EQ(doc.columnCount(), 37);
        expectHome(tracked);
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
}

// The width again follows the longest chain: moving a pipe into the row of four makes five and 38
// columns, moving one out leaves two rows of three and 36. Within the row, column 1 dropped in
// front of column 3 lands in column 2, as its own removal shifts the rest.
TEST_F(StructureTest, MovingAPipeBetweenRowsResizesTheColumnsAroundIt)
{
    buildTwoPipelines();
    struct Case
    {
        const char* name;
        QPoint from; // column, row
        QPoint to;
        QPoint landsAt;
        int columnsAfter;
    } cases[] = {
        {"into the longest row", {1, 3}, {2, 1}, {2, 1}, 38},
        {"out of the longest row", {2, 1}, {1, 3}, {1, 3}, 36},
        {"within the longest row", {1, 1}, {3, 1}, {2, 1}, 37},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Tracked> tracked = track();
        // Made before the move and handed to it as the source, this index must itself end up on
        // the cell where the pipe lands.
        const QPersistentModelIndex moved(doc.index(c.from.y(), c.from.x()));

        doc.move(moved, doc.index(c.to.y(), c.to.x()));
        EXPECT_EQ(doc.columnCount(), c.columnsAfter);
        EXPECT_EQ(QPoint(moved.column(), moved.row()), c.landsAt);
        // The moved pipe comes back under a new id; the others keep theirs.
        std::vector<Tracked> others;
        // expectFollowed() compares ids, which the moved pipe does not keep, so its index is left
        // out there. It takes part in expectHome(), which compares positions.
        for (const Tracked& t : tracked)
            if (t.index != moved)
                others.push_back(t);
        expectFollowed(others);
        stack.undo();
        EXPECT_EQ(doc.columnCount(), 37);
        expectHome(tracked);
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
}

TEST_F(StructureTest, MovingARowCarriesItsPipesAndShiftsTheRowsBetween)
{
    buildTwoPipelines();
    // Adds a third pipeline and a comment behind it. Comment positions advance by 256 per pipeline
    // above, so 768 places it after the third. Comments and pipelines then alternate over seven
    // rows.
    append(addInput(2), MidiPipeFactory::createTranspose(5));
    grid().setAnnotation(768, QStringLiteral("last"));
    const QStringList original = rows();
    ASSERT_EQ(rowKinds(), (QList<int>{1, 0, 1, 0, 1, 0, 1}));
    struct Case
    {
        const char* name;
        int src;
        int dst;
        int back; // the move that restores the rows, or -2 for none
    } cases[] = {
        {"a pipeline down past a comment and a pipeline", 1, 3, 1},
        {"a pipeline up to the top", 5, 0, 5},
        {"a comment down", 0, 4, 0},
        {"a comment up", 6, 2, 6},
        {"a pipeline with no destination goes last", 3, -1, 3},
        {"a comment with no destination is dropped", 2, -1, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rows(), original);
        // Works out the result on a plain list: take the row out, then insert it at the
        // destination. The destination is thus the row's final position, not a place counted
        // before the removal. Without a destination a pipeline goes to the end and a comment
        // disappears.
        QStringList expected = original;
        const QString moving = expected.takeAt(c.src);
        const bool dropped = c.dst < 0 && moving.startsWith(QLatin1String("comment"));
        if (!dropped)
            expected.insert(c.dst < 0 ? expected.size() : c.dst, moving);
        const std::vector<Tracked> tracked = track();

        doc.moveRow(c.src, c.dst);
        // The store hears the move inside its change bracket.
        EXPECT_TRUE(listener.balanced());
        EXPECT_EQ(rows(), expected);
        expectFollowed(tracked, dropped ? QStringList{moving} : QStringList{});
        // Each row's cells stay together.
        for (const Tracked& t : tracked) {
            if (!t.what.isEmpty() && t.index.isValid()) {
                // Row identities are unique here, so looking up the old row's name gives its new
                // position. Cells in the empty row below have no identity and never reach this
                // lookup.
                EXPECT_EQ(t.index.row(), expected.indexOf(original.at(t.row)))
                    << t.what.toStdString();
            }
        }
        if (c.back != -2) {
            // A pipeline moved without a destination has landed in the last row, so the way back
            // starts there. The dropped comment cannot be moved back, which is why its case has to
            // stay last in the table.
            doc.moveRow(c.dst < 0 ? grid().getRowCount() - 1 : c.dst, c.back);
            EXPECT_EQ(rows(), original);
            expectHome(tracked);
        }
        EXPECT_TRUE(watch->faults().isEmpty()) << faultText(*watch).toStdString();
    }
}

// Calls the index remapping by itself, without moving a row in the grid, so the indexes are judged
// by position and not by what they stand on.
TEST_F(StructureTest, PersistentRemapOfAWholeRowMove)
{
    buildTwoPipelines();
    struct Case
    {
        const char* name;
        int from;
        int to;
    } cases[] = {{"down", 1, 3}, {"up", 3, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QPersistentModelIndex> cells;
        for (int row = 0; row < grid().getRowCount(); ++row)
            for (int column = 0; column < 3; ++column)
                cells.emplace_back(doc.index(row, column));
        // Plain points, because the persistent indexes themselves change with the remapping.
        std::vector<QPoint> before;
        for (const QPersistentModelIndex& cell : cells)
            before.emplace_back(cell.column(), cell.row());

        doc.remapPersistentIndexesForMove(doc.persistentIndexList(), doc.index(c.from, 0),
                                          doc.index(c.to, 0));
        for (size_t i = 0; i < cells.size(); ++i) {
            // The moved row takes the destination, and the rows between close the gap by one. Down
            // from 1 to 3: row 1 becomes 3, 2 becomes 1, 3 becomes 2. Up from 3 to 0: row 3
            // becomes 0 and rows 0 to 2 each go down by one. Rows outside the range stay.
            const int row = before[i].y();
            int expected = row;
            if (row == c.from)
                expected = c.to;
            else if (c.from < c.to && row > c.from && row <= c.to)
                expected = row - 1;
            else if (c.from > c.to && row >= c.to && row < c.from)
                expected = row + 1;
            EXPECT_EQ(cells[i].row(), expected) << "from row " << row;
            EXPECT_EQ(cells[i].column(), before[i].x()) << "from row " << row;
        }
        // Back again, for the next case.
        doc.remapPersistentIndexesForMove(doc.persistentIndexList(), doc.index(c.to, 0),
                                          doc.index(c.from, 0));
        // The reverse remapping must bring back each index exactly, which also shows that none was
        // lost or merged on the way.
        for (size_t i = 0; i < cells.size(); ++i)
            EXPECT_EQ(QPoint(cells[i].column(), cells[i].row()), before[i]);
    }
}

} // namespace
