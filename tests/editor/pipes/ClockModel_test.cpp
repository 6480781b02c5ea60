/*
 * Checks how the clock pipe's model shows a stored record and turns edits into parameter changes.
 * Each test builds a record with clock(), makes a model from it and fetches rows by parameter
 * index. A row reads its value from the record passed to it, and answers an edit with an update.
 * That update is compared directly or sent through applied() and readBack(), so that the codec has
 * to agree with the model about what was stored.
 */
#include "TimeModelTestSupport.h"

using namespace timetest;

namespace {

// The tempo is given in stored units, 32 to one BPM: 3840 / 32 is 120 BPM.
pipe_t clock(unsigned tempo, bool modifier = false)
{
    pipe_t p = pipeOfType(13);
    midilib::pipeBPMSetBPM(p, uint16_t(tempo));
    midilib::pipeBPMSetIsModifier(p, modifier);
    return p;
}

// One table serves both forms of the pipe. Only the tap and nudge rows carry the live-only flag;
// manual start, continue and stop do not.
const std::vector<Row> CLOCK_ROWS = {
    {1, "BPM", "BPM"},
    {2, "Started", "started"},
    {19, "Manual Start", "manualStart"},
    {20, "Manual Continue", "manualContinue"},
    {21, "Manual Stop", "manualStop"},
    {22, "Measure Duration", "measureDuration"},
    {23, "Beat Duration", "beatDuration"},
    {24, "Tap Tempo", "tapTempo", PARAM_FLAG_LIVE_ONLY},
    {25, "Nudge Up", "nudgeUp", PARAM_FLAG_LIVE_ONLY},
    {26, "Nudge Down", "nudgeDown", PARAM_FLAG_LIVE_ONLY},
};

using ClockModel = TimeModelTest;

} // namespace

TEST_F(ClockModel, RowsInBothForms)
{
    for (bool modifier : {false, true}) {
        SCOPED_TRACE(modifier ? "modifier" : "source");
        const pipe_t pipe = clock(3840, modifier);
        expectRows(modelOf(pipe), pipe, CLOCK_ROWS);
    }
}

// A stored tempo can lie outside 0.1..300. The edit value is then pulled to the nearer limit while
// the display keeps the stored tempo: 9632 / 32 is 301, offered as 300.0 but shown as "301.0".
TEST_F(ClockModel, TempoIsClampedWhenOfferedNotWhenShown)
{
    struct Case
    {
        const char* name;
        unsigned stored;
        double offered;
        const char* shown;
    };
    const Case cases[] = {
        {"120 BPM", 3840, 120.0, "120.0"},
        {"lowest", 3, 0.1, "0.1"}, // 0.09375 offered at the minimum, shown rounded
        {"300 BPM", 9600, 300.0, "300.0"},
        {"above the limit", 9632, 300.0, "301.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const pipe_t pipe = clock(c.stored);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& bpm = row(model, 1);
        const RealValue offered = realOf(bpm.getEditValue(pipe));
        EXPECT_DOUBLE_EQ(offered.value, c.offered);
        EXPECT_DOUBLE_EQ(offered.min, 0.1);
        EXPECT_DOUBLE_EQ(offered.max, 300.0);
        EXPECT_EQ(offered.decimals, 1);
        EXPECT_EQ(bpm.getDisplayValue(pipe).toString(), QString::fromUtf8(c.shown));
    }
}

// BPM edits are multiplied by 32 and the fraction is dropped: 120.5 gives 3856, while 0.1 gives
// 3.2 and is stored as 3. Entering the tempo already stored still yields an update.
TEST_F(ClockModel, EditsBecomeParameterChanges)
{
    struct Case
    {
        const char* name;
        ParamIndex index;
        QVariant value;
        Pairs pairs;
    };
    const Case cases[] = {
        {"120.5 BPM", 1, real(120.5), {{1, 3856}}},
        {"0.1 BPM truncated", 1, real(0.1), {{1, 3}}},
        {"the stored tempo again", 1, real(120.0), {{1, 3840}}},
        {"started", 2, yes(true), {{2, 1}}},
        {"measure", 22, integer(7), {{22, 7}}},
        {"beat 16", 23, choice(4), {{23, 4}}},
    };
    const pipe_t pipe = clock(3840);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const update_t update = row(model, c.index).getParamUpdate(pipe, c.value);
        EXPECT_EQ(update.params, c.pairs);
        EXPECT_FALSE(update.noUndo);
        // The expected pair is checked twice, once as the model reports it and once after the
        // codec has written it into a record.
        const pipe_t stored = applied(pipe, update);
        EXPECT_EQ(readBack(stored, c.index), c.pairs.front().second);
    }
}

TEST_F(ClockModel, ButtonsActOnPressWithoutUndoNudgesWhileHeld)
{
    const pipe_t pipe = clock(3840);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    struct Case
    {
        ParamIndex index;
        const char* caption;
        // True for the nudges, which send 0 on release to end what the press began; for the others
        // a release changes nothing.
        bool releaseSends;
    };
    const Case cases[] = {{19, "Start", false},  {20, "Continue", false}, {21, "Stop", false},
                          {24, "Tap...", false}, {25, "+", true},         {26, "-", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        const IParam& button = row(model, c.index);
        EXPECT_FALSE(button.getEditValue(pipe).isValid());
        EXPECT_EQ(button.getDisplayValue(pipe).value<ButtonValue>(), ButtonValue(c.caption));
        const update_t press = button.getParamUpdate(pipe, true);
        EXPECT_EQ(press.params, (Pairs{{c.index, 1}}));
        EXPECT_TRUE(press.noUndo);
        EXPECT_FALSE(press.action);
        const update_t release = button.getParamUpdate(pipe, false);
        if (c.releaseSends) {
            EXPECT_EQ(release.params, (Pairs{{c.index, 0}}));
            EXPECT_TRUE(release.noUndo);
        } else {
            EXPECT_EQ(release, NO_UPDATE);
        }
        // Triggers read back as 0 from the codec: no stored value to compare.
        EXPECT_EQ(readBack(applied(pipe, press), c.index), 0u);
    }
}

TEST_F(ClockModel, MeasureAndBeatDurations)
{
    pipe_t pipe = clock(3840);
    midilib::pipeBPMSetMeasureDuration(pipe, 32);
    // Beat duration is stored as a position, not as the number shown: position 2 reads "4".
    midilib::pipeBPMSetBeatDuration(pipe, 2);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(integerOf(row(model, 22).getEditValue(pipe)), IntegerValue(32, 1, 32));
    const ComboValue beat = choiceOf(row(model, 23).getEditValue(pipe));
    EXPECT_EQ(beat.value, 2);
    EXPECT_EQ(beat.labels, (QStringList{"1", "2", "4", "8", "16"}));
    EXPECT_EQ(beat.machineTokens, (QStringList{"1", "2", "4", "8", "16"}));
    EXPECT_EQ(row(model, 23).getDisplayValue(pipe).toString(), "4");
    // The low three bits hold the beat position and the mask keeps the other five. Position 5 is
    // the first one past the five labels, so the row must show an empty text rather than index
    // beyond the list.
    pipe.data[9] = uint8_t((pipe.data[9] & ~7u) | 5u); // the setter refuses it
    EXPECT_EQ(row(model, 23).getDisplayValue(pipe).toString(), "");
}
