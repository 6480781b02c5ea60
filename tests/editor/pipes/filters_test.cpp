/*
 * Checks the filter pipe models: which parameters they list, which values they show and which
 * index and value pairs an edit produces. Each test builds a model for a pipe record of one type
 * code, compares the rows, then asks for updates and applies them to get a new record, which it
 * reads back through the model or the codec. An edit that changes nothing or cannot be stored is
 * expected to give no update. Switch filters and the channel range filter store a bit mask, while
 * note and CC ranges are stored as a count and a list of bytes, so their updates have a required
 * order.
 */
#include "ModelTestSupport.h"

#include "pipes/models/filters.h"

using namespace modeltest;

namespace {

// Nine matches the byte capacity of the note and CC filters. The list is passed on as given, so
// tests can hand over lists that do not fit.
QVariant ranges(std::vector<RangeValue::Range> list, bool notes = true)
{
    return QVariant::fromValue(RangeValue(9, 0, 127, notes, list));
}

} // namespace

TEST(FilterPipe, EighteenSwitchesInMaskOrder)
{
    const pipe_t pipe = pipeOfType(4);
    Built model(pipe);
    // The order matters: the entry at position i - 1 belongs to parameter i and to mask bit i - 1.
    const char* const names[][2] = {{"Note On", "noteOn"},
                                    {"Note Off", "noteOff"},
                                    {"Channel Pressure", "channelPressure"},
                                    {"Control Change", "controlChange"},
                                    {"Program Change", "programChange"},
                                    {"Pitch Bend", "pitchBend"},
                                    {"Poly Aftertouch", "polyAftertouch"},
                                    {"Sysex", "sysex"},
                                    {"MIDI Timecode", "MIDITimecode"},
                                    {"Song Position Pointer", "songPositionPointer"},
                                    {"Song Select", "songSelect"},
                                    {"Tune Request", "tuneRequest"},
                                    {"Clock", "clock"},
                                    {"Start", "start"},
                                    {"Continue", "continue"},
                                    {"Stop", "stop"},
                                    {"Active Sensing", "activeSensing"},
                                    {"Reset", "reset"}};
    std::vector<Row> rows;
    for (int i = 1; i <= 18; ++i)
        rows.push_back({i, i, 0, names[i - 1][0], names[i - 1][1], "BoolValue"});
    // Parameters are numbered from 1, so 18 is the last switch and 19 must not be listed.
    expectRows(*model.model, pipe, rows);
    expectUnlisted(*model.model, pipe, 19, "");

    // Switch i reads bit i - 1, and its write goes through the codec to that bit alone.
    for (int i = 1; i <= 18; ++i) {
        SCOPED_TRACE(i);
        pipe_t on = pipe;
        midilib::pipeFilterSetMask(on, 1u << (i - 1));
        EXPECT_TRUE(model[i].getEditValue(on).value<BoolValue>().value);
        EXPECT_STREQ(model[i].getDisplayValue(on).value<BoolValue>().label(), "Yes");
        // The update is made from the record with all switches off, so the mask after applying it
        // shows exactly the bit that this switch wrote.
        const update_t set = model[i].getParamUpdate(pipe, yes(true));
        EXPECT_EQ(set.params, (Pairs{{i, 1u}}));
        EXPECT_EQ(midilib::pipeFilterGetMask(applied(pipe, set)), 1u << (i - 1));
    }
    // The record has Sysex off, so switching it off again gives no update.
    expectUpdates(
        *model.model, pipe,
        {{"Sysex on", 8, yes(true), {{8, 1u}}}, {"Sysex off again", 8, yes(false), NONE}});
    pipe_t sysex = pipe;
    // 0x80 is bit 7, which is switch 8, Sysex. With it set, the outcomes swap: on gives no update
    // and off gives one. A plain bool is accepted in place of a BoolValue.
    midilib::pipeFilterSetMask(sysex, 0x80);
    expectUpdates(*model.model, sysex,
                  {{"Sysex on again", 8, yes(true), NONE}, {"plain false", 8, false, {{8, 0u}}}});

    EXPECT_EQ(model.model->getActions(), (QStringList{"Enable All", "Disable All", "Invert"}));
    // Invert writes all 18 switches, not just the changed ones in one direction. 0x3FFFF has the
    // low 18 bits set, and taking out 0x80 leaves each switch on except Sysex.
    const update_t inverted = model.model->getActionUpdate(sysex, "Invert");
    ASSERT_EQ(inverted.params.size(), 18u);
    EXPECT_EQ(midilib::pipeFilterGetMask(applied(sysex, inverted)), 0x3FFFFu & ~0x80u);
}

TEST(FilterPipe, ChannelFilterNamesItsChannels)
{
    const pipe_t pipe = pipeOfType(17);
    Built model(pipe);
    std::vector<Row> rows;
    static const char* const NAMES[] = {"Channel 1",  "Channel 2",  "Channel 3",  "Channel 4",
                                        "Channel 5",  "Channel 6",  "Channel 7",  "Channel 8",
                                        "Channel 9",  "Channel 10", "Channel 11", "Channel 12",
                                        "Channel 13", "Channel 14", "Channel 15", "Channel 16"};
    static const char* const KEYS[] = {"channel1",  "channel2",  "channel3",  "channel4",
                                       "channel5",  "channel6",  "channel7",  "channel8",
                                       "channel9",  "channel10", "channel11", "channel12",
                                       "channel13", "channel14", "channel15", "channel16"};
    for (int c = 1; c <= 16; ++c)
        rows.push_back({c, c, 0, NAMES[c - 1], KEYS[c - 1], "BoolValue"});
    expectRows(*model.model, pipe, rows);

    // Channel 16 uses bit 15, so the mask becomes 0x8000. It is the highest channel and shows that
    // the numbering from 1 does not shift the bits.
    const update_t set = model[16].getParamUpdate(pipe, yes(true));
    EXPECT_EQ(set.params, (Pairs{{16, 1u}}));
    EXPECT_EQ(midilib::pipeFilterChannelsGetMask(applied(pipe, set)), 0x8000u);
    EXPECT_EQ(model.model->getActionUpdate(pipe, "Enable All").params.size(), 16u);
    // No channel is set at first, so inverting sets all 16 bits.
    EXPECT_EQ(midilib::pipeFilterChannelsGetMask(
                  applied(pipe, model.model->getActionUpdate(pipe, "Invert"))),
              0xFFFFu);

    expectUnlisted(*model.model, pipe, 17, "");
}

TEST(FilterPipe, ChannelRangeFilter)
{
    pipe_t pipe = pipeOfType(28);
    Built model(pipe);
    // The last two numbers of the second row are its limits, here channels 1 to 16. The ranges
    // cannot be mapped, while the switch has no such flag.
    expectRows(*model.model, pipe,
               {{1, 1, 0, "Drop in range", "dropInRange", "BoolValue"},
                {2, 2, PARAM_FLAG_NOT_MAPPABLE, "Ranges", "ranges", "RangeValue", 1, 16}});
    // Sixteen single channels are allowed, as the mask has a bit for each and needs no list of
    // bytes.
    EXPECT_EQ(model[2].getEditValue(pipe).value<RangeValue>().maxCount, 16u);
    EXPECT_FALSE(model[2].getEditValue(pipe).value<RangeValue>().notes);
    expectUnlisted(*model.model, pipe, 3, "");

    const auto channels = [](std::vector<RangeValue::Range> list) {
        return QVariant::fromValue(RangeValue(16, 1, 16, false, list));
    };
    // Channel c sets bit c - 1: 1-3 gives 0x7 and 10 gives 0x200, together 0x207. The ranges 0-2
    // and 16-255 leave channels 1, 2 and 16, which is 0x3 + 0x8000. A list wholly outside gives
    // mask 0, which is already stored, so there is no update.
    expectUpdates(*model.model, pipe,
                  {{"1-3 and 10", 2, channels({{1, 3}, {10, 10}}), {{2, 0x0207u}}},
                   {"nothing stored already", 2, channels({}), NONE},
                   {"drop", 1, yes(true), {{1, 1u}}},
                   {"drop off already", 1, yes(false), NONE},
                   // Channels outside 1..16 have no bit.
                   {"0 and 17-255 left out", 2, channels({{0, 2}, {16, 255}}), {{2, 0x8003u}}},
                   {"only outside", 2, channels({{0, 0}, {17, 200}}), NONE}});

    // From here on the record holds the mask, so display, edit value and a repeated write are
    // checked against stored data. The mask is turned back into joined ranges, and writing an
    // equal list gives no update.
    pipe = applied(pipe, model[2].getParamUpdate(pipe, channels({{1, 3}, {10, 10}})));
    EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QStringLiteral("1-3, 10")));
    EXPECT_EQ(model[2].getEditValue(pipe).value<RangeValue>().ranges,
              (std::vector<RangeValue::Range>{{1, 3}, {10, 10}}));
    EXPECT_EQ(model[2].getParamUpdate(pipe, channels({{1, 3}, {10, 10}})), NO_UPDATE);
    EXPECT_FALSE(model[2].getTooltipValue(pipe).isValid());
}

TEST(FilterPipe, NoteAndCCRangeFilters)
{
    // Both codes share one layout and differ in the notes flag, which is set for 26 and clear for
    // 27. An empty list shows as "None".
    for (const unsigned code : {26u, 27u}) {
        SCOPED_TRACE(code);
        const pipe_t pipe = pipeOfType(code);
        Built model(pipe);
        expectRows(*model.model, pipe,
                   {{1, 1, 0, "Drop in range", "dropInRange", "BoolValue"},
                    {2, 2, PARAM_FLAG_NOT_MAPPABLE, "Ranges", "ranges", "RangeValue", 0, 127}});
        EXPECT_EQ(model[2].getEditValue(pipe).value<RangeValue>().maxCount, 9u);
        EXPECT_EQ(model[2].getEditValue(pipe).value<RangeValue>().notes, code == 26);
        EXPECT_EQ(model[2].getDisplayValue(pipe), QVariant(QStringLiteral("None")));
        expectUnlisted(*model.model, pipe, 3, "");
    }
}

TEST(FilterPipe, RangeBytesFitNineAndGoToIndicesThreeToEleven)
{
    const pipe_t pipe = pipeOfType(26);
    Built model(pipe);
    // Builds the two lists at the edge of the nine bytes: nine singles take nine bytes and fit,
    // five spans take ten and do not.
    std::vector<RangeValue::Range> nine, five;
    // The count at index 2 is set to 0 before the bytes and to its real value after them, so it
    // does not cover bytes that are still being replaced.
    Pairs ninePairs{{2, 0u}};
    for (uint8_t n = 0; n < 9; ++n) {
        nine.emplace_back(60 + n, 60 + n);
        ninePairs.emplace_back(3 + n, 60u + n);
    }
    ninePairs.emplace_back(2, 9u);
    for (uint8_t n = 0; n < 5; ++n)
        five.emplace_back(10 * n, 10 * n + 5);
    // A single is one byte. A span is its start with the top bit set, then its end: 64-67 becomes
    // 0xC0 and 67. The count is in bytes, so 60 and 64-67 give 3. A list over nine bytes is
    // refused whole, not cut, and ten equal singles are not joined, so they are refused too. An
    // empty list still writes the count twice.
    expectUpdates(*model.model, pipe,
                  {{"60, 64-67",
                    2,
                    ranges({{60, 60}, {64, 67}}),
                    {{2, 0u}, {3, 60u}, {4, 0xC0u}, {5, 67u}, {2, 3u}}},
                   {"five spans are ten bytes", 2, ranges(five), NONE},
                   {"nine singles", 2, ranges(nine), ninePairs},
                   {"four spans and a single",
                    2,
                    ranges({{1, 2}, {3, 4}, {5, 6}, {7, 8}, {9, 9}}),
                    {{2, 0u},
                     {3, 0x81u},
                     {4, 2u},
                     {5, 0x83u},
                     {6, 4u},
                     {7, 0x85u},
                     {8, 6u},
                     {9, 0x87u},
                     {10, 8u},
                     {11, 9u},
                     {2, 9u}}},
                   {"ten singles", 2, ranges(std::vector<RangeValue::Range>(10, {1, 1})), NONE},
                   {"empty", 2, ranges({}), {{2, 0u}, {2, 0u}}}});

    // Through the codec and back; the same list is written again.
    const pipe_t stored =
        applied(pipe, model[2].getParamUpdate(pipe, ranges({{60, 60}, {64, 67}})));
    EXPECT_EQ(model[2].getEditValue(stored).value<RangeValue>().ranges,
              (std::vector<RangeValue::Range>{{60, 60}, {64, 67}}));
    // Unlike the channel mask, an equal list is not recognised as unchanged. The five entries are
    // the zero count, three bytes and the final count.
    EXPECT_EQ(model[2].getParamUpdate(stored, ranges({{60, 60}, {64, 67}})).params.size(), 5u);
    const pipe_t full = applied(pipe, model[2].getParamUpdate(pipe, ranges(nine)));
    EXPECT_EQ(model[2].getEditValue(full).value<RangeValue>().ranges, nine);

    // The display style is shared by the whole process, so it is saved and put back for later
    // tests. The checks in between use EXPECT, which lets the test go on to the restoring line
    // even when one fails.
    const int32_t style = NoteValue::s_globalDisplayStyle;
    NoteValue::s_globalDisplayStyle = NoteValue::MiddleC4;
    EXPECT_EQ(model[2].getDisplayValue(stored), QVariant(QStringLiteral("C4, E4-G4")));
    EXPECT_EQ(model[2].getTooltipValue(stored), QVariant(QStringLiteral("C4, E4-G4")));
    NoteValue::s_globalDisplayStyle = style;

    const pipe_t cc = pipeOfType(27);
    Built ccModel(cc);
    // The same list goes through the CC filter, whose texts stay plain numbers and so need no
    // particular display style.
    const pipe_t ccStored =
        applied(cc, ccModel[2].getParamUpdate(cc, ranges({{60, 60}, {64, 67}}, false)));
    EXPECT_EQ(ccModel[2].getDisplayValue(ccStored), QVariant(QStringLiteral("60, 64-67")));
    EXPECT_EQ(ccModel[2].getTooltipValue(ccStored), QVariant(QStringLiteral("60, 64-67")));
    expectUpdates(*ccModel.model, cc,
                  {{"drop", 1, yes(true), {{1, 1u}}}, {"drop off already", 1, yes(false), NONE}});
}
