#include "tests/support/midilib/recording_listener.h"
#include "tests/support/midilib/test_store.h"

#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

#include <gtest/gtest.h>

using namespace midilib;

namespace {

// A store with a builder over it, every edit inside one bracket.
struct BuilderFixture : ::testing::Test
{
    TestStore s;
    MidiPipelineBuilder b;
    RecordingListener l;
    void SetUp() override
    {
        s.store.setListener(&l);
        ASSERT_TRUE(MidiPipelineBuilder::initializeNew(b, &s.store));
        s.store.beginChanges();
    }
    void TearDown() override { s.store.endChanges(); }
    pipe_t& at(unsigned char i) { return s.pipes[i]; }
};

} // namespace

TEST_F(BuilderFixture, InitializeNewClearsInsideOneBracket)
{
    TestStore fresh;
    RecordingListener heard;
    fresh.store.setListener(&heard);
    MidiPipelineBuilder nb;
    ASSERT_TRUE(MidiPipelineBuilder::initializeNew(nb, &fresh.store));
    EXPECT_EQ(heard.calls, (std::vector<std::string>{"begin", "clear pipes", "pipe 0", "end"}));
    EXPECT_EQ(nb.getUsedPipeCount(), 1);
    EXPECT_EQ(fresh.store.getChangeTracker()[0], 0u);

    MidiPipes empty;
    EXPECT_FALSE(MidiPipelineBuilder::initializeNew(nb, &empty));
    EXPECT_FALSE(MidiPipelineBuilder::load(nb, &empty));
    EXPECT_TRUE(MidiPipelineBuilder::load(nb, &s.store));
}

TEST_F(BuilderFixture, ClockTakesTheRoleOfItsPosition)
{
    pipe_t clock = MidiPipeFactory::createBPM(true);
    const unsigned char source = b.insertNewPipe(0, clock);
    ASSERT_NE(source, 0);
    EXPECT_FALSE(pipeBPMIsModifier(at(source)));
    EXPECT_EQ(s.store.getPipeline(16), source);

    const unsigned char in = b.addInput(2);
    const unsigned char tr = b.at(in).addTranspose(1).position();
    const unsigned char inner = b.insertNewPipe(tr, MidiPipeFactory::createBPM(false));
    ASSERT_NE(inner, 0);
    EXPECT_TRUE(pipeBPMIsModifier(at(inner)));
    EXPECT_EQ(at(tr).getNext(), inner);
    EXPECT_EQ(at(source).data[2], inner); // appended to the end of chain 16
    EXPECT_EQ(at(inner).data[2], 0);
}

TEST_F(BuilderFixture, LfoBecomes14Or15)
{
    const unsigned char in = b.addInput(0);
    const unsigned char inside = b.insertNewPipe(in, MidiPipeFactory::createLFO());
    EXPECT_EQ(at(inside).getType(), PIPE_LFO_MODIFIER);
    EXPECT_EQ(s.store.getPipeline(16), inside);
    const unsigned char front = b.addLFO();
    EXPECT_EQ(at(front).getType(), PIPE_LFO_SOURCE);
    EXPECT_EQ(s.store.getPipeline(16), front);
    EXPECT_EQ(at(front).data[2], inside);
}

TEST_F(BuilderFixture, VirtualPortCycleMarksTheClosingOutputBroken)
{
    const unsigned char in8 = b.addInput(8);
    const unsigned char out9 = b.at(in8).addOutput(9).position();
    const unsigned char in9 = b.addInput(9);
    const unsigned char out8 = b.at(in9).addOutput(8).position();
    EXPECT_FALSE(at(out9).isBroken());
    EXPECT_TRUE(at(out8).isBroken());
    VirtualPipeGraph only89;
    only89.connect(8, 9);
    EXPECT_EQ(b.getVPG(), only89);

    bool ports[16];
    b.getPossibleOutputsForInputPort(ports, 9);
    EXPECT_FALSE(ports[8]);
    EXPECT_FALSE(ports[9]);
    EXPECT_TRUE(ports[10]);
    EXPECT_TRUE(ports[3]);

    // Moving the broken Output's destination to 10 heals it.
    b.setPipeParam(out8, static_cast<ParamIndex>(1), 10, nullptr, nullptr);
    EXPECT_FALSE(at(out8).isBroken());
    EXPECT_TRUE(b.getVPG().hasEdge(9, 10));
    (void)out9;
}

TEST_F(BuilderFixture, PossibleInputsAvoidCycles)
{
    const unsigned char in8 = b.addInput(8);
    b.at(in8).addOutput(9);
    const unsigned char in2 = b.addInput(2);
    const unsigned char tr = b.at(in2).addTranspose(0).position();
    b.at(tr).addOutput(8);
    bool ports[16];
    b.getPossibleInputs(ports, tr); // the pipeline ends in Output 8
    EXPECT_TRUE(ports[2]);
    EXPECT_FALSE(ports[9]); // 9 -> 8 would close 8 -> 9
    EXPECT_FALSE(ports[8]);
    EXPECT_TRUE(ports[10]);
    b.getPossibleOutputs(ports, in8);
    EXPECT_FALSE(ports[8]);
    EXPECT_TRUE(ports[9]);
    EXPECT_TRUE(ports[0]);
}

TEST_F(BuilderFixture, MovedInputLeavesNoStaleEdge)
{
    const unsigned char in8 = b.addInput(8);
    b.at(in8).addOutput(9);
    b.setInputSource(0, in8, 10, nullptr, nullptr);
    EXPECT_FALSE(at(in8).isBroken());
    EXPECT_TRUE(b.getVPG().hasEdge(10, 9));
    EXPECT_FALSE(b.getVPG().hasEdge(8, 9));
    bool ports[16];
    b.getPossibleOutputsForInputPort(ports, 9);
    EXPECT_TRUE(ports[8]);
    EXPECT_FALSE(ports[10]);
}

TEST_F(BuilderFixture, RemovingAnInputRemovesItsPipeline)
{
    const unsigned char in = b.addInput(1);
    b.at(in).addTranspose(1).addDelay().addOutput(2);
    EXPECT_EQ(b.getUsedPipeCount(), 5);
    EXPECT_EQ(s.store.getPipeline(16), 3); // the Delay
    EXPECT_TRUE(b.removePipe(0, in));
    EXPECT_EQ(b.getUsedPipeCount(), 1);
    EXPECT_EQ(s.store.getPipeline(1), 0);
    EXPECT_EQ(s.store.getPipeline(16), 0);
    for (unsigned i = 1; i < 6; ++i)
        EXPECT_TRUE(at(static_cast<unsigned char>(i)).isEmpty()) << i;
}

TEST_F(BuilderFixture, RemoveModifierRelinks)
{
    const unsigned char in = b.addInput(1);
    const unsigned char tr = b.at(in).addTranspose(1).position();
    const unsigned char out = b.at(tr).addOutput(2).position();
    EXPECT_FALSE(b.removePipe(out, tr)); // wrong left pipe
    EXPECT_EQ(b.getLeftPipe(tr, 255), in);
    EXPECT_TRUE(b.removePipe(b.getLeftPipe(tr, 255), tr));
    EXPECT_EQ(at(in).getNext(), out);
    EXPECT_FALSE(b.removePipe(0, 0));
}

TEST_F(BuilderFixture, SortOrdersAreTheLowestFree)
{
    const unsigned char a = b.addLFO();
    const unsigned char c = b.addCCBank();
    const unsigned char d = b.addCCNRPN();
    EXPECT_EQ(at(a).data[1], 0);
    EXPECT_EQ(at(c).data[1], 1);
    EXPECT_EQ(at(d).data[1], 2);
    s.store.setSortOrder(d, 3); // unused: 0, 1, 3
    unsigned char order = 99;
    EXPECT_TRUE(b.findFreeSortOrderSlot(order));
    EXPECT_EQ(order, 2);
}

TEST_F(BuilderFixture, PossibleOutputsWithoutEventSourceAllowEverything)
{
    at(30) = MidiPipeFactory::createTranspose(0); // not in any pipeline
    bool ports[16];
    b.getPossibleOutputs(ports, 30);
    for (bool p : ports)
        EXPECT_TRUE(p);
    b.getPossibleInputs(ports, 30);
    for (bool p : ports)
        EXPECT_TRUE(p);
}

TEST_F(BuilderFixture, TransposeParamChangesInPlaceInputSourceMovesChains)
{
    const unsigned char in = b.addInput(1);
    const unsigned char tr = b.at(in).addTranspose(1).position();
    l.calls.clear();
    b.setPipeParam(tr, PARAM_BYPASS, 1, nullptr, nullptr);
    EXPECT_EQ(l.calls, (std::vector<std::string>{"param 2 0 1"}));
    EXPECT_TRUE(at(tr).isBypassed());

    b.setInputSource(0, in, 4, nullptr, nullptr);
    EXPECT_EQ(pipeInputGetSource(at(in)), 4);
    EXPECT_EQ(s.store.getPipeline(1), 0);
    EXPECT_EQ(s.store.getPipeline(4), in);
    EXPECT_EQ(at(in).getNext(), tr);
    EXPECT_EQ(b.getUsedPipeCount(), 3);
    EXPECT_EQ(b.getPipeParam(in, static_cast<ParamIndex>(0), nullptr, nullptr), 0u);
}

TEST_F(BuilderFixture, FullStoreRefusesInserts)
{
    TestStore small(3);
    MidiPipelineBuilder sb;
    small.store.beginChanges();
    ASSERT_TRUE(MidiPipelineBuilder::initializeNew(sb, &small.store));
    small.store.beginChanges();
    const unsigned char in = sb.addInput(0);
    EXPECT_NE(sb.at(in).addTranspose(1).position(), 0);
    EXPECT_EQ(sb.getUnusedPipeCount(), 0);
    EXPECT_EQ(sb.at(in).addTranspose(2).position(), 0);
    EXPECT_EQ(sb.insertNewPipe(3, MidiPipeFactory::createTranspose(0)), 0); // position out of range
    EXPECT_EQ(sb.insertNewPipe(0, MidiPipeFactory::createTranspose(0)),
              0); // a modifier needs a left pipe
    small.store.endChanges();
}

// Links read from a file or a hub that verify accepts: a pipeline that ends
// in an empty slot, and an Input linked into another Input's pipeline.
// Removing them must give back exactly the slots that held pipes, or the
// used count runs ahead of the store and a later insert or removal stops
// the program.
struct LinkIntoEmptyOrForeignSlot : ::testing::Test
{
    TestStore s{16};
    void SetUp() override
    {
        s.pipes[1] = MidiPipeFactory::createInput(0);
        s.pipes[1].data[11] = 5; // slot 5 is empty
        s.pipes[2] = MidiPipeFactory::createInput(1);
        s.pipes[3] = MidiPipeFactory::createInput(2);
        s.pipes[3].data[11] = 2; // Input 2's pipeline runs into Input 1
        s.store.setPipeline(0, 1, false);
        s.store.setPipeline(1, 2, false);
        s.store.setPipeline(2, 3, false);
        ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    }
};

TEST_F(LinkIntoEmptyOrForeignSlot, RemovalKeepsTheUsedCount)
{
    MidiPipelineBuilder b(&s.store);
    ASSERT_EQ(b.getUsedPipeCount(), 4);
    EXPECT_FALSE(b.removePipe(1, 5)); // nothing stored there
    b.removeEventSourcePipe(5);
    EXPECT_EQ(b.getUsedPipeCount(), 4);

    EXPECT_TRUE(b.removePipe(0, 1));
    EXPECT_EQ(b.getUsedPipeCount(), s.store.calcUsedCount());
    EXPECT_TRUE(b.removePipe(0, 3)); // Input 1 heads a pipeline of its own
    EXPECT_TRUE(s.pipes[3].isEmpty());
    EXPECT_EQ(s.store.getPipeline(2), 0);
    EXPECT_EQ(pipeInputGetSource(s.pipes[2]), 1);
    EXPECT_EQ(s.store.getPipeline(1), 2);
    EXPECT_EQ(b.getUsedPipeCount(), s.store.calcUsedCount());
    EXPECT_TRUE(b.removePipe(0, 2));
    EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);

    // The store fills up to its last slot and then refuses.
    unsigned added = 0;
    while (b.addInput(4) != 0)
        ++added;
    EXPECT_EQ(added, 15u);
}

// Verify lets a chain of an input port hold a CC LFO or a time-based pipe.
// An Input added to that port goes behind the chain's last Input (or to the
// front), never behind a pipe that cannot lead a pipeline of Inputs.
// A new pipe that takes the empty slot a pipeline still ends in must not
// join that pipeline: it would link Input 8 to an Output to 8 unchecked.
TEST(PipelineEndingInAnEmptySlot, NewPipeThereJoinsNoPipeline)
{
    TestStore s(16);
    s.pipes[1] = MidiPipeFactory::createInput(8);
    s.pipes[1].data[11] = 3; // slot 3 is empty
    s.pipes[2] = MidiPipeFactory::createInput(9);
    s.pipes[2].data[11] = 4;
    s.pipes[4] = MidiPipeFactory::createOutput(8);
    s.store.setPipeline(8, 1, false);
    s.store.setPipeline(9, 2, false);
    ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    MidiPipelineBuilder b(&s.store);
    s.store.beginChanges();
    ASSERT_EQ(b.insertNewPipe(2, MidiPipeFactory::createTranspose(1)), 3);
    s.store.endChanges();
    EXPECT_EQ(s.pipes[1].getNext(), 0);
    EXPECT_EQ(s.pipes[3].getNext(), 4);
    EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
}

// Verify lets a port chain hold any event source or time-based pipe, and a
// file may name one element from several chains. Removing it must take it
// out of every chain, or a head keeps naming the emptied slot and the store
// stops verifying.
TEST(ChainMemberInSeveralChains, RemovalUnlinksItEverywhere)
{
    TestStore s(16);
    s.pipes[1] = MidiPipeFactory::createLFO();
    s.pipes[2] = MidiPipeFactory::createDelay();
    s.pipes[3] = MidiPipeFactory::createInput(4);
    s.pipes[4] = MidiPipeFactory::createLFO();
    s.pipes[3].data[2] = 1;  // chain 4: Input 4, then the LFO
    s.pipes[3].data[11] = 2; // the Delay is in Input 4's pipeline
    s.pipes[4].data[2] = 2;  // chain 16: LFO, Delay
    s.store.setPipeline(4, 3, false);
    s.store.setPipeline(9, 1, false);
    s.store.setPipeline(12, 2, false);
    s.store.setPipeline(16, 4, false);
    ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    MidiPipelineBuilder b(&s.store);
    EXPECT_TRUE(b.removePipe(0, 1));
    EXPECT_TRUE(b.removePipe(3, 2));
    EXPECT_EQ(s.store.getPipeline(9), 0);
    EXPECT_EQ(s.store.getPipeline(12), 0);
    EXPECT_EQ(s.pipes[3].data[2], 0);
    EXPECT_EQ(s.pipes[4].data[2], 0);
    EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    EXPECT_EQ(b.getUsedPipeCount(), s.store.calcUsedCount());
}

// An Input whose byte 11 names itself, in no chain: verify does not look at
// it, and removing it must end.
TEST_F(LinkIntoEmptyOrForeignSlot, SelfLinkedInputIsRemovedAlone)
{
    s.pipes[7] = MidiPipeFactory::createInput(3);
    s.pipes[7].data[11] = 7;
    ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    MidiPipelineBuilder b(&s.store);
    EXPECT_TRUE(b.removePipe(0, 7));
    EXPECT_TRUE(s.pipes[7].isEmpty());
    EXPECT_EQ(b.getUsedPipeCount(), s.store.calcUsedCount());
}

TEST(PortChainWithOtherMembers, AddInputGoesBehindTheLastInput)
{
    TestStore s(16);
    s.pipes[1] = MidiPipeFactory::createInput(5);
    s.pipes[1].data[2] = 2;
    s.pipes[2] = MidiPipeFactory::createDelay(); // time-based, ends chain 5
    s.store.setPipeline(5, 1, false);
    s.pipes[3] = MidiPipeFactory::createDelay();
    s.store.setPipeline(6, 3, false); // chain 6 holds no Input at all
    ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    MidiPipelineBuilder b(&s.store);

    const unsigned char behind = b.addInput(5);
    ASSERT_NE(behind, 0);
    EXPECT_EQ(s.pipes[1].data[2], behind);
    EXPECT_EQ(s.pipes[behind].data[2], 2);

    const unsigned char front = b.addInput(6);
    ASSERT_NE(front, 0);
    EXPECT_EQ(s.store.getPipeline(6), front);
    EXPECT_EQ(s.pipes[front].data[2], 3);
    EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
}

// Two Inputs whose pipelines share a tail (as a file may hold them, and
// verify accepts): pointing the shared Output at one of the two ports closes
// a cycle through that port, so the Output must be marked broken.
TEST(SharedPipelineTail, OutputClosingACycleThroughEitherInputIsBroken)
{
    for (unsigned char loopPort : {8, 9}) {
        TestStore s(16);
        s.pipes[1] = MidiPipeFactory::createInput(8);
        s.pipes[2] = MidiPipeFactory::createInput(9);
        s.pipes[3] = MidiPipeFactory::createTranspose(0);
        s.pipes[4] = MidiPipeFactory::createOutput(10);
        s.pipes[1].data[11] = 3;
        s.pipes[2].data[11] = 3;
        s.pipes[3].data[11] = 4;
        s.store.setPipeline(8, 1, false);
        s.store.setPipeline(9, 2, false);
        ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
        MidiPipelineBuilder b(&s.store);
        b.setPipeParam(4, static_cast<ParamIndex>(1), loopPort, nullptr, nullptr);
        SCOPED_TRACE(testing::Message() << "Output to " << int(loopPort));
        EXPECT_EQ(pipeOutputGetDestination(s.pipes[4]), loopPort);
        EXPECT_TRUE(s.pipes[4].isBroken());
        EXPECT_TRUE(b.getVPG().isAcyclic());
        EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);

        b.setPipeParam(4, static_cast<ParamIndex>(1), 11, nullptr, nullptr); // no cycle
        EXPECT_FALSE(s.pipes[4].isBroken());
        EXPECT_TRUE(b.getVPG().hasEdge(8, 11));
        EXPECT_TRUE(b.getVPG().hasEdge(9, 11));
    }
}

// A Delay that verify lets head a port chain, its body running into the
// tail of Input 8's pipeline: walking the chains, the Delay's pipeline is
// found last, and the Output must still be checked against Input 8.
TEST(SharedPipelineTail, ForeignChainMemberSharingTheTailHidesNoCycle)
{
    TestStore s(16);
    s.pipes[1] = MidiPipeFactory::createInput(8);
    s.pipes[1].data[11] = 3;
    s.pipes[2] = MidiPipeFactory::createDelay();
    s.pipes[2].data[11] = 3;
    s.pipes[3] = MidiPipeFactory::createOutput(4);
    s.store.setPipeline(8, 1, false);
    s.store.setPipeline(12, 2, false);
    ASSERT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
    MidiPipelineBuilder b(&s.store);
    b.setPipeParam(3, static_cast<ParamIndex>(1), 8, nullptr, nullptr);
    EXPECT_TRUE(s.pipes[3].isBroken());
    EXPECT_TRUE(b.getVPG().isAcyclic());
    EXPECT_EQ(MidiPipeline(&s.store, nullptr, nullptr, nullptr).getLastError(), 0);
}

TEST(VirtualPipeGraph, KahnCycleTest)
{
    VirtualPipeGraph g;
    EXPECT_TRUE(g.isAcyclic());
    g.connect(8, 9);
    g.connect(9, 10);
    EXPECT_TRUE(g.isAcyclic());
    g.connect(10, 8);
    EXPECT_FALSE(g.isAcyclic());
    g.disconnect(10, 8);
    EXPECT_TRUE(g.isAcyclic());
    g.connect(3, 8); // not virtual: ignored
    EXPECT_FALSE(g.hasEdge(3, 8));
    g.connect(11, 11);
    EXPECT_FALSE(g.isAcyclic());
}

using BuilderDeathTest = BuilderFixture;

TEST_F(BuilderDeathTest, BrokenPreconditionsStopTheProgram)
{
    const unsigned char in = b.addInput(1);
    const unsigned char tr = b.at(in).addTranspose(1).position();
    EXPECT_DEATH(b.insertNewPipe(tr, MidiPipeFactory::createInput(1)),
                 "midi_pipeline.*left == 0 \\|\\| \\(m_pipes->at\\(left\\).isEventSource\\(\\)");
    EXPECT_DEATH(b.insertNewPipe(in, MidiPipeFactory::createInput(2)),
                 "midi_pipeline.*pipeInputGetSource\\(normalizedPipe\\)");

    MidiPipelineBuilder lying(&s.store);
    s.pipes.back() = MidiPipeFactory::createTranspose(0); // edited behind the builder's back
    for (unsigned i = 3; i + 1 < s.pipes.size(); ++i)
        s.pipes[i] = MidiPipeFactory::createTranspose(0);
    EXPECT_DEATH(lying.insertNewPipe(tr, MidiPipeFactory::createTranspose(0)),
                 "midi_pipeline.*newPipeId");

    MidiPipelineBuilder zero;
    TestStore other(4);
    MidiPipelineBuilder::load(zero, &other.store); // used count 1: slot 0 alone
    // Pipes stored behind the builder's back: the used count runs out.
    for (unsigned round = 0; round < 2; ++round) {
        other.pipes[2] = MidiPipeFactory::createInput(0);
        other.store.setPipeline(0, 2, false);
        if (round == 0)
            zero.removeEventSourcePipe(2);
    }
    EXPECT_EQ(zero.getUsedPipeCount(), 0);
    EXPECT_DEATH(zero.removeEventSourcePipe(2), "midi_pipeline.*m_usedPipeCount > 0");
}

TEST(BuilderGraphDeathTest, CyclicGraphAfterSetPipeStopsTheProgram)
{
    // A cycle stored behind the builder's back (verify would report 9).
    TestStore s(16);
    s.pipes[1] = MidiPipeFactory::createInput(8);
    s.pipes[1].data[11] = 2;
    s.pipes[2] = MidiPipeFactory::createOutput(9);
    s.pipes[3] = MidiPipeFactory::createInput(9);
    s.pipes[3].data[11] = 4;
    s.pipes[4] = MidiPipeFactory::createOutput(8);
    s.pipes[5] = MidiPipeFactory::createOutput(0); // in no pipeline
    s.store.setPipeline(8, 1, false);
    s.store.setPipeline(9, 3, false);
    MidiPipelineBuilder b(&s.store);
    ASSERT_FALSE(b.getVPG().isAcyclic());
    EXPECT_DEATH(b.setPipe(5, MidiPipeFactory::createOutput(1)),
                 "midi_pipeline.*setPipe.*m_vpg.isAcyclic\\(\\)");
}
