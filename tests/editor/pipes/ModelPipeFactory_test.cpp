/*
 * Checks which model class createModelPipe picks for a pipe. Tables pair a type code, or the
 * sub-type of a note lookup pipe, with a class test and the number of parameters the model must
 * list. For each row the tests make a blank pipe with that code, build its model through Built,
 * and compare class and size; the first test also compares the owner. Type codes below 64 that the
 * first table leaves out must give UnknownPipe, except 38, whose class depends on a second field
 * and has its own test.
 */
#include "ModelTestSupport.h"

#include "pipes/models/UnknownPipe.h"
#include "pipes/models/chance_randomizer.h"
#include "pipes/models/clock.h"
#include "pipes/models/filters.h"
#include "pipes/models/lfo.h"
#include "pipes/models/note_length.h"
#include "pipes/models/note_routing.h"
#include "pipes/models/pitch_velocity.h"
#include "pipes/models/ports_remaps.h"
#include "pipes/models/repeater_delay.h"
#include "pipes/models/timing.h"
#include "pipes/models/transform.h"
#include "pipes/models/value_shaping.h"
#include "pipes/models/controllers.h"
#include "pipes/models/micro_scale.h"
#include "pipes/models/scales.h"

#include <functional>
#include <set>

using namespace modeltest;

namespace {

// dynamic_cast also succeeds for classes derived from Model. A row whose base class has a derived
// sibling in the table therefore needs a second, negated check, as codes 14 and 29 have.
template <typename Model> bool is(const BasePipe& model)
{
    return dynamic_cast<const Model*>(&model) != nullptr;
}

} // namespace

TEST(ModelPipeFactory, ClassesByTypeCode)
{
    // One expected outcome of the factory. check is a std::function so that a row can hold either
    // a plain is<Model> or a lambda joining two tests. rows counts the Bypass parameter too, so
    // Input with 3 has two rows of its own.
    struct Code
    {
        unsigned code;
        const char* type;
        std::function<bool(const BasePipe&)> check;
        size_t rows;
    };
    const Code codes[] = {
        {1, "Input", is<InputPipe>, 3},
        {2, "Output", is<OutputPipe>, 3},
        {3, "Note Remap", is<RemapPipe>, 5},
        {4, "Filter", is<FilterTypePipe>, 19},
        {5, "Transpose", is<TransposePipe>, 2},
        {6, "Velocity Amp", is<VelocityAmpPipe>, 2},
        {7, "Channel Remap", is<RemapPipe>, 5},
        {8, "Tempo Divider", is<TempoDividerPipe>, 2},
        {9, "Sync Delay", is<TempoDelayPipe>, 2},
        {10, "Harmonizer", is<HarmonizerPipe>, 12},
        {13, "Clock", is<BPMPipe>, 11},
        {14, "CC LFO (source)",
         [](const BasePipe& m) { return is<LFOSourcePipe>(m) && !is<LFOModifierPipe>(m); }, 13},
        {15, "CC LFO (modifier)", is<LFOModifierPipe>, 18},
        {11, "Scale Remap", is<ScaleRemapPipe>, 16},
        {12, "Micro Scale", is<MicroScalePipe>, 23},
        {16, "Sustain", is<SustainPipe>, 3},
        {17, "Channel Filter", is<FilterChannelPipe>, 17},
        {18, "CC Remap", is<RemapPipe>, 5},
        {19, "Limiter", is<LimiterPipe>, 6},
        {20, "Transform", is<TransformPipe>, 19},
        {21, "Dispatcher", is<DispatcherPipe>, 20},
        {22, "Chance", is<ChancePipe>, 7},
        {23, "Randomizer", is<RandomizerPipe>, 6},
        {24, "Equalizer", is<EqualizerPipe>, 7},
        {25, "Rescale", is<RescalePipe>, 8},
        {26, "Note Range Filter", is<FilterRangePipe>, 3},
        {27, "CC Range Filter", is<FilterRangePipe>, 3},
        {28, "Channel Range Filter", is<FilterRangeChannelPipe>, 3},
        {29, "Note Repeater",
         [](const BasePipe& m) { return is<NoteRepeaterPipe>(m) && !is<ArpeggiatorPipe>(m); }, 6},
        {30, "Arpeggiator", is<ArpeggiatorPipe>, 11},
        {31, "Delay", is<DelayPipe>, 11},
        {32, "Note Length", is<NoteLengthPipe>, 6},
        {33, "Sync Delay Ms", is<SyncShiftMsPipe>, 2},
        {34, "CC Table", is<CCBankPipe>, 19},
        // Source pipes without a view: no "Parameter", no modifier rows.
        {35, "CC", [](const BasePipe& m) { return is<CCPipe>(m); }, 58},
        {36, "CC RPN", [](const BasePipe& m) { return is<CCNRPNPipe>(m) && !is<CCPipe>(m); }, 63},
        {37, "CC NRPN", [](const BasePipe& m) { return is<CCNRPNPipe>(m) && !is<CCPipe>(m); }, 63},
    };
    std::set<unsigned> modelled;
    for (const Code& c : codes) {
        SCOPED_TRACE(c.type);
        const pipe_t pipe = pipeOfType(c.code);
        Built built(pipe);
        EXPECT_TRUE(c.check(*built.model));
        EXPECT_EQ(built.model->getParams().size(), c.rows);
        // The model must hand back the very owner given to the factory, so the addresses are
        // compared.
        EXPECT_EQ(built.model->getPipeModel(), &built.owner);
        // Remembered so that the sweep below can skip this code; a new table row takes its code
        // out of the unknown set by itself.
        modelled.insert(c.code);
    }
    // The remaps and range filters differ by their constructor argument.
    const pipe_t channels = pipeOfType(7);
    // The temporary Built lasts until the end of the full expression, so model and owner are still
    // alive while the edit value is read. Index 1 is the first row after Bypass.
    EXPECT_STREQ(Built(channels).model->getParams()[1]->getEditValue(channels).typeName(),
                 "IntegerValue");
    const pipe_t notes = pipeOfType(3);
    EXPECT_STREQ(Built(notes).model->getParams()[1]->getEditValue(notes).typeName(), "NoteValue");
    const pipe_t noteRanges = pipeOfType(26);
    EXPECT_TRUE(Built(noteRanges)
                    .model->getParams()[2]
                    ->getEditValue(noteRanges)
                    .value<RangeValue>()
                    .notes);
    const pipe_t ccRanges = pipeOfType(27);
    EXPECT_FALSE(
        Built(ccRanges).model->getParams()[2]->getEditValue(ccRanges).value<RangeValue>().notes);

    for (unsigned code = 0; code < 64; ++code) {
        // The table covers 1 to 37, so 0 and 39 to 63 remain. Code 38 is left out because its
        // sub-type selects the class.
        if (modelled.count(code) || code == 38)
            continue;
        SCOPED_TRACE(code);
        Built built(pipeOfType(code));
        // Left to later type models, or unknown.
        EXPECT_TRUE(is<UnknownPipe>(*built.model)) << code;
    }
}

TEST(ModelPipeFactory, NoteLookupModelsBySubType)
{
    // One sub-type of type code 38. rows includes Bypass here as well, hence 2 for the unknown
    // model: Bypass and its single Unknown row.
    struct SubType
    {
        unsigned type;
        const char* name;
        std::function<bool(const BasePipe&)> check;
        size_t rows;
    };
    const SubType subTypes[] = {
        {0, "Scale Remap", is<ScaleRemapPipe>, 16},
        {1, "Note to Degree",
         [](const BasePipe& m) { return is<NoteToDegreePipe>(m) && !is<DegreeToNotePipe>(m); }, 22},
        {2, "Degree to Note", is<DegreeToNotePipe>, 22},
        {3, "unknown", is<UnknownPipe>, 2},
    };
    for (const SubType& s : subTypes) {
        SCOPED_TRACE(s.name);
        pipe_t pipe = pipeOfType(38);
        // The type code stays 38 for all four rows; only this field changes, so a difference in
        // class can come from nothing else. Sub-type 3 has no model and must fall back to
        // UnknownPipe.
        midilib::pipeNLUSetType(pipe, static_cast<unsigned char>(s.type));
        Built built(pipe);
        EXPECT_TRUE(s.check(*built.model));
        EXPECT_EQ(built.model->getParams().size(), s.rows);
    }
}
