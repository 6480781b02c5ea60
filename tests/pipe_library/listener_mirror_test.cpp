// The hub keeps its copy of a preset by replaying what the store and the
// mapping table report. A listener that replays every call onto a second
// store and table must leave both byte-equal after each bracket of random
// builder edits.

#include "tests/support/midilib/test_store.h"

#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace midilib;

namespace {

// Replays each report on a second store and mapping table as soon as it arrives. Both pointers are
// borrowed and have no default, so they must be set before the first report comes in.
struct MirrorListener : MidiPipes::IListener, MidiMappings::IParamListener
{
    MidiPipes* pipes;
    MidiMappings* mappings;
    bool open = false;
    unsigned calls = 0;

    void onPipeChange(unsigned char index, pipe_t, pipe_t newPipe) override
    {
        ++calls;
        pipes->set(index, newPipe);
    }
    void onPipeParamChange(unsigned char index, ParamIndex param, unsigned int value) override
    {
        ++calls;
        // The value goes through the setter again instead of being copied as bytes, so both stores
        // must derive the same pipe from the same index, param and value.
        pipes->setPipeParam(index, param, value, nullptr, nullptr);
    }
    void onPipelineChange(unsigned char head, unsigned char first) override
    {
        ++calls;
        pipes->setPipeline(head, first, false);
    }
    void onPipeOrderChange(unsigned char index, unsigned char order) override
    {
        ++calls;
        pipes->setSortOrder(index, order);
    }
    void onClearPipes() override
    {
        ++calls;
        pipes->clear();
    }
    void onTableChange(unsigned char number, unsigned short, unsigned short newHead) override
    {
        ++calls;
        mappings->setParamTableEntry(number, newHead);
    }
    void onMappingChange(unsigned short index, ParamMapping, ParamMapping newMapping) override
    {
        ++calls;
        mappings->setParam(index, newMapping);
    }
    void onClearParams() override
    {
        ++calls;
        mappings->clear();
    }
    // The marks are noted but not forwarded: the second store changes while the bracket is still
    // open, and the flag lets the test see that the closing mark came through.
    void onBeginChanges() override { open = true; }
    void onEndChanges() override { open = false; }
};

// Sizes are taken from a, so both stores must be built with the same ones. The pipe and entry
// arrays are compared in full, unused slots included, so a stale byte left in a freed slot counts
// as a difference.
bool sameStores(const TestStore& a, const TestStore& b)
{
    return std::memcmp(a.pipes.data(), b.pipes.data(), a.pipes.size() * sizeof(pipe_t)) == 0
           && std::memcmp(a.store.getHeads(), b.store.getHeads(), MIDI_PIPE_HEADS) == 0
           && std::memcmp(a.entries.data(), b.entries.data(),
                          a.entries.size() * sizeof(ParamMapping))
                  == 0
           && a.heads == b.heads;
}

// One time in fourteen this is an Output, so the caller has to check whether the place allows one.
pipe_t randomModifier(std::mt19937& rng)
{
    using F = MidiPipeFactory;
    switch (rng() % 14) {
    case 0: return F::createTranspose(static_cast<signed char>(rng()));
    case 1: return F::createOutput(static_cast<unsigned char>(rng() % 16));
    case 2: return F::createDelay();
    case 3: return F::createLFO();
    case 4: return F::createBPM(true);
    case 5: return F::createCCBank(true);
    case 6: return F::createCCNRPN(rng() % 2 == 0, true);
    case 7: return F::createArpeggiator();
    case 8: return F::createChance();
    case 9: return F::createDegreeToNote();
    case 10: return F::createMicroScale(1, 2, 3);
    case 11: return F::createDispatcher();
    case 12: return F::createNoteLength();
    default: return F::createFilterRangeNote();
    }
}

// Never returns an Input. BPM and CC bank are created with false here, where randomModifier passes
// true.
pipe_t randomOtherSource(std::mt19937& rng)
{
    using F = MidiPipeFactory;
    switch (rng() % 4) {
    case 0: return F::createLFO();
    case 1: return F::createBPM(false);
    case 2: return F::createCCBank(false);
    default: return F::createCC(false);
    }
}

// One random edit through the builder, staying within its preconditions.
void randomEdit(std::mt19937& rng, TestStore& s, MidiPipelineBuilder& b)
{
    // Slot 0 is never drawn, and the count must be at least 2 or the modulo would divide by zero.
    // With a count of 48, rng() % 47 gives 0 to 46 and slot becomes 1 to 47.
    const unsigned count = s.store.getCount();
    const unsigned char slot = static_cast<unsigned char>(1 + rng() % (count - 1));
    const pipe_t& at = s.pipes[slot];
    switch (rng() % 9) {
    case 0: b.addInput(static_cast<unsigned char>(rng() % 16)); break;
    case 1: b.insertNewPipe(0, randomOtherSource(rng)); break;
    case 2:
        // An Input is followed only by another Input with the same source, any other event source
        // by a random one that is not an Input. For all other slots the edit does nothing.
        if (at.isEventSource() && at.getType() != PIPE_INPUT)
            b.insertNewPipe(slot, randomOtherSource(rng));
        else if (at.getType() == PIPE_INPUT)
            b.insertNewPipe(slot, MidiPipeFactory::createInput(pipeInputGetSource(at)));
        break;
    case 3:
    case 4:
        if (!at.isEmpty() && at.getType() != PIPE_OUTPUT) {
            const pipe_t pipe = randomModifier(rng);
            // An Output ends its pipeline: only behind the last pipe.
            if (pipe.getType() != PIPE_OUTPUT || at.getNext() == 0)
                b.insertNewPipe(slot, pipe);
        }
        break;
    // Removal needs the left neighbour as well, so it is looked up from the slot first.
    case 5:
        if (!at.isEmpty())
            b.removePipe(b.getLeftPipe(slot, 255), slot);
        break;
    case 6:
        if (!at.isEmpty()) {
            unsigned param = rng() % 24;
            // In event-source role bytes 1 and 2 of the RPN/NRPN pipes are the
            // sort order and chain link, which their indices 8-11 overwrite.
            if ((at.getType() == PIPE_CC_RPN || at.getType() == PIPE_CC_NRPN) && at.isEventSource()
                && param >= 8 && param <= 11)
                param = 0;
            b.setPipeParam(slot, static_cast<ParamIndex>(param), rng() % 20, nullptr, nullptr);
        }
        break;
    // This edit goes to the store directly, not through the builder, and may give several sources
    // the same order.
    case 7:
        if (at.isEventSource())
            s.store.setSortOrder(slot, static_cast<unsigned char>(rng() % 8));
        break;
    default: {
        unsigned short prev;
        // Numbers 0-3 half of the time, so that lists grow long and
        // unmapping relinks inside a list as well as at its head.
        if (rng() % 3 == 0) {
            // Number and index together name the mapping to remove. A slot without mappings makes
            // this edit a no-op.
            const auto list = s.mappings.getPipeParams(slot);
            if (!list.empty()) {
                const auto& victim = list[rng() % list.size()];
                s.mappings.unmapParam(victim.number, victim.index);
            }
        } else if (!at.isEmpty()) {
            const unsigned char number =
                static_cast<unsigned char>(rng() % 2 ? rng() % 128 : rng() % 4);
            s.mappings.map(prev, slot, number, static_cast<unsigned char>(rng() % 16),
                           static_cast<unsigned char>(rng() % 16),
                           static_cast<ParamIndex>(rng() % 10), static_cast<ParamMode>(rng() % 4),
                           static_cast<ParamTriggerSource>(rng() % 4), rng() % 2);
        }
        break;
    }
    }
}

} // namespace

TEST(PipelineMirror, ReplayedReportsKeepBothCopiesEqual)
{
    for (unsigned seed = 1; seed <= 100; ++seed) {
        std::mt19937 rng(seed);
        TestStore origin(48, 40), mirror(48, 40);
        MirrorListener listener;
        listener.pipes = &mirror.store;
        listener.mappings = &mirror.mappings;
        // The listener is attached before the store is initialised and the table cleared, so the
        // mirror receives these first changes too. Attached later, it would miss them.
        origin.store.setListener(&listener);
        origin.mappings.setParamListener(&listener);
        MidiPipelineBuilder b;
        ASSERT_TRUE(MidiPipelineBuilder::initializeNew(b, &origin.store));
        origin.mappings.clear();
        for (unsigned bracket = 0; bracket < 60; ++bracket) {
            origin.store.beginChanges();
            const unsigned edits = 1 + rng() % 6;
            for (unsigned e = 0; e < edits; ++e)
                randomEdit(rng, origin, b);
            origin.store.endChanges();
            ASSERT_FALSE(listener.open);
            // ASSERT stops at the first difference, because each later bracket builds on the state
            // of this one.
            ASSERT_TRUE(sameStores(origin, mirror)) << "seed " << seed << " bracket " << bracket;
            // Two equal copies could still both be malformed, so a pipeline is built over the
            // origin store and must report no error.
            MidiPipeline check(&origin.store, nullptr, nullptr, nullptr);
            ASSERT_EQ(check.getLastError(), 0) << "seed " << seed << " bracket " << bracket;
            ASSERT_EQ(b.getUsedPipeCount(), origin.store.calcUsedCount())
                << "seed " << seed << " bracket " << bracket;
        }
        // Guards against a run in which so many edits were no-ops that the comparisons prove
        // little.
        EXPECT_GT(listener.calls, 100u);
    }
}
