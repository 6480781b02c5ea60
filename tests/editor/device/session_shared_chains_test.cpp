// Downloads of hub data that shares pipes between pipelines and chains: the
// walk over the hub's links reads each pipe once and still ends on cycles.
#include "hub_session.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

using namespace sessiontest;
using midilib::MidiPipeline;

namespace {

// The local pipes verified as a store of its own.
int verify(LocalPreset& local)
{
    MidiPipeline pipeline;
    return MidiPipeline::load(pipeline, &local.pipes, nullptr, nullptr, nullptr);
}

class SharedHubData : public SessionTest
{
public:
    void SetUp() override
    {
        api.refresh();
        ASSERT_EQ(connect(), TolvaneSync::CONNECT_OK);
    }
    int pipeReads(size_t from) const { return requestsOf(5, from); }
};

} // namespace

// Two Inputs whose pipelines end in one shared Transpose and Output: the
// store verifies, so the download hands it out and reads each pipe once.
TEST_F(SharedHubData, PipelinesSharingATailDownloadWhole)
{
    LocalPreset local;
    const uint8_t in0 = local.builder.addInput(0);
    const uint8_t t = local.builder.insertNewPipe(in0, MidiPipeFactory::createTranspose(3));
    const uint8_t out = local.builder.insertNewPipe(t, MidiPipeFactory::createOutput(2));
    const uint8_t in1 = local.builder.addInput(1);
    ASSERT_NE(out, 0);
    ASSERT_NE(in1, 0);
    local.pipeData[in1].data[11] = t; // in1's pipeline joins in0's at the Transpose
    ASSERT_EQ(verify(local), 0);
    putOnHub(local, hub.live());

    const size_t from = hub.requests().size();
    int error = 1;
    const QSharedPointer<HeapPipes> got = sync->download(error, 255);
    ASSERT_TRUE(got) << "error " << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(sync->getStatus(), TolvaneSync::STATUS_IN_SYNC);
    EXPECT_TRUE(errors.empty());
    for (uint8_t i : {in0, t, out, in1})
        EXPECT_EQ(got->MidiPipes::at(i), local.pipeData[i]) << "pipe " << int(i);
    EXPECT_EQ(got->getPipeline(0), in0);
    EXPECT_EQ(got->getPipeline(1), in1);
    EXPECT_EQ(pipeReads(from), 4);
}

// One LFO source named by two port chains (verify lets a port chain hold
// any source other than an Input): both heads are read, the source and its
// pipeline once.
TEST_F(SharedHubData, SourceNamedByTwoChainsDownloadsWhole)
{
    LocalPreset local;
    const uint8_t clk = local.builder.addLFO();
    ASSERT_NE(clk, 0);
    const uint8_t out = local.builder.insertNewPipe(clk, MidiPipeFactory::createOutput(4));
    ASSERT_NE(out, 0);
    ASSERT_EQ(local.pipes.getPipeline(MIDI_PIPE_HEADS - 1), clk);
    const uint8_t head = 3;
    local.pipes.setPipeline(head, clk, false);
    ASSERT_EQ(verify(local), 0);
    putOnHub(local, hub.live());

    const size_t from = hub.requests().size();
    int error = 1;
    const QSharedPointer<HeapPipes> got = sync->download(error, 255);
    ASSERT_TRUE(got) << "error " << error;
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(got->MidiPipes::at(clk), local.pipeData[clk]);
    EXPECT_EQ(got->MidiPipes::at(out), local.pipeData[out]);
    EXPECT_EQ(got->getPipeline(head), clk);
    EXPECT_EQ(pipeReads(from), 2);
}
