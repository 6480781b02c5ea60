#pragma once
// A document over a recording session, with a depth-counting store listener
// and a state store installed, watched as a view would watch it, and helpers
// that build pipelines through the document's own operations.

#include "document/PipelineModel.h"
#include "pipe_library/midi_pipe_factory.h"
#include "tests/support/document/depth_listener.h"
#include "tests/support/document/document_fakes.h"
#include "tests/support/document/fresh_document.h"
#include "tests/support/document/model_watch.h"
#include "tests/support/document/recording_sync.h"

#include <QDataStream>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

class DocumentTest : public ::testing::Test
{
protected:
    // Tests that load many documents may go unwatched: a load resets the
    // model, which the watch checks with every index the tester keeps.
    explicit DocumentTest(uint16_t pipes = 256, uint16_t mappings = 64, bool watched = true)
        : doc(nullptr, &stack, pipes, mappings, nullptr, nullptr, sync, nullptr)
    {
        doc.setMidiPipesListener(&listener);
        doc.setPipePropertiesStateStore(&states);
        doc.setAnnotationSizeLimit(1024);
        if (watched)
            watch = std::make_unique<ModelWatch>(&doc);
    }

    // Views would have followed every announcement the test caused.
    void TearDown() override
    {
        if (watch) {
            EXPECT_TRUE(watch->faults().isEmpty()) << watch->faults().join('\n').toStdString();
        }
    }

    MidiPipelineTableModel& grid() { return doc.getTableModel(); }
    // The binary (.tvp) form of a document, and a document read from one.
    static QByteArray saved(const PipelineModel& document)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        EXPECT_TRUE(document.save(out));
        return bytes;
    }
    static bool loaded(PipelineModel& document, const QByteArray& bytes)
    {
        QDataStream in(bytes);
        return document.load(in);
    }

    // A new Input pipeline below every row; its grid row.
    int addInput(uint8_t port)
    {
        const QModelIndex at =
            doc.addNewPipe(MidiPipeFactory::createInput(port), QModelIndex(), true);
        EXPECT_TRUE(at.isValid());
        return int(doc.getIndex(grid().getAt(uint16_t(at.row()), 0)).row());
    }
    // A modifier appended to a pipeline row.
    uint8_t append(int row, const pipe_t& pipe)
    {
        const int column = grid().getColumns(uint16_t(row));
        doc.addNewPipe(pipe, doc.index(row, column), true);
        return grid().getAt(uint16_t(row), uint16_t(column));
    }
    // Maps parameter 0 of the pipe at a cell to CC `number`.
    void mapCell(int row, int column, uint8_t number)
    {
        unsigned short prev = 0;
        doc.getMappings().map(prev, grid().getAt(uint16_t(row), uint16_t(column)), number, 0, 0,
                              midilib::PARAM_BYPASS, midilib::PARAM_MODE_TOGGLE,
                              midilib::PARAM_TRIGGER_CC, false);
    }
    QList<int> rowKinds()
    {
        QList<int> kinds;
        for (uint16_t r = 0; r < grid().getRowCount(); ++r)
            kinds << grid().getRowType(r);
        return kinds;
    }
    // Pipelines of 4 and 2 pipes with the comments "top", "between" and
    // "bottom" around them; the longest row sets the column count.
    void buildTwoPipelines()
    {
        const int a = addInput(0);
        for (signed char n = 1; n <= 3; ++n)
            append(a, MidiPipeFactory::createTranspose(n));
        append(addInput(1), MidiPipeFactory::createTranspose(7));
        grid().setAnnotation(0, QStringLiteral("top"));
        grid().setAnnotation(256, QStringLiteral("between"));
        grid().setAnnotation(512, QStringLiteral("bottom"));
        ASSERT_EQ(rowKinds(), (QList<int>{1, 0, 1, 0, 1}));
    }

    QUndoStack stack;
    RecordingSync sync;
    DepthListener listener;
    FakeStateStore states;
    PipelineModel doc;
    std::unique_ptr<ModelWatch> watch;
};
