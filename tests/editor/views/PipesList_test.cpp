// The pipe palette reports every pressed cell, enabled or not: the window
// shows the pipe's help for a disabled one too.

#include "views/PipesList.h"

#include "document/PipeDragData.h"
#include "views/StatusLabel.h"

#include "pipe_library/midi_pipe_factory.h"

#include <QDrag>
#include <QMimeData>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Stores the pipe as the raw bytes of its pipe_t in the item's UserRole, which is where the list
// finds the record that a cell stands for. The returned item belongs to the list and is valid only
// while the list lives.
QListWidgetItem* addCell(PipesList& list, const pipe_t& pipe)
{
    // Naming the list as parent both appends the item and hands over its ownership.
    auto* item = new QListWidgetItem(&list);
    // The length is passed explicitly, so zero bytes inside the record do not cut it short.
    // QByteArray copies the bytes, which lets a caller pass a temporary pipe.
    item->setData(Qt::UserRole, QByteArray(reinterpret_cast<const char*>(&pipe), int(sizeof pipe)));
    item->setSizeHint(QSize(64, 80));
    return item;
}

TEST(PipesListTest, PressingACellReportsItsPipeEnabledOrNot)
{
    PipesList list;
    const pipe_t input = MidiPipeFactory::createInput(0);
    const pipe_t transpose = MidiPipeFactory::createTranspose(0);
    QListWidgetItem* inputCell = addCell(list, input);
    QListWidgetItem* transposeCell = addCell(list, transpose);
    list.resize(300, 200);
    list.show();
    // An empty preset: only the event source can be dragged.
    list.onPipelineChange(false);
    // Both kinds of cell must be present here, otherwise the two cases below would test the same
    // thing.
    ASSERT_TRUE(inputCell->flags() & Qt::ItemIsEnabled);
    ASSERT_FALSE(transposeCell->flags() & Qt::ItemIsEnabled);

    std::vector<pipe_t> touched;
    // Each record is copied into the vector, so it can still be compared after the signal has
    // returned.
    QObject::connect(&list, &PipesList::pipeTouched,
                     [&](const pipe_t& pipe) { touched.push_back(pipe); });
    const struct
    {
        const char* name;
        QListWidgetItem* cell;
        pipe_t pipe;
    } cases[] = {{"enabled Input", inputCell, input},
                 {"disabled Transpose", transposeCell, transpose}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing per case makes the count of 1 below belong to this press alone.
        touched.clear();
        const QPoint centre = list.visualItemRect(c.cell).center();
        // visualItemRect() is in viewport coordinates, so the mouse events go to the viewport and
        // not to the list itself.
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        // This stops the test on a wrong count, since the next line reads touched[0].
        ASSERT_EQ(touched.size(), 1u);
        EXPECT_EQ(std::memcmp(&touched[0], &c.pipe, sizeof c.pipe), 0);
    }

    // A press beside every cell reports nothing.
    touched.clear();
    // Two cells of 64 by 80 reach about 128 pixels across or 160 down, so (295, 195) in the 300 by
    // 200 list hits neither.
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(295, 195));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(295, 195));
    EXPECT_TRUE(touched.empty());
}

// Offscreen a drag ends at once without a drop; its data is still there
// until the event loop deletes the drag.
TEST(PipesListTest, PressingAnEnabledCellDragsItsRecordInTheSharedFormat)
{
    PipesList list;
    const pipe_t input = MidiPipeFactory::createInput(0);
    QListWidgetItem* inputCell = addCell(list, input);
    QListWidgetItem* transposeCell = addCell(list, MidiPipeFactory::createTranspose(2));
    list.resize(300, 200);
    list.show();
    list.onPipelineChange(false);

    // Finds the drag as a child of the item delegate, so it depends on the list creating the drag
    // with that parent. An empty array means that no drag was started.
    auto pressAndTakeDrag = [&](QListWidgetItem* cell) -> QByteArray {
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier,
                          list.visualItemRect(cell).center());
        QDrag* drag = list.itemDelegate()->findChild<QDrag*>();
        const QByteArray bytes = drag ? drag->mimeData()->data(pipedrag::MIME_PIPES) : QByteArray();
        // The bytes are taken out first because the drag owns its mime data. Deleting it here
        // keeps the next call from finding this drag again.
        delete drag;
        QTest::mouseRelease(list.viewport(), Qt::LeftButton);
        return bytes;
    };
    const QByteArray bytes = pressAndTakeDrag(inputCell);
    // Of the 19 bytes, the first 8 are 0xFF and the byte at offset 8 equals the pipe's flags byte.
    ASSERT_EQ(bytes.size(), 19);
    EXPECT_EQ(bytes.left(8), QByteArray(8, '\xFF'));
    EXPECT_EQ(uint8_t(bytes[8]), input.data[midilib::PIPE_BYTE_FLAGS]);
    pipedrag::Pipes read;
    ASSERT_TRUE(pipedrag::readPipes(bytes, 1, read));
    EXPECT_EQ(std::memcmp(read.records[0].data, input.data, sizeof input), 0);
    // A disabled cell starts no drag.
    EXPECT_TRUE(pressAndTakeDrag(transposeCell).isEmpty());

    // Pipes may not be added at all: nothing is enabled until they may.
    list.setCanAddPipes(false);
    EXPECT_FALSE(inputCell->flags() & Qt::ItemIsEnabled);
    // Giving the permission back restores what the empty preset allows: the Input is enabled again
    // while the Transpose stays disabled.
    list.setCanAddPipes(true);
    EXPECT_TRUE(inputCell->flags() & Qt::ItemIsEnabled);
    EXPECT_FALSE(transposeCell->flags() & Qt::ItemIsEnabled);
}

// Compares heights with each other and not with pixel values, which depend on the font.
TEST(StatusLabelTest, HeightFollowsTheWrappedText)
{
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new StatusLabel(&dialog);
    layout->addWidget(label);
    dialog.resize(120, 200);
    dialog.show();
    label->setText(QStringLiteral("short"));
    // The layout reacts to a new text or size through posted events, so height() is read only
    // after they have run.
    QApplication::processEvents();
    const int oneLine = label->height();
    label->setText(QStringLiteral("a much longer status text that cannot fit on one narrow line"));
    QApplication::processEvents();
    const int narrow = label->height();
    EXPECT_GT(narrow, oneLine);
    dialog.resize(900, 200);
    QApplication::processEvents();
    EXPECT_LT(label->height(), narrow);
}

} // namespace
