// Deleting a set of cells as one change: exactly the pipes, pipelines and
// comments named go, however the earlier removals shift the later cells, and
// one undo brings the grid back.

#include "document_fixture.h"

#include <QPoint>

namespace {

class DeleteIndicesTest : public DocumentTest
{
protected:
    // What the rows hold: comments by text, pipelines by port and the
    // transpose amounts of their modifiers.
    QStringList rows()
    {
        QStringList out;
        for (int row = 0; row < grid().getRowCount(); ++row) {
            if (grid().getRowType(uint16_t(row)) == MidiPipelineTableModel::ROW_COMMENT) {
                out << grid().getAnnotationByRow(uint16_t(row));
                continue;
            }
            QStringList cells;
            for (int column = 0; column < grid().getColumns(uint16_t(row)); ++column)
                cells << QString::number(
                    grid().getPipe(grid().getAt(uint16_t(row), uint16_t(column))).data[0]);
            out << cells.join(QLatin1Char(' '));
        }
        return out;
    }
};

TEST_F(DeleteIndicesTest, RemovesExactlyTheCellsNamed)
{
    // Rows: "top", input 0 with transposes 1 2 3, "between", input 1 with
    // transposes 7 8, "bottom".
    const int a = addInput(0);
    for (signed char n = 1; n <= 3; ++n)
        append(a, MidiPipeFactory::createTranspose(n));
    const int b = addInput(1);
    append(b, MidiPipeFactory::createTranspose(7));
    append(b, MidiPipeFactory::createTranspose(8));
    grid().setAnnotation(0, QStringLiteral("top"));
    grid().setAnnotation(256, QStringLiteral("between"));
    grid().setAnnotation(512, QStringLiteral("bottom"));
    const QStringList original = rows();
    ASSERT_EQ(original, (QStringList{"top", "0 1 2 3", "between", "1 7 8", "bottom"}));

    struct Case
    {
        const char* name;
        QList<QPoint> cells; // column, row
        QStringList expected;
    } cases[] = {
        {"a pipeline as the view selects it, head and every pipe",
         {{0, 1}, {1, 1}, {2, 1}, {3, 1}},
         {"top", "between", "1 7 8", "bottom"}},
        {"two neighbouring pipes of one row",
         {{1, 1}, {2, 1}},
         {"top", "0 3", "between", "1 7 8", "bottom"}},
        {"a comment and the pipeline below it", {{0, 0}, {0, 1}}, {"between", "1 7 8", "bottom"}},
        {"a pipe of the lower row after the upper pipeline",
         {{0, 1}, {2, 3}},
         {"top", "between", "1 7", "bottom"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(rows(), original);
        stack.clear();
        QList<QModelIndex> cells;
        for (const QPoint& p : c.cells)
            cells << doc.index(p.y(), p.x());
        const int steps = stack.index();

        doc.deleteIndices(cells, nullptr);
        EXPECT_EQ(rows().join(" / ").toStdString(), c.expected.join(" / ").toStdString());
        EXPECT_EQ(stack.index(), steps + 1) << "one change";
        stack.undo();
        EXPECT_EQ(rows().join(" / ").toStdString(), original.join(" / ").toStdString());
    }
}

} // namespace
