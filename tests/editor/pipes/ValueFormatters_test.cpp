/*
 * Checks the functions that turn stored pipe numbers into text: option tables whose list position
 * is the stored number, the enum labels taken from them, and the formatters for channel masks,
 * packed note bytes, clock counts and lookup scales. The first test runs every expected table
 * through the same set of checks, so a table added to the list gets them all. The later tests
 * compare literal results, with emphasis on the ends of each range and on values just outside it.
 * Range texts read the process-wide note style, which one test changes and puts back itself. The
 * scale tests build pipes through a small helper.
 */
#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>

using midilib::BEAT_DURATION_16;
using midilib::CCNRPN_RESOLUTION_14BIT;
using midilib::DISPATCHER_CHORD_DESC;
using midilib::EQUALIZER_VELOCITY_NOTE_NUMBER;
using midilib::LFO_SAMPLE_AND_HOLD;
using midilib::SUSTAIN_SEMI_SOSTENUTO;
using midilib::TRANSFORM_DROP;
using midilib::TRANSFORM_SONG_POSITION_POINTER;
using midilib::TRANSFORM_SOURCE_DATA1;
using midilib::TRANSFORM_SOURCE_INCOMING_CHANNEL;

namespace {

// Expected contents of one option table. Labels and tokens run in parallel, and the position in
// both lists is the option's stored number.
struct TableCase
{
    const char* name;
    // Holds the accessor and not the table, so the table is fetched when the test body calls it,
    // not when the list of cases is built.
    std::function<const OptionTable&()> table;
    QStringList labels;
    QStringList tokens;
};

// Written out from the product's list of choices; the JSON preset format
// stores the tokens, so each must match byte for byte.
const std::vector<TableCase>& expectedTables()
{
    // Built on the first call and returned by reference. The order within each pair of lists is
    // part of the expectation: in LFO_Resolution, index 2 has to be both "64 Hz" and "64Hz".
    static const std::vector<TableCase> cases = {
        {"BeatDuration",
         beatDurationTokens,
         {"1", "2", "4", "8", "16"},
         {"1", "2", "4", "8", "16"}},
        {"LFO_Waveform",
         lfoWaveformTokens,
         {"Saw Up", "Saw Down", "Sine", "Square", "PWM", "Triangle", "Noise", "Sample & Hold"},
         {"sawUp", "sawDown", "sine", "square", "PWM", "triangle", "noise", "sampleAndHold"}},
        {"LFO_Resolution",
         lfoResolutionTokens,
         {"8 Hz", "16 Hz", "64 Hz", "128 Hz"},
         {"8Hz", "16Hz", "64Hz", "128Hz"}},
        {"LFO_Retrigger",
         lfoRetriggerTokens,
         {"None", "On Note", "On Chord"},
         {"none", "onNote", "onChord"}},
        {"LFO_Mode",
         lfoModeTokens,
         {"Free Running", "Active Mod.", "Passive Mod."},
         {"freeRunning", "activeMod", "passiveMod"}},
        {"RecscaleKind",
         rescaleKindTokens,
         {"Note Velocity", "Control Change", "Poly Aftertouch", "Channel Pressure"},
         {"noteVelocity", "controlChange", "polyAftertouch", "channelPressure"}},
        {"ChanceGranularity",
         chanceGranularityTokens,
         {"Per Note", "Per Chord"},
         {"perNote", "perChord"}},
        {"RandomizerType",
         randomizerTypeTokens,
         {"Velocity", "Pitch (cents)", "Pitch (semitones)", "Pitch (octaves)", "CC Value"},
         {"velocity", "pitchCents", "pitchSemitones", "pitchOctaves", "CCValue"}},
        {"ArpeggiatorType",
         arpeggiatorTypeTokens,
         {"Up", "Down", "Up and Down", "Down and Up", "Up and Down Incl.", "Down and Up Incl.",
          "Low Up", "Low Up and Down", "High Up", "High Up and Down", "Chords", "Random",
          "Entirely Up then Down", "Entirely Down then Up"},
         {"up", "down", "upAndDown", "downAndUp", "upAndDownIncl", "downAndUpIncl", "lowUp",
          "lowUpAndDown", "highUp", "highUpAndDown", "chords", "random", "entirelyUpThenDown",
          "entirelyDownThenUp"}},
        {"NoteLengthTrigger",
         noteLengthTriggerTokens,
         {"Note On", "Note Off"},
         {"noteOn", "noteOff"}},
        {"SustainMode",
         sustainModeTokens,
         {"All", "Chord", "Semi Sostenuto", "Sostenuto"},
         {"all", "chord", "semiSostenuto", "sostenuto"}},
        {"DispatcherAlgorithm",
         dispatcherAlgorithmTokens,
         {"Round Robin", "Random", "Ping Pong", "Chord", "Chord Asc.", "Chord Desc."},
         {"roundRobin", "random", "pingPong", "chord", "chordAsc", "chordDesc"}},
        {"CCBankMode", ccBankModeTokens, {"Takeover", "Immediate"}, {"takeover", "immediate"}},
        {"CCNRPNUpdateMode",
         ccnrpnUpdateModeTokens,
         {"MSB and LSB", "MSB", "LSB"},
         {"MSBAndLSB", "MSB", "LSB"}},
        {"CCNRPNResolution",
         ccnrpnResolutionTokens,
         {"7-bit MSB", "7-bit LSB", "14-bit"},
         {"7BitMSB", "7BitLSB", "14Bit"}},
        {"TransformMode",
         transformModeTokens,
         {"Replace", "Insert Before", "Insert After", "Drop"},
         {"replace", "insertBefore", "insertAfter", "drop"}},
        {"TransformItemType",
         transformItemTypeTokens,
         {"Note On", "Note Off", "Note On & Off", "Control Change", "Program Change",
          "Poly Aftertouch", "Channel Pressure", "Pitch Bend", "Start", "Continue", "Stop",
          "Song Pos. Pointer", "Song Select", "Tune Request", "Clock", "Active Sense", "Reset"},
         {"noteOn", "noteOff", "noteOnAndOff", "controlChange", "programChange", "polyAftertouch",
          "channelPressure", "pitchBend", "start", "continue", "stop", "songPositionPointer",
          "songSelect", "tuneRequest", "clock", "activeSense", "reset"}},
        {"TransformValueSource",
         transformValueSourceTokens,
         {"Arg 1", "Arg 2", "Ch. Arg", "Data 1", "Data 2", "Incoming Ch."},
         {"arg1", "arg2", "channelArg", "inputData1", "inputData2", "incomingChannel"}},
        {"EqualizerKind",
         equalizerKindTokens,
         {"Velocity (Note #)", "Velocity (itself)", "Control Change", "Poly Aftertouch",
          "Channel Pressure", "Pitch Bend"},
         {"velocityNoteNumber", "velocityItself", "controlChange", "polyAftertouch",
          "channelPressure", "pitchBend"}},
    };
    return cases;
}

} // namespace

// Compares each table as whole lists and again value by value, because label(v) and token(v) hand
// out UTF-8 C strings through a different path than the string lists. Failures are marked with the
// case's name.
TEST(OptionTables, LabelsAndTokensExact)
{
    for (const TableCase& c : expectedTables()) {
        const OptionTable& table = c.table();
        EXPECT_EQ(table.labels(), c.labels) << c.name;
        EXPECT_EQ(table.tokens(), c.tokens) << c.name;
        EXPECT_EQ(table.size(), c.labels.size()) << c.name;
        // The loop counts labels but indexes the tokens as well, so a case needs equally long
        // lists; at() requires a valid index.
        for (int v = 0; v < c.labels.size(); ++v) {
            EXPECT_EQ(QString::fromUtf8(table.label(v)), c.labels.at(v)) << c.name << " " << v;
            EXPECT_EQ(QString::fromUtf8(table.token(v)), c.tokens.at(v)) << c.name << " " << v;
            // Round trip from token to number: "square" is the fourth LFO_Waveform token and must
            // give 3. This also demands distinct tokens, since a repeated one could not lead back
            // to both of its positions.
            EXPECT_EQ(table.valueOfToken(c.tokens.at(v)), v) << c.name;
        }
        // One past the end and -1 both give null. BeatDuration has five options, so label(5) is
        // the first invalid one there.
        EXPECT_EQ(table.label(c.labels.size()), nullptr) << c.name;
        EXPECT_EQ(table.label(-1), nullptr) << c.name;
        EXPECT_EQ(table.token(c.labels.size()), nullptr) << c.name;
        // An unknown token gives -1, which a caller has to test for before using the result as an
        // option number.
        EXPECT_EQ(table.valueOfToken("nope"), -1) << c.name;
        // Tokens are case-sensitive.
        EXPECT_EQ(table.valueOfToken(c.tokens.at(0).toUpper() + "x"), -1) << c.name;
    }
}

// The toString overload is chosen by enum type. Casts such as ArpeggiatorType(14) make values that
// no enumerator has, to show that they give null and do not read past the table.
TEST(OptionTables, EnumerationLabels)
{
    // There are 14 arpeggiator labels, so 13 is the last valid value and 14 the first invalid one.
    EXPECT_STREQ(toString(ArpeggiatorType(13)), "Entirely Down then Up");
    EXPECT_EQ(toString(ArpeggiatorType(14)), nullptr);
    EXPECT_STREQ(toString(LFO_SAMPLE_AND_HOLD), "Sample & Hold");
    // The label is the note division, not the enum number: "16" stands at index 4, which makes 5
    // the first invalid BeatDuration.
    EXPECT_STREQ(toString(BEAT_DURATION_16), "16");
    EXPECT_EQ(toString(BeatDuration(5)), nullptr);
    EXPECT_STREQ(toString(CCNRPN_RESOLUTION_14BIT), "14-bit");
    EXPECT_STREQ(toString(TRANSFORM_SONG_POSITION_POINTER), "Song Pos. Pointer");
    EXPECT_EQ(toString(TransformItemType(17)), nullptr);
    EXPECT_STREQ(toString(EQUALIZER_VELOCITY_NOTE_NUMBER), "Velocity (Note #)");
    EXPECT_STREQ(toString(TRANSFORM_DROP), "Drop");
    EXPECT_STREQ(toString(TRANSFORM_SOURCE_INCOMING_CHANNEL), "Incoming Ch.");
    // This variant takes a plain int, so an unchecked number, negative ones included, can be
    // passed without a cast.
    EXPECT_STREQ(transformItemTypeLabel(16), "Reset");
    EXPECT_EQ(transformItemTypeLabel(-1), nullptr);
    EXPECT_STREQ(toString(SUSTAIN_SEMI_SOSTENUTO), "Semi Sostenuto");
    EXPECT_STREQ(toString(DISPATCHER_CHORD_DESC), "Chord Desc.");
}

// The two-argument toString names a value source by what the message kind carries in it. Data 1
// reads "Note Number" for a note but "CC Number" for a control change.
TEST(ValueFormatters, SourceLabelsPerMessageKind)
{
    using Row = std::array<const char*, 6>;
    // Note On, Note Off and Note On & Off, items 0 to 2, share this row.
    const Row notes = {"Arg 1", "Arg 2", "Ch. Arg", "Note Number", "Velocity", "Incoming Ch."};
    // Start, Continue, Stop, Tune Request, Clock, Active Sense and Reset carry neither data bytes
    // nor a channel. The three argument sources keep their names because they do not come from the
    // message.
    const Row none = {"Arg 1", "Arg 2", "Ch. Arg", "N/A", "N/A", "N/A"};
    // The outer index is the item type in table order, the inner one the value source. The loops
    // below use fixed counts of 17 and 6, and operator[] does not check bounds, so the rows have
    // to match those counts.
    const std::vector<Row> expected = {
        notes,
        notes,
        notes,
        {"Arg 1", "Arg 2", "Ch. Arg", "CC Number", "Value", "Incoming Ch."},
        {"Arg 1", "Arg 2", "Ch. Arg", "Program Number", "N/A", "Incoming Ch."},
        {"Arg 1", "Arg 2", "Ch. Arg", "Note Number", "Pressure", "Incoming Ch."},
        {"Arg 1", "Arg 2", "Ch. Arg", "Pressure", "N/A", "Incoming Ch."},
        {"Arg 1", "Arg 2", "Ch. Arg", "Pitch Bend LSB", "Pitch Bend MSB", "Incoming Ch."},
        none,
        none,
        none,
        {"Arg 1", "Arg 2", "Ch. Arg", "Song Pos LSB", "Song Pos MSB", "N/A"},
        {"Arg 1", "Arg 2", "Ch. Arg", "Song", "N/A", "N/A"},
        none,
        none,
        none,
        none,
    };
    for (int item = 0; item < 17; ++item) {
        for (int source = 0; source < 6; ++source)
            EXPECT_STREQ(toString(TransformValueSource(source), TransformItemType(item)),
                         expected[item][source])
                << item << "/" << source;
        // Source 6 is one past the last source. Here it gives the text "N/A", where the
        // one-argument toString for an invalid TransformItemType gives null.
        EXPECT_STREQ(toString(TransformValueSource(6), TransformItemType(item)), "N/A");
    }
    // An unknown message kind has no name for its data bytes either.
    EXPECT_STREQ(toString(TRANSFORM_SOURCE_DATA1, TransformItemType(31)), "N/A");
}

// Bit n of the mask stands for channel n + 1, and neighbouring set bits merge into one range. In
// 0x010F bits 0 to 3 give 1-4 and bit 8 gives 9.
TEST(ValueFormatters, ChannelMasks)
{
    EXPECT_TRUE(decodeChannelsToRanges(0).empty());
    // The run reaches the top bit, so the last range has to be closed at 16 without a clear bit
    // after it.
    EXPECT_EQ(decodeChannelsToRanges(0xFFFF), (RangeList{{1, 16}}));
    EXPECT_EQ(decodeChannelsToRanges(0b101), (RangeList{{1, 1}, {3, 3}}));
    EXPECT_EQ(decodeChannelsToRanges(0x010F), (RangeList{{1, 4}, {9, 9}}));
    // Channels 16 and 1 are not joined: runs do not wrap round.
    EXPECT_EQ(decodeChannelsToRanges(0x8001), (RangeList{{1, 1}, {16, 16}}));
    EXPECT_EQ(toString(decodeChannelsToRanges(0x010F), false), "1-4, 9");
}

// In the packed form a byte with its top bit set opens a range, its low seven bits are the first
// note, and the next byte is the last note. A byte without the top bit is a single note.
TEST(ValueFormatters, PackedRanges)
{
    // 0x3C is the single note 60; 0x80 | 0x40 opens a range at 64, and 0x48 closes it at 72.
    const uint8_t bytes[] = {0x3C, 0x80 | 0x40, 0x48};
    EXPECT_EQ(decodeRanges(bytes, 3), (RangeList{{60, 60}, {64, 72}}));
    // A length of 2 cuts off the closing byte, so the opener is dropped and 60 alone remains.
    EXPECT_EQ(decodeRanges(bytes, 2), (RangeList{{60, 60}}));
    EXPECT_TRUE(decodeRanges(bytes, 0).empty());
    // A null pointer gives an empty list even with a non-zero length.
    EXPECT_TRUE(decodeRanges(nullptr, 5).empty());
    // Only nine bytes are read, whatever the length says.
    const uint8_t eleven[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Neighbouring single notes stay separate entries, unlike neighbouring channels in a mask.
    EXPECT_EQ(decodeRanges(eleven, 11),
              (RangeList{{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}));
    // A range opener in the ninth byte is dropped; its partner is never read.
    const uint8_t opener[] = {1, 2, 3, 4, 5, 6, 7, 8, 0x85, 0x7F};
    // The eight single notes before the opener survive.
    EXPECT_EQ(decodeRanges(opener, 10).size(), 8u);
    // The partner's top bit is ignored.
    const uint8_t high[] = {0x81, 0xFF};
    // 0xFF without its top bit is 127.
    EXPECT_EQ(decodeRanges(high, 2), (RangeList{{1, 127}}));
}

TEST(ValueFormatters, RangeListTexts)
{
    // Saved because the note texts below depend on it. A failing EXPECT does not leave the
    // function, so the restore at the end is still reached.
    const int32_t saved = NoteValue::s_globalDisplayStyle;
    EXPECT_EQ(toString(RangeList{}, false), "None");
    EXPECT_EQ(toString(RangeList{}, true), "None");
    EXPECT_EQ(toString(RangeList{{1, 1}, {3, 5}}, false), "1, 3-5");
    EXPECT_EQ(toString(RangeList{{60, 60}, {64, 72}}, true), "C4, E4-C5");
    // 200 is above the highest MIDI note and prints as G9, the name of note 127 in this style.
    EXPECT_EQ(toString(RangeList{{200, 200}}, true), "G9");
    NoteValue::s_globalDisplayStyle = NoteValue::MiddleC5;
    // The list holds numbers, and the style is looked up when the text is made, so 60 now reads C5
    // where it read C4 above.
    EXPECT_EQ(toString(RangeList{{60, 61}}, true), "C5-C#5");
    NoteValue::s_globalDisplayStyle = saved;
}

// Counts are MIDI clocks, 24 to a quarter note. A triplet lasts two thirds, so 16 clocks are
// "1/4T"; a dotted note lasts one and a half times as long, so 36 clocks are 1/4 with a bullet. A
// bar is four quarters, 96 clocks. Any other count, 0 included, falls back to the "1 / N clocks"
// form.
TEST(ValueFormatters, Rates)
{
    struct Case
    {
        uint16_t clocks;
        const char* text;
    };
    const Case cases[] = {
        {1, "1/64"},
        {2, "1/32T"},
        {3, "1/32"},
        {4, "1/16T"},
        {6, "1/16"},
        {8, "1/8T"},
        {9, "1/16\xE2\x80\xA2"},
        {12, "1/8"},
        {16, "1/4T"},
        {18, "1/8\xE2\x80\xA2"},
        {24, "1/4"},
        {32, "1/2T"},
        {36, "1/4\xE2\x80\xA2"},
        {48, "1/2"},
        {64, "1T"},
        {72, "1/2\xE2\x80\xA2"},
        {96, "1 bar"},
        {144, "1.5 bars"},
        {192, "2 bars"},
        {288, "3 bars"},
        {384, "4 bars"},
        {576, "6 bars"},
        {768, "8 bars"},
        {1536, "16 bars"},
        {3072, "32 bars"},
        {6144, "64 bars"},
        {0, "1 / 0 clocks"},
        {100, "1 / 100 clocks"},
        {65535, "1 / 65535 clocks"},
    };
    // Compared as UTF-8 bytes, so the bullet in the dotted rates is checked byte for byte.
    for (const Case& c : cases)
        EXPECT_EQ(rateToString(c.clocks).toUtf8(), QByteArray(c.text)) << c.clocks;
}

// Roles 1 and 2 share the result 1, so a display type cannot be turned back into a role.
TEST(ValueFormatters, RoleToDisplayType)
{
    EXPECT_EQ(role2dt(0), 0);
    EXPECT_EQ(role2dt(3), 2);
    EXPECT_EQ(role2dt(262), 3);
    EXPECT_EQ(role2dt(263), 4);
    EXPECT_EQ(role2dt(264), 5);
    EXPECT_EQ(role2dt(1), 1);
    EXPECT_EQ(role2dt(2), 1);
}

namespace {

// Makes a note lookup pipe for the scale tests. In the kinds used here, 0 maps each semitone to a
// semitone, 1 a semitone to a degree and 2 a degree to a semitone; degreeCount says how many
// entries count for the last.
midilib::pipe_t lookupPipe(unsigned char kind, std::vector<unsigned char> entries,
                           unsigned char degreeCount = 12)
{
    midilib::pipe_t p{};
    p.data[10] = midilib::PIPE_NOTE_LOOKUP;
    // Pads short lists so that the setter is given a full 16 bytes. The vector is passed by value,
    // so the caller's list is not changed.
    entries.resize(16, 0);
    midilib::pipeNLUSetParams(p, entries.data());
    midilib::pipeNLUSetType(p, kind);
    midilib::pipeNLUSetDegreeCount(p, degreeCount);
    return p;
}

} // namespace

// A scale is recognised by its entries, and the same scale looks different in each kind. In the
// first row semitones 1 and 3 map down to 0 and 2, while the degree form lists just the seven
// notes of the scale.
TEST(ValueFormatters, ScaleNames)
{
    EXPECT_EQ(scaleToString(lookupPipe(0, {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11})), "Major");
    EXPECT_EQ(scaleToString(lookupPipe(0, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})), "Chromatic");
    EXPECT_EQ(scaleToString(lookupPipe(2, {0, 2, 4, 5, 7, 9, 11}, 7)), "7 White Keys (Major)");
    EXPECT_EQ(scaleToString(lookupPipe(2, {0, 2, 3, 5, 7, 8, 10}, 7)), "Minor");
    // Entries past the degree count do not matter.
    EXPECT_EQ(scaleToString(lookupPipe(2, {0, 2, 3, 5, 7, 8, 10, 9, 9, 9}, 7)), "Minor");
    // Note to degree: 15 marks a semitone outside the scale; the first scale
    // with that map is the white-key one, listed before "Major".
    EXPECT_EQ(scaleToString(lookupPipe(1, {0, 15, 1, 15, 2, 3, 15, 4, 15, 5, 15, 6})),
              "7 White Keys (Major)");
    // The last degree is 7 where the scale has 6; one wrong entry is enough to lose the name.
    EXPECT_EQ(scaleToString(lookupPipe(1, {0, 15, 1, 15, 2, 3, 15, 4, 15, 5, 15, 7})), "Custom");
    EXPECT_EQ(scaleToString(lookupPipe(2, {0, 1, 1, 1, 1}, 5)), "Custom");
    EXPECT_EQ(scaleToString(lookupPipe(0, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1})), "Custom");
    // These are the entries that gave "Major" for kind 0. With kind 3 the result is an empty text,
    // not "Custom".
    EXPECT_EQ(scaleToString(lookupPipe(3, {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11})), "");
}
