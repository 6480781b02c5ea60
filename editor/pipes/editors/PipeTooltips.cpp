/*
 * Turns a pipe record into one English sentence, chosen by its numeric type code. pipe2tooltip is
 * the entry point: it decides whether there is a text, lets typeText build the sentence, then
 * appends status notes and converts the CC kinds to rich text. typeText switches over the codes
 * and hands longer cases to helpers, which read the raw fields through the library's getters and
 * scale them to percent, milliseconds, Hz or BPM. Nothing is cached or written back, so each call
 * shows the record as it stands.
 */
#include "pipes/editors/PipeTooltips.h"

#include "pipes/ILiveDeviceInfo.h"
#include "pipes/PipeNameProvider.h"
#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "foundation/EditorApp.h"
#include "foundation/catalog/ParameterCatalog.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

#include <QCoreApplication>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace ml = midilib;
using midilib::pipe_t;
using midilib::TransformItemType;
using midilib::TransformValueSource;

// filterMaskToString indexes this table by bit number, so the order is tied to the mask layout and
// the length to that loop's bound of 18. Moving an entry would mislabel a message kind.
const char* const filterMessageNames[18] = {
    "Note On",     "Note Off",        "Ch. Pressure", "Control Change", "Program Change",
    "Pitch Bend",  "Poly Aftertouch", "Sysex",        "MIDI Timecode",  "Song Position Pointer",
    "Song Select", "Tune Request",    "Clock",        "Start",          "Continue",
    "Stop",        "Active Sensing",  "Reset",
};

const char* equalizerKindPhrase(unsigned kind)
{
    static const char* const phrases[6] = {
        "Note Velocity, based on Note Number",
        "Note Velocity",
        "CC Value",
        "Poly Aftertouch",
        "Channel Pressure",
        "Pitch Bend",
    };
    // The index is unsigned, so this one comparison bounds it on both sides before the table is
    // read.
    return phrases[kind < 6 ? kind : 0];
}

namespace {
// Widening to long long makes byte-sized values such as signed char print as numbers and holds
// both int and unsigned values unchanged.
QString num(long long n) { return QString::number(n); }

// Single-precision arithmetic, rounded half away from zero.
QString rounded(float x) { return num(std::lround(x)); }

// Keeps trailing zeros, so 120 with one decimal reads "120.0"; with zero decimals the number has
// no point at all.
QString fixed(float x, int decimals) { return QString::number(double(x), 'f', decimals); }

// Six significant digits without trailing zeros: 0.5 reads "0.5" and 400 reads "400", where fixed
// would need a chosen number of decimals.
QString general(float x) { return QString::number(double(x), 'g', 6); }

// A null label (a value outside the option table) reads as empty.
QString label(const char* text) { return text ? QString::fromUtf8(text) : QString(); }

// Caps the note at 127, the top of the range given to NoteValue. rescaleSubjectToString relies on
// this, as it passes the record's id without a check of its own. The lower end is not limited
// here.
QString noteText(int note)
{
    return NoteValue(std::min(note, 127), 0, 127, NoteValue::Note, -1, 0).toString();
}

QString onOff(bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); }

// Callers pass the number of ranges, not of values, so a single range such as 1-4 stays singular.
// An empty list reads as singular too.
QString plural(size_t count) { return count >= 2 ? QStringLiteral("s") : QString(); }

// Bits 18 and up have no name and are skipped, so a mask holding only such bits reads "Nothing",
// just like zero. A mask of 3 gives "Note On, Note Off".
QString filterMaskToString(uint32_t mask)
{
    QStringList names;
    for (int bit = 0; bit < 18; ++bit)
        if (mask & (1u << bit))
            names << QLatin1String(filterMessageNames[bit]);
    return names.isEmpty() ? QStringLiteral("Nothing") : names.join(QStringLiteral(", "));
}

// Puts the smaller number first whatever the stored order: 100 and 20 read "[20;100]".
QString orderedPair(int a, int b)
{
    return QStringLiteral("[%1;%2]").arg(num(std::min(a, b)), num(std::max(a, b)));
}

// Maps the raw byte scale onto 50 to 90 percent: 0 gives 50, 255 gives 40 + 50 = 90, and 128 gives
// 70.08, shown as "70".
QString swingText(const pipe_t& p)
{
    return fixed(float(ml::pipeNoteRepeaterGetSwing(p)) / 255.0f * 40.0f + 50.0f, 0);
}

// The raw scale is centred on 127.5 as 100 percent, so 0 gives 0 and 255 gives 200. Both 127 and
// 128 round to "100".
QString accentText(const pipe_t& p)
{
    return fixed(float(ml::pipeNoteRepeaterGetAccent(p)) / 127.5f * 100.0f, 0);
}

// Snapped: a musical length; free: a count of milliseconds without unit.
QString repeaterLengthText(const pipe_t& p)
{
    if (ml::pipeNoteRepeaterIsSnapped(p))
        return rateToString(ml::pipeNoteRepeaterGetLength(p));
    // Free lengths are stored in steps of 0.32 ms, 3.125 to the millisecond: a raw 625 reads
    // "200".
    return fixed(float(ml::pipeNoteRepeaterGetLength(p)) / 3.125f, 0);
}

// The notes flag selects both the word in the sentence and how toString writes the values, so the
// two cannot disagree. %1 stands twice in the pattern and both places take the same word.
QString rangeFilterText(const pipe_t& p, bool notes)
{
    uint8_t bytes[9];
    ml::pipeFilterRangeGetRanges(p, bytes);
    const RangeList ranges = decodeRanges(bytes, ml::pipeFilterRangeGetRangesCount(p));
    const QString kind = notes ? QStringLiteral("Note") : QStringLiteral("CC");
    const QString action =
        ml::pipeFilterRangeIsDropping(p) ? QStringLiteral("dropping") : QStringLiteral("keeping");
    return QStringLiteral("%1 Range Filter, %2 %1 messages with value in range%3: %4.")
        .arg(kind, action, plural(ranges.size()), toString(ranges, notes));
}

// The delay field has two meanings: a musical rate when synced, otherwise steps of 0.32 ms, so the
// sync flag must be read before the number is interpreted. The note length is always shown as a
// rate, but only when it is fixed.
QString delayText(const pipe_t& p)
{
    const bool synced = ml::pipeDelayIsSynced(p);
    const QString delay =
        synced ? rateToString(ml::pipeDelayGetDelay(p))
               : fixed(float(ml::pipeDelayGetDelay(p)) / 3.125f, 0) + QStringLiteral(" ms");
    const QString length = ml::pipeDelayIsLengthFixed(p)
                               ? QStringLiteral("fixed %1 note length")
                                     .arg(rateToString(ml::pipeDelayGetNoteLength(p)))
                               : QStringLiteral("variable note lengths");
    const QString repetitions = ml::pipeDelayIsInfinite(p) ? QStringLiteral("infinite")
                                                           : num(ml::pipeDelayGetRepetitions(p));
    const int shift = ml::pipeDelayGetPitchShift(p);
    // The phrase brings its own leading space and is empty for no shift, so it can follow the
    // closing full stop without leaving a gap. Only the plus sign is added, since a negative
    // number prints its own minus.
    const QString pitch = shift == 0
                              ? QString()
                              : QStringLiteral(" Shifting pitch by %1%2.")
                                    .arg(shift >= 0 ? QStringLiteral("+") : QString(), num(shift));
    // Feedback and dry/wet use different scales for the same raw number: 255 means 200 % feedback
    // but 100 % dry/wet.
    return QStringLiteral(
               "%1Delay, delaying for %2, using %3, %4 repetitions, feedback %5 % and dry/wet at %6 %.%7%8")
        .arg(synced ? QStringLiteral("Synced ") : QString(), delay, length, repetitions,
             rounded(float(ml::pipeDelayGetFeedback(p)) * 200.0f / 255.0f),
             rounded(float(ml::pipeDelayGetDryWet(p)) * 100.0f / 255.0f),
             ml::pipeDelayIsOverdubOn(p) ? QStringLiteral(" Overdubbing.") : QString(), pitch);
}

QString transformText(const pipe_t& p)
{
    const auto what = TransformItemType(ml::pipeTransformGetWhat(p));
    const auto into = TransformItemType(ml::pipeTransformGetInto(p));
    const QString whatLabel = label(toString(what));
    const unsigned mode = ml::pipeTransformGetMode(p);
    // Discarding produces no new event, so the target and its value sources are left out of the
    // text.
    if (mode == 3)
        return QStringLiteral("Transform: Discard matching %1 events.").arg(whatLabel);
    // Mode 0 is described as replacing, and so is any mode above 3, because it falls through to
    // the last branch.
    const QString how = mode == 1   ? QStringLiteral("by inserting before")
                        : mode == 2 ? QStringLiteral("by inserting after")
                                    : QStringLiteral("by replacing");
    return QStringLiteral("Transform: %1 into %2 %3.")
        .arg(whatLabel, buildTransformIntoString(what, into, p), how);
}

QString microScaleText(const pipe_t& p, const ILiveDeviceInfo* info)
{
    const Microtuning* tuning =
        info ? info->getMicrotuning(ml::pipeMicroScaleGetScaleId(p)) : nullptr;
    // There are three outcomes. Without device info or a tuning the text is "None Micro Scale."; a
    // tuning with an empty description gives "Micro Scale."; otherwise the description comes
    // first. The separating space belongs to the name, so an empty name leaves no stray blank.
    QString name = QStringLiteral("None ");
    if (tuning)
        name = tuning->description.isEmpty() ? QString() : tuning->description + QLatin1Char(' ');
    return QStringLiteral("%1Micro Scale.").arg(name);
}

QString harmonizerText(const pipe_t& p)
{
    signed char intervals[8];
    ml::pipeHarmonizerGetParams(p, intervals);
    // The returned count bounds the loop below, so this call has to come before the intervals are
    // listed. With 4 and -3 the text is "Harmonizer: +4 -3."; with a count of 0 the colon is
    // dropped as well.
    const unsigned count = ml::pipeHarmonizerNormalizeParams(intervals);
    QString list;
    for (unsigned i = 0; i < count; ++i)
        list += QStringLiteral(" %1%2").arg(intervals[i] > 0 ? QStringLiteral("+") : QString(),
                                            num(intervals[i]));
    return QStringLiteral("Harmonizer%1.").arg(count ? QLatin1Char(':') + list : QString());
}

// The code must be 35, 36 or 37, because it is used as an offset into the table of three kinds;
// typeText calls this for those cases alone.
QString ccText(const pipe_t& p, unsigned code, const IParameterCatalog* catalog)
{
    static const char* const kinds[3] = {"CC", "CC RPN", "CC NRPN"};
    const IParameterCatalog* c = catalog ? catalog : ParameterCatalog::defaultCatalog();
    // Both a missing catalog and an empty name from it end in the translated word "Custom", so the
    // text after the colon is not blank.
    QString name = c ? c->parameterName(p) : QString();
    if (name.isEmpty())
        name = QCoreApplication::translate("pipe2tooltip", "Custom");
    // Both arguments are inserted in a single call, so a percent sequence inside a catalog name is
    // not taken for another placeholder.
    return QStringLiteral("%1: %2").arg(QLatin1String(kinds[code - 35]), name);
}

// Every branch returns a finished text, so a new pipe type needs its own case or it gets the
// message for unrecognized types. The three collaborators serve few cases: the provider names
// ports for codes 1 and 2, info is used for micro scales, and the catalog for the CC kinds.
QString typeText(const pipe_t& p, const ILiveDeviceInfo* info, const IPipeNameProvider& provider,
                 const IParameterCatalog* catalog)
{
    const unsigned code = p.getType();
    switch (code) {
    case 1:
        return QStringLiteral("Input ") + port2string(provider, ml::pipeInputGetSource(p), true)
               + '.';
    case 2:
        return QStringLiteral("Output ")
               + port2string(provider, ml::pipeOutputGetDestination(p), false) + '.';
    case 3: {
        signed char a, b, c, d;
        ml::pipeNoteRemapGetParams(p, a, b, c, d);
        return QStringLiteral("Note Remap [%1;%2] -> [%3;%4].")
            .arg(noteText(a), noteText(b), noteText(c), noteText(d));
    }
    case 4: return QStringLiteral("Filter: %1.").arg(filterMaskToString(ml::pipeFilterGetMask(p)));
    case 5: {
        const int semitones = ml::pipeTransposeGetSemitones(p);
        return QStringLiteral("Transpose %1%2.")
            .arg(semitones > 0 ? QStringLiteral("+") : QString(), num(semitones));
    }
    case 6: {
        const unsigned f = ml::pipeVelocityAmpGetFactor(p);
        // A factor of 256 means unchanged. Integer division drops fractions: 384 gives 150 and
        // reads "amplifying by 150%", while 192 gives 75 and reads "attenuating by 25%", the part
        // taken away.
        const unsigned percent = f * 100 / 256;
        return f >= 256 ? QStringLiteral("Velocity Amp, amplifying by %1%.").arg(percent)
                        : QStringLiteral("Velocity Amp, attenuating by %1%.").arg(100 - percent);
    }
    case 7: {
        unsigned char a, b, c, d;
        ml::pipeChannelRemapGetParams(p, a, b, c, d);
        // Channels are stored from 0 and shown from 1, hence the added one on all four numbers.
        return QStringLiteral("Channel Remap [%1;%2] -> [%3;%4].")
            .arg(num(a + 1), num(b + 1), num(c + 1), num(d + 1));
    }
    case 8:
        return QStringLiteral("Tempo Divider, dividing by %1.")
            .arg(ml::pipeTempoDividerGetDivisor(p));
    case 9:
        return QStringLiteral("Sync Delay, delaying by %1 steps.")
            .arg(ml::pipeTempoDelayGetSteps(p));
    case 10: return harmonizerText(p);
    case 11: return QStringLiteral("%1 Scale Remap.").arg(scaleToString(p));
    case 12: return microScaleText(p, info);
    // The tempo is held in 1/32 BPM, so a raw 3840 reads "120.0 BPM Clock".
    case 13:
        return QStringLiteral("%1 BPM Clock. %2.")
            .arg(fixed(float(ml::pipeBPMGetBPM(p)) / 32.0f, 1),
                 ml::pipeBPMGetStarted(p) ? QStringLiteral("Started") : QStringLiteral("Stopped"));
    // Both LFO codes share one wording, so the tooltip text does not tell 14 from 15.
    case 14:
    case 15: return buildLFOString(p);
    case 16:
        return QStringLiteral("Sustain %1 (%2).")
            .arg(label(toString(SustainMode(ml::pipeSustainGetMode(p)))),
                 onOff(ml::pipeSustainIsOn(p)));
    case 17:
        return QStringLiteral("Filter: %1.")
            .arg(channelMaskToString(ml::pipeFilterChannelsGetMask(p)));
    case 18: {
        unsigned char cc[4];
        ml::pipeCCRemapGetParams(p, cc);
        return QStringLiteral("CC Remap [%1;%2] -> [%3;%4].")
            .arg(num(cc[0]), num(cc[1]), num(cc[2]), num(cc[3]));
    }
    case 19:
        return QStringLiteral("Limiter: Clip %1 %2 to range %3.")
            .arg(label(toString(RecscaleKind(ml::pipeRescaleLimiterGetKind(p)))),
                 rescaleSubjectToString(p),
                 orderedPair(ml::pipeLimiterGetMin(p), ml::pipeLimiterGetMax(p)));
    case 20: return transformText(p);
    case 21:
        return QStringLiteral("%1 Dispatcher, sending to %2.")
            .arg(label(toString(DispatcherAlgorithm(ml::pipeDispatcherGetAlgorithm(p)))),
                 channelMaskToString(ml::pipeDispatcherGetChannels(p)));
    // The chance part may be a percentage or the word "Velocity", and the period follows the same
    // sync flag that is printed at the end. Any granularity other than 0 reads as "Chord".
    case 22:
        return QStringLiteral("%1 per %2 Chance (%3% timed chance, period %4, sync: %5).")
            .arg(buildChanceChanceString(p),
                 ml::pipeChanceGetGranularity(p) == 0 ? QStringLiteral("Note")
                                                      : QStringLiteral("Chord"),
                 num(ml::pipeChanceGetTimeChance(p)), buildChancePeriodString(p),
                 onOff(ml::pipeChanceIsSyncOn(p)));
    case 23: {
        const unsigned type = ml::pipeRandomizerGetType(p);
        return QStringLiteral("Randomizer, randomizing %1 between +%2 -%3%4.")
            .arg(label(toString(RandomizerType(type))), num(ml::pipeRandomizerGetPositive(p)),
                 num(ml::pipeRandomizerGetNegative(p)),
                 type == 4 ? QStringLiteral(" on CC %1").arg(ml::pipeRandomizerGetCC(p))
                           : QString());
    }
    case 24: {
        // A depth of 64 stands for 100 percent: 32 reads 50 and -16 reads -25. The three bands are
        // numbered 0 to 2 from low to high.
        const auto band = [&](signed char b) {
            return rounded(float(ml::pipeEqualizerGetBandDepth(p, b)) * 100.0f / 64.0f);
        };
        return QStringLiteral("Equalizer, low %1%, medium %2%, high %3%, working with %4.")
            .arg(band(0), band(1), band(2),
                 QLatin1String(equalizerKindPhrase(ml::pipeEqualizerGetKind(p))));
    }
    case 25: {
        unsigned char r[4];
        ml::pipeRescaleGetRanges(p, r);
        // The first two bytes are the source range and the last two the target range. Each pair is
        // put in ascending order on its own.
        return QStringLiteral("Rescale %1 %2 to range %3.")
            .arg(label(toString(RecscaleKind(ml::pipeRescaleLimiterGetKind(p)))),
                 rescaleSubjectToString(p),
                 orderedPair(r[0], r[1]) + QStringLiteral(" -> ") + orderedPair(r[2], r[3]));
    }
    case 26:
    // Code 26 filters by note and 27 by CC; the comparison passes that difference on as the notes
    // flag.
    case 27: return rangeFilterText(p, code == 26);
    case 28: {
        const RangeList ranges = decodeChannelsToRanges(ml::pipeFilterRangeChanGetChannels(p));
        return QStringLiteral("Channel Range Filter, %1 messages with channel in range%2: %3.")
            .arg(ml::pipeFilterRangeChanIsDropping(p) ? QStringLiteral("dropping")
                                                      : QStringLiteral("keeping"),
                 plural(ranges.size()), toString(ranges, false));
    }
    case 29:
        return QStringLiteral(
                   "Note Repeater, repeating at %1 with length %2, swing %3 % and 2nd note velocity "
                   "multiplied by %4 %.")
            .arg(rateToString(ml::pipeNoteRepeaterGetTimeDivision(p)), repeaterLengthText(p),
                 swingText(p), accentText(p));
    // Rate, length, swing and accent are read through the Note Repeater getters, so a change to
    // repeaterLengthText, swingText or accentText alters both tooltips. Only the octave range and
    // the type are the Arpeggiator's own.
    case 30:
        return QStringLiteral(
                   "%1 %2 Arpeggiator, sequencing at %3 with length %4, swing %5 % and 2nd note velocity "
                   "multiplied by %6 %.")
            .arg(buildOctaveRangeString(ml::pipeArpeggiatorGetOctaveRange(p)),
                 label(toString(ArpeggiatorType(ml::pipeArpeggiatorGetType(p)))),
                 rateToString(ml::pipeNoteRepeaterGetTimeDivision(p)), repeaterLengthText(p),
                 swingText(p), accentText(p));
    case 31: return delayText(p);
    case 32: {
        // Unlike the delay and repeater lengths, an unsynced length here is already in
        // milliseconds and is printed without scaling.
        const QString length = ml::pipeNoteLengthIsSynced(p)
                                   ? rateToString(ml::pipeNoteLengthGetLength(p))
                                   : QStringLiteral("%1 ms").arg(ml::pipeNoteLengthGetLength(p));
        const unsigned trigger = ml::pipeNoteLengthGetTrigger(p);
        return QStringLiteral(
                   "Note Length, fixing length to %1, with gate %2 %, triggering on Note %3%4.")
            .arg(length, rounded(float(ml::pipeNoteLengthGetGate(p)) * 200.0f / 255.0f),
                 trigger == 0 ? QStringLiteral("On") : QStringLiteral("Off"),
                 trigger == 1 ? QStringLiteral(" and decaying velocity in %1 ms")
                                    .arg(ml::pipeNoteLengthGetDecay(p))
                              : QString());
    }
    case 33:
        // One raw step is 0.32 ms, so three decimals are shown to keep neighbouring values apart:
        // 1 reads "0.320" and 2 reads "0.640".
        return QStringLiteral("%1 ms Sync Shift.")
            .arg(fixed(float(ml::pipeSyncShiftMsGetDelay(p)) / 3.125f, 3));
    case 34: return QStringLiteral("CC Mapping Table.");
    case 35:
    case 36:
    case 37: return ccText(p, code, catalog);
    case 38:
        // Code 38 covers several functions told apart by a second type field. An unknown value
        // there gives an empty text, not the message for unrecognized pipe types.
        switch (ml::pipeNLUGetType(p)) {
        case 0: return QStringLiteral("Scale Remap.");
        case 1: return QStringLiteral("%1 Note to Degree.").arg(scaleToString(p));
        case 2: return QStringLiteral("%1 Degree to Note.").arg(scaleToString(p));
        default: return QString();
        }
    default:
        return QStringLiteral("Unrecognized pipe type %1. Please check for updates.").arg(code);
    }
}
} // namespace

// The loop covers all 16 bits of the mask, and bit 0 is shown as channel 1. A zero mask is handled
// first because joining an empty list would give an empty text.
QString channelMaskToString(uint16_t mask)
{
    if (mask == 0)
        return QStringLiteral("Nothing");
    QStringList channels;
    for (int bit = 0; bit < 16; ++bit)
        if (mask & (1u << bit))
            channels << QStringLiteral("Ch. %1").arg(bit + 1);
    return channels.join(QStringLiteral(", "));
}

// Limiter and Rescale pipes share this layout, so one function serves both. The "any" flag wins
// over the id, which is then not shown. Channel ids count from 0 and are shown from 1; kinds 0 and
// 2 both refer to notes.
QString rescaleSubjectToString(const pipe_t& p)
{
    const unsigned kind = ml::pipeRescaleLimiterGetKind(p);
    const unsigned id = ml::pipeRescaleLimiterGetId(p);
    const bool any = ml::pipeRescaleLimiterIsAny(p);
    switch (kind) {
    case 1: return any ? QStringLiteral("any CC") : QStringLiteral("of CC ") + num(id);
    case 3: return any ? QStringLiteral("any Ch.") : QStringLiteral("on Ch. ") + num(id + 1);
    case 0:
    case 2:
        return any ? QStringLiteral("any Note") : QStringLiteral("of Note ") + noteText(int(id));
    default: return QStringLiteral("Unknown");
    }
}

QString buildOctaveRangeString(int8_t octaves)
{
    // Everything from -1 to 1 takes the singular, zero included. A negative count already carries
    // its minus, so only the plus has to be added.
    const bool singular = octaves >= -1 && octaves <= 1;
    return QStringLiteral("%1%2 octave%3")
        .arg(octaves >= 0 ? QStringLiteral("+") : QString(), num(octaves),
             singular ? QString() : QStringLiteral("s"));
}

QString buildChancePeriodString(const pipe_t& p)
{
    if (ml::pipeChanceIsSyncOn(p))
        return rateToString(ml::pipeChanceGetPeriod(p));
    // The free period counts 3125 units to the second, so a raw 1250 gives 0.4 s and reads "400
    // ms".
    return general(float(ml::pipeChanceGetPeriod(p)) / 3125.0f * 1000.0f) + QStringLiteral(" ms");
}

QString buildChanceChanceString(const pipe_t& p)
{
    // When velocity sets the chance, the stored percentage is not shown and this word takes its
    // place in the sentence.
    if (ml::pipeChanceIsVelocityChanceOn(p))
        return QStringLiteral("Velocity");
    return QStringLiteral("%1%").arg(ml::pipeChanceGetChance(p));
}

QString buildLFOString(const pipe_t& p)
{
    // The same field holds a musical rate when synced and otherwise 1/1024 Hz, so a raw 512 reads
    // "0.5 Hz".
    const QString rate = ml::pipeLFOIsSyncOn(p) ? rateToString(ml::pipeLFOGetRate(p))
                                                : general(float(ml::pipeLFOGetRate(p)) / 1024.0f)
                                                      + QStringLiteral(" Hz");
    // The placeholders are numbered out of order so that the rate comes first. Phase has 256 steps
    // to the circle: a raw 64 reads "90.0" degrees.
    return QStringLiteral("%4 %1 with phase %2%3%5 LFO.")
        .arg(label(toString(LFO_Waveform(ml::pipeLFOGetWaveform(p)))),
             fixed(float(ml::pipeLFOGetPhase(p)) / 256.0f * 360.0f, 1), QString(QChar(0x00B0)),
             rate, ml::pipeLFOIs14Bit(p) ? QStringLiteral(" 14-bit") : QString());
}

QString buildTransformIntoString(TransformItemType what, TransformItemType into, const pipe_t& p)
{
    // The unsigned cast turns a negative type into a large one, so a single test stops everything
    // outside 0 to 16 before any label is looked up.
    if (unsigned(into) > 16)
        return QString();
    // Translates a value source into text. Sources 0 to 2 are constants from the record, with the
    // channel shown from 1; 3 and 4 are fields of the incoming event and therefore take their
    // names from `what`, while the field names left of the equals signs come from `into`.
    const auto sourceText = [&](unsigned source) -> QString {
        switch (source) {
        case 0: return num(ml::pipeTransformGetArg1(p));
        case 1: return num(ml::pipeTransformGetArg2(p));
        case 2: return num(ml::pipeTransformGetChannelArg(p) + 1);
        case 3: return label(toString(ml::TRANSFORM_SOURCE_DATA1, what));
        case 4: return label(toString(ml::TRANSFORM_SOURCE_DATA2, what));
        case 5: return QStringLiteral("Incoming Ch.");
        default: return QStringLiteral("N/A"); // 6 and 7 name no source
        }
    };
    const QString intoLabel = label(toString(into));
    const QString data1 = label(toString(ml::TRANSFORM_SOURCE_DATA1, into));
    // Targets fall into three groups: those with two data fields, those with one, and the rest,
    // which show the label alone. A new target type must join the group that matches its number of
    // fields.
    switch (into) {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 7:
    case 11:
        return QStringLiteral("%1 [%2=%3, %4=%5]")
            .arg(intoLabel, data1, sourceText(ml::pipeTransformGetValueSource1(p)),
                 label(toString(ml::TRANSFORM_SOURCE_DATA2, into)),
                 sourceText(ml::pipeTransformGetValueSource2(p)));
    case 4:
    case 6:
    case 12:
        return QStringLiteral("%1 [%2=%3]")
            .arg(intoLabel, data1, sourceText(ml::pipeTransformGetValueSource1(p)));
    default: return intoLabel;
    }
}

QString pipe2tooltip(const pipe_t& pipe, const ILiveDeviceInfo* info,
                     const IPipeNameProvider& provider, bool sharedVirtualBus,
                     const IParameterCatalog* catalog)
{
    const unsigned code = pipe.getType();
    // This test comes first, so nothing is looked up while tooltips are off.
    if (!EditorApp::shouldShowPipeTooltips() || code == 0)
        return QString();
    QString text = typeText(pipe, info, provider, catalog);
    // Each note starts with a space because it is appended straight after the sentence. The three
    // are independent and can all appear together.
    if (pipe.isBroken())
        text += QStringLiteral(" Causes a loop.");
    if (pipe.isBypassed())
        text += QStringLiteral(" Bypassed.");
    if (sharedVirtualBus)
        text += QStringLiteral(" This Virtual bus appears in the main preset too.");
    if (code >= 35 && code <= 37) {
        // Escaping has to come before the line breaks are inserted, otherwise the <br> tags would
        // be escaped as well and show up as text. The <qt> wrapper makes Qt treat the result as
        // rich text; all other kinds are returned as plain text.
        text = text.toHtmlEscaped();
        text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
        return QStringLiteral("<qt>%1</qt>").arg(text);
    }
    return text;
}
