/*
 * Turns the numbers stored in pipe parameters into short texts, and builds the tables that pair
 * each value with a label and a machine token. The enumeration overloads of toString look their
 * value up in these tables, so a choice list and a printed value share one wording. Channel masks
 * and packed range bytes are first decoded into a RangeList, which a single formatter then prints
 * as numbers or notes. Rates in clocks go through one name list that serves both as display text
 * and as token. The tables are built on first use and stay constant afterwards, so the functions
 * can be called in any order.
 */
#include "pipes/ValueFormatters.h"

#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/scale.h"

using midilib::EQUALIZER_VELOCITY_NOTE_NUMBER, midilib::EQUALIZER_VELOCITY_ITSELF,
    midilib::EQUALIZER_CONTROL_CHANGE, midilib::EQUALIZER_POLY_AFTERTOUCH,
    midilib::EQUALIZER_CHANNEL_PRESSURE, midilib::EQUALIZER_PITCH_BEND;
using midilib::TRANSFORM_NOTE_ON, midilib::TRANSFORM_NOTE_OFF, midilib::TRANSFORM_NOTE_ON_AND_OFF,
    midilib::TRANSFORM_CONTROL_CHANGE, midilib::TRANSFORM_PROGRAM_CHANGE,
    midilib::TRANSFORM_POLY_AFTERTOUCH, midilib::TRANSFORM_CHANNEL_PRESSURE,
    midilib::TRANSFORM_PITCH_BEND, midilib::TRANSFORM_START, midilib::TRANSFORM_CONTINUE,
    midilib::TRANSFORM_STOP, midilib::TRANSFORM_SONG_POSITION_POINTER,
    midilib::TRANSFORM_SONG_SELECT, midilib::TRANSFORM_TUNE_REQUEST, midilib::TRANSFORM_CLOCK,
    midilib::TRANSFORM_ACTIVE_SENSE, midilib::TRANSFORM_RESET;
using midilib::TRANSFORM_REPLACE, midilib::TRANSFORM_INSERT_BEFORE, midilib::TRANSFORM_INSERT_AFTER,
    midilib::TRANSFORM_DROP;
using midilib::TRANSFORM_SOURCE_ARG1, midilib::TRANSFORM_SOURCE_ARG2,
    midilib::TRANSFORM_SOURCE_CHANNEL_ARG, midilib::TRANSFORM_SOURCE_DATA1,
    midilib::TRANSFORM_SOURCE_DATA2, midilib::TRANSFORM_SOURCE_INCOMING_CHANNEL;

// Defines a function that builds its table on the first call and hands out a reference to that
// same object from then on. The function-local static makes the first call safe from several
// threads and avoids any dependence on the start-up order of globals.
#define INDEXED_TABLE(function, labels, tokens)                                                    \
    const OptionTable& function()                                                                  \
    {                                                                                              \
        static const OptionTable table = OptionTable::indexed(labels, tokens);                     \
        return table;                                                                              \
    }

// Wraps a braced list so that it can pass as one macro argument. Braces do not protect commas from
// the preprocessor, but the parentheses of LIST do; without it, each string would count as a
// separate argument of INDEXED_TABLE.
#define LIST(...)                                                                                  \
    {                                                                                              \
        __VA_ARGS__                                                                                \
    }

// In these tables the position of an entry is its value, so entries must stay in the order of the
// enumeration, and labels and tokens must line up one to one. Inserting or swapping an entry
// changes the meaning of the values after it. Labels may be reworded freely, whereas tokens are
// what JSON data refers to.
INDEXED_TABLE(beatDurationTokens, LIST("1", "2", "4", "8", "16"), LIST("1", "2", "4", "8", "16"))
INDEXED_TABLE(lfoWaveformTokens,
              LIST("Saw Up", "Saw Down", "Sine", "Square", "PWM", "Triangle", "Noise",
                   "Sample & Hold"),
              LIST("sawUp", "sawDown", "sine", "square", "PWM", "triangle", "noise",
                   "sampleAndHold"))
INDEXED_TABLE(lfoResolutionTokens, LIST("8 Hz", "16 Hz", "64 Hz", "128 Hz"),
              LIST("8Hz", "16Hz", "64Hz", "128Hz"))
INDEXED_TABLE(lfoRetriggerTokens, LIST("None", "On Note", "On Chord"),
              LIST("none", "onNote", "onChord"))
INDEXED_TABLE(lfoModeTokens, LIST("Free Running", "Active Mod.", "Passive Mod."),
              LIST("freeRunning", "activeMod", "passiveMod"))
INDEXED_TABLE(rescaleKindTokens,
              LIST("Note Velocity", "Control Change", "Poly Aftertouch", "Channel Pressure"),
              LIST("noteVelocity", "controlChange", "polyAftertouch", "channelPressure"))
INDEXED_TABLE(chanceGranularityTokens, LIST("Per Note", "Per Chord"), LIST("perNote", "perChord"))
INDEXED_TABLE(randomizerTypeTokens,
              LIST("Velocity", "Pitch (cents)", "Pitch (semitones)", "Pitch (octaves)", "CC Value"),
              LIST("velocity", "pitchCents", "pitchSemitones", "pitchOctaves", "CCValue"))
INDEXED_TABLE(arpeggiatorTypeTokens,
              LIST("Up", "Down", "Up and Down", "Down and Up", "Up and Down Incl.",
                   "Down and Up Incl.", "Low Up", "Low Up and Down", "High Up", "High Up and Down",
                   "Chords", "Random", "Entirely Up then Down", "Entirely Down then Up"),
              LIST("up", "down", "upAndDown", "downAndUp", "upAndDownIncl", "downAndUpIncl",
                   "lowUp", "lowUpAndDown", "highUp", "highUpAndDown", "chords", "random",
                   "entirelyUpThenDown", "entirelyDownThenUp"))
INDEXED_TABLE(noteLengthTriggerTokens, LIST("Note On", "Note Off"), LIST("noteOn", "noteOff"))
INDEXED_TABLE(sustainModeTokens, LIST("All", "Chord", "Semi Sostenuto", "Sostenuto"),
              LIST("all", "chord", "semiSostenuto", "sostenuto"))
INDEXED_TABLE(dispatcherAlgorithmTokens,
              LIST("Round Robin", "Random", "Ping Pong", "Chord", "Chord Asc.", "Chord Desc."),
              LIST("roundRobin", "random", "pingPong", "chord", "chordAsc", "chordDesc"))
INDEXED_TABLE(ccBankModeTokens, LIST("Takeover", "Immediate"), LIST("takeover", "immediate"))
INDEXED_TABLE(ccnrpnUpdateModeTokens, LIST("MSB and LSB", "MSB", "LSB"),
              LIST("MSBAndLSB", "MSB", "LSB"))
INDEXED_TABLE(ccnrpnResolutionTokens, LIST("7-bit MSB", "7-bit LSB", "14-bit"),
              LIST("7BitMSB", "7BitLSB", "14Bit"))

#undef INDEXED_TABLE
#undef LIST

const OptionTable& transformModeTokens()
{
    // Each row names its value, so label and token stay tied to the right constant whatever the
    // order of the rows or the numbers behind the constants.
    static const OptionTable table = OptionTable::fromRows({
        {TRANSFORM_REPLACE, "Replace", "replace"},
        {TRANSFORM_INSERT_BEFORE, "Insert Before", "insertBefore"},
        {TRANSFORM_INSERT_AFTER, "Insert After", "insertAfter"},
        {TRANSFORM_DROP, "Drop", "drop"},
    });
    return table;
}

// Serves both the typed toString overload and transformItemTypeLabel, which takes a plain number.
const OptionTable& transformItemTypeTokens()
{
    static const OptionTable table = OptionTable::fromRows({
        {TRANSFORM_NOTE_ON, "Note On", "noteOn"},
        {TRANSFORM_NOTE_OFF, "Note Off", "noteOff"},
        {TRANSFORM_NOTE_ON_AND_OFF, "Note On & Off", "noteOnAndOff"},
        {TRANSFORM_CONTROL_CHANGE, "Control Change", "controlChange"},
        {TRANSFORM_PROGRAM_CHANGE, "Program Change", "programChange"},
        {TRANSFORM_POLY_AFTERTOUCH, "Poly Aftertouch", "polyAftertouch"},
        {TRANSFORM_CHANNEL_PRESSURE, "Channel Pressure", "channelPressure"},
        {TRANSFORM_PITCH_BEND, "Pitch Bend", "pitchBend"},
        {TRANSFORM_START, "Start", "start"},
        {TRANSFORM_CONTINUE, "Continue", "continue"},
        {TRANSFORM_STOP, "Stop", "stop"},
        {TRANSFORM_SONG_POSITION_POINTER, "Song Pos. Pointer", "songPositionPointer"},
        {TRANSFORM_SONG_SELECT, "Song Select", "songSelect"},
        {TRANSFORM_TUNE_REQUEST, "Tune Request", "tuneRequest"},
        {TRANSFORM_CLOCK, "Clock", "clock"},
        {TRANSFORM_ACTIVE_SENSE, "Active Sense", "activeSense"},
        {TRANSFORM_RESET, "Reset", "reset"},
    });
    return table;
}

const OptionTable& transformValueSourceTokens()
{
    // Label and token are worded independently here ("Data 1" is "inputData1", "Ch. Arg" is
    // "channelArg"), so neither can be derived from the other.
    static const OptionTable table = OptionTable::fromRows({
        {TRANSFORM_SOURCE_ARG1, "Arg 1", "arg1"},
        {TRANSFORM_SOURCE_ARG2, "Arg 2", "arg2"},
        {TRANSFORM_SOURCE_CHANNEL_ARG, "Ch. Arg", "channelArg"},
        {TRANSFORM_SOURCE_DATA1, "Data 1", "inputData1"},
        {TRANSFORM_SOURCE_DATA2, "Data 2", "inputData2"},
        {TRANSFORM_SOURCE_INCOMING_CHANNEL, "Incoming Ch.", "incomingChannel"},
    });
    return table;
}

const OptionTable& equalizerKindTokens()
{
    // Tokens such as "controlChange" also occur in the rescale and transform tables, where they
    // belong to other enumerations. A token identifies a value only together with its table.
    static const OptionTable table = OptionTable::fromRows({
        {EQUALIZER_VELOCITY_NOTE_NUMBER, "Velocity (Note #)", "velocityNoteNumber"},
        {EQUALIZER_VELOCITY_ITSELF, "Velocity (itself)", "velocityItself"},
        {EQUALIZER_CONTROL_CHANGE, "Control Change", "controlChange"},
        {EQUALIZER_POLY_AFTERTOUCH, "Poly Aftertouch", "polyAftertouch"},
        {EQUALIZER_CHANNEL_PRESSURE, "Channel Pressure", "channelPressure"},
        {EQUALIZER_PITCH_BEND, "Pitch Bend", "pitchBend"},
    });
    return table;
}

// Takes a plain integer, so a caller holding a raw field value needs no cast to the enumeration
// first.
const char* transformItemTypeLabel(int32_t value) { return transformItemTypeTokens().label(value); }

// The static type of the argument selects the overload and with it the table. The same number has
// a different label in each enumeration, so a value must keep its own type up to this call.
const char* toString(BeatDuration value) { return beatDurationTokens().label(value); }
const char* toString(LFO_Waveform value) { return lfoWaveformTokens().label(value); }
const char* toString(LFO_Resolution value) { return lfoResolutionTokens().label(value); }
const char* toString(LFO_Retrigger value) { return lfoRetriggerTokens().label(value); }
const char* toString(LFO_Mode value) { return lfoModeTokens().label(value); }
const char* toString(RecscaleKind value) { return rescaleKindTokens().label(value); }
const char* toString(ChanceGranularity value) { return chanceGranularityTokens().label(value); }
const char* toString(RandomizerType value) { return randomizerTypeTokens().label(value); }
const char* toString(ArpeggiatorType value) { return arpeggiatorTypeTokens().label(value); }
const char* toString(NoteLengthTrigger value) { return noteLengthTriggerTokens().label(value); }
const char* toString(SustainMode value) { return sustainModeTokens().label(value); }
const char* toString(DispatcherAlgorithm value) { return dispatcherAlgorithmTokens().label(value); }
const char* toString(CCBankMode value) { return ccBankModeTokens().label(value); }
const char* toString(CCNRPNUpdateMode value) { return ccnrpnUpdateModeTokens().label(value); }
const char* toString(CCNRPNResolution value) { return ccnrpnResolutionTokens().label(value); }
const char* toString(TransformMode value) { return transformModeTokens().label(value); }
const char* toString(TransformItemType value) { return transformItemTypeTokens().label(value); }
const char* toString(TransformValueSource value)
{
    return transformValueSourceTokens().label(value);
}
const char* toString(EqualizerKind value) { return equalizerKindTokens().label(value); }

// Works in two steps: the message kind first selects the names of the two data bytes and the
// channel, then the source picks one of them. For a poly aftertouch message the second data byte
// gives "Pressure"; for channel pressure it gives "N/A", because the pressure is already in the
// first byte. The returned pointers refer to string literals and need no release.
const char* toString(TransformValueSource source, TransformItemType item)
{
    static const char* const NA = "N/A";
    // Sources 3 and 4 (the incoming data bytes) and 5 (incoming channel) per message kind.
    struct Names
    {
        const char* data1;
        const char* data2;
        const char* channel;
    };
    static const Names notes = {"Note Number", "Velocity", "Incoming Ch."};
    static const Names others = {NA, NA, NA};
    // Starts with "N/A" everywhere, so kinds without a case below, such as Start or Clock, keep
    // that for both data bytes and the channel.
    Names names = others;
    switch (item) {
    case TRANSFORM_NOTE_ON:
    case TRANSFORM_NOTE_OFF:
    case TRANSFORM_NOTE_ON_AND_OFF: names = notes; break;
    case TRANSFORM_CONTROL_CHANGE: names = {"CC Number", "Value", "Incoming Ch."}; break;
    case TRANSFORM_PROGRAM_CHANGE: names = {"Program Number", NA, "Incoming Ch."}; break;
    case TRANSFORM_POLY_AFTERTOUCH: names = {"Note Number", "Pressure", "Incoming Ch."}; break;
    case TRANSFORM_CHANNEL_PRESSURE: names = {"Pressure", NA, "Incoming Ch."}; break;
    case TRANSFORM_PITCH_BEND: names = {"Pitch Bend LSB", "Pitch Bend MSB", "Incoming Ch."}; break;
    // Song position and song select are system messages and carry no channel, hence "N/A" in the
    // last place.
    case TRANSFORM_SONG_POSITION_POINTER: names = {"Song Pos LSB", "Song Pos MSB", NA}; break;
    case TRANSFORM_SONG_SELECT: names = {"Song", NA, NA}; break;
    default: break;
    }
    switch (source) {
    case TRANSFORM_SOURCE_ARG1:
    case TRANSFORM_SOURCE_ARG2:
    // The arguments belong to the pipe and not to the incoming message, so their label is the same
    // for every kind. This calls the overload with one parameter, not this function again.
    case TRANSFORM_SOURCE_CHANNEL_ARG: return toString(source);
    case TRANSFORM_SOURCE_DATA1: return names.data1;
    case TRANSFORM_SOURCE_DATA2: return names.data2;
    case TRANSFORM_SOURCE_INCOMING_CHANNEL: return names.channel;
    default: return NA;
    }
}

// Compares the pipe's scale by content: the entries are packed into one key, and the library is
// searched for a built-in scale with that key and the same sub-type.
QString scaleToString(const midilib::pipe_t& pipe)
{
    unsigned char entries[16] = {};
    midilib::pipeNLUGetParams(pipe, entries);
    const unsigned kind = midilib::pipeNLUGetType(pipe);
    unsigned long count;
    switch (kind) {
    case midilib::SCALE_TYPE_REMAP:
    // Both of these sub-types use one entry for each of the 12 semitones of an octave, while a
    // degree scale states its own length.
    case midilib::SCALE_TYPE_NOTE_TO_DEGREE: count = 12; break;
    case midilib::SCALE_TYPE_DEGREE: count = midilib::pipeNLUGetDegreeCount(pipe); break;
    // Leaves before the lookup, so an unknown sub-type gives an empty string and is not mistaken
    // for a "Custom" scale.
    default: return QString();
    }
    const midilib::scale_info_t* scale =
        midilib::scale_find(midilib::scale_pack(entries, count), midilib::scale_type_e(kind));
    return scale ? QString::fromUtf8(scale->name) : QStringLiteral("Custom");
}

// Scans the bits upwards and remembers where the current run began; -1 means that no run is open.
// Mask 0x001D has bits 0, 2, 3 and 4 set: the clear bit 1 closes the run {1, 1} and the clear bit
// 5 closes {3, 5}. A zero mask gives an empty list.
RangeList decodeChannelsToRanges(uint16_t mask)
{
    RangeList ranges;
    int start = -1;
    // Goes one step past the last bit. Bit 16 counts as clear and closes a run that reaches
    // channel 16; without it, mask 0x8000 would give no range at all.
    for (int bit = 0; bit <= 16; ++bit) {
        const bool set = bit < 16 && (mask >> bit) & 1u;
        if (set && start < 0)
            start = bit;
        else if (!set && start >= 0) {
            // The start is a zero-based bit, so it needs 1 added. The current bit is one past the
            // end of the run, which already equals the channel number of its last bit.
            ranges.emplace_back(uint8_t(start + 1), uint8_t(bit));
            start = -1;
        }
    }
    return ranges;
}

// A byte below 0x80 stands for a single value. A byte with the top bit set opens a range, and the
// next byte closes it; the low seven bits hold the limits. The bytes 24, 0xBC, 0x48 give {24, 24}
// and {60, 72}, since 0xBC & 0x7F is 60 and 0x48 is 72. Ranges keep their stored order and are
// neither sorted nor merged.
RangeList decodeRanges(const uint8_t* data, uint8_t length)
{
    RangeList ranges;
    if (!data)
        return ranges;
    const int limit = length < 9 ? length : 9;
    for (int i = 0; i < limit;) {
        const uint8_t v = data[i];
        if (v < 0x80) {
            ranges.emplace_back(v, v);
            i += 1;
        } else {
            // An opening byte in the last readable position has no partner. It is dropped, and the
            // byte behind the limit is not read.
            if (i + 1 < limit)
                ranges.emplace_back(uint8_t(v & 0x7F), uint8_t(data[i + 1] & 0x7F));
            i += 2;
        }
    }
    return ranges;
}

QString toString(const RangeList& ranges, bool notes)
{
    if (ranges.empty())
        return QStringLiteral("None");
    const auto text = [notes](uint8_t v) {
        if (!notes)
            return QString::number(v);
        // The note is built with the range 0 to 127, so larger numbers are cut to 127. Lists from
        // decodeRanges stay within seven bits anyway; the cut matters for lists built elsewhere.
        return NoteValue(v > 127 ? 127 : v, 0, 127, NoteValue::Note, -1, 0).toString();
    };
    QStringList parts;
    for (const auto& range : ranges) {
        if (range.first == range.second)
            parts << text(range.first);
        else
            parts << QStringLiteral("%1-%2").arg(text(range.first), text(range.second));
    }
    return parts.join(QStringLiteral(", "));
}

namespace {

struct RateName
{
    uint16_t clocks;
    const char* text;
};
// With 24 clocks to a quarter note, T marks a triplet of two thirds the length (24 becomes 16,
// "1/4T") and the bullet a dotted note of one and a half times the length (24 becomes 36). A bar
// counts as four quarters, 96 clocks. Each entry of TIME_DIVISIONS and CHANCE_RATES has a row
// here; a count added there needs one too, or rateToToken returns nothing for it.
const RateName RATE_NAMES[] = {
    {1, "1/64"},       {2, "1/32T"},      {3, "1/32"},       {4, "1/16T"},      {6, "1/16"},
    {8, "1/8T"},       {9, "1/16\u2022"}, {12, "1/8"},       {16, "1/4T"},      {18, "1/8\u2022"},
    {24, "1/4"},       {32, "1/2T"},      {36, "1/4\u2022"}, {48, "1/2"},       {64, "1T"},
    {72, "1/2\u2022"}, {96, "1 bar"},     {144, "1.5 bars"}, {192, "2 bars"},   {288, "3 bars"},
    {384, "4 bars"},   {576, "6 bars"},   {768, "8 bars"},   {1536, "16 bars"}, {3072, "32 bars"},
    {6144, "64 bars"},
};

// Only exact counts match; nothing is rounded to a neighbouring rate. Null tells the two callers
// to use their own fallback.
const char* rateName(uint16_t clocks)
{
    for (const RateName& name : RATE_NAMES)
        if (name.clocks == clocks)
            return name.text;
    return nullptr;
}

} // namespace

QString rateToString(uint16_t clocks)
{
    // The names contain a bullet outside ASCII, so they are read as UTF-8; a Latin-1 conversion
    // would garble the dotted rates.
    if (const char* name = rateName(clocks))
        return QString::fromUtf8(name);
    // Counts without a name remain readable: 5 clocks give "1 / 5 clocks".
    return QStringLiteral("1 / %1 clocks").arg(clocks);
}

// The display name doubles as the token, so rewording an entry of RATE_NAMES also changes the
// machine form. Unlike rateToString, an unnamed count such as 5 gives an empty string, which
// callers must handle as having no token.
QString rateToToken(uint16_t clocks)
{
    const char* name = rateName(clocks);
    return name ? QString::fromUtf8(name) : QString();
}

int role2dt(int role)
{
    switch (role) {
    case 0: return 0;
    case 3: return 2;
    case 262: return 3;
    case 263: return 4;
    case 264: return 5;
    // Every role not listed gives 1, so that result does not tell which role was asked for.
    default: return 1;
    }
}
