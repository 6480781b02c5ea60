/*
 * Exercises MidiPipes, the store of pipe records, their memories and the heads of 17 chains. Tests
 * often write s.pipes directly, which reports nothing, and then act through s.store, which works
 * on the same records. With a listener set, a reported change must lie between beginChanges and
 * endChanges, or an assertion ends the program. Two links run through the records: byte 2 leads to
 * the next member of a chain, byte 11 to the next pipe of a pipeline.
 */
#include "tests/support/midilib/recording_listener.h"
#include "tests/support/midilib/test_store.h"

#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"

#include <gtest/gtest.h>

#include <functional>

using namespace midilib;

namespace {

// Event sources A, B, C, ... in slots 1.. of chain 16 with the given orders.
struct SortOrderStore : TestStore
{
    explicit SortOrderStore(std::initializer_list<unsigned char> orders)
    {
        unsigned char slot = 1;
        for (unsigned char order : orders) {
            pipe_t lfo = MidiPipeFactory::createLFO();
            lfo.data[1] = order;
            // Each record names the following slot and the last one ends the chain with 0: three
            // orders give the links 2, 3, 0.
            lfo.data[2] = static_cast<unsigned char>(slot < orders.size() ? slot + 1 : 0);
            pipes[slot++] = lfo;
        }
        store.setPipeline(16, 1, false);
    }
    std::vector<int> orders() const
    {
        std::vector<int> out;
        // Reads in slot order, not chain order, so position 0 of the result is slot 1. The first
        // empty slot ends the list.
        for (unsigned i = 1; i < pipes.size() && !pipes[i].isEmpty(); ++i)
            out.push_back(pipes[i].data[1]);
        return out;
    }
};

} // namespace

TEST(MidiPipes, UsedCount)
{
    pipe_t one[1] = {};
    MidiPipes tiny(one, 1, nullptr, nullptr);
    // Slot 0 counts as used even in an empty store, so a single slot gives 1 and two stored pipes
    // below give 3.
    EXPECT_EQ(tiny.calcUsedCount(), 1);
    TestStore s(10);
    s.pipes[3] = MidiPipeFactory::createTranspose(1);
    s.pipes[7] = MidiPipeFactory::createDelay();
    EXPECT_EQ(s.store.calcUsedCount(), 3);
}

TEST(MidiPipes, SetResetsMemoryOnlyWhenTheTypeChanges)
{
    TestStore s;
    s.pipes[2] = MidiPipeFactory::createTranspose(1);
    // A marker in the slot's memory: it survives a new parameter value and is wiped when a Delay
    // replaces the Transpose.
    s.memories[2].bytes()[0] = 0x55;
    s.store.set(2, MidiPipeFactory::createTranspose(5));
    EXPECT_EQ(s.memories[2].bytes()[0], 0x55);
    s.store.set(2, MidiPipeFactory::createDelay());
    EXPECT_EQ(s.memories[2].bytes()[0], 0);
    // The tracker holds one bit per slot, so slot 2 is bit 2 of word 0.
    EXPECT_TRUE(s.store.getChangeTracker()[0] & (1u << 2));

    // Code 38 keeps the memory but marks its cached configuration stale.
    s.pipes[3] = MidiPipeFactory::createDegreeToNote();
    s.memories[3].as<NoteLookupMemory>().configurationValid = 1;
    s.memories[3].bytes()[0] = 0x77;
    s.store.set(3, MidiPipeFactory::createDegreeToNote());
    EXPECT_EQ(s.memories[3].as<NoteLookupMemory>().configurationValid, 0);
    EXPECT_EQ(s.memories[3].bytes()[0], 0x77);
}

TEST(MidiPipes, SortOrderMovesWithinTheList)
{
    SortOrderStore s({0, 1, 2, 3}); // A B C D
    // Slot 4 moves from 3 down to 1, so the orders in between make room: 1 becomes 2 and 2 becomes
    // 3.
    s.store.setSortOrder(4, 1);
    EXPECT_EQ(s.orders(), (std::vector<int>{0, 2, 3, 1}));
    // Slot 1 moves from 0 up to 2, so the orders it passes close the gap: 1 becomes 0 and 2
    // becomes 1, while 3 stays.
    s.store.setSortOrder(1, 2);
    EXPECT_EQ(s.orders(), (std::vector<int>{2, 1, 3, 0}));
}

TEST(MidiPipes, SortOrderToAnUnusedValueShiftsOnlyAboveIt)
{
    SortOrderStore s({0, 1, 5});
    // Order 3 is free, so slot 2 takes it; slot 1 keeps 0 and slot 3 drops from 5 to 4.
    s.store.setSortOrder(2, 3);
    EXPECT_EQ(s.orders(), (std::vector<int>{0, 3, 4}));
}

// The hub runs the same algorithm, so the unused-order case keeps its
// behaviour even where it makes two orders equal.
TEST(MidiPipes, SortOrderUnusedCaseIsKeptBitExact)
{
    SortOrderStore s({0, 3, 4});
    // Order 2 is free and slot 1 takes it. Order 3 stays but 4 drops to 3, so slots 2 and 3 end up
    // equal.
    s.store.setSortOrder(1, 2);
    EXPECT_EQ(s.orders(), (std::vector<int>{2, 3, 3}));
}

TEST(MidiPipes, SortOrderIgnoresBadCalls)
{
    SortOrderStore s({0, 1});
    RecordingListener l;
    s.store.setListener(&l);
    s.store.setSortOrder(0, 5);
    s.store.setSortOrder(200, 5);
    s.store.setSortOrder(1, 0); // already 0
    s.pipes[5] = MidiPipeFactory::createTranspose(0);
    s.store.setSortOrder(5, 3); // not an event source
    EXPECT_TRUE(l.calls.empty());
}

TEST(MidiPipes, SetPipelineRangeAndNotification)
{
    TestStore s;
    RecordingListener l;
    s.store.setListener(&l);
    // Valid chains are 0 to 16. The call for 17 is dropped before any report, so it needs no
    // bracket even with the event requested.
    s.store.setPipeline(17, 3, true);
    EXPECT_TRUE(l.calls.empty());
    s.store.setPipeline(4, 3, false); // no report, no bracket needed
    EXPECT_EQ(s.store.getPipeline(4), 3);
    s.store.beginChanges();
    s.store.setPipeline(5, 6, true);
    s.store.endChanges();
    EXPECT_EQ(l.calls, (std::vector<std::string>{"begin", "pipeline 5 6", "end"}));
}

TEST(MidiPipes, SetPipeParamTellsFirstThenWritesThroughTheImplementation)
{
    TestStore s;
    s.pipes[2] = MidiPipeFactory::createTranspose(0);
    RecordingListener l;
    s.store.setListener(&l);
    s.store.beginChanges();
    s.store.setPipeParam(2, PARAM_BYPASS, 1, nullptr, nullptr);
    s.store.setPipeParam(99, PARAM_BYPASS, 1, nullptr, nullptr); // out of range: ignored
    s.store.endChanges();
    EXPECT_EQ(l.calls, (std::vector<std::string>{"begin", "param 2 0 1", "end"}));
    EXPECT_TRUE(s.pipes[2].isBypassed());
}

TEST(MidiPipes, ClearEmptiesEverything)
{
    TestStore s;
    s.pipes[1] = MidiPipeFactory::createLFO();
    s.store.setPipeline(16, 1, false);
    s.memories[1].bytes()[5] = 9;
    // Record, chain head, memory and change bit are now all set, so each check below would fail if
    // clear left its part alone.
    s.store.registerChange(1);
    s.store.clear();
    EXPECT_TRUE(s.pipes[1].isEmpty());
    EXPECT_EQ(s.store.getPipeline(16), 0);
    EXPECT_EQ(s.memories[1].bytes()[5], 0);
    EXPECT_EQ(s.store.getChangeTracker()[0], 0u);
}

TEST(MidiPipes, IteratorsWalkHeadsPipelinesAndPipes)
{
    TestStore s;
    MidiPipelineBuilder b(&s.store);
    s.store.beginChanges();
    const unsigned char in = b.addInput(3);
    b.at(in).addTranspose(2).addOutput(4);
    b.addLFO();
    // Written straight into the store and made head of chain 5. Since it is no event source, it
    // adds neither a pipeline nor a pipe to the counts.
    s.pipes[20] = MidiPipeFactory::createTranspose(1);
    s.store.setPipeline(5, 20, false); // a plain modifier: empty iteration
    s.store.endChanges();

    unsigned heads = 0, pipelines = 0, pipesSeen = 0;
    for (auto port = s.store.begin(); port != s.store.end(); ++port) {
        ++heads;
        for (auto line = port.begin(); line != port.end(); ++line) {
            ++pipelines;
            for (auto p = line.begin(); p != line.end(); ++p)
                ++pipesSeen;
        }
    }
    // Every chain is visited, empty or not: 16 ports and chain 16. The two pipelines are Input 3
    // with its Transpose and Output, and the LFO alone, which makes 3 + 1 = 4 pipes.
    EXPECT_EQ(heads, 17u);
    EXPECT_EQ(pipelines, 2u);
    EXPECT_EQ(pipesSeen, 4u);
    EXPECT_FALSE(s.store.isValid(s.store.pipe(0)));
    EXPECT_TRUE(s.store.isValid(s.store.pipe(in)));
}

TEST(MidiPipes, IteratorsStopOnCyclicLinks)
{
    TestStore s(8);
    s.pipes[1] = MidiPipeFactory::createInput(0);
    s.pipes[1].data[11] = 2;
    s.pipes[1].data[2] = 1; // chain cycle onto itself
    s.pipes[2] = MidiPipeFactory::createTranspose(0);
    s.pipes[2].data[11] = 1; // pipeline cycle
    s.store.setPipeline(0, 1, false);
    unsigned steps = 0;
    // The cap of 1000 makes a walk that keeps yielding pipes fail the check below instead of
    // hanging the test.
    for (auto line = s.store.port(0).begin(); line != s.store.port(0).end() && steps < 1000; ++line)
        for (auto p = line.begin(); p != line.end() && steps < 1000; ++p)
            ++steps;
    EXPECT_LT(steps, 100u);
    EXPECT_FALSE(s.store.isSortOrderUsed(9)); // chain walk ends too
}

using MidiPipesDeathTest = ::testing::Test;

TEST(MidiPipesDeathTest, ReportsOutsideABracketStopTheProgram)
{
    TestStore s;
    RecordingListener l;
    s.store.setListener(&l);
    // EXPECT_DEATH runs the call in a child process, so the store here stays as it was for the
    // next check. The pattern must match the assertion text, hence the escaped bars.
    EXPECT_DEATH(s.store.set(1, MidiPipeFactory::createTranspose(1)),
                 "midi_pipeline.*!m_listener \\|\\| m_changing");
    // The event flag matters: with false the same call needs no bracket.
    EXPECT_DEATH(s.store.setPipeline(1, 2, true),
                 "midi_pipeline.*!fireEvent \\|\\| !m_listener \\|\\| m_changing");
    s.pipes[1] = MidiPipeFactory::createTranspose(1);
    EXPECT_DEATH(s.store.setPipeParam(1, PARAM_BYPASS, 1, nullptr, nullptr),
                 "midi_pipeline.*setPipeParam.*!m_listener \\|\\| m_changing");
}

TEST(MidiPipes, SetMaxPipesCapsAt256LikeSetPipeData)
{
    // Pipe indices are one byte wide, so of 300 records only slots 0 to 255 can be named.
    TestStore s(300);
    EXPECT_EQ(s.store.getCount(), 256);
    s.store.setMaxPipes(300);
    EXPECT_EQ(s.store.getCount(), 256);

    // A builder over the capped store fills every slot that one byte can name.
    MidiPipelineBuilder b;
    ASSERT_TRUE(MidiPipelineBuilder::initializeNew(b, &s.store));
    s.store.beginChanges();
    const unsigned char in = b.addInput(0);
    ASSERT_NE(in, 0);
    unsigned inserted = 1;
    // Each Transpose goes in directly behind the Input; a return of 0 means the store is full and
    // ends the loop.
    while (b.insertNewPipe(in, MidiPipeFactory::createTranspose(1)) != 0)
        ++inserted;
    s.store.endChanges();
    // 256 slots less slot 0 leave 255: the Input and 254 Transposes.
    EXPECT_EQ(inserted, 255u);
}

TEST(MidiPipes, ListenerIsGivenTheOldAndNewRecords)
{
    TestStore s;
    s.pipes[3] = MidiPipeFactory::createTranspose(2);
    RecordingListener l;
    s.store.setListener(&l);
    const pipe_t next = MidiPipeFactory::createTranspose(5);
    s.store.beginChanges();
    s.store.set(3, next);
    s.store.endChanges();
    ASSERT_EQ(l.pipeChanges.size(), 1u);
    EXPECT_EQ(l.pipeChanges[0].index, 3);
    // The slot already holds the new record by now, so this match shows that the listener was
    // given the earlier content.
    EXPECT_EQ(l.pipeChanges[0].oldPipe, MidiPipeFactory::createTranspose(2));
    EXPECT_EQ(l.pipeChanges[0].newPipe, next);
    l.clear();
    EXPECT_TRUE(l.calls.empty() && l.pipeChanges.empty());
}

// Walks along the links may be kept while the store's link generation stays:
// it moves with every write that can change which pipe follows which, and
// only with those.
TEST(PipeStore, LinkGenerationMovesWithTheLinksOnly)
{
    std::vector<pipe_t> records(8);
    MidiPipes store(records.data(), 8, nullptr, nullptr);
    midilib_init();
    // No listener is set on this store, so set may be called without a bracket.
    store.set(1, MidiPipeFactory::createInput(0));
    store.set(2, MidiPipeFactory::createTranspose(1));
    struct Case
    {
        const char* name;
        std::function<void()> write;
        bool moves;
    };
    // The cases share one store and build on each other, so their order counts: slot 3 must be
    // empty before "filled" and hold a Transpose before it is turned into an Input.
    const Case cases[] = {
        {"parameter by set", [&] { store.set(2, MidiPipeFactory::createTranspose(5)); }, false},
        {"parameter by setPipeParam",
         [&] { store.setPipeParam(2, static_cast<ParamIndex>(0), 7, nullptr, nullptr); }, false},
        {"bypass", [&] { store.setPipeParam(2, PARAM_BYPASS, 1, nullptr, nullptr); }, false},
        {"next link",
         [&] {
             // Changing a copy leaves the stored record alone until set is called, so the new link
             // arrives through set and not as a direct write.
             pipe_t p = store.at(1);
             p.data[PIPE_BYTE_NEXT] = 2;
             store.set(1, p);
         },
         true},
        {"emptied", [&] { store.set(2, pipe_t()); }, true},
        {"filled", [&] { store.set(3, MidiPipeFactory::createTranspose(1)); }, true},
        {"turned into an event source", [&] { store.set(3, MidiPipeFactory::createInput(1)); },
         true},
        {"new records", [&] { store.setPipeData(records.data(), 8, nullptr, nullptr); }, true},
        {"direct write announced", [&] { store.linksChanged(); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned before = store.getLinkGeneration();
        c.write();
        // Compares only whether the generation moved, not by how much, so a write may advance it
        // by more than one step.
        EXPECT_EQ(store.getLinkGeneration() != before, c.moves);
    }
}
