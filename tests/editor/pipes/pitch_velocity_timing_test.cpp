/*
 * Checks the editor models whose parameters are mostly plain numbers: pipe types 5, 6, 8 and 9
 * with one row each, and type 10 with eleven. Tests store a value with a midilib setter, compare
 * what the model offers and shows, then check the pairs an edit produces and often read them back
 * through applied(). A stored value outside the row's range is offered as the nearest limit, yet
 * edits in the single-row models are compared with the raw stored value, so the limit itself can
 * still be written.
 */
#include "ModelTestSupport.h"

#include "pipes/models/pitch_velocity.h"
#include "pipes/models/timing.h"

using namespace modeltest;

namespace {

// Update pairs carry unsigned values, so a negative number is expected as its value modulo 2^32:
// -127 becomes 0xFFFFFF81.
unsigned pattern(int32_t v) { return static_cast<unsigned>(v); }

} // namespace

TEST(NumericPipes, SingleRowModels)
{
    struct Model
    {
        unsigned code;
        Row row;
    };
    for (const Model& m :
         {Model{5, {1, 1, 0, "Semitones", "semitones", "IntegerValue", -127, 127}},
          Model{6, {1, 1, 0, "Amplification", "amplification", "IntegerValue", 0, 25599}},
          Model{8, {1, 1, 0, "Divide by", "divideBy", "IntegerValue", 1, 65535}},
          Model{9, {1, 1, 0, "Delay by", "delayBy", "IntegerValue", -24, 32767}}}) {
        SCOPED_TRACE(m.code);
        const pipe_t pipe = pipeOfType(m.code);
        Built model(pipe);
        expectRows(*model.model, pipe, {m.row});
        // The one row answers whatever parameter asks; the pair carries the asker's index.
        const BaseParam other(5, 0, 5, handlerOf(*model.model));
        EXPECT_EQ(other.getName(pipe), m.row.name);
        EXPECT_EQ(other.getJsonKey(pipe), m.row.key);
        EXPECT_EQ(other.getEditValue(pipe), model[1].getEditValue(pipe));
        // 7 lies within the ranges of all four rows. The 0 to 0 range carried by the value is not
        // what limits the edit, since an update must still come back.
        const update_t update = other.getParamUpdate(pipe, integer(7, 0, 0));
        ASSERT_EQ(update.params.size(), 1u);
        EXPECT_EQ(update.params[0].first, 5);
        EXPECT_FALSE(model[1].getTooltipValue(pipe).isValid());
    }
}

TEST(NumericPipes, Transpose)
{
    struct Stored
    {
        int8_t semitones;
        int32_t edit;
        const char* display;
    };
    // -128 fits the signed byte but not the row, so both the edit value and the text stop at -127.
    // Zero and positive numbers are shown with a plus sign.
    for (const Stored& s : {Stored{12, 12, "+12"}, Stored{-5, -5, "-5"}, Stored{0, 0, "+0"},
                            Stored{-128, -127, "-127"}, Stored{127, 127, "+127"}}) {
        SCOPED_TRACE(s.display);
        pipe_t pipe = pipeOfType(5);
        midilib::pipeTransposeSetSemitones(pipe, s.semitones);
        Built model(pipe);
        EXPECT_EQ(model[1].getEditValue(pipe).value<IntegerValue>().value, s.edit);
        EXPECT_EQ(model[1].getDisplayValue(pipe), QVariant(QString::fromUtf8(s.display)));
    }
    pipe_t low = pipeOfType(5);
    midilib::pipeTransposeSetSemitones(low, -128);
    Built model(low);
    // The stored -128 is already displayed as -127. Comparing an edit with the displayed number
    // would make -127 look unchanged, and the out-of-range value could never be replaced.
    expectUpdates(*model.model, low,
                  {{"-127 differs from -128", 1, integer(-127), {{1, pattern(-127)}}},
                   {"+12", 1, integer(12), {{1, 12u}}}});
    const pipe_t after = applied(low, model[1].getParamUpdate(low, integer(-127)));
    EXPECT_EQ(midilib::pipeTransposeGetSemitones(after), -127);
    // Now -127 really is stored, so the same edit is no longer a change.
    EXPECT_EQ(model[1].getParamUpdate(after, integer(-127)), NO_UPDATE);
}

TEST(NumericPipes, VelocityAmpPercentagesRoundTrip)
{
    pipe_t pipe = pipeOfType(6);
    // A factor of 256 stands for 100 percent, so 150 percent is 384 and 50 percent is 128. For
    // 25599 the exact factor is 65533.44, written as 65534; converted back that is about 25599.2,
    // which reads as 25599.
    midilib::pipeVelocityAmpSetFactor(pipe, 256);
    Built model(pipe);
    EXPECT_EQ(model[1].getEditValue(pipe).value<IntegerValue>().value, 100);
    EXPECT_EQ(model[1].getDisplayValue(pipe), QVariant(QStringLiteral("100%")));
    expectUpdates(*model.model, pipe,
                  {{"100 stored", 1, integer(100), NONE},
                   {"150", 1, integer(150), {{1, 384u}}},
                   {"50", 1, integer(50), {{1, 128u}}},
                   {"25599", 1, integer(25599), {{1, 65534u}}}});

    // Each whole percentage in the range must come back unchanged after being stored as a factor.
    // Misses are counted, so a rounding mistake gives one failure rather than thousands.
    int lost = 0;
    for (int32_t percent = 0; percent <= 25599; ++percent) {
        const pipe_t after =
            applied(pipe, model[1].getParamUpdate(pipe, integer(percent, 0, 25599)));
        if (model[1].getEditValue(after).value<IntegerValue>().value != percent)
            ++lost;
    }
    EXPECT_EQ(lost, 0);
}

TEST(NumericPipes, TempoDividerAndSyncDelay)
{
    // A fresh pipe stores divisor 0, below the minimum, and is presented as 1. Entering 1 is still
    // an update because the comparison uses the stored 0.
    pipe_t divider = pipeOfType(8);
    Built dividerModel(divider);
    EXPECT_EQ(dividerModel[1].getEditValue(divider).value<IntegerValue>().value, 1);
    EXPECT_EQ(dividerModel[1].getDisplayValue(divider), QVariant(QStringLiteral("1")));
    expectUpdates(*dividerModel.model, divider,
                  {{"1 over a stored 0", 1, integer(1), {{1, 1u}}},
                   {"65535", 1, integer(65535), {{1, 65535u}}},
                   {"65539 is refused, not cut to its low 16 bits", 1, integer(65536 + 3), NONE}});
    midilib::pipeTempoDividerSetDivisor(divider, 48);
    EXPECT_EQ(dividerModel[1].getDisplayValue(divider), QVariant(QStringLiteral("48")));
    EXPECT_EQ(dividerModel[1].getParamUpdate(divider, integer(48)), NO_UPDATE);
    EXPECT_EQ(midilib::pipeTempoDividerGetDivisor(
                  applied(divider, dividerModel[1].getParamUpdate(divider, integer(3000)))),
              3000);

    pipe_t delay = pipeOfType(9);
    // -30 is below the minimum of -24, so both the edit value and the text give -24. Entering -24
    // therefore changes the pipe, while entering -30 matches what is stored and gives nothing.
    midilib::pipeTempoDelaySetSteps(delay, -30);
    Built delayModel(delay);
    EXPECT_EQ(delayModel[1].getEditValue(delay).value<IntegerValue>().value, -24);
    EXPECT_EQ(delayModel[1].getDisplayValue(delay), QVariant(QStringLiteral("-24")));
    expectUpdates(*delayModel.model, delay,
                  {{"-24 differs from -30", 1, integer(-24), {{1, pattern(-24)}}},
                   {"-30 stored", 1, integer(-30), NONE},
                   {"32767", 1, integer(32767), {{1, 32767u}}}});
    EXPECT_EQ(midilib::pipeTempoDelayGetSteps(
                  applied(delay, delayModel[1].getParamUpdate(delay, integer(-24)))),
              -24);
}

TEST(NumericPipes, HarmonizerRows)
{
    const pipe_t pipe = pipeOfType(10);
    Built model(pipe);
    expectRows(*model.model, pipe,
               {{1, 1, 0, "1st interval", "1stInterval", "IntegerValue", -127, 127},
                {2, 2, 0, "2nd interval", "2ndInterval", "IntegerValue", -127, 127},
                {3, 3, 0, "3rd interval", "3rdInterval", "IntegerValue", -127, 127},
                {4, 4, 0, "4th interval", "4thInterval", "IntegerValue", -127, 127},
                {5, 5, 0, "5th interval", "5thInterval", "IntegerValue", -127, 127},
                {6, 6, 0, "6th interval", "6thInterval", "IntegerValue", -127, 127},
                {7, 7, 0, "7th interval", "7thInterval", "IntegerValue", -127, 127},
                {8, 8, 0, "8th interval", "8thInterval", "IntegerValue", -127, 127},
                {9, 9, 0, "Play Root Note?", "playRootNote", "BoolValue"},
                {10, 10, 0, "Inversion", "inversion", "IntegerValue", -16, 16},
                {11, 11, 0, "Steps per Octave", "stepsPerOctave", "IntegerValue", 1, 16}});

    expectUnlisted(*model.model, pipe, 12, "Unknown");
}

TEST(NumericPipes, HarmonizerValues)
{
    pipe_t pipe = pipeOfType(10);
    // Interval n of this array is parameter n + 1. The -128 in the fourth place is there to test
    // the lower limit of -127.
    const signed char intervals[8] = {4, 7, -12, -128, 0, 0, 0, 0};
    midilib::pipeHarmonizerSetParams(pipe, intervals);
    midilib::pipeHarmonizerSetPlayRootNote(pipe, true);
    midilib::pipeHarmonizerSetInversion(pipe, -3);
    midilib::pipeHarmonizerSetStepsPerOctave(pipe, 7);
    Built model(pipe);
    EXPECT_EQ(model[1].getDisplayValue(pipe), QVariant(QStringLiteral("+4")));
    EXPECT_EQ(model[3].getDisplayValue(pipe), QVariant(QStringLiteral("-12")));
    EXPECT_EQ(model[4].getEditValue(pipe).value<IntegerValue>().value, -127);
    EXPECT_EQ(model[5].getDisplayValue(pipe), QVariant(QStringLiteral("+0")));
    EXPECT_TRUE(model[9].getEditValue(pipe).value<BoolValue>().value);
    // The display of the inversion is an IntegerValue, unlike the intervals, which are displayed
    // as text with a sign.
    EXPECT_EQ(model[10].getDisplayValue(pipe).value<IntegerValue>().value, -3);
    EXPECT_EQ(model[11].getEditValue(pipe).value<IntegerValue>().value, 7);

    // Only the intervals are compared with the stored value. Play root, inversion and steps yield
    // a pair even when nothing changes.
    expectUpdates(*model.model, pipe,
                  {{"2nd stored", 2, integer(7), NONE},
                   {"2nd to -7", 2, integer(-7), {{2, pattern(-7)}}},
                   {"play root, stored", 9, yes(true), {{9, 1u}}},
                   {"inversion, stored", 10, integer(-3), {{10, pattern(-3)}}},
                   {"steps, stored", 11, integer(7), {{11, 7u}}},
                   {"steps 12", 11, integer(12), {{11, 12u}}}});
    const pipe_t after = applied(pipe, model[2].getParamUpdate(pipe, integer(-7)));
    EXPECT_EQ(model[2].getEditValue(after).value<IntegerValue>().value, -7);
    // 16 is the upper end of a signed range, so reading it back shows that the packed field is
    // wide enough and does not wrap to a negative number.
    const pipe_t inverted = applied(pipe, model[10].getParamUpdate(pipe, integer(16, -16, 16)));
    EXPECT_EQ(model[10].getEditValue(inverted).value<IntegerValue>().value, 16);
}
