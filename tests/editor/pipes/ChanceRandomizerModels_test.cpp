/*
 * Checks how the models for pipe types 22 and 23 turn stored bytes into editor rows and edits back
 * into parameters. Each test builds a pipe, gets its model from modelOf() and picks a row by its
 * number, counted from 1. From there getEditValue() gives the value and range to offer,
 * getDisplayValue() the text for what is stored, and getParamUpdate() the number and value pairs
 * to send, which applied() turns into a new pipe. A stored value outside the offered range is
 * clamped for editing but still shown as it is.
 */
#include "TimeModelTestSupport.h"

using namespace timetest;

namespace {

// The period is in clocks when synced and in steps of 0.32 ms when not, and must fit 16 bits. The
// tests expect a period set here to survive the sync setter, unlike one in a pipe whose sync is
// changed through applied().
pipe_t chance(unsigned period, bool synced)
{
    pipe_t p = pipeOfType(22);
    midilib::pipeChanceSetPeriod(p, uint16_t(period));
    midilib::pipeChanceSetSyncOn(p, synced);
    return p;
}

pipe_t randomizer(unsigned type)
{
    pipe_t p = pipeOfType(23);
    midilib::pipeRandomizerSetType(p, uint8_t(type));
    // Set for every type, even those that do not use it, so the tests know that the stored value
    // is 7.
    midilib::pipeRandomizerSetStepsPerOctave(p, 7);
    return p;
}

using ChanceModel = TimeModelTest;
using RandomizerModel = TimeModelTest;

} // namespace

TEST_F(ChanceModel, Rows)
{
    const pipe_t pipe = chance(24, true);
    expectRows(modelOf(pipe), pipe,
               {{1, "Granularity", "granularity"},
                {2, "Chance", "chance"},
                {3, "Timed Chance", "timedChance"},
                {4, "Period", "period"},
                {5, "Sync", "sync"},
                {6, "Use Velocity", "useVelocity"}});
}

TEST_F(ChanceModel, ChanceOfferedAtMostHundredShownAsStored)
{
    pipe_t pipe = chance(24, true);
    // Written straight into the byte to get past the setter. The editor is offered 100, the top of
    // its range, while the text still says 150%.
    pipe.data[3] = 150; // above what the setter keeps
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(integerOf(row(model, 2).getEditValue(pipe)), IntegerValue(100, 0, 100));
    EXPECT_EQ(row(model, 2).getDisplayValue(pipe).toString(), "150%");
    // No comparison: the stored value again still gives the pair.
    midilib::pipeChanceSetChance(pipe, 40);
    EXPECT_EQ(row(model, 2).getParamUpdate(pipe, integer(40)).params, (Pairs{{2, 40}}));
    EXPECT_EQ(row(model, 5).getEditValue(pipe).value<BoolValue>(), BoolValue(true, "On", "Off"));
}

TEST_F(ChanceModel, SyncedPeriodOverChanceRates)
{
    struct Case
    {
        unsigned stored;
        int32_t position;
        const char* shown;
    };
    // The position is that of the first rate not below the stored period: 24 is in the list at 8,
    // 25 falls between two rates and gets 9, and 6144 is the last one at 18. 7000 is above them
    // all and gets 19, one past the 19 labels, so no entry matches it.
    const Case cases[] = {{24, 8, "1/4"},
                          {25, 9, "1 / 25 clocks"},
                          {7000, 19, "1 / 7000 clocks"},
                          {6144, 18, "64 bars"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const pipe_t pipe = chance(c.stored, true);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const ComboValue offered = choiceOf(row(model, 4).getEditValue(pipe));
        EXPECT_EQ(offered.value, c.position);
        EXPECT_EQ(offered.labels.size(), 19);
        EXPECT_EQ(offered.labels, offered.machineTokens);
        EXPECT_EQ(row(model, 4).getDisplayValue(pipe).toString(), QString::fromUtf8(c.shown));
    }
    const pipe_t pipe = chance(24, true);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, choice(8)).params, (Pairs{{4, 24}}));
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, choice(18)).params, (Pairs{{4, 6144}}));
    // Positions outside 0 to 18 change nothing, so the 19 offered for a period such as 7000 cannot
    // overwrite it when it is sent back.
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, choice(19)), NO_UPDATE);
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, choice(-1)), NO_UPDATE);
}

TEST_F(ChanceModel, FreePeriodInMilliseconds)
{
    struct Case
    {
        unsigned stored;
        double offered;
        const char* shown;
    };
    // One unit is 0.32 ms: 3125 units make 1000 ms, and 65535 make 20971.2 ms, which is offered as
    // 20000 but shown in full. The last value is a float literal because the double 0.32 differs
    // from it by more than EXPECT_DOUBLE_EQ allows.
    const Case cases[] = {
        {3125, 1000.0, "1000 ms"}, {65535, 20000.0, "20971.2 ms"}, {1, 0.32f, "0.32 ms"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        const pipe_t pipe = chance(c.stored, false);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const RealValue offered = realOf(row(model, 4).getEditValue(pipe));
        EXPECT_DOUBLE_EQ(offered.value, c.offered);
        EXPECT_DOUBLE_EQ(offered.max, 20000.0);
        EXPECT_EQ(offered.decimals, 2);
        EXPECT_EQ(row(model, 4).getDisplayValue(pipe).toString(), QString::fromUtf8(c.shown));
    }
    const pipe_t pipe = chance(3125, false);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    struct Edit
    {
        double ms;
        unsigned units;
    };
    // Milliseconds are rounded to the nearest unit: 250 / 0.32 = 781.25 gives 781, and 1000.5 /
    // 0.32 = 3126.56 gives 3127.
    for (const Edit& e : {Edit{250, 781}, Edit{1000, 3125}, Edit{1000.5, 3127}}) {
        SCOPED_TRACE(e.ms);
        const update_t update = row(model, 4).getParamUpdate(pipe, real(e.ms));
        EXPECT_EQ(update.params, (Pairs{{4, e.units}}));
        EXPECT_EQ(readBack(applied(pipe, update), 4), e.units);
    }
}

TEST_F(ChanceModel, SyncChangeResetsThePeriodInTheCodec)
{
    // The hub sets the period to 24 clocks when sync goes on and to 1563
    // units (500.16 ms) when it goes off; the model does not convert it.
    const pipe_t free = chance(3125, false);
    const QSharedPointer<BasePipe> model = modelOf(free);
    const update_t on = row(model, 5).getParamUpdate(free, true);
    // The update holds the sync parameter alone; the new period appears only once the update is
    // applied.
    EXPECT_EQ(on.params, (Pairs{{5, 1}}));
    const pipe_t synced = applied(free, on);
    EXPECT_EQ(midilib::pipeChanceGetPeriod(synced), 24u);
    EXPECT_EQ(choiceOf(row(model, 4).getEditValue(synced)).value, 8);
    EXPECT_EQ(row(model, 4).getDisplayValue(synced).toString(), "1/4");

    // Going back does not restore the 3125 units from the start, so switching sync on and off
    // loses the user's period.
    const pipe_t backOff = applied(synced, row(model, 5).getParamUpdate(synced, false));
    EXPECT_EQ(midilib::pipeChanceGetPeriod(backOff), 1563u);
    EXPECT_EQ(row(model, 4).getDisplayValue(backOff).toString(), "500.16 ms");

    const PipeParamDependencies period = model->getParamDependenciesByIndex(free, 4);
    EXPECT_EQ(period.prerequisites, QVector<int>{5});
    EXPECT_FALSE(period.rebuildsRows);
    // A sync change has to rebuild the rows because the period row turns from a number into a
    // choice; a change of the period itself does not.
    EXPECT_TRUE(model->getParamDependenciesByIndex(free, 5).rebuildsRows);
}

TEST_F(RandomizerModel, RowsAndWhatAppliesToEachType)
{
    const pipe_t velocity = randomizer(0);
    const QSharedPointer<BasePipe> model = modelOf(velocity);
    expectRows(model, velocity,
               {{1, "Parameter", "parameter"},
                {2, "Positive", "positive"},
                {3, "Negative", "negative"},
                {4, "CC", "CC"},
                {5, "Steps per Octave", "stepsPerOctave"}});
    struct Case
    {
        unsigned type;
        bool ccEnabled;
        bool stepsEnabled;
    };
    // Type 3 alone uses the steps and type 4 alone the CC number; a row that does not apply is
    // disabled and reads "N/A".
    for (const Case& c : {Case{0, false, false}, Case{3, false, true}, Case{4, true, false}}) {
        SCOPED_TRACE(c.type);
        const pipe_t pipe = randomizer(c.type);
        EXPECT_EQ(row(model, 4).isEnabled(pipe), c.ccEnabled);
        EXPECT_EQ(row(model, 5).isEnabled(pipe), c.stepsEnabled);
        EXPECT_EQ(row(model, 4).getDisplayValue(pipe).toString() == "N/A", !c.ccEnabled);
        EXPECT_EQ(row(model, 5).getDisplayValue(pipe).toString() == "N/A", !c.stepsEnabled);
    }
    // Both rows are disabled for type 0, yet they differ: an edit of the CC row is dropped, while
    // one of the steps row still gives its pair.
    EXPECT_EQ(row(model, 4).getParamUpdate(velocity, integer(7)), NO_UPDATE);
    EXPECT_EQ(row(model, 5).getParamUpdate(velocity, integer(12)).params, (Pairs{{5, 12}}));
    EXPECT_EQ(row(model, 5).getParamUpdate(velocity, integer(7)).params,
              (Pairs{{5, 7}})); // no comparison
    EXPECT_EQ(model->getParamDependenciesByIndex(velocity, 4).prerequisites, QVector<int>{1});
    EXPECT_FALSE(model->getParamDependenciesByIndex(velocity, 4).rebuildsRows);
    EXPECT_TRUE(model->getParamDependenciesByIndex(velocity, 1).prerequisites.isEmpty());
    EXPECT_TRUE(model->getParamDependenciesByIndex(velocity, 1).rebuildsRows);
}

TEST_F(RandomizerModel, RangesAsSignedNumbers)
{
    pipe_t pipe = randomizer(4);
    // The byte holds the size of the range without a sign, and the model adds it: 200 is shown as
    // -200 and offered as -127.
    pipe.data[2] = 200; // a negative range the setter would mask
    pipe.data[1] = 130;
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(integerOf(row(model, 3).getEditValue(pipe)), IntegerValue(-127, -127, 0));
    EXPECT_EQ(row(model, 3).getDisplayValue(pipe).toString(), "-200");
    EXPECT_EQ(integerOf(row(model, 2).getEditValue(pipe)), IntegerValue(127, 0, 127));
    EXPECT_EQ(row(model, 2).getDisplayValue(pipe).toString(), "+130");

    const update_t minusFive = row(model, 3).getParamUpdate(pipe, integer(-5));
    // The sign is dropped again on the way back, so -5 is stored as 5.
    EXPECT_EQ(minusFive.params, (Pairs{{3, 5}}));
    const pipe_t stored = applied(pipe, minusFive);
    EXPECT_EQ(integerOf(row(model, 3).getEditValue(stored)).value, -5);
    // Unlike the steps row, this one compares with the stored value, so repeating -5 sends
    // nothing. Neither does 5, which lies outside the range of -127 to 0.
    EXPECT_EQ(row(model, 3).getParamUpdate(stored, integer(-5)), NO_UPDATE);
    EXPECT_EQ(row(model, 3).getParamUpdate(stored, integer(5)), NO_UPDATE);

    // The type is compared as well: 4 is already stored, so only another type gives an update.
    EXPECT_EQ(row(model, 1).getParamUpdate(stored, choice(4)), NO_UPDATE);
    EXPECT_EQ(row(model, 1).getParamUpdate(stored, choice(2)).params, (Pairs{{1, 2}}));
    // With type 4 the CC row applies, so an edit like the one dropped for type 0 now goes through.
    EXPECT_EQ(row(model, 4).getParamUpdate(stored, integer(74)).params, (Pairs{{4, 74}}));
    EXPECT_EQ(readBack(applied(stored, row(model, 4).getParamUpdate(stored, integer(74))), 4), 74u);
}
