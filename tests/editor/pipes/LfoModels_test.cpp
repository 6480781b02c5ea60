/*
 * Checks the LFO models of type codes 14 (source) and 15 (modifier), which share most rows but
 * differ in mode, sync and retrigger handling. lfo() makes a record, the midilib setters put it
 * into the state under test, and the row's display, edit value and update are compared. Rows take
 * the record on each call, so many tests change it after the model was built and expect the same
 * row to follow. Stored units differ by row and mode, and much of the file pins down how
 * conversions round.
 */
#include "TimeModelTestSupport.h"

#include <cmath>

using namespace timetest;

namespace {

enum : unsigned { SAW_UP = 0, SINE = 2, PWM = 4, NOISE = 6, SAMPLE_AND_HOLD = 7 };
enum : unsigned { FREE_RUNNING = 0, ACTIVE_MOD = 1 };

pipe_t lfo(unsigned code, unsigned waveform = SINE)
{
    pipe_t p = pipeOfType(code);
    midilib::pipeLFOSetWaveform(p, uint8_t(waveform));
    // A free rate is stored in 1/1024 Hz, so this is 1 Hz.
    midilib::pipeLFOSetRate(p, 1024);
    return p;
}

// Listed in the order of the rows, not of the indices: "Started" has index 8 but comes first.
const std::vector<Row> SHARED_ROWS = {
    {8, "Started", "started"},
    {1, "CC", "CC"},
    {2, "Resolution", "resolution"},
    {3, "Rate", "rate"},
    {4, "Phase", "phase"},
    {5, "Depth", "depth"},
    {6, "Waveform", "waveform"},
    {7, "Duty Cycle", "dutyCycle"},
    {9, "Output Enabled", "outputEnabled"},
};

std::vector<Row> sourceRows()
{
    std::vector<Row> rows = SHARED_ROWS;
    // Manual Retrigger is live-only in the source form, but has no such flag in modifierRows().
    rows.insert(rows.end(), {{15, "Manual Retrigger", "manualRetrigger", PARAM_FLAG_LIVE_ONLY},
                             {16, "One Shot", "oneShot"},
                             {17, "14-Bit", "14Bit"}});
    return rows;
}

std::vector<Row> modifierRows()
{
    std::vector<Row> rows = SHARED_ROWS;
    rows.insert(rows.end(), {{10, "Mode", "mode"},
                             {11, "Retrigger", "retrigger"},
                             {12, "Sync to BPM", "syncToBPM"},
                             {13, "Retrigger on SysCommon", "retriggerOnSysCommon"},
                             {14, "Start on SysCommon", "startOnSysCommon"},
                             {15, "Manual Retrigger", "manualRetrigger"},
                             {16, "One Shot", "oneShot"},
                             {17, "14-Bit", "14Bit"}});
    return rows;
}

// Stands in for the editor's side of an update's action and counts the preview resets.
struct Actions : IPipeModelActions
{
    int resets = 0;
    void editPortName(unsigned short) override {}
    void resetPreview() override { ++resets; }
};

class LfoModels : public TimeModelTest
{
protected:
    // Both forms answer the shared rows alike.
    void forBothForms(const std::function<void(unsigned code)>& check)
    {
        // An ASSERT that fails inside the check leaves only that call, so the other form is still
        // tested.
        for (unsigned code : {14u, 15u}) {
            SCOPED_TRACE(code == 14 ? "source" : "modifier");
            check(code);
        }
    }
};

} // namespace

TEST_F(LfoModels, RowOrderOfBothForms)
{
    const pipe_t source = lfo(14);
    expectRows(modelOf(source), source, sourceRows());
    const pipe_t modifier = lfo(15);
    expectRows(modelOf(modifier), modifier, modifierRows());
}

TEST_F(LfoModels, FreeRateInHertz)
{
    forBothForms([this](unsigned code) {
        pipe_t pipe = lfo(code);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& rate = row(model, 3);
        EXPECT_EQ(rate.getDisplayValue(pipe).toString(), "1 Hz");
        const RealValue offered = realOf(rate.getEditValue(pipe));
        EXPECT_DOUBLE_EQ(offered.value, 1.0);
        // One stored unit, 1 / 1024 Hz. The maximum of 30 Hz is 30 * 1024 = 30720.
        EXPECT_DOUBLE_EQ(offered.min, 0.0009765625);
        EXPECT_DOUBLE_EQ(offered.max, 30.0);
        EXPECT_EQ(offered.decimals, 3);
        EXPECT_EQ(rate.getParamUpdate(pipe, real(0.5)).params, (Pairs{{3, 512}}));
        EXPECT_EQ(rate.getParamUpdate(pipe, real(30.0)).params, (Pairs{{3, 30720}}));
        EXPECT_EQ(rate.getParamUpdate(pipe, choice(3)).params, (Pairs{{3, 0}})); // read as 0.0 Hz
        midilib::pipeLFOSetRate(pipe, 512);
        EXPECT_EQ(rate.getDisplayValue(pipe).toString(), "0.5 Hz");
        EXPECT_EQ(readBack(applied(pipe, rate.getParamUpdate(pipe, real(2.0))), 3), 2048u);
    });
}

TEST_F(LfoModels, SyncedRateOverTheTimeDivisions)
{
    forBothForms([this](unsigned code) {
        pipe_t pipe = lfo(code);
        // The source form has no sync row, yet its rate must follow the flag in the record just as
        // the modifier's does.
        midilib::pipeLFOSetSyncOn(pipe, true);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& rate = row(model, 3);
        struct Case
        {
            unsigned stored;
            int32_t position;
            const char* shown;
        };
        // With sync on, the rate counts clocks, 96 to a bar. 100 clocks match no entry: they are
        // offered at position 16, after the bar at 15, and shown as a plain clock count. 3072 is
        // 32 bars, longer than the last entry, so its position 22 is one past the 22 labels while
        // the display still names it.
        const Case cases[] = {
            {96, 15, "1 bar"}, {100, 16, "1 / 100 clocks"}, {3072, 22, "32 bars"}, {2, 0, "1/32T"}};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.stored);
            midilib::pipeLFOSetRate(pipe, uint16_t(c.stored));
            const ComboValue offered = choiceOf(rate.getEditValue(pipe));
            EXPECT_EQ(offered.value, c.position);
            EXPECT_EQ(offered.labels.size(), 22);
            EXPECT_EQ(offered.machineTokens.size(), 22);
            EXPECT_EQ(offered.machineDefinitionError(false), QString());
            EXPECT_EQ(rate.getDisplayValue(pipe).toString(), QString::fromUtf8(c.shown));
        }
        // Position 9 is 24 clocks, a quarter of a bar. The last one, 21, is 1536 clocks or 16
        // bars.
        EXPECT_EQ(rate.getParamUpdate(pipe, choice(9)).params, (Pairs{{3, 24}}));
        EXPECT_EQ(readBack(applied(pipe, rate.getParamUpdate(pipe, choice(21))), 3), 1536u);
        // Positions that name no entry write nothing.
        EXPECT_EQ(rate.getParamUpdate(pipe, choice(22)), NO_UPDATE);
        EXPECT_EQ(rate.getParamUpdate(pipe, choice(-1)), NO_UPDATE);
        // An edit of the other kind reads as that kind's default: position 0.
        EXPECT_EQ(rate.getParamUpdate(pipe, real(1.0)).params, (Pairs{{3, 2}}));
    });
}

// A full turn is 256 stored steps: 64 * 360 / 256 is 90 degrees, and 255 gives 358.59375. The
// other way, 359 degrees come to 255.29 and are stored as 255.
TEST_F(LfoModels, PhaseInDegrees)
{
    forBothForms([this](unsigned code) {
        pipe_t pipe = lfo(code);
        midilib::pipeLFOSetPhase(pipe, 64);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& phase = row(model, 4);
        EXPECT_EQ(phase.getDisplayValue(pipe).toString(), QString::fromUtf8("90.0\u00B0"));
        EXPECT_EQ(realOf(phase.getEditValue(pipe)), RealValue(90.0, 0.0, 359.0, 1.0, 1));
        EXPECT_EQ(phase.getParamUpdate(pipe, real(90.0)).params, (Pairs{{4, 64}}));
        EXPECT_EQ(phase.getParamUpdate(pipe, real(359.0)).params, (Pairs{{4, 255}}));
        midilib::pipeLFOSetPhase(pipe, 255);
        EXPECT_DOUBLE_EQ(realOf(phase.getEditValue(pipe)).value, 358.59375);
        // Every stored phase comes back from its offered degrees.
        for (unsigned stored = 0; stored < 256; ++stored) {
            midilib::pipeLFOSetPhase(pipe, uint8_t(stored));
            // Feeds the offered value straight back as an edit, so saving an untouched phase
            // cannot shift it. This needs the edit value at full precision, not the one decimal on
            // display.
            const update_t update = phase.getParamUpdate(pipe, phase.getEditValue(pipe));
            ASSERT_EQ(readBack(applied(pipe, update), 4), stored);
        }
    });
}

// Phase has no meaning for noise, nor duty cycle for a sine. Such a row stays enabled and keeps a
// valid edit value, but shows "N/A" and refuses edits.
TEST_F(LfoModels, ParametersWithoutMeaningShowNotApplicable)
{
    forBothForms([this](unsigned code) {
        struct Case
        {
            const char* name;
            unsigned waveform;
            ParamIndex index;
            QVariant value;
            bool applies;
        };
        const Case cases[] = {
            {"phase of noise", NOISE, 4, real(90.0), false},
            {"phase of sine", SINE, 4, real(90.0), true},
            {"duty of sine", SINE, 7, real(50.0), false},
            {"duty of PWM", PWM, 7, real(50.0), true},
            {"duty of sample and hold", SAMPLE_AND_HOLD, 7, real(50.0), true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const pipe_t pipe = lfo(code, c.waveform);
            const QSharedPointer<BasePipe> model = modelOf(pipe);
            const IParam& param = row(model, c.index);
            EXPECT_TRUE(param.isEnabled(pipe));
            EXPECT_TRUE(param.getEditValue(pipe).isValid());
            // Both sides are booleans, so this also fails when a row that does apply shows "N/A".
            EXPECT_EQ(param.getDisplayValue(pipe).toString() == "N/A", !c.applies);
            EXPECT_EQ(param.getParamUpdate(pipe, c.value) == NO_UPDATE, !c.applies);
        }
        pipe_t pwm = lfo(code, PWM);
        midilib::pipeLFOSetDutyCycle(pwm, 255);
        const QSharedPointer<BasePipe> model = modelOf(pwm);
        EXPECT_EQ(row(model, 7).getDisplayValue(pwm).toString(), "100.00%");
        // Half of 255 is 127.5, and 127 is expected here, whereas the modifier's depth turns the
        // same 127.5 into 128.
        EXPECT_EQ(row(model, 7).getParamUpdate(pwm, real(50.0)).params, (Pairs{{7, 127}}));
        // The duty as shown and saved (two decimals) gives back its byte, so
        // a preset written and read again keeps every duty cycle.
        for (unsigned byte = 0; byte < 256; ++byte) {
            midilib::pipeLFOSetDutyCycle(pwm, uint8_t(byte));
            // Byte 1 is 0.392 percent, shown as 0.39, which converts back to 0.9945. Simply
            // dropping the fraction would give 0, so the conversion has to allow for the
            // two-decimal rounding.
            const double shown =
                std::round(row(model, 7).getEditValue(pwm).value<RealValue>().value * 100) / 100;
            EXPECT_EQ(row(model, 7).getParamUpdate(pwm, real(shown)).params, (Pairs{{7, byte}}))
                << "byte " << byte << " shown " << shown;
        }
    });
}

TEST_F(LfoModels, RetriggerAndFourteenBitResetThePreview)
{
    forBothForms([this](unsigned code) {
        const pipe_t pipe = lfo(code);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        Actions actions;

        const IParam& retrigger = row(model, 15);
        EXPECT_EQ(retrigger.getDisplayValue(pipe).value<ButtonValue>(), ButtonValue("Retrigger"));
        const update_t press = retrigger.getParamUpdate(pipe, true);
        // The value sent is 0, unlike the clock's buttons, which send 1: here the index alone
        // causes the restart.
        EXPECT_EQ(press.params, (Pairs{{15, 0}}));
        EXPECT_TRUE(press.noUndo);
        // Stops this form's check before an empty action could be called.
        ASSERT_TRUE(press.action);
        press.action(actions);
        EXPECT_EQ(actions.resets, 1);
        EXPECT_EQ(retrigger.getParamUpdate(pipe, false), NO_UPDATE);
        // The codec restarts on index 15 and reads it as 0; the running flag is set.
        const pipe_t restarted = applied(pipe, press);
        EXPECT_EQ(readBack(restarted, 15), 0u);
        EXPECT_TRUE(midilib::pipeLFOIsRunning(restarted));

        const update_t fourteenBit = row(model, 17).getParamUpdate(pipe, true);
        EXPECT_EQ(fourteenBit.params, (Pairs{{17, 1}}));
        // Unlike the retrigger, this is a lasting setting and can be undone, although it carries
        // an action too.
        EXPECT_FALSE(fourteenBit.noUndo);
        ASSERT_TRUE(fourteenBit.action);
        fourteenBit.action(actions);
        // The counter runs on from the retrigger above, so 2 means one more reset.
        EXPECT_EQ(actions.resets, 2);
        EXPECT_TRUE(midilib::pipeLFOIs14Bit(applied(pipe, fourteenBit)));
    });
}

// In the modifier form the depth of sample and hold depends on the mode: not applicable while free
// running, a percentage from 0 to 200 in the active mode. Stored 255 is 200%, so 100% is 100 * 255
// / 200 = 127.5, rounded to 128.
TEST_F(LfoModels, ModifierDepthOfSampleAndHold)
{
    pipe_t pipe = lfo(15, SAMPLE_AND_HOLD);
    midilib::pipeLFOSetDepth(pipe, 255);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    const IParam& depth = row(model, 5);

    EXPECT_EQ(depth.getDisplayValue(pipe).toString(), "N/A"); // free running
    EXPECT_EQ(depth.getParamUpdate(pipe, integer(100)), NO_UPDATE);

    // The model is not rebuilt; the row must notice the new mode from the record alone.
    midilib::pipeLFOSetMode(pipe, ACTIVE_MOD);
    EXPECT_EQ(depth.getDisplayValue(pipe).toString(), "200%");
    EXPECT_EQ(integerOf(depth.getEditValue(pipe)), IntegerValue(200, 0, 200));
    EXPECT_EQ(depth.getParamUpdate(pipe, integer(100)).params,
              (Pairs{{5, 128}})); // 127.5 away from zero
    // 200% is the depth the record already holds, so there is nothing to change.
    EXPECT_EQ(depth.getParamUpdate(pipe, integer(200)), NO_UPDATE);

    // The source form has no mode: its depth stays a plain number.
    pipe_t source = lfo(14, SAMPLE_AND_HOLD);
    midilib::pipeLFOSetDepth(source, 255);
    const QSharedPointer<BasePipe> sourceModel = modelOf(source);
    EXPECT_EQ(row(sourceModel, 5).getDisplayValue(source).toString(), "255");
    EXPECT_EQ(row(sourceModel, 5).getParamUpdate(source, integer(100)).params, (Pairs{{5, 100}}));
}

TEST_F(LfoModels, Dependencies)
{
    struct Case
    {
        unsigned code;
        ParamIndex index;
        // Indices of the parameters whose values this row depends on. Phase and duty cycle need
        // the waveform (6), the modifier's depth also the mode (10), and its rate the sync switch
        // (12). The source's rate lists none, as that form has no sync row.
        QVector<int> list;
        // True for the waveform, mode and sync parameters, whose change calls for the rows to be
        // built anew.
        bool rebuilds;
    };
    const Case cases[] = {
        {14, 4, {6}, false},     {14, 7, {6}, false},  {14, 6, {}, true},  {14, 3, {}, false},
        {15, 5, {6, 10}, false}, {15, 3, {12}, false}, {15, 10, {}, true}, {15, 12, {}, true},
        {15, 4, {6}, false},     {15, 6, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << ":" << c.index);
        const pipe_t pipe = lfo(c.code);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const PipeParamDependencies dependencies =
            model->getParamDependenciesByIndex(pipe, c.index);
        EXPECT_EQ(dependencies.prerequisites, c.list);
        EXPECT_EQ(dependencies.rebuildsRows, c.rebuilds);
    }
}

// Takes the rows that only the modifier form has from the edit to the codec and back to an edit
// value.
TEST_F(LfoModels, ModifierOwnRowsRoundTrip)
{
    struct Case
    {
        const char* name;
        ParamIndex index;
        QVariant value;
        unsigned stored;
    };
    const Case cases[] = {
        {"mode", 10, choice(2), 2},
        {"retrigger", 11, choice(1), 1},
        {"retrigger on sys common", 13, yes(true), 1},
        {"start on sys common", 14, yes(true), 1},
        {"sync", 12, yes(true), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pipe_t pipe = lfo(15);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const update_t update = row(model, c.index).getParamUpdate(pipe, c.value);
        EXPECT_EQ(update.params, (Pairs{{c.index, c.stored}}));
        const pipe_t stored = applied(pipe, update);
        EXPECT_EQ(readBack(stored, c.index), c.stored);
        const QVariant reread = row(model, c.index).getEditValue(stored);
        // The kind of edit sent decides how the reread value is compared: a choice by its
        // position, a switch by being on.
        if (c.value.userType() == qMetaTypeId<ComboValue>())
            EXPECT_EQ(choiceOf(reread).value, int32_t(c.stored));
        else
            EXPECT_EQ(reread.value<BoolValue>().value, true);
    }
    // Switching sync on resets the rate to one bar, which comes back as a choice.
    const pipe_t pipe = lfo(15);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    const pipe_t synced = applied(pipe, row(model, 12).getParamUpdate(pipe, true));
    // Position 15 is one bar, 96 clocks. Had the 1024 from lfo() been kept, it would now be read
    // as clocks and land on another position.
    EXPECT_EQ(choiceOf(row(model, 3).getEditValue(synced)).value, 15);
}
