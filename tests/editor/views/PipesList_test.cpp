// The pipe palette reports every pressed cell, enabled or not: the window
// shows the pipe's help for a disabled one too.

#include "views/PipesList.h"

#include "pipe_library/midi_pipe_factory.h"

#include <QTest>

#include <gtest/gtest.h>

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

QListWidgetItem* addCell(PipesList& list, const pipe_t& pipe)
{
    auto* item = new QListWidgetItem(&list);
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
    list.setCanAddPipes(false, true);
    ASSERT_TRUE(inputCell->flags() & Qt::ItemIsEnabled);
    ASSERT_FALSE(transposeCell->flags() & Qt::ItemIsEnabled);

    std::vector<pipe_t> touched;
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
        touched.clear();
        const QPoint centre = list.visualItemRect(c.cell).center();
        QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, centre);
        ASSERT_EQ(touched.size(), 1u);
        EXPECT_EQ(std::memcmp(&touched[0], &c.pipe, sizeof c.pipe), 0);
    }

    // A press beside every cell reports nothing.
    touched.clear();
    QTest::mousePress(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(295, 195));
    QTest::mouseRelease(list.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(295, 195));
    EXPECT_TRUE(touched.empty());
}

} // namespace
