// Stores that verify accepts but the builder never makes: the document lays
// them out and edits them, with undo and redo, without a crash.

#include "tests/support/qtcore/model_tester.h"
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipes.h"
#include "document/PipelineModel.h"
#include "tests/support/document/depth_listener.h"
#include "tests/support/document/model_watch.h"
#include "tests/support/document/recording_sync.h"

#include <QUndoStack>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

namespace {

// Backs a MidiPipes and a MidiMappings with plain arrays, so a case can write links and chain
// heads directly instead of going through a builder. A case fills pipes and chains first and
// finish() then hands them over. finish() passes raw pointers into the vectors, so they must keep
// their size afterwards.
struct RawStore
{
    RawStore()
        : pipes(16), entries(8, midilib::ParamMapping::fromU64(midilib::PARAM_MAPPING_UNMAPPED)),
          heads(128)
    {}
    void finish()
    {
        store.setPipeData(pipes.data(), 16, chains, nullptr);
        mappings.setMappingsData(&store, entries.data(), 8, heads.data(), nullptr);
    }
    // An event source with its sort order and chain link.
    static pipe_t source(pipe_t p, uint8_t order, uint8_t chainNext, uint8_t next)
    {
        // For an event source data[1] is the sort order and data[2] the id of the next source on
        // the same chain, 0 for none. In the second case pipe 1 gets chainNext 2, so chains[0] = 1
        // leads to pipe 1 and from there to pipe 2.
        p.data[1] = order;
        p.data[2] = chainNext;
        p.data[midilib::PIPE_BYTE_NEXT] = next;
        return p;
    }
    static pipe_t modifier(pipe_t p, uint8_t next)
    {
        p.data[midilib::PIPE_BYTE_NEXT] = next;
        return p;
    }
    std::vector<pipe_t> pipes;
    std::vector<midilib::ParamMapping> entries;
    std::vector<unsigned short> heads;
    unsigned char chains[midilib::MIDI_PIPE_HEADS] = {};
    midilib::MidiPipes store;
    midilib::MidiMappings mappings;
};

struct Case
{
    const char* name;
    std::function<void(RawStore&)> build;
};

// A pipe's id is its index in pipes, and a link of 0 ends a row or a chain, which is why the cases
// leave slot 0 alone.
const Case cases[] = {
    {"two pipelines share their tail",
     [](RawStore& s) {
         // The links read 1 -> 3 -> 4 and 2 -> 3 -> 4, so pipes 3 and 4 belong to two rows at
         // once.
         s.pipes[1] = RawStore::source(MidiPipeFactory::createInput(0), 0, 0, 3);
         s.pipes[2] = RawStore::source(MidiPipeFactory::createInput(1), 1, 0, 3);
         s.pipes[3] = RawStore::modifier(MidiPipeFactory::createTranspose(2), 4);
         s.pipes[4] = RawStore::modifier(MidiPipeFactory::createOutput(5), 0);
         s.chains[0] = 1;
         s.chains[1] = 2;
     }},
    {"links into empty slots",
     [](RawStore& s) {
         // Slots 7 and 11 are left empty, so these two rows link to ids that hold no pipe.
         s.pipes[1] = RawStore::source(MidiPipeFactory::createInput(0), 0, 2, 7);
         s.pipes[2] = RawStore::source(MidiPipeFactory::createInput(0), 1, 0, 0);
         s.pipes[3] = RawStore::source(MidiPipeFactory::createLFO(), 2, 0, 11);
         s.chains[0] = 1;
         s.chains[16] = 3;
     }},
    {"a pipeline runs into another one",
     [](RawStore& s) {
         // The links read 1 -> 5 -> 2 -> 6, yet pipe 2 is also a source of its own, the head of
         // chains[1].
         s.pipes[1] = RawStore::source(MidiPipeFactory::createInput(0), 0, 0, 5);
         s.pipes[5] = RawStore::modifier(MidiPipeFactory::createTranspose(1), 2);
         s.pipes[2] = RawStore::source(MidiPipeFactory::createInput(1), 1, 0, 6);
         s.pipes[6] = RawStore::modifier(MidiPipeFactory::createTranspose(3), 0);
         s.chains[0] = 1;
         s.chains[1] = 2;
     }},
    {"two sources share a sort order",
     [](RawStore& s) {
         // With order 3 on three sources in three chains, the order alone cannot tell which row
         // comes first.
         s.pipes[1] = RawStore::source(MidiPipeFactory::createInput(0), 3, 0, 4);
         s.pipes[2] = RawStore::source(MidiPipeFactory::createInput(1), 3, 0, 0);
         s.pipes[3] = RawStore::source(MidiPipeFactory::createCC(false), 3, 0, 0);
         s.pipes[4] = RawStore::modifier(MidiPipeFactory::createTranspose(1), 0);
         s.chains[0] = 1;
         s.chains[1] = 2;
         s.chains[16] = 3;
     }},
};

TEST(HostileStoreTest, LaysOutAndEditsWithoutACrash)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawStore raw;
        c.build(raw);
        raw.finish();
        midilib::MidiPipeline pipeline;
        midilib::MidiPipeline::load(pipeline, &raw.store, &raw.mappings, nullptr, nullptr);
        // Guards the case itself: the test is about stores that pass verify, so a rejected one
        // would prove nothing here.
        ASSERT_EQ(pipeline.verify(), midilib::MidiPipeline::VERIFY_OK);

        QUndoStack stack;
        RecordingSync sync;
        DepthListener listener;
        ModelTesterLog log;
        PipelineModel doc(nullptr, &stack, raw.store, raw.mappings, nullptr, nullptr, sync,
                          nullptr);
        doc.setMidiPipesListener(&listener);
        const auto tester = log.watch(&doc);
        ModelWatch watch(&doc);
        MidiPipelineTableModel& grid = doc.getTableModel();
        // The row count is also the divisor that picks the target row of the moves below.
        ASSERT_GT(grid.getRowCount(), 0);

        // The count is read again on each turn because the edits may change it. Columns run from
        // the last down to 0, so the source is moved too, and the last row wraps round: of 2 rows,
        // row 1 aims at (1 + 1) % 2 = row 0.
        for (int row = 0; row < grid.getRowCount(); ++row) {
            doc.addNewPipe(MidiPipeFactory::createTranspose(4), doc.index(row, 1), true);
            doc.addNewPipe(MidiPipeFactory::createOutput(9), doc.index(row, 9), true);
            for (int column = grid.getColumns(uint16_t(row)); column-- > 0;)
                doc.move(doc.index(row, column), doc.index((row + 1) % grid.getRowCount(), 1));
        }
        // Going from the bottom up, a row that disappears does not shift the rows still to be
        // visited.
        for (int row = grid.getRowCount(); row-- > 0;)
            doc.removePipe(doc.index(row, row % 2 ? 1 : 0));
        doc.addNewPipe(MidiPipeFactory::createLFO(), QModelIndex(), true);
        // The second pass replays the history on a store that has already been undone and redone
        // once, where a command that restored its state incompletely would show.
        for (int pass = 0; pass < 2; ++pass) {
            while (stack.canUndo())
                stack.undo();
            while (stack.canRedo())
                stack.redo();
        }
        while (stack.canUndo())
            stack.undo();
        // With the whole history undone the version must be back at its starting value, 0.
        EXPECT_EQ(doc.version(), 0u);
        EXPECT_TRUE(listener.balanced());
        EXPECT_TRUE(log.messages().isEmpty()) << log.messages().join('\n').toStdString();
        EXPECT_TRUE(watch.faults().isEmpty()) << watch.faults().join('\n').toStdString();
    }
}

} // namespace
