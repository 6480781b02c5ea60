/*
 * Breaks a store of pipe records in chosen ways and checks which error code a MidiPipeline over it
 * reports, and how its walk helpers treat looped links. Records refer to each other by slot
 * number: byte 11 holds the next pipe, byte 2 the next pipeline. VerifyStore supplies the records,
 * and its verify() builds a new MidiPipeline so that they are checked as they stand at that
 * moment. Some stores break several rules at once, which pins the code that wins. The later tests
 * edit records under an already loaded MidiPipeline, because the helpers follow the current links.
 */
#include "tests/support/midilib/test_store.h"

#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

#include <gtest/gtest.h>

using namespace midilib;

namespace {

// With the default 128 slots, links 0 to 127 are in range and 128 is the first that is not.
struct VerifyStore : TestStore
{
    explicit VerifyStore(unsigned short count = 128) : TestStore(count) {}
    int verify()
    {
        MidiPipeline line(&store, &mappings, nullptr, nullptr);
        return line.getLastError();
    }
    void head(unsigned char h, unsigned char first) { store.setPipeline(h, first, false); }
};

} // namespace

TEST(PipelineVerify, NoStoreOrNoSlots)
{
    MidiPipeline none;
    EXPECT_EQ(none.getLastError(), 1);
    EXPECT_EQ(none.verify(), 1);
    pipe_t one[1] = {};
    // A store without slots gives 2, which tells it apart from no store at all, which gives 1.
    MidiPipes zero(one, 0, nullptr, nullptr);
    EXPECT_EQ(MidiPipeline(&zero, nullptr, nullptr, nullptr).getLastError(), 2);
}

TEST(PipelineVerify, EmptyStoreIsSound)
{
    VerifyStore s;
    EXPECT_EQ(s.verify(), 0);
}

TEST(PipelineVerify, Codes)
{
    // build is a plain function pointer, so the lambdas in the table must not capture anything.
    struct Case
    {
        const char* name;
        void (*build)(VerifyStore&);
        int code;
    };
    const Case cases[] = {
        {"slot 0 holds a pipe, links out of range later",
         [](VerifyStore& s) {
             // The link of 250 in slot 3 would give 3 by itself, so the expected 4 shows that an
             // occupied slot 0 is reported first.
             s.pipes[0] = MidiPipeFactory::createTranspose(1);
             s.pipes[3].data[11] = 250;
         },
         4},
        {"Input byte 11 out of range",
         [](VerifyStore& s) {
             s.pipes[1] = MidiPipeFactory::createInput(3);
             s.pipes[1].data[11] = 200;
             s.head(3, 1);
         },
         3},
        {"event source next pipeline out of range",
         [](VerifyStore& s) {
             s.pipes[1] = MidiPipeFactory::createLFO();
             s.pipes[1].data[2] = 128;
         },
         3},
        {"bad link before a later Output rule",
         [](VerifyStore& s) {
             // Slot 2 holds no pipe, yet its link is still checked, and its 3 wins over the 6 that
             // the Output in slot 5 would give.
             s.pipes[2].data[11] = 130;
             s.pipes[5] = MidiPipeFactory::createOutput(1);
             s.pipes[5].data[11] = 7;
         },
         3},
        {"head beyond the store", [](VerifyStore& s) { s.head(2, 200); }, 3},
        {"Output with a next pipe",
         [](VerifyStore& s) {
             s.pipes[5] = MidiPipeFactory::createOutput(1);
             s.pipes[5].data[11] = 7;
         },
         6},
        {"head 16 on a Transpose",
         [](VerifyStore& s) {
             s.pipes[1] = MidiPipeFactory::createTranspose(1);
             s.head(16, 1);
         },
         5},
        {"head 4 on an Input of port 5",
         [](VerifyStore& s) {
             // An Input can head a pipeline only when its port equals the pipeline number; 5 is
             // not 4.
             s.pipes[1] = MidiPipeFactory::createInput(5);
             s.head(4, 1);
         },
         5},
        {"head 4 on an LFO source passes",
         [](VerifyStore& s) {
             s.pipes[1] = MidiPipeFactory::createLFO();
             s.head(4, 1);
         },
         0},
        {"chain element of another port",
         [](VerifyStore& s) {
             // The head itself matches port 4. The fault is in slot 2, reached through byte 2, so
             // the port rule covers the whole chain and not just its head.
             s.pipes[1] = MidiPipeFactory::createInput(4);
             s.pipes[2] = MidiPipeFactory::createInput(6);
             s.pipes[1].data[2] = 2;
             s.head(4, 1);
         },
         5},
        {"Inputs naming each other",
         [](VerifyStore& s) {
             // Both Inputs have port 0, so the port rule is met and the cycle 1 -> 2 -> 1 through
             // byte 2 is what gets reported.
             s.pipes[1] = MidiPipeFactory::createInput(0);
             s.pipes[2] = MidiPipeFactory::createInput(0);
             s.pipes[1].data[2] = 2;
             s.pipes[2].data[2] = 1;
             s.head(0, 1);
         },
         7},
        {"Input -> Transpose -> Input",
         [](VerifyStore& s) {
             // The same cycle through byte 11 has its own code, 8 instead of 7.
             s.pipes[1] = MidiPipeFactory::createInput(0);
             s.pipes[2] = MidiPipeFactory::createTranspose(1);
             s.pipes[1].data[11] = 2;
             s.pipes[2].data[11] = 1;
             s.head(0, 1);
         },
         8},
        {"time-based modifier linking past the store",
         [](VerifyStore& s) {
             s.pipes[1] = MidiPipeFactory::createDelay();
             s.pipes[1].data[2] = 140;
             s.head(16, 1);
         },
         3},
    };
    for (const Case& c : cases) {
        VerifyStore s;
        c.build(s);
        EXPECT_EQ(s.verify(), c.code) << c.name;
    }
}

TEST(PipelineVerify, VirtualPortCycle)
{
    // No link byte forms a loop here. Pipeline 8 ends in an Output to port 9, and pipeline 9 ends
    // in an Output to port 8, so the cycle closes only through the ports.
    VerifyStore s;
    s.pipes[1] = MidiPipeFactory::createInput(8);
    s.pipes[2] = MidiPipeFactory::createOutput(9);
    s.pipes[1].data[11] = 2;
    s.pipes[3] = MidiPipeFactory::createInput(9);
    s.pipes[4] = MidiPipeFactory::createOutput(8);
    s.pipes[3].data[11] = 4;
    s.head(8, 1);
    s.head(9, 3);
    EXPECT_EQ(s.verify(), 9);
    // The flag on one Output is enough to cut the cycle; OR keeps the other bits of byte 10.
    s.pipes[4].data[10] |= PIPE_BROKEN_FLAG;
    EXPECT_EQ(s.verify(), 0);
}

TEST(PipelineVerify, LoopHelpersAndFindOutput)
{
    VerifyStore s;
    MidiPipelineBuilder b(&s.store);
    const unsigned char in = b.addInput(0);
    const unsigned char out = b.at(in).addTranspose(1).addOutput(3).position();
    MidiPipeline line(&s.store, nullptr, nullptr, nullptr);
    EXPECT_EQ(line.getLastError(), 0);
    EXPECT_EQ(line.findOutputPipe(&s.pipes[in]), &s.pipes[out]);
    EXPECT_EQ(line.findOutputPipe(nullptr), nullptr);
    EXPECT_EQ(line.findOutputPipe(&s.pipes[40]), nullptr); // empty record
    EXPECT_FALSE(line.isLooped(nullptr));
    EXPECT_FALSE(line.isLooped(&s.pipes[in]));
    // The chain now returns to its start, but findOutputPipe still succeeds because it meets the
    // Output before the walk repeats.
    s.pipes[out].data[11] = in;
    EXPECT_TRUE(line.isLooped(&s.pipes[in]));
    EXPECT_EQ(line.findOutputPipe(&s.pipes[in]), &s.pipes[out]);
    s.pipes[in].data[2] = in;
    EXPECT_TRUE(line.isLoopedPipeline(&s.pipes[in]));
    // The store now has a byte 11 loop, a byte 2 loop and an Output with a next pipe; the last is
    // reported first.
    EXPECT_EQ(MidiPipeline::load(line, &s.store, nullptr, nullptr, nullptr), 6);
}

// A record held outside the store (an editor's copy, a record about to be
// inserted) is walked through its links into the store like any other.
TEST(PipelineVerify, LoopHelpersAndFindOutputWorkOnRecordsOutsideTheStore)
{
    VerifyStore s;
    MidiPipelineBuilder b(&s.store);
    const unsigned char in = b.addInput(0);
    const unsigned char tr = b.at(in).addTranspose(1).position();
    const unsigned char out = b.at(tr).addOutput(3).position();
    MidiPipeline line(&s.store, nullptr, nullptr, nullptr);
    ASSERT_EQ(line.getLastError(), 0);

    const pipe_t input = s.pipes[in];
    EXPECT_EQ(line.findOutputPipe(&input), &s.pipes[out]);
    const pipe_t output = MidiPipeFactory::createOutput(5);
    EXPECT_EQ(line.findOutputPipe(&output), &output); // the walk starts at the record itself
    const pipe_t empty{};
    EXPECT_EQ(line.findOutputPipe(&empty), nullptr);
    EXPECT_EQ(MidiPipeline().findOutputPipe(&input), nullptr); // no store
    EXPECT_FALSE(line.isLooped(&input));
    EXPECT_FALSE(line.isLoopedPipeline(&input));

    // The copy leads into the cycle without being part of it, so detection cannot rely on coming
    // back to the starting record.
    s.pipes[out] = s.pipes[tr]; // tr -> tr' -> tr ...: byte 11 runs into a cycle
    s.pipes[out].data[11] = tr;
    EXPECT_TRUE(line.isLooped(&input));
    EXPECT_EQ(line.findOutputPipe(&input), nullptr);

    pipe_t source = s.pipes[in];
    source.data[2] = in; // its next pipeline is the store's Input, which names itself
    s.pipes[in].data[2] = in;
    EXPECT_TRUE(line.isLoopedPipeline(&source));
}
