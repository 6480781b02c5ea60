// Drops on the document: palette pipes, moves within a pipeline, whole
// pipelines with their mappings, hostile drag data, and the end of a drag
// outside the editor. Every accepted drop is one undo step whose undo gives
// back the saved bytes; every refused one leaves them and the stack alone.

#include "document/PipeDragData.h"
#include "document_fixture.h"

#include <QSignalSpy>

#include <QMimeData>

#include <cstring>

namespace {

using midilib::PipeType;

// Builds the drag a palette would start: one pipe record with -1, -1 as its source position and no
// owner or mapping data. A model that reads it finds no source to move or remove, so even a move
// adds a pipe. The caller owns the returned object and must keep it alive while raw pointers from
// get() are in use.
std::unique_ptr<QMimeData> paletteDrag(const pipe_t& pipe)
{
    auto data = std::make_unique<QMimeData>();
    data->setData(pipedrag::MIME_PIPES, pipedrag::writePipes(-1, -1, {pipe}));
    return data;
}

// Compares the bytes in front of PIPE_BYTE_NEXT, so the link to the following pipe does not count.
// A pipe that was moved or copied has another successor and still has to compare equal here.
bool samePipe(const pipe_t& a, const pipe_t& b)
{
    return std::memcmp(a.data, b.data, midilib::PIPE_BYTE_NEXT) == 0;
}

// Fixture for the drop tests. The store sizes are constructor parameters so that derived fixtures
// can shrink them until the pipe store or the mapping table is full.
class DragDropTest : public DocumentTest
{
protected:
    DragDropTest(uint16_t pipes = 256, uint16_t mappings = 64) : DocumentTest(pipes, mappings)
    {
        // The tests steer and watch drops through this object: prompts.modifiers stands for the
        // keys held during a drop, and prompts.messages collects the warnings shown.
        doc.setPrompts(&prompts);
    }

    // Serialises the whole document, so that comparing two results covers pipes, comments and
    // mappings as far as save() writes them. A failed save is reported as a test failure, but the
    // bytes written so far are still returned.
    QByteArray saved()
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(doc.save(out));
        return bytes;
    }
    // Reads the row through the grid: column to pipe id with getAt(), then id to record with
    // getPipe(). The loop ends at the row's own chain length, not at the wider column count the
    // model shows to views.
    QList<int> types(int row)
    {
        QList<int> out;
        for (uint16_t c = 0; c < grid().getColumns(uint16_t(row)); ++c)
            out << doc.getPipe(grid().getAt(uint16_t(row), c)).getType();
        return out;
    }
    // Returns the record by value, so a result stays usable after the document changes.
    pipe_t pipeAt(int row, int column)
    {
        return doc.getPipe(grid().getAt(uint16_t(row), uint16_t(column)));
    }
    // As the view drops: checked first, then onto a cell (or empty space).
    bool drop(const QMimeData& data, Qt::DropAction action, const QModelIndex& parent)
    {
        // Row and column -1 mean in Qt that the drop lies directly on the parent cell; an invalid
        // parent is the empty space. A refusal by the check ends the drop here, so a false result
        // does not tell which of the two calls refused. Tests that care call them separately.
        if (!doc.canDropMimeData(&data, action, -1, -1, parent))
            return false;
        return doc.dropMimeData(&data, action, -1, -1, parent);
    }
    // A drop that is taken: one undo step, whose undo restores the bytes.
    void expectOneUndoStep(const QByteArray& before, int stepsBefore)
    {
        // Both arguments have to be taken before the drop. The closing redo leaves the change
        // applied, so a caller that wants the earlier document back must undo once more.
        EXPECT_EQ(stack.index(), stepsBefore + 1);
        stack.undo();
        EXPECT_EQ(saved(), before);
        stack.redo();
    }

    FakePrompts prompts;
};

// The blocks build on one another, since expectOneUndoStep() leaves each drop applied: the row
// grows from Input to Input, Transpose and then to Input, Velocity Amp, Transpose. Changing or
// reordering one block changes what the later ones expect.
TEST_F(DragDropTest, PaletteDropsLandWhereTheCellSays)
{
    // Onto an empty grid (empty space): a new pipeline.
    {
        const QByteArray before = saved();
        ASSERT_TRUE(
            drop(*paletteDrag(MidiPipeFactory::createInput(0)), Qt::CopyAction, QModelIndex()));
        EXPECT_EQ(types(0), (QList<int>{midilib::PIPE_INPUT}));
        expectOneUndoStep(before, 0);
    }
    // A modifier onto the free cell after the row's last pipe: appended.
    {
        const QByteArray before = saved();
        const int steps = stack.index();
        ASSERT_TRUE(drop(*paletteDrag(MidiPipeFactory::createTranspose(3)), Qt::CopyAction,
                         doc.index(0, 1)));
        EXPECT_EQ(types(0), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_TRANSPOSE}));
        expectOneUndoStep(before, steps);
    }
    // Onto a pipe: inserted in front of it.
    {
        const QByteArray before = saved();
        const int steps = stack.index();
        ASSERT_TRUE(drop(*paletteDrag(MidiPipeFactory::createVelocityAmp(100)), Qt::CopyAction,
                         doc.index(0, 1)));
        EXPECT_EQ(types(0), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_VELOCITY_AMP,
                                        midilib::PIPE_TRANSPOSE}));
        expectOneUndoStep(before, steps);
    }
    // A modifier onto empty space has no pipeline to join.
    EXPECT_FALSE(
        drop(*paletteDrag(MidiPipeFactory::createTranspose(1)), Qt::CopyAction, QModelIndex()));
}

// The target cell names the pipe to land in front of, counted before the source is taken out. With
// Transposes 1, 2, 3 in columns 1 to 3, dropping the first onto column 3 puts it before Transpose
// 3. Its removal shifts the others left, so it ends in column 2 and the row reads 2, 1, 3.
TEST_F(DragDropTest, MovingAPipeWithinItsPipeline)
{
    const int row = addInput(0);
    const uint8_t t1 = append(row, MidiPipeFactory::createTranspose(1));
    const uint8_t t2 = append(row, MidiPipeFactory::createTranspose(2));
    const uint8_t t3 = append(row, MidiPipeFactory::createTranspose(3));
    // The records are copied before the move because an id need not survive it: a moved pipe can
    // come back under a new one. The later checks therefore compare contents by column.
    const pipe_t p1 = doc.getPipe(t1);
    const pipe_t p2 = doc.getPipe(t2);
    const pipe_t p3 = doc.getPipe(t3);

    std::unique_ptr<QMimeData> data(doc.mimeData({doc.index(row, 1)}));
    ASSERT_TRUE(data);
    // Right after itself it would stay where it is.
    EXPECT_FALSE(doc.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, doc.index(row, 2)));

    const QByteArray before = saved();
    const int steps = stack.index();
    // QSignalSpy stores the arguments of a signal as QVariants, so the types have to be known to
    // the meta-type system, under these names, before the spy is created.
    qRegisterMetaType<uint8_t>("uint8_t");
    qRegisterMetaType<pipe_t>("midilib::pipe_t");
    QSignalSpy touched(&doc, &PipelineModel::pipeTouched);
    ASSERT_TRUE(drop(*data, Qt::MoveAction, doc.index(row, 3)));
    EXPECT_TRUE(samePipe(pipeAt(row, 1), p2));
    EXPECT_TRUE(samePipe(pipeAt(row, 2), p1));
    EXPECT_TRUE(samePipe(pipeAt(row, 3), p3));
    // Taking the pipe out and putting it back in must reach listeners as one touched pipe, not as
    // two.
    EXPECT_EQ(touched.count(), 1);
    expectOneUndoStep(before, steps);
}

// The open row holds two pipes, so column 2 is its free end cell. The closed row holds three with
// the Output in column 2, so column 3 lies behind the Output. Dropping onto column 2 of the closed
// row inserts in front of the Output and keeps it last.
TEST_F(DragDropTest, OutputsOnlyAtTheEndOfARowWithoutOne)
{
    const int open = addInput(0);
    append(open, MidiPipeFactory::createTranspose(1));
    const int closed = addInput(1);
    append(closed, MidiPipeFactory::createTranspose(2));
    append(closed, MidiPipeFactory::createOutput(3));
    const auto output = paletteDrag(MidiPipeFactory::createOutput(4));
    const auto modifier = paletteDrag(MidiPipeFactory::createTranspose(5));
    const struct
    {
        const char* name;
        const QMimeData* data;
        QModelIndex cell;
        bool accepted;
    } cases[] = {
        {"second Output, at the end", output.get(), doc.index(closed, 3), false},
        {"second Output, in the middle", output.get(), doc.index(closed, 1), false},
        {"Output in the middle of an open row", output.get(), doc.index(open, 1), false},
        {"Output at the end of an open row", output.get(), doc.index(open, 2), true},
        {"modifier behind an Output", modifier.get(), doc.index(closed, 3), false},
        {"modifier in front of the Output", modifier.get(), doc.index(closed, 2), true},
        {"modifier into column 0", modifier.get(), doc.index(open, 0), false},
    };
    // Only the check runs in this loop. The document stays as built, so the cases do not depend on
    // their order.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(doc.canDropMimeData(c.data, Qt::CopyAction, -1, -1, c.cell), c.accepted);
    }
    const QByteArray before = saved();
    const int steps = stack.index();
    ASSERT_TRUE(drop(*output, Qt::CopyAction, doc.index(open, 2)));
    EXPECT_EQ(types(open).back(), int(midilib::PIPE_OUTPUT));
    expectOneUndoStep(before, steps);
}

TEST_F(DragDropTest, ColumnZeroCopiesTheWholePipelineShiftKeepsMappings)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    append(row, MidiPipeFactory::createVelocityAmp(90));
    mapCell(row, 1, 20);
    mapCell(row, 2, 21);
    // Only the Input's index is passed, yet the drag carries the whole row: the decoded data has
    // three pipes and the mappings of both modifiers.
    std::unique_ptr<QMimeData> data(doc.mimeData({doc.index(row, 0)}));
    ASSERT_TRUE(data);
    int sourceRow = -1;
    int sourceColumn = -1;
    pipedrag::Mappings carried;
    EXPECT_EQ(doc.decodeMimeData(data.get(), &carried, nullptr, sourceRow, sourceColumn).size(),
              3u);
    EXPECT_EQ(carried.size(), 2u);

    // Both passes drop the same drag data; the keys held at the time of the drop, not at its
    // start, decide whether the mappings come along.
    for (const bool shift : {false, true}) {
        SCOPED_TRACE(shift ? "with Shift" : "without Shift");
        prompts.modifiers = shift ? Qt::ShiftModifier : Qt::NoModifier;
        const QByteArray before = saved();
        const int steps = stack.index();
        const int rows = grid().getRowCount();
        // The index one past the last stored row is the empty row, where a dragged pipeline
        // becomes a new one. With one row present, the copy appears in row 1.
        ASSERT_TRUE(drop(*data, Qt::CopyAction, doc.index(rows, 0)));
        ASSERT_EQ(grid().getRowCount(), rows + 1);
        EXPECT_EQ(types(rows), types(row));
        // The Input's record also links its pipeline; the modifiers are copies.
        for (int c = 1; c < 3; ++c)
            EXPECT_TRUE(samePipe(pipeAt(rows, c), pipeAt(row, c)));
        const auto mappings = grid().getPipeMappings(grid().getAt(uint16_t(rows), 1));
        EXPECT_EQ(mappings.size(), shift ? 1 : 0);
        expectOneUndoStep(before, steps);
        // expectOneUndoStep() has redone the copy. Undoing it again brings the grid back to one
        // row, so the second pass starts from the same document as the first.
        stack.undo();
    }
    EXPECT_TRUE(prompts.messages.isEmpty());
}

// Three mapping slots let the test fill the table with a few mapCell() calls while the pipe store
// still has plenty of room.
class FullMappingTableTest : public DragDropTest
{
protected:
    FullMappingTableTest() : DragDropTest(256, 3) {}
};

TEST_F(FullMappingTableTest, ShiftDropWithAFullTableWarnsAndStillAddsThePipes)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    // The bound on n keeps the loop finite should the table never report itself full; the
    // assertion after it then fails instead of the test hanging.
    for (uint8_t n = 1; !doc.getMappings().isFull() && n < 20; ++n)
        mapCell(row, 1, n);
    ASSERT_TRUE(doc.getMappings().isFull());
    std::unique_ptr<QMimeData> data(doc.mimeData({doc.index(row, 1)}));
    ASSERT_TRUE(data);
    pipedrag::Mappings carried;
    int r = -1;
    int c = -1;
    doc.decodeMimeData(data.get(), &carried, nullptr, r, c);
    // The number of mappings carried is read from the drag rather than fixed, as the warning's
    // count and its plural ending are built from it.
    const int count = int(carried.size());
    ASSERT_GE(count, 1);
    prompts.modifiers = Qt::ShiftModifier;
    // Lack of mapping space must not cost the pipe: the row goes from Input, Transpose to three
    // pipes, and the loss is reported in one message.
    ASSERT_TRUE(drop(*data, Qt::CopyAction, doc.index(row, 2)));
    EXPECT_EQ(types(row).size(), 3);
    const QString plural = count > 1 ? QStringLiteral("s") : QString();
    EXPECT_EQ(prompts.messages,
              QStringList(QStringLiteral("Warning!|Out of mappings memory! %1 mapping%2 couldn't "
                                         "be set.")
                              .arg(count)
                              .arg(plural)));
}

// Drag data from other programs: malformed pieces are refused whole, with
// the document and its undo stack as they were.
TEST_F(DragDropTest, MalformedDragDataChangesNothing)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    const QByteArray valid = pipedrag::writePipes(-1, -1, {MidiPipeFactory::createTranspose(2)});
    // Overwrites the first byte behind the header, which is the type of the first record, and
    // leaves the length and everything else valid. A refusal can then come only from the type.
    auto withType = [&](uint8_t type) {
        QByteArray bytes = valid;
        bytes[pipedrag::HEADER_BYTES] = char(type);
        return bytes;
    };
    // 300 records exceed the 256 entries this fixture gives the store, so the drag is well formed
    // and still has to be refused.
    std::vector<pipe_t> tooMany(300, MidiPipeFactory::createTranspose(1));
    const struct
    {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"empty", QByteArray()},
        {"header only", valid.left(pipedrag::HEADER_BYTES)},
        {"short header", valid.left(5)},
        {"short record", valid.left(valid.size() - 1)},
        {"stray bytes after a record", valid + QByteArray(5, '\x01')},
        {"type 0", withType(0)},
        {"type 39", withType(39)},
        {"type 63", withType(63)},
        {"more records than the store holds", pipedrag::writePipes(-1, -1, tooMany)},
    };
    const QByteArray before = saved();
    const int steps = stack.index();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QMimeData data;
        data.setData(pipedrag::MIME_PIPES, c.bytes);
        for (const Qt::DropAction action : {Qt::CopyAction, Qt::MoveAction}) {
            // The drop is called even though the check has refused, because dropMimeData() must
            // reject bad data by itself and not rely on an earlier check.
            EXPECT_FALSE(doc.canDropMimeData(&data, action, -1, -1, doc.index(row, 2)));
            EXPECT_FALSE(doc.dropMimeData(&data, action, -1, -1, doc.index(row, 2)));
        }
        // Starts at 0, a valid row, so that the -1 expected below shows that the call has written
        // the value.
        int r = 0;
        int col = 0;
        PipelineModel::DraggedContentType kind{};
        pipe_t first{};
        doc.peekMimeDataDragInfo(&data, r, col, kind, first);
        EXPECT_EQ(r, -1);
        EXPECT_EQ(saved(), before);
        EXPECT_EQ(stack.index(), steps);
    }
}

TEST_F(DragDropTest, HostileMappingCountsAreIgnoredAndABrokenPipeIsANormalPipe)
{
    const int row = addInput(0);
    pipe_t broken = MidiPipeFactory::createTranspose(4);
    // The flag is added with OR so that the other bits of the byte stay as the factory set them.
    broken.data[midilib::PIPE_BYTE_FLAGS] |= midilib::PIPE_BROKEN_FLAG;
    QMimeData data;
    data.setData(pipedrag::MIME_PIPES, pipedrag::writePipes(-1, -1, {broken}));
    // A map announcing 2^31 keys, then one announcing 2^31 elements.
    for (const QByteArray& forged :
         {QByteArray::fromHex("7fffffff"), QByteArray::fromHex("00000001000000007fffffff01")}) {
        data.setData(pipedrag::MIME_MAPPINGS, forged);
        pipedrag::Mappings mappings;
        int r = 0;
        int c = 0;
        // A mapping block that cannot be read is dropped on its own; the pipe record beside it
        // still decodes.
        EXPECT_EQ(doc.decodeMimeData(&data, &mappings, nullptr, r, c).size(), 1u);
        EXPECT_TRUE(mappings.empty());
    }
    // With Shift held the drop also asks for the mappings, so it runs with the second forged block
    // still in the drag data.
    prompts.modifiers = Qt::ShiftModifier;
    ASSERT_TRUE(drop(data, Qt::CopyAction, doc.index(row, 1)));
    EXPECT_EQ(types(row), (QList<int>{midilib::PIPE_INPUT, midilib::PIPE_TRANSPOSE}));
}

TEST_F(DragDropTest, ForeignDragsIgnorePositions)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    append(row, MidiPipeFactory::createTranspose(2));
    std::unique_ptr<QMimeData> data(doc.mimeData({doc.index(row, 1)}));
    ASSERT_TRUE(data);
    // Flipping a bit gives an id that differs from this document's own, whatever that is. The
    // recorded position then belongs to a foreign grid and must read as -1, although the drag was
    // written with row and column 1.
    data->setData(pipedrag::MIME_OWNER, pipedrag::writeOwner(doc.getOwnerId() ^ 1));
    int r = 0;
    int c = 0;
    PipelineModel::DraggedContentType kind{};
    pipe_t first{};
    ASSERT_TRUE(doc.peekMimeDataDragInfo(data.get(), r, c, kind, first));
    EXPECT_EQ(kind, PipelineModel::DRAGGED_PIPES);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(c, -1);
    // A move from another document is a copy here: the source stays.
    ASSERT_TRUE(drop(*data, Qt::MoveAction, doc.index(row, 3)));
    EXPECT_EQ(types(row).size(), 4);
}

TEST_F(DragDropTest, DraggedOutsideRemovesTheSourceOnlyWhenAllowed)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    std::unique_ptr<QMimeData> own(doc.mimeData({doc.index(row, 1)}));
    const auto palette = paletteDrag(MidiPipeFactory::createTranspose(1));
    // The same position, written by another document (a preview's grid).
    QMimeData other;
    // Copies each format unchanged and then replaces the owner, so this drag differs from the
    // document's own in that one point.
    for (const QString& format : own->formats())
        other.setData(format, own->data(format));
    other.setData(pipedrag::MIME_OWNER, pipedrag::writeOwner(doc.getOwnerId() ^ 2));
    const struct
    {
        const char* name;
        const QMimeData* data;
        Qt::KeyboardModifiers modifiers;
        bool overView;
    } kept[] = {
        {"Control held", own.get(), Qt::ControlModifier, false},
        {"Alt held", own.get(), Qt::AltModifier, false},
        {"over its own view", own.get(), Qt::NoModifier, true},
        {"no recorded source", palette.get(), Qt::NoModifier, false},
        {"another document's drag", &other, Qt::NoModifier, false},
    };
    const QByteArray before = saved();
    const int steps = stack.index();
    // Each entry in the table has one reason to keep the source, and the call must leave both the
    // bytes and the stack untouched. That lets the cases share one starting state and leaves the
    // pipe in place for the call that does remove it.
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        doc.dropped(const_cast<QMimeData*>(c.data), c.modifiers, c.overView);
        EXPECT_EQ(saved(), before);
        EXPECT_EQ(stack.index(), steps);
    }
    // The document's own drag, no keys held and dropped outside the view: with these together the
    // source pipe goes, as one undo step.
    doc.dropped(own.get(), Qt::NoModifier, false);
    EXPECT_EQ(types(row), (QList<int>{midilib::PIPE_INPUT}));
    expectOneUndoStep(before, steps);
}

// Room for three entries: the reserved entry 0, an Input and one modifier fill the store.
class FullDocumentTest : public DragDropTest
{
protected:
    FullDocumentTest() : DragDropTest(3, 64) {}
};

TEST_F(FullDocumentTest, NothingIsRemovedOrCopiedWhenTheStoreIsFull)
{
    const int row = addInput(0);
    append(row, MidiPipeFactory::createTranspose(1));
    ASSERT_EQ(doc.getUsedPipeCount(), doc.getBuilder().getPipeCount());
    std::unique_ptr<QMimeData> own(doc.mimeData({doc.index(row, 1)}));
    EXPECT_FALSE(doc.supportedDragActions() & Qt::CopyAction);
    EXPECT_FALSE(doc.canDropMimeData(own.get(), Qt::CopyAction, -1, -1, doc.index(row, 2)));
    const QByteArray before = saved();
    // The same arguments remove the pipe when the store has room; with a full store the document
    // has to stay as it is.
    doc.dropped(own.get(), Qt::NoModifier, false);
    EXPECT_EQ(saved(), before);
}

TEST_F(DragDropTest, CommentDrops)
{
    buildTwoPipelines();
    // Row 2 is the comment between the two pipelines. Its drag carries the text and the source
    // row, which a move needs to take the original away.
    std::unique_ptr<QMimeData> data(doc.mimeData({doc.index(2, 0)}));
    ASSERT_TRUE(data);
    QString text;
    int sourceRow = -1;
    ASSERT_TRUE(doc.decodeCommentMimeData(data.get(), text, sourceRow));
    EXPECT_EQ(text, QStringLiteral("between"));
    EXPECT_EQ(sourceRow, 2);

    // A move takes the row to the top.
    ASSERT_TRUE(drop(*data, Qt::MoveAction, doc.index(0, 0)));
    EXPECT_EQ(grid().getAnnotationByRow(0), QStringLiteral("between"));

    // Empty text: nothing.
    QMimeData empty;
    empty.setData(pipedrag::MIME_COMMENT, pipedrag::writeComment(-1, QString()));
    const QByteArray before = saved();
    // Called without the check first, so the refusal of an empty text has to come from the drop
    // itself.
    EXPECT_FALSE(doc.dropMimeData(&empty, Qt::CopyAction, -1, -1, doc.index(0, 0)));
    EXPECT_EQ(saved(), before);

    // Over the budget: no copy.
    QMimeData big;
    big.setData(pipedrag::MIME_COMMENT, pipedrag::writeComment(-1, QString(2000, 'x')));
    EXPECT_FALSE(doc.canDropMimeData(&big, Qt::CopyAction, -1, -1, doc.index(0, 0)));

    // A hub that cannot store comments takes none.
    sync.connected = true;
    // No capability bits while connected: even a move of a comment the document already holds is
    // refused.
    sync.capabilities = 0;
    EXPECT_FALSE(doc.canDropMimeData(data.get(), Qt::MoveAction, -1, -1, doc.index(0, 0)));
}

} // namespace
