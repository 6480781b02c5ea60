/*
 * Checks how the rows of two time-valued pipes turn stored fields into editor values and back.
 * Each test builds a pipe through the codec setters, takes its model, and reads a row's edit and
 * display values; it then asks the row for an update, which is a list of index and value pairs or
 * NO_UPDATE. Applying that update to a copy and reading it back shows that model and codec agree.
 * A row is a reference into the model, so the model pointer has to outlive it.
 */
#include "TimeModelTestSupport.h"

using namespace timetest;

namespace {

pipe_t noteLength(bool synced, unsigned length)
{
    // Sync is written before the length because a change of sync makes the codec replace the
    // stored length, as the toggle steps in LengthFreeOrSynced show.
    pipe_t p = pipeOfType(32);
    midilib::pipeNoteLengthSetSynced(p, synced);
    midilib::pipeNoteLengthSetLength(p, uint16_t(length));
    midilib::pipeNoteLengthSetDecay(p, 100);
    return p;
}

pipe_t syncShift(unsigned units)
{
    pipe_t p = pipeOfType(33);
    midilib::pipeSyncShiftMsSetDelay(p, uint16_t(units));
    return p;
}

using NoteLengthModel = TimeModelTest;
using SyncShiftMsModel = TimeModelTest;

} // namespace

TEST_F(NoteLengthModel, Rows)
{
    const pipe_t pipe = noteLength(false, 250);
    expectRows(modelOf(pipe), pipe,
               {{1, "Length", "length"},
                {2, "Gate", "gate"},
                {3, "Trigger", "trigger"},
                {4, "Sync", "sync"},
                {5, "Decay", "decay"}});
}

TEST_F(NoteLengthModel, LengthFreeOrSynced)
{
    const pipe_t free = noteLength(false, 250);
    const QSharedPointer<BasePipe> model = modelOf(free);
    const IParam& length = row(model, 1);
    EXPECT_EQ(integerOf(length.getEditValue(free)), IntegerValue(250, 1, 60000));
    EXPECT_EQ(length.getDisplayValue(free).toString(), "250 ms");
    EXPECT_EQ(length.getParamUpdate(free, integer(500)).params, (Pairs{{1, 500}}));
    // Entering the stored value, or a value of the wrong kind for the current sync state, must
    // write nothing.
    EXPECT_EQ(length.getParamUpdate(free, integer(250)), NO_UPDATE);
    EXPECT_EQ(length.getParamUpdate(free, choice(9)), NO_UPDATE);
    EXPECT_EQ(readBack(applied(free, length.getParamUpdate(free, integer(500))), 1), 500u);

    const pipe_t synced = noteLength(true, 96);
    // A synced length is stored in clocks but offered as a list position: 96 clocks is entry 15,
    // one bar, and entry 9 writes 24 clocks, a quarter.
    EXPECT_EQ(choiceOf(length.getEditValue(synced)).value, 15);
    EXPECT_EQ(length.getDisplayValue(synced).toString(), "1 bar");
    EXPECT_EQ(length.getParamUpdate(synced, choice(9)).params, (Pairs{{1, 24}}));
    EXPECT_EQ(length.getParamUpdate(synced, choice(15)), NO_UPDATE);
    EXPECT_EQ(length.getParamUpdate(synced, choice(22)), NO_UPDATE);
    EXPECT_EQ(length.getParamUpdate(synced, choice(-1)), NO_UPDATE);
    EXPECT_EQ(length.getParamUpdate(synced, integer(500)), NO_UPDATE);

    // Switching sync on makes the codec store 24 clocks, off 250 ms.
    const pipe_t nowSynced = applied(free, row(model, 4).getParamUpdate(free, true));
    EXPECT_EQ(length.getDisplayValue(nowSynced).toString(), "1/4");
    const pipe_t nowFree = applied(nowSynced, row(model, 4).getParamUpdate(nowSynced, false));
    EXPECT_EQ(length.getDisplayValue(nowFree).toString(), "250 ms");

    // The editor value is clamped to 1..60000 while the display text shows what is stored, so 0 is
    // offered as 1 and 65000 as 60000.
    const pipe_t zero = noteLength(false, 0);
    EXPECT_EQ(integerOf(length.getEditValue(zero)).value, 1);
    EXPECT_EQ(length.getDisplayValue(zero).toString(), "0 ms");
    const pipe_t longest = noteLength(false, 65000);
    EXPECT_EQ(integerOf(length.getEditValue(longest)).value, 60000);
    EXPECT_EQ(length.getDisplayValue(longest).toString(), "65000 ms");
}

TEST_F(NoteLengthModel, GateTriggerAndDecay)
{
    pipe_t pipe = noteLength(false, 250);
    midilib::pipeNoteLengthSetGate(pipe, 255);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(integerOf(row(model, 2).getEditValue(pipe)), IntegerValue(200, 0, 200));
    EXPECT_EQ(row(model, 2).getDisplayValue(pipe).toString(), "200%");
    // The gate byte spans 0..255 for 0..200%, so 100% is 127.5 and is stored as 128.
    EXPECT_EQ(row(model, 2).getParamUpdate(pipe, integer(100)).params, (Pairs{{2, 128}}));
    EXPECT_EQ(row(model, 2).getParamUpdate(pipe, integer(200)), NO_UPDATE);

    // Every gate percentage comes back through the codec.
    for (int percent = 0; percent <= 200; ++percent) {
        // One percent is 1.275 byte steps, so no two percentages share a byte. At 200 the row
        // returns NO_UPDATE, and the unchanged pipe still reads 200.
        const update_t update = row(model, 2).getParamUpdate(pipe, integer(percent));
        const pipe_t stored = applied(pipe, update);
        ASSERT_EQ(integerOf(row(model, 2).getEditValue(stored)).value, percent);
    }

    const IParam& decay = row(model, 5);
    // The model was built before this write; its rows take the pipe on each call, so they see the
    // new trigger.
    midilib::pipeNoteLengthSetTrigger(pipe, 0);
    EXPECT_EQ(row(model, 3).getDisplayValue(pipe).toString(), "Note On");
    EXPECT_FALSE(decay.isEnabled(pipe));
    const update_t noteOff = row(model, 3).getParamUpdate(pipe, choice(1));
    EXPECT_EQ(noteOff.params, (Pairs{{3, 1}}));
    EXPECT_TRUE(model->getParamDependenciesByIndex(pipe, 3).rebuildsRows);
    const pipe_t released = applied(pipe, noteOff);
    EXPECT_TRUE(decay.isEnabled(released));
    EXPECT_EQ(row(model, 3).getDisplayValue(released).toString(), "Note Off");
    EXPECT_EQ(choiceOf(row(model, 3).getEditValue(released)).machineTokens,
              (QStringList{"noteOn", "noteOff"}));

    EXPECT_EQ(decay.getDisplayValue(released).toString(), "100 ms");
    EXPECT_EQ(decay.getParamUpdate(released, integer(100)), NO_UPDATE);
    EXPECT_EQ(readBack(applied(released, decay.getParamUpdate(released, integer(1200))), 5), 1200u);

    // Decay depends on the trigger and length on sync, the rows that decide whether or how they
    // can be edited.
    EXPECT_EQ(model->getParamDependenciesByIndex(pipe, 5).prerequisites, QVector<int>{3});
    EXPECT_EQ(model->getParamDependenciesByIndex(pipe, 1).prerequisites, QVector<int>{4});
    EXPECT_TRUE(model->getParamDependenciesByIndex(pipe, 4).rebuildsRows);
}

TEST_F(SyncShiftMsModel, DelayInMilliseconds)
{
    const pipe_t pipe = syncShift(3125);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    expectRows(model, pipe, {{1, "Delay by", "delayBy"}});
    const IParam& delayBy = row(model, 1);
    const RealValue offered = realOf(delayBy.getEditValue(pipe));
    // One unit is 0.32 ms, so 3125 units make exactly 1000 ms, while 4000 would be 1280 ms and is
    // held at the maximum.
    EXPECT_DOUBLE_EQ(offered.value, 1000.0);
    EXPECT_DOUBLE_EQ(offered.max, 1000.0);
    EXPECT_DOUBLE_EQ(offered.step, 0.32);
    EXPECT_EQ(offered.decimals, 2);
    EXPECT_EQ(delayBy.getDisplayValue(pipe).toString(), "1000.00 ms");
    EXPECT_EQ(delayBy.getDisplayValue(syncShift(1)).toString(), "0.32 ms");
    EXPECT_EQ(delayBy.getDisplayValue(syncShift(4000)).toString(),
              "1000.00 ms"); // offered and shown clamped

    struct Case
    {
        double ms;
        unsigned units;
    };
    // Milliseconds are rounded to the nearest unit: 10 / 0.32 = 31.25 gives 31, and 0.5 / 0.32 =
    // 1.5625 gives 2.
    for (const Case& c : {Case{10, 31}, Case{0.5, 2}, Case{0.32, 1}, Case{1000, 3125}}) {
        SCOPED_TRACE(c.ms);
        // The start value of 7 units matches none of the cases, so no case can end in NO_UPDATE.
        const pipe_t other = syncShift(7);
        const update_t update = delayBy.getParamUpdate(other, real(c.ms));
        EXPECT_EQ(update.params, (Pairs{{1, c.units}}));
        EXPECT_EQ(readBack(applied(other, update), 1), c.units);
    }
    EXPECT_EQ(delayBy.getParamUpdate(pipe, real(1000)), NO_UPDATE);
}
