// The controller pipes run by the engine: CC Table takeover, the CC pipe's
// coarse and fine parts, and the RPN and NRPN pipes' parameter selection over
// the output port state, with their mapped changes.

#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_types.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "tests/support/midilib/mapped_change_cases.h"
#include "tests/support/midilib/recording_transport.h"
#include "tests/support/midilib/test_engine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace midilib;

namespace {

midi_event_t cc(unsigned char port, unsigned char controller, unsigned char value,
                unsigned char channel = 0)
{
    return midi_make_event(port, 0x0B, static_cast<unsigned char>(0xB0 | channel), controller,
                           value);
}

// {controller, value} pairs as Control Changes on `port` and channel 0.
std::vector<unsigned int> ccs(unsigned char port,
                              std::initializer_list<std::pair<unsigned char, unsigned char>> pairs,
                              unsigned char channel = 0)
{
    std::vector<unsigned int> out;
    for (const auto& p : pairs)
        out.push_back(cc(port, p.first, p.second, channel).toUint());
    return out;
}

// Input 0 -> the pipe under test (slot 2) -> Output 1, with the output port
// states visible to the pipe.
struct ControllerEngine : TestEngine
{
    static constexpr unsigned char PIPE = 2;
    explicit ControllerEngine(const pipe_t& pipe)
    {
        resources.portStates = ports.words;
        addPipeline(0, {MidiPipeFactory::createInput(0), pipe, MidiPipeFactory::createOutput(1)});
        EXPECT_EQ(load(), 0);
    }
    std::vector<unsigned int> set(unsigned param, unsigned int value)
    {
        out.events.clear();
        setParam(PIPE, param, value);
        return out.events;
    }
    std::vector<unsigned int> run(midi_event_t event)
    {
        out.events.clear();
        process(event);
        return out.events;
    }
    unsigned int get(unsigned param)
    {
        processing_context_t ctx = {
            &store.store,       &resources, &store.mappings, nullptr, &store.memories[PIPE],
            &store.pipes[PIPE], PIPE};
        return getPipeParamByImpl(ctx, static_cast<ParamIndex>(param));
    }
    // A scaling mapping 0-127 of CC `number` on port 0 that drops its event.
    unsigned short map(unsigned char number, unsigned param)
    {
        unsigned short prev = 0;
        const unsigned short entry =
            store.mappings.map(prev, PIPE, number, 0, 0, static_cast<ParamIndex>(param),
                               PARAM_MODE_SCALE, PARAM_TRIGGER_CC, true);
        ParamMapping m;
        EXPECT_TRUE(store.mappings.getParam(entry, m));
        m.data[2] = 0;
        m.data[3] = 127;
        store.mappings.setParam(entry, m);
        return entry;
    }
};

pipe_t ccPipe(unsigned char coarse, unsigned char fine, unsigned char resolution)
{
    pipe_t p = MidiPipeFactory::createCC(true);
    pipeCCNRPNSetParamMSB(p, coarse);
    pipeCCNRPNSetParamLSB(p, fine);
    pipeCCNRPNSetResolution(p, resolution);
    if (resolution == CCNRPN_RESOLUTION_14BIT)
        pipeCCNRPNSetMax(p, 16383);
    return p;
}

pipe_t nrpn(unsigned short number, unsigned char emitFlags)
{
    pipe_t p = MidiPipeFactory::createCCNRPN(true, true);
    pipeCCNRPNSetParamMSB(p, static_cast<unsigned char>(number >> 7));
    pipeCCNRPNSetParamLSB(p, static_cast<unsigned char>(number & 0x7F));
    pipeCCNRPNSetEmitFlags(p, emitFlags);
    return p;
}

constexpr unsigned OWN_COARSE = 17; // the value of the pipe's own channel
constexpr unsigned OWN_FINE = 18;
constexpr unsigned OWN_14BIT = 19;
unsigned channelValue(unsigned channel, unsigned part) { return 20 + 3 * channel + part; }

} // namespace

TEST(CCPipe, FourteenBitValueSendsOnlyTheChangedParts)
{
    ControllerEngine engine(ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT));
    EXPECT_EQ(engine.set(OWN_14BIT, 8193), ccs(1, {{7, 64}, {39, 1}}));
    EXPECT_EQ(engine.set(OWN_14BIT, 8194), ccs(1, {{39, 2}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 8194u);
    EXPECT_EQ(engine.get(OWN_COARSE), 64u);
    EXPECT_EQ(engine.get(OWN_FINE), 2u);
    // Channel 3 has a target of its own.
    EXPECT_EQ(engine.set(channelValue(3, 0), 5), ccs(1, {{7, 5}, {39, 0}}, 3));
    EXPECT_EQ(engine.get(channelValue(3, 2)), 640u);
}

TEST(CCPipe, ValueSetsByResolutionAndRange)
{
    struct Case
    {
        const char* name;
        pipe_t pipe;
        std::vector<std::pair<unsigned, unsigned>> sets; // (index, value); the last one is checked
        std::vector<unsigned int> last;
    } cases[] = {
        {"coarse ignores a fine part",
         ccPipe(7, 39, CCNRPN_RESOLUTION_7BIT_MSB),
         {{OWN_FINE, 5}},
         {}},
        {"coarse sends the MSB though nothing changed",
         ccPipe(7, 39, CCNRPN_RESOLUTION_7BIT_MSB),
         {{OWN_COARSE, 20}, {OWN_COARSE, 20}},
         ccs(1, {{7, 20}})},
        {"coarse ignores a 14-bit value",
         ccPipe(7, 39, CCNRPN_RESOLUTION_7BIT_MSB),
         {{OWN_14BIT, 300}},
         {}},
        {"fine ignores a coarse part",
         ccPipe(7, 39, CCNRPN_RESOLUTION_7BIT_LSB),
         {{OWN_COARSE, 5}},
         {}},
        {"fine sends the LSB though nothing changed",
         ccPipe(7, 39, CCNRPN_RESOLUTION_7BIT_LSB),
         {{OWN_FINE, 9}, {OWN_FINE, 9}},
         ccs(1, {{39, 9}})},
        {"14 bits: a fine part keeps the target's coarse part",
         ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT),
         {{OWN_14BIT, 8193}, {OWN_FINE, 100}},
         ccs(1, {{39, 100}})},
        {"14 bits with nothing changed sends the LSB",
         ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT),
         {{OWN_14BIT, 8193}, {OWN_14BIT, 8193}},
         ccs(1, {{39, 1}})},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerEngine engine(c.pipe);
        std::vector<unsigned int> last;
        for (const auto& s : c.sets)
            last = engine.set(s.first, s.second);
        EXPECT_EQ(last, c.last);
    }
}

TEST(CCPipe, RangeLimitsAndSendAllFollowTheConfiguration)
{
    pipe_t p = ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT);
    pipeCCNRPNSetMax(p, 8000);
    ControllerEngine engine(p);
    EXPECT_EQ(engine.set(OWN_14BIT, 8193), ccs(1, {{7, 62}, {39, 64}})); // limited to 8000
    EXPECT_EQ(engine.set(channelValue(2, 2), 100), ccs(1, {{7, 0}, {39, 100}}, 2));
    // A lower maximum re-sends every channel with a target, lowest first.
    std::vector<unsigned int> expected = ccs(1, {{7, 0}, {39, 50}});
    const std::vector<unsigned int> channel2 = ccs(1, {{39, 50}}, 2);
    expected.insert(expected.end(), channel2.begin(), channel2.end());
    EXPECT_EQ(engine.set(7, 50), expected);
    // Bypassed it sends nothing; switched on again it re-sends every channel.
    EXPECT_TRUE(engine.set(PARAM_BYPASS, 1).empty());
    EXPECT_TRUE(engine.set(OWN_14BIT, 20).empty());
    // Channel 2 has nothing new either: the LSB part goes out regardless.
    expected = ccs(1, {{39, 20}});
    expected.push_back(cc(1, 39, 50, 2).toUint());
    EXPECT_EQ(engine.set(PARAM_BYPASS, 0), expected);
}

TEST(CCPipe, IncomingPartsReplaceTheMessageOnAcceptedChannels)
{
    pipe_t p = ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT);
    pipeCCNRPNSetMax(p, 1000);
    ControllerEngine engine(p);
    // The MSB alone changes nothing beyond itself: the MSB part is echoed.
    EXPECT_EQ(engine.run(cc(0, 7, 5)), ccs(1, {{7, 5}}));
    // 100 << 7 is limited to 1000 = 7 << 7 | 104: both parts change.
    EXPECT_EQ(engine.run(cc(0, 7, 100)), ccs(1, {{7, 7}, {39, 104}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 1000u);
    // Another channel is not the pipe's: the message passes as it came.
    EXPECT_EQ(engine.run(cc(0, 7, 3, 4)), ccs(1, {{7, 3}}, 4));
    EXPECT_EQ(engine.get(channelValue(4, 2)), 0u);
    // Other controllers pass.
    EXPECT_EQ(engine.run(cc(0, 8, 3)), ccs(1, {{8, 3}}));
}

TEST(NrpnPipe, ParameterSelectIsLeftOutWhileThePortHasItSelected)
{
    struct Case
    {
        const char* name;
        unsigned char emitFlags;
        std::vector<unsigned int> first, second;
    } cases[] = {
        {"select once", 0, ccs(1, {{99, 2}, {98, 0x23}, {6, 64}, {38, 1}}), ccs(1, {{38, 2}})},
        {"always select", 1, ccs(1, {{99, 2}, {98, 0x23}, {6, 64}, {38, 1}}),
         ccs(1, {{99, 2}, {98, 0x23}, {38, 2}})},
        {"always both data parts", 2, ccs(1, {{99, 2}, {98, 0x23}, {6, 64}, {38, 1}}),
         ccs(1, {{6, 64}, {38, 2}})},
        // The null selection clears the port's NRPN number again.
        {"null selection after the data", 4,
         ccs(1, {{99, 2}, {98, 0x23}, {6, 64}, {38, 1}, {99, 127}, {98, 127}}),
         ccs(1, {{99, 2}, {98, 0x23}, {38, 2}, {99, 127}, {98, 127}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ControllerEngine engine(nrpn(0x0123, c.emitFlags));
        EXPECT_EQ(engine.set(OWN_14BIT, 8193), c.first);
        EXPECT_EQ(engine.set(OWN_14BIT, 8194), c.second);
    }
}

TEST(NrpnPipe, SelectionOfTheOtherKindOrNoOutputSendsTheSelect)
{
    ControllerEngine engine(nrpn(0x0123, 0));
    engine.set(OWN_14BIT, 8193);
    // An RPN selection on the same port and channel is the latest now.
    engine.pipeline.process(engine.out, engine.queue, cc(0, 101, 0));
    EXPECT_EQ(engine.set(OWN_14BIT, 8194), ccs(1, {{99, 2}, {98, 0x23}, {38, 2}}));

    // A pipeline that does not end at an Output has no port to follow.
    TestEngine bare;
    bare.resources.portStates = bare.ports.words;
    const unsigned char first =
        bare.addPipeline(0, {MidiPipeFactory::createInput(0), nrpn(0x0123, 0)});
    ASSERT_EQ(bare.load(), 0);
    RecordingTransport out;
    PipeWorkingMemory& memory = bare.store.memories[first + 1];
    processing_context_t ctx = {&bare.store.store,
                                &bare.resources,
                                nullptr,
                                &out,
                                &memory,
                                &bare.store.pipes[first + 1],
                                static_cast<unsigned char>(first + 1)};
    setPipeParamByImpl(ctx, static_cast<ParamIndex>(OWN_COARSE), 1);
    setPipeParamByImpl(ctx, static_cast<ParamIndex>(OWN_COARSE), 2);
    EXPECT_EQ(out.events, [] {
        std::vector<unsigned int> e = ccs(0, {{99, 2}, {98, 0x23}, {6, 1}, {38, 0}});
        const std::vector<unsigned int> second = ccs(0, {{99, 2}, {98, 0x23}, {6, 2}});
        e.insert(e.end(), second.begin(), second.end());
        return e;
    }());
}

TEST(RpnPipe, IncomingValueControllersAndDataEntry)
{
    pipe_t p = MidiPipeFactory::createCCNRPN(false, true); // RPN 0/0 (pitch-bend range)
    pipeCCNRPNSetParamMSB(p, 0);
    pipeCCNRPNSetParamLSB(p, 0);
    pipeCCNRPNSetMax(p, 1000);
    ControllerEngine engine(p);
    // Value MSB controller 3: the RPN is sent, and CC 3 passes too.
    std::vector<unsigned int> expected = ccs(1, {{101, 0}, {100, 0}, {6, 7}, {38, 104}, {3, 100}});
    EXPECT_EQ(engine.run(cc(0, 3, 100)), expected);
    EXPECT_EQ(engine.get(OWN_14BIT), 100u << 7); // the target itself is not limited
    // Data entry for the selected RPN is limited on its way through.
    EXPECT_EQ(engine.run(cc(0, 6, 127)), ccs(1, {{6, 7}}));
    // Increment and decrement step the LSB at 14 bits and pass.
    EXPECT_EQ(engine.run(cc(0, 97, 0)), ccs(1, {{97, 0}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 999u);
    EXPECT_EQ(engine.run(cc(0, 96, 0)), ccs(1, {{96, 0}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 1000u);
    // Data entry for another selected number changes nothing.
    engine.run(cc(0, 100, 5));
    EXPECT_EQ(engine.run(cc(0, 6, 1)), ccs(1, {{6, 1}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 1000u);
}

TEST(RpnPipe, UpdateModeGatesIncomingAndMappedParts)
{
    struct Case
    {
        const char* name;
        unsigned char mode;
        bool msbSends, lsbSends;
    } cases[] = {
        {"every part", CCNRPN_UPDATE_MSB_AND_LSB, true, true},
        {"MSB only", CCNRPN_UPDATE_MSB, true, false},
        {"LSB only", CCNRPN_UPDATE_LSB, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t p = MidiPipeFactory::createCCNRPN(false, true);
        pipeCCNRPNSetEmitFlags(p, 1); // select every time, so each send shows
        pipeCCNRPNSetUpdateMode(p, c.mode);
        ControllerEngine engine(p);
        // The value controllers pass; more than that is the RPN sent.
        EXPECT_EQ(engine.run(cc(0, 3, 10)).size() > 1, c.msbSends);
        EXPECT_EQ(engine.run(cc(0, 35, 10)).size() > 1, c.lsbSends);
        // Mapped parts are gated alike; a direct set always sends.
        engine.map(20, OWN_COARSE);
        engine.map(21, OWN_FINE);
        EXPECT_EQ(engine.run(cc(0, 20, 30)).empty(), !c.msbSends);
        EXPECT_EQ(engine.run(cc(0, 21, 30)).empty(), !c.lsbSends);
        EXPECT_FALSE(engine.set(OWN_14BIT, 5).empty());
    }
}

TEST(CCPipe, MappedValuesAreLimitedAndRecordTheMappingChannel)
{
    pipe_t p = ccPipe(7, 39, CCNRPN_RESOLUTION_14BIT);
    pipeCCNRPNSetMax(p, 8000);
    ControllerEngine engine(p);
    engine.map(20, OWN_COARSE);
    engine.map(21, channelValue(5, 1));
    // 127 << 7 is limited to 8000 (62 << 7 | 64); the coarse part 62 is set.
    EXPECT_EQ(engine.run(cc(0, 20, 127)), ccs(1, {{7, 62}, {39, 0}}));
    EXPECT_EQ(engine.get(OWN_14BIT), 62u * 128);
    EXPECT_TRUE(engine.run(cc(0, 20, 127)).empty()); // same part again: no change
    EXPECT_EQ(engine.run(cc(0, 21, 9)), ccs(1, {{7, 0}, {39, 9}}, 5));
    EXPECT_EQ(engine.store.memories[ControllerEngine::PIPE].as<CCSharedData::Memory>().lastChannel,
              0x80); // the mapping's channel, 0
}

TEST(ControllerPipes, MappedChangeConversions)
{
    using F = MidiPipeFactory;
    expectMappedChanges({
        {"CC Table CC number of slot 2", F::createCCBank(true), 3, 90, 90},
        {"CC Table channel", F::createCCBank(true), 17, 127, 15},
        {"CC Table mode", F::createCCBank(true), 18, 64, 1},
        {"CC Table mode below 64", F::createCCBank(true), 18, 63, 0, false},
        {"CC coarse number", F::createCC(true), 1, 11, 11},
        {"CC fine number", F::createCC(true), 2, 43, 43},
        {"CC incoming channel", F::createCC(true), 4, 64, 1},
        {"CC channel", F::createCC(true), 5, 127, 15},
        {"CC 14-bit number not mapped", F::createCC(true), 3, 5, 161, false},
        {"CC minimum not mapped", F::createCC(true), 6, 5, 0, false},
        {"CC resolution not mapped", F::createCC(true), 16, 127, 0, false},
        {"CC maps no value CC", F::createCC(true), 9, 5, 0, false},
        {"CC maps no emit flag", F::createCC(true), 13, 127, 0, false},
        {"RPN value MSB CC off", F::createCCNRPN(false, true), 8, 63, 0},
        {"RPN value MSB CC", F::createCCNRPN(false, true), 9, 100, 100},
        {"RPN value LSB CC off", F::createCCNRPN(false, true), 10, 0, 0},
        {"RPN value LSB CC", F::createCCNRPN(false, true), 11, 7, 7},
        {"RPN update mode", F::createCCNRPN(false, true), 12, 127, 2},
        {"RPN update mode 43", F::createCCNRPN(false, true), 12, 43, 1},
        {"NRPN emit flag 2", F::createCCNRPN(true, true), 15, 64, 1},
        {"NRPN 14-bit value not mapped", F::createCCNRPN(true, true), OWN_14BIT, 64, 0, false},
        {"NRPN channel 15 14-bit value not mapped", F::createCCNRPN(true, true),
         channelValue(15, 2), 64, 0, false},
    });
}

TEST(CCBank, TakeoverWaitsUntilTheNewMappingCrossesTheOwner)
{
    struct Step
    {
        unsigned char controller, value; // controller 20 is mapping A, 21 mapping B
        bool sent;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    } cases[] = {
        {"upward",
         {{20, 50, true},   // A owns the slot
          {21, 10, false},  // B has no previous value
          {21, 30, false},  // 10 -> 30 stays below 50
          {21, 60, true},   // 30 -> 60 crosses 50: B owns it
          {20, 55, false},  // A must now cross 60
          {20, 61, true}}}, // 55 -> 61 does
        {"downward",
         {{20, 50, true},
          {21, 80, false},
          {21, 70, false}, // 80 -> 70 stays above 50
          {21, 40, true},  // 70 -> 40 crosses 50
          {20, 45, false}, // 50 -> 45 stays above 40
          {20, 30, true}}},
        {"landing on the owner's value is not yet a crossing",
         {{20, 50, true}, {21, 40, false}, {21, 50, false}, {21, 51, true}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pipe_t bank = MidiPipeFactory::createCCBank(true);
        pipeCCBankSetEntry(bank, 0, 70);
        pipeCCBankSetChannel(bank, 2);
        ControllerEngine engine(bank);
        const unsigned slot0 = 9;
        engine.map(20, slot0);
        engine.map(21, slot0);
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step& s = c.steps[i];
            const std::vector<unsigned int> expected =
                s.sent ? ccs(1, {{70, s.value}}, 2) : std::vector<unsigned int>();
            EXPECT_EQ(engine.run(cc(0, s.controller, s.value)), expected) << "step " << i;
        }
        EXPECT_EQ(engine.get(slot0), c.steps.back().value);
    }
}

TEST(CCBank, DirectSetDropsTheOwner)
{
    ControllerEngine engine(MidiPipeFactory::createCCBank(true));
    const unsigned slot1 = 10;
    engine.map(20, slot1);
    engine.map(21, slot1);
    EXPECT_EQ(engine.run(cc(0, 20, 50)), ccs(1, {{1, 50}}));
    EXPECT_EQ(engine.set(slot1, 99), ccs(1, {{1, 99}}));
    EXPECT_TRUE(engine.set(slot1, 99).empty());            // the same value is not sent again
    EXPECT_EQ(engine.run(cc(0, 21, 5)), ccs(1, {{1, 5}})); // no owner: B takes it at once
}

TEST(CCBank, ImmediateModeAndInactivePipes)
{
    pipe_t bank = MidiPipeFactory::createCCBank(true);
    pipeCCBankSetMode(bank, CC_BANK_IMMEDIATE);
    ControllerEngine engine(bank);
    const unsigned slot3 = 12;
    engine.map(20, slot3);
    engine.map(21, slot3);
    EXPECT_EQ(engine.run(cc(0, 20, 50)), ccs(1, {{3, 50}}));
    EXPECT_EQ(engine.run(cc(0, 21, 10)), ccs(1, {{3, 10}}));
    EXPECT_EQ(engine.run(cc(0, 21, 10)), ccs(1, {{3, 10}})); // sent again, no change reported
    // Other events pass through the table.
    EXPECT_EQ(engine.run(cc(0, 9, 1)), ccs(1, {{9, 1}}));
    engine.set(PARAM_BYPASS, 1);
    EXPECT_TRUE(engine.run(cc(0, 20, 90)).empty());
    EXPECT_TRUE(engine.set(slot3, 77).empty());
    EXPECT_EQ(engine.get(slot3), 10u);
}
