/*
 * Tests the parameter rows of the repeater (type 29), arpeggiator (30) and delay (31) models. Each
 * test fills a pipe record, gets its model and reads rows through getEditValue and
 * getDisplayValue; an edit passed to getParamUpdate yields index and value pairs, which applied
 * writes through the codec and readBack reads again. An edit that changes nothing, has the wrong
 * kind or picks an entry outside the table must give NO_UPDATE. Some rows switch between
 * milliseconds and a list of clock divisions according to a flag in the pipe, so the pipe passed
 * to a call matters as much as the model.
 */
#include "TimeModelTestSupport.h"

using namespace timetest;

namespace {

// Types 29 and 30 take the same setters. The division of 24 clocks is a quarter note, and a length
// of 3125 units of 0.32 ms is 1000 ms.
pipe_t repeater(unsigned code)
{
    pipe_t p = pipeOfType(code);
    midilib::pipeNoteRepeaterSetTimeDivision(p, 24);
    midilib::pipeNoteRepeaterSetLength(p, 3125);
    return p;
}

// Free times count units of 0.32 ms: 781 is 249.92 ms and 312 is 99.84 ms.
pipe_t delay(bool synced)
{
    pipe_t p = pipeOfType(31);
    midilib::pipeDelaySetSynced(p, synced);
    midilib::pipeDelaySetDelay(p, 781);
    midilib::pipeDelaySetNoteLength(p, 312);
    return p;
}

// Shared by both types; the arpeggiator's list is built by appending to a copy.
const std::vector<Row> REPEATER_ROWS = {
    {1, "Time Division", "timeDivision"},
    {2, "Note Length", "noteLength"},
    {3, "Quantize Note Ends", "quantizeNoteEnds"},
    {4, "Swing", "swing"},
    {5, "Accent", "accent"},
};

class RepeaterDelayModels : public TimeModelTest
{
protected:
    // Every percentage v of `lowest`..`highest`, written on a pipe that holds
    // another byte, comes back as v from the stored byte.
    void expectEveryPercentRoundTrips(pipe_t pipe, ParamIndex index, int lowest, int highest)
    {
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& param = row(model, index);
        for (int percent = lowest; percent <= highest; ++percent) {
            // Starting from the far end of the range makes every write a real change: 50 is
            // written over 90, and 51 to 90 over 50.
            const int otherPercent = percent == lowest ? highest : lowest;
            // If the pipe already holds that percentage, the update is empty and the pipe needs no
            // change.
            const pipe_t other = applied(pipe, param.getParamUpdate(pipe, integer(otherPercent)));
            const update_t update = param.getParamUpdate(other, integer(percent));
            // Must stop here when empty, because the next check reads the first pair.
            ASSERT_FALSE(update.isEmpty()) << percent;
            const pipe_t stored = applied(other, update);
            // Three steps: the codec stores the byte that was asked for, that byte reads as the
            // same percentage, and writing the percentage again changes nothing.
            ASSERT_EQ(readBack(stored, index), update.params.front().second) << percent;
            ASSERT_EQ(integerOf(param.getEditValue(stored)).value, percent) << percent;
            ASSERT_EQ(param.getParamUpdate(stored, integer(percent)), NO_UPDATE) << percent;
        }
    }
};

} // namespace

TEST_F(RepeaterDelayModels, RowsOfEachModel)
{
    const pipe_t noteRepeater = repeater(29);
    expectRows(modelOf(noteRepeater), noteRepeater, REPEATER_ROWS);

    std::vector<Row> arpeggiator = REPEATER_ROWS;
    // Goes from 9 to 11 because index 10 has no row. expectRows also compares the number of rows,
    // so an extra one would fail.
    arpeggiator.insert(arpeggiator.end(), {{6, "Type", "type"},
                                           {7, "Octave Range", "octaveRange"},
                                           {8, "Repetitions", "repetitions"},
                                           {9, "Retrigger Octave", "retriggerOctave"},
                                           {11, "Steps per Octave", "stepsPerOctave"}});
    const pipe_t arp = repeater(30);
    expectRows(modelOf(arp), arp, arpeggiator);

    const pipe_t d = delay(false);
    expectRows(modelOf(d), d,
               {{1, "Delay Time", "delayTime"},
                {2, "Note Length", "noteLength"},
                {3, "Repetitions", "repetitions"},
                {4, "Feedback", "feedback"},
                {5, "Dry/Wet", "dryWet"},
                {6, "Infinite", "infinite"},
                {7, "Sync", "sync"},
                {8, "Fixed Length", "fixedLength"},
                {9, "Overdub", "overdub"},
                {10, "Pitch Shift", "pitchShift"}});
}

TEST_F(RepeaterDelayModels, TimeDivision)
{
    for (unsigned code : {29u, 30u}) {
        SCOPED_TRACE(code);
        pipe_t pipe = repeater(code);
        const QSharedPointer<BasePipe> model = modelOf(pipe);
        const IParam& division = row(model, 1);
        // Entry 9 of the division table is 24 clocks, and entry 15, written below, is 96.
        EXPECT_EQ(choiceOf(division.getEditValue(pipe)).value, 9);
        EXPECT_EQ(division.getDisplayValue(pipe).toString(), "1/4");
        EXPECT_EQ(division.getParamUpdate(pipe, choice(15)).params, (Pairs{{1, 96}}));
        // Three refusals: the entry already stored, one past the last of the 22 entries, and a
        // negative index.
        EXPECT_EQ(division.getParamUpdate(pipe, choice(9)), NO_UPDATE);
        EXPECT_EQ(division.getParamUpdate(pipe, choice(22)), NO_UPDATE);
        EXPECT_EQ(division.getParamUpdate(pipe, choice(-1)), NO_UPDATE);
        // 10 clocks is not in the table: the choice points to the next larger entry, 12 at index
        // 6, while the text shows the true value.
        midilib::pipeNoteRepeaterSetTimeDivision(pipe, 10);
        EXPECT_EQ(choiceOf(division.getEditValue(pipe)).value, 6);
        EXPECT_EQ(division.getDisplayValue(pipe).toString(), "1 / 10 clocks");
        // Above the largest entry, 1536, the index is the table size, 22, which is also a value
        // that an edit refuses.
        midilib::pipeNoteRepeaterSetTimeDivision(pipe, 3072);
        EXPECT_EQ(choiceOf(division.getEditValue(pipe)).value, 22);
    }
}

TEST_F(RepeaterDelayModels, NoteLengthFreeOrQuantized)
{
    pipe_t pipe = repeater(29);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    const IParam& length = row(model, 2);
    EXPECT_EQ(realOf(length.getEditValue(pipe)), RealValue(1000, 1, 12500, 1, 0));
    EXPECT_EQ(length.getDisplayValue(pipe).toString(), "1000 ms");
    EXPECT_EQ(length.getParamUpdate(pipe, real(1000)), NO_UPDATE);
    // 250 / 0.32 = 781.25, written as 781.
    EXPECT_EQ(length.getParamUpdate(pipe, real(250)).params, (Pairs{{2, 781}}));
    EXPECT_EQ(length.getParamUpdate(pipe, choice(3)), NO_UPDATE); // a choice while free

    const update_t quantize = row(model, 3).getParamUpdate(pipe, true);
    EXPECT_EQ(quantize.params, (Pairs{{3, 1}}));
    const pipe_t quantized = applied(pipe, quantize); // the codec resets the length to 12 clocks
    // The same row now gives a choice instead of milliseconds, because it reads the flag from the
    // pipe it is handed. Entry 6 is 12 clocks.
    EXPECT_EQ(choiceOf(length.getEditValue(quantized)).value, 6);
    EXPECT_EQ(length.getDisplayValue(quantized).toString(), "1/8");
    EXPECT_EQ(length.getParamUpdate(quantized, real(250)),
              NO_UPDATE); // milliseconds while quantized
    EXPECT_EQ(length.getParamUpdate(quantized, choice(9)).params, (Pairs{{2, 24}}));
    EXPECT_EQ(length.getParamUpdate(quantized, choice(22)), NO_UPDATE);

    // The length's unit depends on row 3, so changing row 3 has to rebuild the rows.
    EXPECT_EQ(model->getParamDependenciesByIndex(pipe, 2).prerequisites, QVector<int>{3});
    EXPECT_TRUE(model->getParamDependenciesByIndex(pipe, 3).rebuildsRows);
}

TEST_F(RepeaterDelayModels, SwingAndAccent)
{
    pipe_t pipe = repeater(29);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    struct Case
    {
        unsigned stored;
        int32_t offered;
        const char* shown;
    };
    // The byte range 0 to 255 covers 50% to 90%, so one percent is a little over 6 steps: byte 6
    // is 50.94%, shown as 51%.
    for (const Case& c : {Case{0, 50, "50%"}, Case{6, 51, "51%"}, Case{255, 90, "90%"}}) {
        SCOPED_TRACE(c.stored);
        midilib::pipeNoteRepeaterSetSwing(pipe, uint8_t(c.stored));
        EXPECT_EQ(integerOf(row(model, 4).getEditValue(pipe)), IntegerValue(c.offered, 50, 90));
        EXPECT_EQ(row(model, 4).getDisplayValue(pipe).toString(), QString::fromUtf8(c.shown));
    }
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, integer(51)).params, (Pairs{{4, 6}}));
    // The loop left the byte at 255, which already means 90%.
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, integer(90)), NO_UPDATE);

    midilib::pipeNoteRepeaterSetAccent(pipe, 128);
    EXPECT_EQ(integerOf(row(model, 5).getEditValue(pipe)), IntegerValue(100, 0, 200));
    EXPECT_EQ(row(model, 5).getDisplayValue(pipe).toString(), "100%");
    EXPECT_EQ(row(model, 5).getParamUpdate(pipe, integer(100)), NO_UPDATE);
    // 3% falls at about 3.8 and is stored as 4; byte 4 is about 3.1%, which reads as 3 again.
    EXPECT_EQ(row(model, 5).getParamUpdate(pipe, integer(3)).params, (Pairs{{5, 4}}));
    midilib::pipeNoteRepeaterSetAccent(pipe, 4);
    EXPECT_EQ(integerOf(row(model, 5).getEditValue(pipe)).value, 3);
    // Moves the byte away from 128 so that 100% is a change and its written value can be seen.
    midilib::pipeNoteRepeaterSetAccent(pipe, 0);
    EXPECT_EQ(row(model, 5).getParamUpdate(pipe, integer(100)).params, (Pairs{{5, 128}}));
}

TEST_F(RepeaterDelayModels, EveryPercentageRoundTripsThroughTheCodec)
{
    // The widest range has 201 percentages for 256 byte values, so each can have a byte of its
    // own.
    for (unsigned code : {29u, 30u}) {
        SCOPED_TRACE(code);
        expectEveryPercentRoundTrips(repeater(code), 4, 50, 90); // swing
        expectEveryPercentRoundTrips(repeater(code), 5, 0, 200); // accent
    }
    expectEveryPercentRoundTrips(delay(false), 4, 0, 200); // feedback
    expectEveryPercentRoundTrips(delay(false), 5, 0, 100); // dry/wet
}

TEST_F(RepeaterDelayModels, ArpeggiatorOwnRows)
{
    pipe_t pipe = repeater(30);
    midilib::pipeArpeggiatorSetOctaveRange(pipe, -2);
    midilib::pipeArpeggiatorSetStepsPerOctave(pipe, 7);
    // Bit 2 of the flags is the retrigger switch of row 9, so it starts switched on.
    midilib::pipeArpeggiatorSetFlags(pipe, 2);
    midilib::pipeArpeggiatorSetType(pipe, 13);
    const QSharedPointer<BasePipe> model = modelOf(pipe);

    const ComboValue type = choiceOf(row(model, 6).getEditValue(pipe));
    EXPECT_EQ(type.value, 13);
    // Types run from 0 to 13, so the stored 13 is the last label and the last token.
    EXPECT_EQ(type.labels.size(), 14);
    EXPECT_EQ(type.machineTokens.last(), "entirelyDownThenUp");
    EXPECT_EQ(row(model, 6).getDisplayValue(pipe).toString(), "Entirely Down then Up");

    const IParam& octaves = row(model, 7);
    EXPECT_EQ(octaves.getDisplayValue(pipe).toString(), "-2");
    EXPECT_EQ(integerOf(octaves.getEditValue(pipe)), IntegerValue(-2, -7, 7));
    EXPECT_EQ(octaves.getParamUpdate(pipe, integer(-2)), NO_UPDATE);
    const update_t three = octaves.getParamUpdate(pipe, integer(3));
    // Here the written value, 3 + 8 = 11, differs from the value read back, so the two cannot be
    // compared directly as the percentage helper does.
    EXPECT_EQ(three.params, (Pairs{{7, 11}}));
    // The codec reads the range signed and takes it back written + 8.
    pipe_t up = applied(pipe, three);
    EXPECT_EQ(int(readBack(up, 7)), 3);
    EXPECT_EQ(octaves.getDisplayValue(up).toString(), "+3");
    // Zero carries a plus sign too.
    midilib::pipeArpeggiatorSetOctaveRange(up, 0);
    EXPECT_EQ(octaves.getDisplayValue(up).toString(), "+0");

    // Already on, so switching on is no change; switching off must clear the bit in the stored
    // flags.
    EXPECT_EQ(row(model, 9).getParamUpdate(pipe, true), NO_UPDATE);
    EXPECT_EQ(row(model, 9).getParamUpdate(pipe, false).params, (Pairs{{9, 0}}));
    EXPECT_FALSE(
        midilib::pipeArpeggiatorGetFlags(applied(pipe, row(model, 9).getParamUpdate(pipe, false)))
        & 2);

    EXPECT_EQ(row(model, 11).getParamUpdate(pipe, integer(7)), NO_UPDATE);
    const update_t twelve = row(model, 11).getParamUpdate(pipe, integer(12));
    EXPECT_EQ(twelve.params, (Pairs{{11, 12}}));
    EXPECT_EQ(readBack(applied(pipe, twelve), 11), 12u);

    const update_t repetitions = row(model, 8).getParamUpdate(pipe, integer(5));
    EXPECT_EQ(readBack(applied(pipe, repetitions), 8), 5u);
    // Index 10 is not offered and always reads 1.
    EXPECT_EQ(readBack(pipe, 10), 1u);
}

TEST_F(RepeaterDelayModels, DelayTimesFreeOrSynced)
{
    const pipe_t free = delay(false);
    const QSharedPointer<BasePipe> model = modelOf(free);
    const IParam& time = row(model, 1);
    // The edit value keeps the exact 249.92 ms, and only the text is rounded. Delay time may be 0,
    // but note length starts at 1.
    EXPECT_EQ(realOf(time.getEditValue(free)), RealValue(249.92f, 0, 62500, 1, 0));
    EXPECT_EQ(time.getDisplayValue(free).toString(), "250 ms");
    EXPECT_EQ(realOf(row(model, 2).getEditValue(free)).min, 1.0);
    EXPECT_EQ(time.getParamUpdate(free, real(1000)).params, (Pairs{{1, 3125}}));
    EXPECT_EQ(time.getParamUpdate(free, choice(9)), NO_UPDATE);
    // The published limit is kept; the 16-bit field holds 65535 units at most.
    EXPECT_EQ(realOf(time.getEditValue(free)).max, 62500.0);
    // 20971.52 ms is exactly 65536 units, one more than fits: without the limit 16 bits would hold
    // 0. The other two lie further beyond, and all three must end at 65535.
    for (double ms : {62500.0, 20971.52, 30000.0}) {
        SCOPED_TRACE(ms);
        const update_t longest = time.getParamUpdate(free, real(ms));
        EXPECT_EQ(longest.params, (Pairs{{1, 65535}}));
        EXPECT_EQ(readBack(applied(free, longest), 1), 65535u);
        EXPECT_EQ(row(model, 2).getParamUpdate(free, real(ms)).params, (Pairs{{2, 65535}}));
    }

    const update_t sync = row(model, 7).getParamUpdate(free, true);
    EXPECT_EQ(sync.params, (Pairs{{7, 1}}));
    const pipe_t synced = applied(free, sync); // both times become 24 clocks
    // Both times now are choices, and 24 clocks is entry 9. Milliseconds are refused from here on,
    // as choices were before.
    EXPECT_EQ(choiceOf(time.getEditValue(synced)).value, 9);
    EXPECT_EQ(row(model, 2).getDisplayValue(synced).toString(), "1/4");
    EXPECT_EQ(time.getParamUpdate(synced, choice(6)).params, (Pairs{{1, 12}}));
    EXPECT_EQ(time.getParamUpdate(synced, real(100)), NO_UPDATE);
    EXPECT_EQ(time.getParamUpdate(synced, choice(22)), NO_UPDATE);

    // Both times depend on the sync switch, which itself depends on nothing but changes what they
    // offer.
    EXPECT_EQ(model->getParamDependenciesByIndex(free, 1).prerequisites, QVector<int>{7});
    EXPECT_EQ(model->getParamDependenciesByIndex(free, 2).prerequisites, QVector<int>{7});
    EXPECT_TRUE(model->getParamDependenciesByIndex(free, 7).rebuildsRows);
    EXPECT_TRUE(model->getParamDependenciesByIndex(free, 7).prerequisites.isEmpty());
}

TEST_F(RepeaterDelayModels, DelayAmountsSwitchesAndPitch)
{
    pipe_t pipe = delay(false);
    midilib::pipeDelaySetFeedback(pipe, 255);
    midilib::pipeDelaySetPitchShift(pipe, -5);
    const QSharedPointer<BasePipe> model = modelOf(pipe);
    EXPECT_EQ(integerOf(row(model, 4).getEditValue(pipe)), IntegerValue(200, 0, 200));
    EXPECT_EQ(row(model, 4).getDisplayValue(pipe).toString(), "200%");
    // With 255 read as 200%, 100% lies at 127.5 and is stored as 128. Dry/wet ends at 100%, so
    // there the same byte means 50%.
    EXPECT_EQ(row(model, 4).getParamUpdate(pipe, integer(100)).params, (Pairs{{4, 128}}));
    EXPECT_EQ(row(model, 5).getParamUpdate(pipe, integer(50)).params, (Pairs{{5, 128}}));
    midilib::pipeDelaySetDryWet(pipe, 128);
    EXPECT_EQ(row(model, 5).getDisplayValue(pipe).toString(), "50%");

    EXPECT_EQ(row(model, 10).getDisplayValue(pipe).toString(), "-5");
    EXPECT_EQ(row(model, 10).getParamUpdate(pipe, integer(-5)), NO_UPDATE);
    const update_t down = row(model, 10).getParamUpdate(pipe, integer(-12));
    // Update values are unsigned: -12 travels as its 32-bit two's complement and the codec turns
    // it back.
    EXPECT_EQ(down.params, (Pairs{{10, 0xFFFFFFF4u}}));
    EXPECT_EQ(midilib::pipeDelayGetPitchShift(applied(pipe, down)), -12);
    midilib::pipeDelaySetPitchShift(pipe, 0);
    EXPECT_EQ(row(model, 10).getDisplayValue(pipe).toString(), "+0");

    // These switches start off, so only switching on gives an update. Sync, row 7, is left out
    // because it also resets the times and has its own test.
    for (ParamIndex index : {6, 8, 9}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(row(model, index).getParamUpdate(pipe, false), NO_UPDATE);
        const update_t on = row(model, index).getParamUpdate(pipe, true);
        EXPECT_EQ(on.params, (Pairs{{index, 1}}));
        EXPECT_EQ(readBack(applied(pipe, on), index), 1u);
    }
    EXPECT_EQ(readBack(applied(pipe, row(model, 3).getParamUpdate(pipe, integer(9))), 3), 9u);
}
