// Each structural command taken through do, undo, redo and undo again, as a
// view behind a proxy with a selection sees it: the grid comes back exactly,
// persistent indexes return to their pipes and comments, and the selection
// stays on its pipe.

#include "document_fixture.h"

#include <QAbstractItemModelTester>
#include <QIdentityProxyModel>
#include <QItemSelectionModel>
#include <QPersistentModelIndex>

#include <functional>
#include <vector>

namespace {

class UndoCycleTest : public DocumentTest
{
protected:
    UndoCycleTest()
    {
        proxy.setSourceModel(&doc);
        tester = std::make_unique<QAbstractItemModelTester>(
            &proxy, QAbstractItemModelTester::FailureReportingMode::Fatal);
    }

    // What stands at a cell, independent of pipe ids and sort orders (the
    // layout shows those as row keys): the record without its link byte and
    // an event source's sort order, a comment's text, or nothing.
    QString identity(const QModelIndex& cell)
    {
        if (!cell.isValid())
            return QStringLiteral("<invalid>");
        const int type = doc.data(cell, PipelineModel::RowTypeRole).toInt();
        if (type == MidiPipelineTableModel::ROW_COMMENT)
            return cell.column() == 0 ? QStringLiteral("comment ")
                                            + grid().getAnnotationByRow(uint16_t(cell.row()))
                                      : QString();
        const uint8_t pipe = doc.getAt(cell);
        if (pipe == 0)
            return QString();
        pipe_t record = grid().getPipe(pipe);
        record.data[midilib::PIPE_BYTE_NEXT] = 0;
        if (record.isEventSource())
            record.data[1] = 0;
        QStringList bytes;
        for (unsigned char b : record.data)
            bytes << QString::number(b);
        return bytes.join(QLatin1Char('.'));
    }

    // The whole grid, row by row, with the comments' keys.
    QStringList layout()
    {
        QStringList out;
        for (int row = 0; row < grid().getRowCount(); ++row) {
            QStringList cells;
            const int columns = grid().getColumns(uint16_t(row));
            for (int column = 0; column < columns; ++column)
                cells << identity(doc.index(row, column));
            out << QStringLiteral("%1: %2")
                       .arg(grid().getSortOrderByRow(uint16_t(row)))
                       .arg(cells.join(QLatin1String(" | ")));
        }
        out << QStringLiteral("columns %1").arg(doc.columnCount());
        return out;
    }

    struct Tracked
    {
        QPersistentModelIndex index;
        QString what;
    };

    // A persistent index on every pipe and comment.
    std::vector<Tracked> track()
    {
        std::vector<Tracked> out;
        for (int row = 0; row < grid().getRowCount(); ++row) {
            const int columns = grid().getColumns(uint16_t(row));
            for (int column = 0; column < columns; ++column) {
                const QModelIndex cell = doc.index(row, column);
                out.push_back({cell, identity(cell)});
            }
        }
        return out;
    }

    // Every pipe and comment in the grid.
    QStringList items()
    {
        QStringList out;
        for (const Tracked& t : track())
            out << t.what;
        return out;
    }

    // Every index stands on its pipe or comment, but those the change took
    // out of the grid: theirs are invalid.
    void expectOnTheirItems(const std::vector<Tracked>& tracked, const QStringList& gone,
                            const char* when)
    {
        SCOPED_TRACE(when);
        for (const Tracked& t : tracked) {
            if (gone.contains(t.what)) {
                EXPECT_FALSE(t.index.isValid()) << t.what.toStdString();
                continue;
            }
            EXPECT_EQ(identity(t.index).toStdString(), t.what.toStdString());
        }
    }

    // The two pipelines of the fixture, with nothing to undo yet.
    void build()
    {
        buildTwoPipelines();
        stack.clear();
    }

    QIdentityProxyModel proxy;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(UndoCycleTest, EveryStructuralCommandComesBackExactly)
{
    build();
    struct Case
    {
        const char* name;
        QPoint selected; // column, row of the selected cell
        std::function<void(PipelineModel&)> change;
    } cases[] = {
        {"a middle modifier removed",
         {3, 1},
         [](PipelineModel& d) { d.removePipe(d.index(1, 2)); }},
        {"the longest pipeline removed",
         {1, 3},
         [](PipelineModel& d) { d.removePipe(d.index(1, 0)); }},
        {"the shorter pipeline removed",
         {2, 1},
         [](PipelineModel& d) { d.removePipe(d.index(3, 0)); }},
        {"a modifier added into the longest row",
         {3, 1},
         [](PipelineModel& d) {
             d.addNewPipe(MidiPipeFactory::createTranspose(9), d.index(1, 2), true);
         }},
        {"a new pipeline at the top",
         {1, 3},
         [](PipelineModel& d) {
             d.addNewPipe(MidiPipeFactory::createInput(5), d.index(0, 0), true);
         }},
        {"a pipe moved into the longest row",
         {3, 1},
         [](PipelineModel& d) { d.move(d.index(3, 1), d.index(1, 2)); }},
        {"a pipe moved out of the longest row",
         {1, 3},
         [](PipelineModel& d) { d.move(d.index(1, 2), d.index(3, 1)); }},
        {"a pipe moved within its row",
         {3, 1},
         [](PipelineModel& d) { d.move(d.index(1, 1), d.index(1, 3)); }},
        {"a pipeline moved down past a comment",
         {2, 1},
         [](PipelineModel& d) { d.move(d.index(1, 0), d.index(3, 0)); }},
        {"a pipeline moved up to the top",
         {1, 1},
         [](PipelineModel& d) { d.move(d.index(3, 0), d.index(0, 0)); }},
        {"a comment moved down",
         {1, 3},
         [](PipelineModel& d) { d.move(d.index(0, 0), d.index(4, 0)); }},
        {"a comment moved up",
         {1, 3},
         [](PipelineModel& d) { d.move(d.index(4, 0), d.index(1, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QStringList before = layout();
        const std::vector<Tracked> tracked = track();
        QItemSelectionModel selection(&proxy);
        const QModelIndex chosen = proxy.index(c.selected.y(), c.selected.x());
        selection.select(chosen, QItemSelectionModel::ClearAndSelect);
        const QString selectedItem = identity(proxy.mapToSource(chosen));
        ASSERT_FALSE(selectedItem.isEmpty());
        const auto expectSelection = [&](const char* when) {
            SCOPED_TRACE(when);
            const QModelIndexList selected = selection.selectedIndexes();
            ASSERT_EQ(selected.size(), 1);
            EXPECT_EQ(identity(proxy.mapToSource(selected.first())).toStdString(),
                      selectedItem.toStdString());
        };

        c.change(doc);
        ASSERT_EQ(stack.count(), 1);
        const QStringList after = layout();
        EXPECT_NE(after, before);
        QStringList gone;
        for (const Tracked& t : tracked)
            if (!items().contains(t.what))
                gone << t.what;
        expectOnTheirItems(tracked, gone, "done");
        if (!selection.selectedIndexes().isEmpty())
            expectSelection("done");

        stack.undo();
        EXPECT_EQ(layout(), before);
        expectOnTheirItems(tracked, gone, "undone");
        expectSelection("undone");

        stack.redo();
        EXPECT_EQ(layout(), after);
        expectOnTheirItems(tracked, gone, "redone");

        stack.undo();
        EXPECT_EQ(layout(), before);
        expectOnTheirItems(tracked, gone, "undone again");
        EXPECT_TRUE(watch->faults().isEmpty()) << watch->faults().join('\n').toStdString();
        watch->clear();
        stack.clear();
    }
}

} // namespace
