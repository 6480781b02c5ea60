// The side effects of parameter changes that the codec carries out itself
// when a working memory (and a transport) is given: Clock timing and taps,
// Sync Delay steps, and the memories of Chance, Equalizer and note lookup.

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/settable_resources.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

// A pipe with its working memory, a transport and a settable time.
struct LivePipe
{
    pipe_t pipe;
    PipeWorkingMemory memory;
    RecordingTransport transport;
    SettableResources clock;
    explicit LivePipe(const pipe_t& p) : pipe(p) {}
    void set(unsigned index, unsigned int value)
    {
        processing_context_t ctx = {nullptr, &clock, nullptr, &transport, &memory, &pipe, 1};
        setPipeParamByImpl(ctx, static_cast<ParamIndex>(index), value);
    }
    BPMMemory& bpm() { return memory.as<BPMMemory>(); }
};

constexpr unsigned CLOCK = 0x0000F80F;

} // namespace

TEST(ParamCodecEffects, SyncDelayFewerStepsReleaseClocks)
{
    LivePipe live(MidiPipeFactory::createTempoDelay(4));
    live.memory.as<TempoDelayMemory>().pending = 1;
    live.set(1, 1);
    EXPECT_EQ(live.memory.as<TempoDelayMemory>().pending, 0);
    EXPECT_EQ(live.transport.events, (std::vector<unsigned int>{CLOCK, CLOCK}));
    live.set(1, 6);
    EXPECT_EQ(live.memory.as<TempoDelayMemory>().pending, 5);
    EXPECT_EQ(pipeTempoDelayGetSteps(live.pipe), 6);

    LivePipe bypassed(MidiPipeFactory::createTempoDelay(2));
    bypassed.pipe.data[10] |= PIPE_BYPASS_FLAG;
    bypassed.set(1, 0);
    EXPECT_TRUE(bypassed.transport.events.empty());
}

TEST(ParamCodecEffects, ClockTempoDerivesTheWait)
{
    LivePipe live(MidiPipeFactory::createBPM(false)); // 120 BPM, beat duration 2
    live.set(1, 3840);
    EXPECT_EQ(live.bpm().getWait(), 4096000000ull * 32 / 3840);
    live.set(23, 3);
    EXPECT_EQ(live.bpm().getWait(), 8192000000ull * 32 / 3840);
    live.bpm().setWait(7);
    live.set(1, 0); // no tempo: the wait stays
    EXPECT_EQ(live.bpm().getWait(), 7u);
}

TEST(ParamCodecEffects, ClockActions)
{
    LivePipe live(MidiPipeFactory::createBPM(false));
    pipeBPMSetListenMask(live.pipe, 0x0001); // follows cable 0, where the actions' messages come
    live.bpm().setTicks(99);
    live.bpm().setWait(5);
    live.bpm().setCountdown(3);
    live.set(21, 1); // stop
    EXPECT_FALSE(pipeBPMGetStarted(live.pipe));
    EXPECT_EQ(live.bpm().getCountdown(), 0u);
    live.set(19, 1); // start
    EXPECT_TRUE(pipeBPMGetStarted(live.pipe));
    EXPECT_EQ(live.bpm().getTicks(), 0u);
    EXPECT_EQ(live.bpm().getWait(), 0u);
    EXPECT_EQ(live.transport.events, (std::vector<unsigned int>{0x0000FC0F, 0x0000FA0F}));
    live.set(19, 0); // only non-zero values act
    EXPECT_EQ(live.transport.events.size(), 2u);
    live.bpm().setTicks(9);
    live.set(2, 0);
    EXPECT_EQ(live.bpm().getTicks(), 0u);
    live.set(26, 1);
    EXPECT_EQ(live.bpm().getNudge(), 2u);
    live.set(25, 0);
    EXPECT_EQ(live.bpm().getNudge(), 0u);
}

TEST(ParamCodecEffects, TapTempo)
{
    struct Case
    {
        const char* name;
        std::vector<unsigned short> taps;
        unsigned short tempo;
    };
    const Case cases[] = {
        {"one second apart: 60 BPM", {1000, 4125}, 1920},
        {"0.6 s apart: 100 BPM", {0, 1875, 3750, 5625}, 3200},
        {"faster than 300 BPM is limited", {0, 100}, 9600},
        // 8192 units: f x 2^14 is 0 in 32 bits, so no tempo is derived.
        {"interval that overflows the divisor", {0, 8192}, 3840},
    };
    for (const Case& c : cases) {
        LivePipe live(MidiPipeFactory::createBPM(false));
        for (unsigned short t : c.taps) {
            live.clock.now = t;
            live.set(24, 1);
        }
        EXPECT_EQ(pipeBPMGetBPM(live.pipe), c.tempo) << c.name;
    }
}

TEST(ParamCodecEffects, TapsStartAStoppedClockOneIntervalLater)
{
    LivePipe live(MidiPipeFactory::createBPM(false));
    live.set(2, 0); // stopped, 4 beats per measure
    for (unsigned short t : {0, 1875, 3750}) {
        live.clock.now = t;
        live.set(24, 1);
        EXPECT_EQ(pipeBPMGetBPM(live.pipe), 3840); // fewer taps than beats per measure
    }
    live.clock.now = 5625;
    live.set(24, 1);
    EXPECT_EQ(pipeBPMGetBPM(live.pipe), 3200);
    EXPECT_EQ(live.bpm().getCountdown(), 1875u); // f / 32 with f = 60000
    EXPECT_NE(live.bpm().getWait(), 0u);
}

TEST(ParamCodecEffects, TapRingHoldsThirtyTwo)
{
    BPMMemory memory = {};
    for (unsigned short t = 0; t < 33; ++t)
        memory.registerTap(static_cast<unsigned short>(t * 10));
    EXPECT_EQ(memory.getTapCount(), 32u);
    EXPECT_EQ(memory.getTapDurationSum(), 310);
    memory.dropOldTaps(320 + 9374, 9375);
    EXPECT_EQ(memory.getTapCount(), 32u);
    memory.dropOldTaps(320 + 9375, 9375);
    EXPECT_EQ(memory.getTapCount(), 0u);
}

TEST(ParamCodecEffects, MemoriesOfChanceEqualizerAndNoteLookup)
{
    LivePipe chance(MidiPipeFactory::createChance());
    chance.memory.as<ChanceMemory>().counter = 5;
    chance.memory.as<ChanceMemory>().head = 3;
    chance.set(4, 30);
    EXPECT_EQ(chance.memory.as<ChanceMemory>().counter, 0);
    EXPECT_EQ(chance.memory.as<ChanceMemory>().head, chance.memory.as<ChanceMemory>().tail);

    LivePipe eq(MidiPipeFactory::createEqualizer());
    eq.memory.bytes()[0] = 1;
    eq.set(2, 10);
    EXPECT_EQ(eq.memory.bytes()[0], 0);

    LivePipe lookup(MidiPipeFactory::createDegreeToNote());
    lookup.memory.as<NoteLookupMemory>().configurationValid = 1;
    lookup.set(16, 0); // unchanged base
    EXPECT_EQ(lookup.memory.as<NoteLookupMemory>().configurationValid, 1);
    lookup.set(16, 3);
    EXPECT_EQ(lookup.memory.as<NoteLookupMemory>().configurationValid, 0);
}

TEST(ParamCodecEffects, InputAndArpeggiatorSendTheInternalAllNotesOff)
{
    LivePipe input(MidiPipeFactory::createInput(1));
    input.set(1, 2);
    LivePipe arp(MidiPipeFactory::createArpeggiator());
    arp.set(6, 3);
    arp.set(6, 3); // equal: nothing
    EXPECT_EQ(input.transport.events, (std::vector<unsigned int>{0x01008000}));
    EXPECT_EQ(arp.transport.events, (std::vector<unsigned int>{0x01008000}));
}

// A Clock that starts a pipeline follows start, continue and stop only from
// the ports it listens to; the messages of its own actions come on cable 0.
TEST(ParamCodecEffects, ClockActionsOutsideTheListenMaskKeepTheTiming)
{
    LivePipe source(MidiPipeFactory::createBPM(false)); // listen mask 0
    source.bpm().setTicks(99);
    source.bpm().setWait(5);
    source.bpm().setCountdown(3);
    source.clock.now = 10;
    source.set(24, 1); // one tap
    source.set(19, 1); // start
    EXPECT_TRUE(pipeBPMGetStarted(source.pipe));
    EXPECT_EQ(source.bpm().getCountdown(), 0u);
    EXPECT_EQ(source.bpm().getTicks(), 99u);
    EXPECT_EQ(source.bpm().getWait(), 5u);
    source.set(21, 1); // stop
    EXPECT_FALSE(pipeBPMGetStarted(source.pipe));
    EXPECT_EQ(source.bpm().getTapCount(), 1u);
    EXPECT_EQ(source.transport.events, (std::vector<unsigned int>{0x0000FA0F, 0x0000FC0F}));

    LivePipe modifier(MidiPipeFactory::createBPM(true)); // inside a pipeline: follows everything
    modifier.bpm().setTicks(99);
    modifier.bpm().setWait(5);
    modifier.set(19, 1);
    EXPECT_EQ(modifier.bpm().getTicks(), 0u);
    EXPECT_EQ(modifier.bpm().getWait(), 0u);
}
