/*
 * Checks the parameter models of three pipe types: the rescale (25), the limiter (19) and the
 * equalizer (24). Each test fills a raw pipe_t, builds a model from it and compares the rows, the
 * edit and display values, and the index and raw value pairs that getParamUpdate proposes.
 * Proposing does not change the record; applied returns one with the update written, which the
 * tests then read back. Much of the checking concerns the id parameter, whose form follows the
 * kind.
 */
#include "ModelTestSupport.h"

#include "pipes/ValueFormatters.h"
#include "pipes/models/value_shaping.h"

#include <QStringList>

using namespace modeltest;

namespace {

// Serves both the rescale and the limiter, as the same setters work on either type code. The
// equalizer has its own setters and its own numbering of kinds.
pipe_t withKind(unsigned code, uint8_t kind, uint8_t id = 0)
{
    pipe_t p = pipeOfType(code);
    midilib::pipeRescaleLimiterSetKind(p, kind);
    midilib::pipeRescaleLimiterSetId(p, id);
    return p;
}

pipe_t equalizer(uint8_t kind, uint8_t id = 0)
{
    pipe_t p = pipeOfType(24);
    midilib::pipeEqualizerSetKind(p, kind);
    midilib::pipeEqualizerSetId(p, id);
    return p;
}

} // namespace

TEST(RescaleLimiterModels, Rows)
{
    // The second number in each expected row is the index that model[...] and the updates use. It
    // need not follow the display order: here "Any Id?" has index 7 but is listed before "Id",
    // which has index 6.
    const pipe_t rescale = withKind(25, 1);
    Built rescaleModel(rescale);
    expectRows(*rescaleModel.model, rescale,
               {{1, 1, 0, "Kind", "kind", "ComboValue"},
                {2, 2, 0, "In Low", "inLow", "IntegerValue", 0, 127},
                {3, 3, 0, "In High", "inHigh", "IntegerValue", 0, 127},
                {4, 4, 0, "Out Low", "outLow", "IntegerValue", 0, 127},
                {5, 5, 0, "Out High", "outHigh", "IntegerValue", 0, 127},
                {6, 7, 0, "Any Id?", "anyId", "BoolValue"},
                {7, 6, 0, "Id", "id", "IntegerValue", 0, 127}});

    const pipe_t limiter = withKind(19, 1);
    Built limiterModel(limiter);
    expectRows(*limiterModel.model, limiter,
               {{1, 1, 0, "Kind", "kind", "ComboValue"},
                {2, 2, 0, "Minimum", "minimum", "IntegerValue", 0, 127},
                {3, 3, 0, "Maximum", "maximum", "IntegerValue", 0, 127},
                {4, 5, 0, "Any Id?", "anyId", "BoolValue"},
                {5, 4, 0, "Id", "id", "IntegerValue", 0, 127}});

    const ComboValue kind = rescaleModel[1].getEditValue(rescale).value<ComboValue>();
    EXPECT_EQ(kind.labels, (QStringList{"Note Velocity", "Control Change", "Poly Aftertouch",
                                        "Channel Pressure"}));
    EXPECT_EQ(kind.machineTokens,
              (QStringList{"noteVelocity", "controlChange", "polyAftertouch", "channelPressure"}));
    // The combo value is the position in both lists, so 1 stands for "Control Change" and
    // "controlChange".
    EXPECT_EQ(kind.value, 1);
    EXPECT_EQ(rescaleModel[1].getDisplayValue(rescale), QVariant(QStringLiteral("Control Change")));

    struct Model
    {
        const char* name;
        BasePipe& model;
        pipe_t pipe;
        // An index that no row uses, one past the highest: 8 for the seven rows of the rescale and
        // 6 for the five of the limiter.
        int unknown;
        int id;
    };
    // Each entry refers to a model owned by one of the Built objects above, so those must outlive
    // the loop.
    for (const Model& m : {Model{"rescale", *rescaleModel.model, rescale, 8, 6},
                           Model{"limiter", *limiterModel.model, limiter, 6, 4}}) {
        SCOPED_TRACE(m.name);
        expectUnlisted(m.model, m.pipe, m.unknown, "Unknown", "Unknown");

        PipeParamDependencies kindDeps;
        kindDeps.rebuildsRows = true;
        EXPECT_EQ(m.model.getParamDependenciesByIndex(m.pipe, 1), kindDeps);
        // The id is shown according to the kind, so it depends on index 1. The value rows, checked
        // through index 2, depend on nothing.
        PipeParamDependencies idDeps;
        idDeps.add(1);
        EXPECT_EQ(m.model.getParamDependenciesByIndex(m.pipe, m.id), idDeps);
        EXPECT_EQ(m.model.getParamDependenciesByIndex(m.pipe, 2), PipeParamDependencies());
    }
}

TEST(RescaleLimiterModels, IdFollowsTheKind)
{
    for (const unsigned code : {25u, 19u}) {
        SCOPED_TRACE(code);
        const int id = code == 25 ? 6 : 4;
        const int any = code == 25 ? 7 : 5;

        // For kind 3, channel pressure, the record counts channels from 0 and the editor from 1: a
        // stored 0 shows as 1, and choosing 16 writes 15.
        const pipe_t pressure = withKind(code, 3, 0);
        Built model(pressure);
        const IntegerValue channel = model[id].getEditValue(pressure).value<IntegerValue>();
        EXPECT_EQ(channel, IntegerValue(1, 1, 16));
        expectUpdates(*model.model, pressure,
                      {{"channel 16", id, integer(16, 1, 16), {{id, 15u}}},
                       {"channel 1 stored", id, integer(1, 1, 16), NONE}});
        const pipe_t sixteen =
            applied(pressure, model[id].getParamUpdate(pressure, integer(16, 1, 16)));
        EXPECT_EQ(model[id].getEditValue(sixteen).value<IntegerValue>().value, 16);

        // For kind 0 the id is a note number, so it is edited as a NoteValue and stored without an
        // offset.
        const pipe_t velocity = withKind(code, 0, 60);
        EXPECT_EQ(model[id].getEditValue(velocity).value<NoteValue>(),
                  NoteValue(60, 0, 127, NoteValue::Note, -1, 0));
        expectUpdates(
            *model.model, velocity,
            {{"note 61", id, note(61), {{id, 61u}}}, {"note 60 stored", id, note(60), NONE}});

        // Poly aftertouch has a plain number as its id here, whereas the equalizer edits it as a
        // note.
        const pipe_t poly = withKind(code, 2, 7);
        EXPECT_EQ(model[id].getEditValue(poly), integer(7));
        EXPECT_EQ(model[id].getDisplayValue(poly), integer(7));

        pipe_t anyId = poly;
        midilib::pipeRescaleLimiterSetAny(anyId, true);
        // With any id set, the display hides the number but the edit value stays valid, so the
        // stored id can still be read.
        EXPECT_EQ(model[id].getDisplayValue(anyId), QVariant(QStringLiteral("N/A")));
        EXPECT_TRUE(model[id].getEditValue(anyId).isValid());
        expectUpdates(*model.model, anyId,
                      {{"any stored", any, yes(true), NONE},
                       {"any off", any, yes(false), {{any, 0u}}},
                       {"kind 3", 1, choice(3), {{1, 3u}}},
                       {"kind 2 stored", 1, choice(2), NONE}});
        EXPECT_FALSE(midilib::pipeRescaleLimiterIsAny(
            applied(anyId, model[any].getParamUpdate(anyId, yes(false)))));
    }
}

TEST(RescaleLimiterModels, ValueBytesStoreAsGiven)
{
    pipe_t rescale = withKind(25, 1);
    Built model(rescale);
    expectUpdates(*model.model, rescale,
                  {{"in low 100", 2, integer(100), {{2, 100u}}},
                   {"in high 0 stored", 3, integer(0), NONE},
                   {"out high 127", 5, integer(127), {{5, 127u}}}});
    // In Low above In High is kept.
    rescale = applied(rescale, model[2].getParamUpdate(rescale, integer(100)));
    // The two ends are written one at a time and not put in order, so 100 and 20 must both
    // survive.
    rescale = applied(rescale, model[3].getParamUpdate(rescale, integer(20)));
    EXPECT_EQ(model[2].getEditValue(rescale).value<IntegerValue>().value, 100);
    EXPECT_EQ(model[3].getEditValue(rescale).value<IntegerValue>().value, 20);

    pipe_t limiter = withKind(19, 1);
    Built limiterModel(limiter);
    limiter = applied(limiter, limiterModel[3].getParamUpdate(limiter, integer(100)));
    EXPECT_EQ(limiterModel[3].getDisplayValue(limiter), integer(100));
    // Setting the value that is already stored proposes no update.
    EXPECT_EQ(limiterModel[3].getParamUpdate(limiter, integer(100)), NO_UPDATE);
    EXPECT_EQ(limiterModel[2].getParamUpdate(limiter, integer(5)).params, (Pairs{{2, 5u}}));
}

TEST(EqualizerModel, Rows)
{
    const pipe_t cc = equalizer(2, 7);
    Built model(cc);
    expectRows(*model.model, cc,
               {{1, 1, 0, "Low", "low", "IntegerValue", 0, 200},
                {1, 2, 0, "Medium", "medium", "IntegerValue", 0, 200},
                {1, 3, 0, "High", "high", "IntegerValue", 0, 200},
                {1, 4, PARAM_FLAG_REBUILDS_ROWS, "Kind", "kind", "ComboValue"},
                {6, 5, 0, "Any Id?", "anyId", "BoolValue"},
                {7, 6, 0, "Id", "id", "IntegerValue", 0, 127}});

    const pipe_t bend = equalizer(5, 3);
    // The model was built from the control change record but is asked about a pitch bend one.
    // Titles and ranges come from the record passed in, so "Id" turns into "Channel" with the
    // range 1 to 16.
    expectRows(*model.model, bend,
               {{1, 1, 0, "Low", "low", "IntegerValue", 0, 200},
                {1, 2, 0, "Medium", "medium", "IntegerValue", 0, 200},
                {1, 3, 0, "High", "high", "IntegerValue", 0, 200},
                {1, 4, PARAM_FLAG_REBUILDS_ROWS, "Kind", "kind", "ComboValue"},
                {6, 5, 0, "Any Channel?", "anyChannel", "BoolValue"},
                {7, 6, 0, "Channel", "channel", "IntegerValue", 1, 16}});
    EXPECT_EQ(model[6].getEditValue(bend), integer(4, 1, 16));
    expectUpdates(*model.model, bend,
                  {{"channel 16", 6, integer(16, 1, 16), {{6, 15u}}},
                   {"channel 4 stored", 6, integer(4, 1, 16), NONE}});
    EXPECT_EQ(
        model[6].getEditValue(applied(bend, model[6].getParamUpdate(bend, integer(16, 1, 16)))),
        integer(16, 1, 16));

    const pipe_t poly = equalizer(3, 60);
    EXPECT_EQ(model[6].getEditValue(poly).value<NoteValue>(),
              NoteValue(60, 0, 127, NoteValue::Note, -1, 0));
    expectUpdates(*model.model, poly, {{"note 61", 6, note(61), {{6, 61u}}}});
    // The comparison uses the record passed in, too: its id is 0, so note 60 is a change although
    // the poly record above already holds 60.
    EXPECT_EQ(model[6].getParamUpdate(equalizer(3, 0), note(60)).params, (Pairs{{6, 60u}}));

    expectUnlisted(*model.model, cc, 8, "");
}

TEST(EqualizerModel, DepthsAsPercentages)
{
    struct Depth
    {
        uint8_t depth;
        int32_t edit;
        const char* display;
    };
    // A depth of 64 is 100%, and the percentage is rounded: 1 is 1.5625% and shows as 2%. A depth
    // of 255 is about 398%; the display shows that, while the edit value is capped at its maximum
    // of 200.
    for (const Depth& d : {Depth{0, 0, "0%"}, Depth{1, 2, "2%"}, Depth{64, 100, "100%"},
                           Depth{128, 200, "200%"}, Depth{255, 200, "398%"}}) {
        SCOPED_TRACE(d.display);
        pipe_t pipe = equalizer(1);
        // Bands count from 0 and their rows from 1, so band 0 is the "Low" row.
        for (signed char band = 0; band < 3; ++band)
            midilib::pipeEqualizerSetBandDepth(pipe, band, d.depth);
        Built model(pipe);
        for (int row = 1; row <= 3; ++row) {
            EXPECT_EQ(model[row].getEditValue(pipe), integer(d.edit, 0, 200));
            EXPECT_EQ(model[row].getDisplayValue(pipe), QVariant(QString::fromUtf8(d.display)));
        }
    }
    pipe_t pipe = equalizer(1);
    midilib::pipeEqualizerSetBandDepth(pipe, 0, 64);
    Built model(pipe);
    // Storing rounds to the nearest depth: 101% is 64.64 and becomes 65, 1% is 0.64 and becomes 1,
    // and 200% is exactly 128.
    expectUpdates(*model.model, pipe,
                  {{"low 100 stored", 1, integer(100, 0, 200), NONE},
                   {"low 101", 1, integer(101, 0, 200), {{1, 65u}}},
                   {"medium 1", 2, integer(1, 0, 200), {{2, 1u}}},
                   {"high 200", 3, integer(200, 0, 200), {{3, 128u}}}});
    // One depth step is about 1.56%, so a percentage need not survive the round trip: 1% is stored
    // as 1 and reads back as 2%.
    const pipe_t after = applied(pipe, model[2].getParamUpdate(pipe, integer(1, 0, 200)));
    EXPECT_EQ(model[2].getDisplayValue(after), QVariant(QStringLiteral("2%")));
}

TEST(EqualizerModel, KindAndItsRows)
{
    const pipe_t velocity = equalizer(0);
    Built model(velocity);
    // Kind 0 has no id, so both id rows are disabled and have no valid edit value, unlike an id
    // that is merely hidden by "any". The rows are there all the same, and become enabled for a
    // record of kind 1.
    for (const int row : {5, 6}) {
        SCOPED_TRACE(row);
        EXPECT_FALSE(model[row].isEnabled(velocity));
        EXPECT_EQ(model[row].getDisplayValue(velocity), QVariant(QStringLiteral("N/A")));
        EXPECT_FALSE(model[row].getEditValue(velocity).isValid());
        EXPECT_TRUE(model[row].isEnabled(equalizer(1)));
    }
    EXPECT_EQ(model[5].getParamUpdate(velocity, yes(true)), NO_UPDATE);
    // The kind row has to stay enabled, or kind 0 could not be left again.
    EXPECT_TRUE(model[4].isEnabled(velocity));

    // The order of the labels is the numbering of the kinds, which the loop below checks for each
    // of the six.
    const QStringList labels{"Velocity (Note #)", "Velocity (itself)", "Control Change",
                             "Poly Aftertouch",   "Channel Pressure",  "Pitch Bend"};
    for (uint8_t kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        const pipe_t pipe = equalizer(kind);
        EXPECT_EQ(model[4].getDisplayValue(pipe), QVariant(labels[kind]));
        const ComboValue combo = model[4].getEditValue(pipe).value<ComboValue>();
        EXPECT_EQ(combo.labels, labels);
        EXPECT_EQ(combo.machineTokens,
                  (QStringList{"velocityNoteNumber", "velocityItself", "controlChange",
                               "polyAftertouch", "channelPressure", "pitchBend"}));
        EXPECT_EQ(combo.value, kind);
    }
    // The pair {5, 0} carries the answer "off", not the stored bits: a record of zeros already
    // reads as any, and pipeEqualizerIsAny turns false once the update is applied.
    expectUpdates(*model.model, equalizer(2),
                  {{"kind 5", 4, choice(5), {{4, 5u}}},
                   {"kind 2 stored", 4, choice(2), NONE},
                   {"any stored (a zero record reads any)", 5, yes(true), NONE},
                   {"any off", 5, yes(false), {{5, 0u}}}});
    EXPECT_FALSE(midilib::pipeEqualizerIsAny(
        applied(equalizer(2), model[5].getParamUpdate(equalizer(2), yes(false)))));

    PipeParamDependencies kindDeps;
    kindDeps.rebuildsRows = true;
    EXPECT_EQ(model.model->getParamDependenciesByIndex(velocity, 4), kindDeps);
    // Both id rows depend on the kind at index 4, while a band row such as index 1 has no
    // dependencies.
    PipeParamDependencies anyDeps;
    anyDeps.add(4);
    EXPECT_EQ(model.model->getParamDependenciesByIndex(velocity, 5), anyDeps);
    EXPECT_EQ(model.model->getParamDependenciesByIndex(velocity, 6), anyDeps);
    EXPECT_EQ(model.model->getParamDependenciesByIndex(velocity, 1), PipeParamDependencies());
}
