// One row per accessor pair: from a record of 0x00 and one of 0xFF, a set
// changes only the documented bits, and the getter returns the documented
// value (masked or clamped as the layout says).

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

using namespace midilib;

namespace {

// One table row. The set and get members are plain function pointers, which works because the
// lambdas that ROW builds capture nothing. Values travel as long long so that one signature can
// carry negative numbers such as -300 and full unsigned words such as 0xDEADBEEF.
struct FieldRow
{
    // Also steers the check: a row whose name contains "Ignored" and whose expected value is
    // negative is compared with the fill byte instead of with out.
    const char* name;
    void (*set)(pipe_t&, long long);
    long long (*get)(const pipe_t&);
    // Bits count from the lowest one of the byte or little-endian word at the given offset, so
    // "u16@4:0-14" covers byte 4 and the lower seven bits of byte 5. An empty text means that the
    // setter may change nothing.
    const char* position; // "b8:1-7", "b3", "u16@4:0-14", "u32@0", comma-separated
    // Reaches the setter statement as v. Rows whose statement has its own constants leave it at 0
    // and do not read it.
    long long in;
    // Differs from in where the pair normalises the value. Inversion 64 does not fit seven signed
    // bits and reads as -64. Repeater length 40000 is limited to 32767, the largest number in
    // fifteen bits. Arpeggiator repetitions 0 and 17 read as 16 and 1, a wrap within 1 to 16.
    long long out;
};

// clang-format off
#define ROW(name, setStmt, getExpr, pos, in, out)                                      \
    FieldRow{name, [](pipe_t& p, long long v) { (void)v; setStmt; },                   \
             [](const pipe_t& p) -> long long { return static_cast<long long>(getExpr); }, pos, in, out}

// Bit mask over the 12 bytes for a position text.
void addMask(unsigned char* mask, const std::string& spec)
{
    // The defaults describe a whole byte, so "b3" needs no bit range. start is a bit offset into
    // the record, while lo and hi are counted from start.
    unsigned start = 0, width = 8, lo = 0, hi = 7;
    std::string where = spec, bits;
    // Without a colon, bits stays empty and the whole byte or word is marked.
    const auto colon = spec.find(':');
    if (colon != std::string::npos) {
        where = spec.substr(0, colon);
        bits = spec.substr(colon + 1);
    }
    // "b8:1-7" gives start 64 and, with lo 1 and hi 7, the record bits 65 to 71, which is mask FE
    // in byte 8.
    if (where[0] == 'b') {
        start = std::stoul(where.substr(1)) * 8;
    } else {
        // The second character tells u16 from u32. hi has to follow the width, as the default of 7
        // would cover just the first byte of a word given without a bit range.
        width = where[1] == '1' ? 16 : 32;
        start = std::stoul(where.substr(where.find('@') + 1)) * 8;
        hi = width - 1;
    }
    // An explicit range overrides the defaults. A single number, such as the 0 in "b8:0", is both
    // ends of the range.
    if (!bits.empty()) {
        const auto dash = bits.find('-');
        lo = std::stoul(bits.substr(0, dash));
        hi = dash == std::string::npos ? lo : std::stoul(bits.substr(dash + 1));
    }
    // Dividing by 8 carries a range over byte borders: "u16@6:15" has start 48, so its bit is
    // number 63 and lands in byte 7 as 0x80. Bits are OR-ed in, so several positions can build up
    // one mask. A position has to end inside the 12-byte record, as the loop has no bound of its
    // own.
    for (unsigned b = lo; b <= hi; ++b)
        mask[(start + b) / 8] |= static_cast<unsigned char>(1u << ((start + b) % 8));
}

// Turns a position list into one mask: "b3:0-2,b4:0-6" gives 07 in byte 3 and 7F in byte 4. With
// an empty text std::getline fails at once and the mask stays zero, which is how the rows for
// ignored values demand an unchanged record.
void maskFor(const char* position, unsigned char* mask)
{
    // Needed because addMask only sets bits and the caller hands over an uninitialised array.
    std::memset(mask, 0, 12);
    std::stringstream list(position);
    std::string part;
    while (std::getline(list, part, ','))
        addMask(mask, part);
}

// Setter and getter are macro arguments, so a comma outside parentheses would split them; hence
// the parenthesised comma expressions and the parenthesised lambdas called on the spot. Some rows
// first prepare a byte that the accessor depends on, such as data[10] for the next pipeline or
// data[5] for the limiter id, and then name that byte in the position as well. Some add ten times
// a raw byte to the getter's result: SustainOn expects 11, so the stored byte must be exactly 1
// and not merely non-zero.
const FieldRow kRows[] = {
    ROW("EventSourceNextPipeline", (p.data[10] = 1, pipeEventSourceSetNextPipeline(p, v)),
        pipeEventSourceGetNextPipeline(p), "b2,b10", 200, 200),
    ROW("InputSource", pipeInputSetSource(p, v), pipeInputGetSource(p), "b0", 0x3F, 15),
    ROW("OutputDestination", pipeOutputSetDestination(p, v), pipeOutputGetDestination(p), "b0", 9, 9),
    ROW("NoteRemapParams", pipeNoteRemapSetParams(p, 1, -1, 127, 64), ([&] {
            signed char a, b, c, d;
            pipeNoteRemapGetParams(p, a, b, c, d);
            // The decimal packing gives each value three digits, so one number checks all four.
            // The -1 written as the second parameter reads back as 127. The last factor is a long
            // long because 64 * 1000000000 exceeds a 32-bit int.
            return a + b * 1000 + c * 1000000 + d * 1000000000ll;
        }()), "b0,b1,b2,b3", 0, 1 + 127 * 1000 + 127 * 1000000 + 64 * 1000000000ll),
    ROW("FilterMask", pipeFilterSetMask(p, v), pipeFilterGetMask(p), "u32@0", 0xDEADBEEF, 0xDEADBEEF),
    ROW("TransposeSemitones", pipeTransposeSetSemitones(p, v), pipeTransposeGetSemitones(p), "b0", -12, -12),
    ROW("VelocityAmpFactor", pipeVelocityAmpSetFactor(p, v), pipeVelocityAmpGetFactor(p), "u16@0", 0x1234, 0x1234),
    ROW("ChannelRemapParams", pipeChannelRemapSetParams(p, 0x1F, 2, 3, 15), ([&] {
            unsigned char a, b, c, d;
            pipeChannelRemapGetParams(p, a, b, c, d);
            // Two digits for each channel. 0x1F reads as 15, so just its low four bits survive;
            // the others add 200, 30000 and 15000000.
            return a + b * 100 + c * 10000 + d * 1000000;
        }()), "b0,b1,b2,b3", 0, 15 + 200 + 30000 + 15000000),
    ROW("TempoDividerDivisor", pipeTempoDividerSetDivisor(p, v), pipeTempoDividerGetDivisor(p), "u16@0", 7, 7),
    ROW("TempoDividerDivisorZero", pipeTempoDividerSetDivisor(p, v), pipeTempoDividerGetDivisor(p), "u16@0", 0, 1),
    ROW("TempoDividerPrivateData", pipeTempoDividerSetPrivateData(p, v), pipeTempoDividerGetPrivateData(p), "u16@2",
        0xBEEF, 0xBEEF),
    ROW("TempoDelaySteps", pipeTempoDelaySetSteps(p, v), pipeTempoDelayGetSteps(p), "u16@0", -300, -300),
    ROW("HarmonizerParams", ([&] {
            const signed char iv[8] = {-1, 2, -3, 4, -5, 6, -7, 8};
            pipeHarmonizerSetParams(p, iv);
        }()), ([&] {
            signed char iv[8];
            pipeHarmonizerGetParams(p, iv);
            // Checks the first and the last slot: -1 * 10 + 8 = -2. The result is negative, but
            // the row's name lacks "Ignored", so it is compared as it stands.
            return iv[0] * 10 + iv[7];
        }()), "b0,b1,b2,b3,b4,b5,b6,b7", 0, -2),
    ROW("HarmonizerPlayRootNote", pipeHarmonizerSetPlayRootNote(p, v), pipeHarmonizerShouldPlayRootNote(p), "b8:0", 1, 1),
    ROW("HarmonizerPlayRootNoteOff", pipeHarmonizerSetPlayRootNote(p, v), (pipeHarmonizerShouldPlayRootNote(p) ? 1 : 0) +
        10 * (p.data[8] & 1), "b8:0", 0, 10),
    ROW("HarmonizerInversion", pipeHarmonizerSetInversion(p, v), pipeHarmonizerGetInversion(p), "b8:1-7", -64, -64),
    ROW("HarmonizerInversionWraps", pipeHarmonizerSetInversion(p, v), pipeHarmonizerGetInversion(p), "b8:1-7", 64, -64),
    ROW("HarmonizerStepsPerOctave", pipeHarmonizerSetStepsPerOctave(p, v), pipeHarmonizerGetStepsPerOctave(p), "b9:0-3", 12, 12),
    ROW("HarmonizerStepsPerOctave0", pipeHarmonizerSetStepsPerOctave(p, v), pipeHarmonizerGetStepsPerOctave(p), "b9:0-3", 0, 1),
    ROW("HarmonizerStepsPerOctave17", pipeHarmonizerSetStepsPerOctave(p, v), pipeHarmonizerGetStepsPerOctave(p), "b9:0-3", 17, 16),
    ROW("MicroScaleChannels", pipeMicroScaleSetChannels(p, v), pipeMicroScaleGetChannels(p), "u16@0", 0x8001, 0x8001),
    ROW("MicroScaleScaleId", pipeMicroScaleSetScaleId(p, v), pipeMicroScaleGetScaleId(p), "b2", 15, 15),
    ROW("MicroScalePitchBendDepth", pipeMicroScaleSetPitchBendDepth(p, v), pipeMicroScaleGetPitchBendDepth(p), "b3", 48, 48),
    ROW("MicroScalePitchBendDepth0", pipeMicroScaleSetPitchBendDepth(p, v), pipeMicroScaleGetPitchBendDepth(p), "b3", 0, 1),
    ROW("MicroScalePitchBendDepth255", pipeMicroScaleSetPitchBendDepth(p, v), pipeMicroScaleGetPitchBendDepth(p), "b3", 255, 255),
    ROW("MicroScaleBaseFrequency", pipeMicroScaleSetBaseFrequency(p, v), pipeMicroScaleGetBaseFrequency(p), "u32@4",
        0x43DC0000, 0x43DC0000),
    ROW("MicroScaleBaseNote", pipeMicroScaleSetBaseNote(p, v), pipeMicroScaleGetBaseNote(p), "b8:0-6", 0xFF, 127),
    ROW("MicroScaleSendPBAlways", pipeMicroScaleSetSendPBAlways(p, v), pipeMicroScaleGetSendPBAlways(p), "b8:7", 1, 1),
    ROW("BPMBPM", pipeBPMSetBPM(p, v), pipeBPMGetBPM(p), "u16@4", 3840, 3840),
    ROW("BPMListenMask", pipeBPMSetListenMask(p, v), pipeBPMGetListenMask(p), "u16@6", 0xA5A5, 0xA5A5),
    ROW("BPMStarted", pipeBPMSetStarted(p, v), pipeBPMGetStarted(p), "b8:0", 1, 1),
    ROW("BPMIsModifier", pipeBPMSetIsModifier(p, v), pipeBPMIsModifier(p), "b8:1", 1, 1),
    ROW("BPMBeatDuration", pipeBPMSetBeatDuration(p, v), pipeBPMGetBeatDuration(p), "b9:0-2", 4, 4),
    ROW("BPMBeatDuration5", pipeBPMSetBeatDuration(p, v), pipeBPMGetBeatDuration(p), "b9:0-2", 5, 2),
    ROW("BPMMeasureDuration", pipeBPMSetMeasureDuration(p, v), pipeBPMGetMeasureDuration(p), "b9:3-7", 32, 32),
    ROW("BPMMeasureDuration0", pipeBPMSetMeasureDuration(p, v), pipeBPMGetMeasureDuration(p), "b9:3-7", 0, 1),
    ROW("BPMMeasureDuration33", pipeBPMSetMeasureDuration(p, v), pipeBPMGetMeasureDuration(p), "b9:3-7", 33, 1),
    ROW("LFOCC", pipeLFOSetCC(p, v), pipeLFOGetCC(p), "b0:0-6", 0xFF, 127),
    ROW("LFOOutputOn", pipeLFOSetOutputOn(p, v), pipeLFOIsOutputOn(p), "b0:7", 1, 1),
    ROW("LFOPhase", pipeLFOSetPhase(p, v), pipeLFOGetPhase(p), "b3", 200, 200),
    ROW("LFORate", pipeLFOSetRate(p, v), pipeLFOGetRate(p), "u16@4:0-14", 0xFFFF, 0x7FFF),
    ROW("LFORunning", pipeLFOSetRunning(p, v), pipeLFOIsRunning(p), "b5:7", 1, 1),
    ROW("LFODepth", pipeLFOSetDepth(p, v), pipeLFOGetDepth(p), "b6", 99, 99),
    ROW("LFODutyCycle", pipeLFOSetDutyCycle(p, v), pipeLFOGetDutyCycle(p), "b7", 40, 40),
    ROW("LFO14Bit", pipeLFOSet14Bit(p, v), pipeLFOIs14Bit(p), "b8:1", 1, 1),
    ROW("LFOOneShot", pipeLFOSetOneShot(p, v), pipeLFOIsOneShot(p), "b8:2", 1, 1),
    ROW("LFOStartOnSysCommon", pipeLFOSetStartOnSysCommonOn(p, v), pipeLFOIsStartOnSysCommonOn(p), "b8:3", 1, 1),
    ROW("LFORetriggerOnSysCommon", pipeLFOSetRetriggerOnSysCommonOn(p, v), pipeLFOIsRetriggerOnSysCommonOn(p), "b8:4", 1, 1),
    ROW("LFOSync", pipeLFOSetSyncOn(p, v), pipeLFOIsSyncOn(p), "b8:5", 1, 1),
    ROW("LFORetriggerOnNotes", pipeLFOSetRetriggerOnNotes(p, v), pipeLFOGetRetriggerOnNotes(p), "b8:6-7", 7, 3),
    ROW("LFOMode", pipeLFOSetMode(p, v), pipeLFOGetMode(p), "b9:0-1", 2, 2),
    ROW("LFOResolution", pipeLFOSetResolution(p, v), pipeLFOGetResolution(p), "b9:2-3", 3, 3),
    ROW("LFOWaveform", pipeLFOSetWaveform(p, v), pipeLFOGetWaveform(p), "b9:4-7", 0x1F, 15),
    ROW("SustainOn", pipeSustainSetOn(p, v), pipeSustainIsOn(p) + 10 * p.data[0], "b0", 1, 11),
    ROW("SustainMode", pipeSustainSetMode(p, v), pipeSustainGetMode(p), "b1", 3, 3),
    ROW("FilterChannelsMask", pipeFilterChannelsSetMask(p, v), pipeFilterChannelsGetMask(p), "u16@0", 0x00F0, 0x00F0),
    ROW("CCRemapParams", ([&] {
            // 0xFF and 0x80 have the top bit set and read back as 127 and 0, which makes 127 *
            // 1000 + 0. The value is therefore masked with 0x7F; limiting it would turn 0x80 into
            // 127.
            const unsigned char cc[4] = {0xFF, 1, 2, 0x80};
            pipeCCRemapSetParams(p, cc);
        }()), ([&] {
            unsigned char cc[4];
            pipeCCRemapGetParams(p, cc);
            return cc[0] * 1000 + cc[3];
        }()), "b0,b1,b2,b3", 0, 127000),
    ROW("LimiterMin", pipeLimiterSetMin(p, v), pipeLimiterGetMin(p), "b0", 10, 10),
    ROW("LimiterMax", pipeLimiterSetMax(p, v), pipeLimiterGetMax(p), "b1", 100, 100),
    ROW("RescaleRanges", ([&] {
            // 200 comes back whole, so these range bytes are not cut to seven bits, unlike the
            // numbers of the CC remap row.
            const unsigned char r[4] = {0, 200, 3, 4};
            pipeRescaleSetRanges(p, r);
        }()), ([&] {
            unsigned char r[4];
            pipeRescaleGetRanges(p, r);
            return r[1];
        }()), "b0,b1,b2,b3", 0, 200),
    ROW("RescaleLimiterId", (p.data[5] = 0, pipeRescaleLimiterSetId(p, v)), pipeRescaleLimiterGetId(p), "b4:0-6,b5", 0xFF, 127),
    ROW("RescaleLimiterIdKind3", (p.data[5] = 3, pipeRescaleLimiterSetId(p, v)), pipeRescaleLimiterGetId(p), "b4:0-6,b5", 0x7F, 15),
    ROW("RescaleLimiterAny", pipeRescaleLimiterSetAny(p, v), pipeRescaleLimiterIsAny(p), "b4:7", 1, 1),
    ROW("RescaleLimiterKind", pipeRescaleLimiterSetKind(p, v), pipeRescaleLimiterGetKind(p), "b5", 2, 2),
    ROW("TransformValueSource2", pipeTransformSetValueSource2(p, v), pipeTransformGetValueSource2(p), "u16@0:0-2", 5, 5),
    ROW("TransformValueSource2Six", pipeTransformSetValueSource2(p, v), pipeTransformGetValueSource2(p), "u16@0:0-2", 6, 0),
    ROW("TransformValueSource1", pipeTransformSetValueSource1(p, v), pipeTransformGetValueSource1(p), "u16@0:3-5", 4, 4),
    ROW("TransformInto", pipeTransformSetInto(p, v), pipeTransformGetInto(p), "u16@0:6-10", 16, 16),
    ROW("TransformInto17", pipeTransformSetInto(p, v), pipeTransformGetInto(p), "u16@0:6-10", 17, 0),
    ROW("TransformWhat", pipeTransformSetWhat(p, v), pipeTransformGetWhat(p), "u16@0:11-15", 9, 9),
    ROW("TransformMode", pipeTransformSetMode(p, v), pipeTransformGetMode(p), "u16@2:0-1", 3, 3),
    ROW("TransformArg2", pipeTransformSetArg2(p, v), pipeTransformGetArg2(p), "u16@2:2-8", 0xFF, 127),
    ROW("TransformArg1", pipeTransformSetArg1(p, v), pipeTransformGetArg1(p), "u16@2:9-15", 100, 100),
    ROW("TransformDropInData2Range", pipeTransformSetDropInData2Range(p, v), pipeTransformGetDropInData2Range(p), "u16@4:0", 1, 1),
    ROW("TransformDropInData1Range", pipeTransformSetDropInData1Range(p, v), pipeTransformGetDropInData1Range(p), "u16@4:1", 1, 1),
    ROW("TransformData1Range", ([&] {
            // Reads back as 5 * 1000 + 120 = 5120. The pair fills bits 2 to 15 of the word, seven
            // bits for each value. Bits 0 and 1 hold the two drop flags and have to survive the
            // write, which the mask checks.
            const unsigned char r[2] = {5, 120};
            pipeTransformSetWorkWithData1Range(p, r);
        }()), ([&] {
            unsigned char r[2];
            pipeTransformGetWorkWithData1Range(p, r);
            return r[0] * 1000 + r[1];
        }()), "u16@4:2-15", 0, 5120),
    ROW("TransformPrioritizeRealtime", pipeTransformSetPrioritizeRealtime(p, v), pipeTransformGetPrioritizeRealtime(p), "u16@6:0", 1, 1),
    ROW("TransformWorkWithAnyChannel", pipeTransformSetWorkWithAnyChannel(p, v), pipeTransformGetWorkWithAnyChannel(p), "u16@6:1", 1, 1),
    ROW("TransformData2Range", ([&] {
            // A first value above the second is kept in the same order, neither sorted nor
            // rejected: 127 * 1000 + 1 = 127001.
            const unsigned char r[2] = {127, 1};
            pipeTransformSetWorkWithData2Range(p, r);
        }()), ([&] {
            unsigned char r[2];
            pipeTransformGetWorkWithData2Range(p, r);
            return r[0] * 1000 + r[1];
        }()), "u16@6:2-15", 0, 127001),
    ROW("TransformChannelSource", pipeTransformSetChannelSource(p, v), pipeTransformGetChannelSource(p), "u16@8:5-7", 5, 5),
    ROW("TransformChannelSource7", pipeTransformSetChannelSource(p, v), pipeTransformGetChannelSource(p), "u16@8:5-7", 7, 0),
    ROW("TransformWorkWithChannel", pipeTransformSetWorkWithChannel(p, v), pipeTransformGetWorkWithChannel(p), "u16@8:8-11", 0x1A, 10),
    ROW("TransformChannelArg", pipeTransformSetChannelArg(p, v), pipeTransformGetChannelArg(p), "u16@8:12-15", 3, 3),
    ROW("DispatcherChannels", pipeDispatcherSetChannels(p, v), pipeDispatcherGetChannels(p), "u16@0", 0x0FF0, 0x0FF0),
    ROW("DispatcherAlgorithm", pipeDispatcherSetAlgorithm(p, v), pipeDispatcherGetAlgorithm(p), "b3:0-2", 4, 4),
    ROW("DispatcherAlgorithmNegative", pipeDispatcherSetAlgorithm(p, v), pipeDispatcherGetAlgorithm(p), "b3:0-2", -3, 0),
    ROW("DispatcherAlgorithm9", pipeDispatcherSetAlgorithm(p, v), pipeDispatcherGetAlgorithm(p), "b3:0-2", 9, 5),
    ROW("DispatcherSurplusChannel", pipeDispatcherSetSurplusChannel(p, v), pipeDispatcherGetSurplusChannel(p), "b3:3-7", -1, -1),
    ROW("DispatcherSurplusChannel15", pipeDispatcherSetSurplusChannel(p, v), pipeDispatcherGetSurplusChannel(p), "b3:3-7", 15, 15),
    ROW("DispatcherChordTicks", pipeDispatcherSetChordTicks(p, v), pipeDispatcherGetChordTicks(p), "u16@4", 156, 156),
    ROW("ChanceChance", pipeChanceSetChance(p, v), pipeChanceGetChance(p), "b3", 50, 50),
    ROW("ChanceGranularity", pipeChanceSetGranularity(p, v), pipeChanceGetGranularity(p), "b4", 1, 1),
    ROW("ChanceTimeChance", pipeChanceSetTimeChance(p, v), pipeChanceGetTimeChance(p), "b5", 100, 100),
    ROW("ChanceSyncOn", pipeChanceSetSyncOn(p, v), pipeChanceIsSyncOn(p) + 10 * p.data[6], "b6", 5, 11),
    ROW("ChanceVelocityChance", pipeChanceSetVelocityChanceOn(p, v), pipeChanceIsVelocityChanceOn(p) + 10 * p.data[7], "b7", 0, 0),
    ROW("ChancePeriod", pipeChanceSetPeriod(p, v), pipeChanceGetPeriod(p), "u16@8", 1563, 1563),
    ROW("RandomizerType", pipeRandomizerSetType(p, v), pipeRandomizerGetType(p), "b0", 3, 3),
    ROW("RandomizerPositive", pipeRandomizerSetPositive(p, v), pipeRandomizerGetPositive(p), "b1", 20, 20),
    ROW("RandomizerNegative", pipeRandomizerSetNegative(p, v), pipeRandomizerGetNegative(p), "b2", 30, 30),
    ROW("RandomizerCC", pipeRandomizerSetCC(p, v), pipeRandomizerGetCC(p), "b3", 74, 74),
    ROW("RandomizerStepsPerOctave", pipeRandomizerSetStepsPerOctave(p, v), pipeRandomizerGetStepsPerOctave(p), "b4:0-3", 99, 16),
    ROW("EqualizerBandDepth1", pipeEqualizerSetBandDepth(p, 1, v), pipeEqualizerGetBandDepth(p, 1), "b1", 77, 77),
    ROW("EqualizerBandDepth2", pipeEqualizerSetBandDepth(p, 2, v), pipeEqualizerGetBandDepth(p, 2), "b2", 99, 99),
    ROW("EqualizerBandDepthMinus1Ignored", pipeEqualizerSetBandDepth(p, -1, v), pipeEqualizerGetBandDepth(p, -1), "", 77, 0),
    ROW("EqualizerBandDepth10Ignored", pipeEqualizerSetBandDepth(p, 10, v), pipeEqualizerGetBandDepth(p, 10), "", 77, 0),
    ROW("EqualizerKind", pipeEqualizerSetKind(p, v), pipeEqualizerGetKind(p), "b3:0-2", 5, 5),
    ROW("EqualizerKind7", pipeEqualizerSetKind(p, v), pipeEqualizerGetKind(p) * 1000 + pipeEqualizerGetId(p), "b3:0-2", 7, 255),
    ROW("EqualizerIdKind2", (pipeEqualizerSetKind(p, 2), pipeEqualizerSetId(p, v)), pipeEqualizerGetId(p), "b3:0-2,b4:0-6", 0xFF, 127),
    ROW("EqualizerIdKind4", (pipeEqualizerSetKind(p, 4), pipeEqualizerSetId(p, v)), pipeEqualizerGetId(p), "b3:0-2,b4:0-6", 0x7F, 15),
    ROW("EqualizerAny", pipeEqualizerSetAny(p, v), pipeEqualizerIsAny(p) + 10 * (p.data[4] >> 7), "b4:7", 1, 1),
    ROW("FilterRangeRanges", ([&] {
            const unsigned char r[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0xFF};
            pipeFilterRangeSetRanges(p, r);
        }()), ([&] {
            unsigned char r[9];
            pipeFilterRangeGetRanges(p, r);
            // The raw byte joins the sum: 1 * 1000 + 127 + 100000 * 255 = 25501127. So the ninth
            // value is stored as the full 0xFF and becomes 127 when it is read.
            return r[0] * 1000 + r[8] + 100000 * p.data[8];
        }()), "b0,b1,b2,b3,b4,b5,b6,b7,b8", 0, 1127 + 25500000),
    ROW("FilterRangeCount", pipeFilterRangeSetRangesCount(p, v), pipeFilterRangeGetRangesCount(p), "b9:0-3", 4, 4),
    ROW("FilterRangeCount12", pipeFilterRangeSetRangesCount(p, v), pipeFilterRangeGetRangesCount(p), "b9:0-3", 12, 9),
    ROW("FilterRangeCountStored15", (p.data[9] = static_cast<unsigned char>(p.data[9] | 0x0F)),
        pipeFilterRangeGetRangesCount(p), "b9:0-3", 0, 9),
    ROW("FilterRangeDropping", pipeFilterRangeSetDropping(p, v), pipeFilterRangeIsDropping(p), "b9:7", 1, 1),
    ROW("FilterRangeChanDropping", pipeFilterRangeChanSetDropping(p, v), pipeFilterRangeChanIsDropping(p) + 10 * p.data[0], "b0", 1, 11),
    ROW("FilterRangeChanChannels", pipeFilterRangeChanSetChannels(p, v), pipeFilterRangeChanGetChannels(p), "u16@2", 0x1234, 0x1234),
    ROW("NoteRepeaterTimeDivision", pipeNoteRepeaterSetTimeDivision(p, v), pipeNoteRepeaterGetTimeDivision(p), "u16@0", 12, 12),
    ROW("NoteRepeaterSwing", pipeNoteRepeaterSetSwing(p, v), pipeNoteRepeaterGetSwing(p), "b3", 60, 60),
    ROW("NoteRepeaterAccent", pipeNoteRepeaterSetAccent(p, v), pipeNoteRepeaterGetAccent(p), "b4", 128, 128),
    ROW("ArpeggiatorStepsPerOctave", pipeArpeggiatorSetStepsPerOctave(p, v), pipeArpeggiatorGetStepsPerOctave(p), "b5:0-3", 12, 12),
    ROW("NoteRepeaterLength", pipeNoteRepeaterSetLength(p, v), pipeNoteRepeaterGetLength(p), "u16@6:0-14", 312, 312),
    ROW("NoteRepeaterLength0", pipeNoteRepeaterSetLength(p, v), pipeNoteRepeaterGetLength(p), "u16@6:0-14", 0, 1),
    ROW("NoteRepeaterLength40000", pipeNoteRepeaterSetLength(p, v), pipeNoteRepeaterGetLength(p), "u16@6:0-14", 40000, 32767),
    ROW("NoteRepeaterSnapped", pipeNoteRepeaterSetSnapped(p, v), pipeNoteRepeaterIsSnapped(p), "u16@6:15", 1, 1),
    ROW("ArpeggiatorType", pipeArpeggiatorSetType(p, v), pipeArpeggiatorGetType(p), "b8:0-5", 13, 13),
    ROW("ArpeggiatorFlags", pipeArpeggiatorSetFlags(p, v), pipeArpeggiatorGetFlags(p), "b8:6-7", 3, 3),
    ROW("ArpeggiatorRepetitions", pipeArpeggiatorSetRepetitions(p, v), pipeArpeggiatorGetRepetitions(p), "b9:0-3", 5, 5),
    ROW("ArpeggiatorRepetitions0", pipeArpeggiatorSetRepetitions(p, v), pipeArpeggiatorGetRepetitions(p), "b9:0-3", 0, 16),
    ROW("ArpeggiatorRepetitions17", pipeArpeggiatorSetRepetitions(p, v), pipeArpeggiatorGetRepetitions(p), "b9:0-3", 17, 1),
    ROW("ArpeggiatorOctaveRange", pipeArpeggiatorSetOctaveRange(p, v), pipeArpeggiatorGetOctaveRange(p), "b9:4-7", -8, -8),
    ROW("DelayDelay", pipeDelaySetDelay(p, v), pipeDelayGetDelay(p), "u16@0", 781, 781),
    ROW("DelayRepetitions", pipeDelaySetRepetitions(p, v), pipeDelayGetRepetitions(p), "b3", 4, 4),
    ROW("DelayNoteLength", pipeDelaySetNoteLength(p, v), pipeDelayGetNoteLength(p), "u16@4", 312, 312),
    ROW("DelayFeedback", pipeDelaySetFeedback(p, v), pipeDelayGetFeedback(p), "b6", 115, 115),
    ROW("DelayDryWet", pipeDelaySetDryWet(p, v), pipeDelayGetDryWet(p), "b7", 127, 127),
    ROW("DelayInfinite", pipeDelaySetInfinite(p, v), pipeDelayIsInfinite(p), "b8:0", 1, 1),
    ROW("DelaySynced", pipeDelaySetSynced(p, v), pipeDelayIsSynced(p), "b8:1", 1, 1),
    ROW("DelayLengthFixed", pipeDelaySetLengthFixed(p, v), pipeDelayIsLengthFixed(p), "b8:2", 1, 1),
    ROW("DelayOverdub", pipeDelaySetOverdubOn(p, v), pipeDelayIsOverdubOn(p), "b8:3", 1, 1),
    ROW("DelayPitchShift", pipeDelaySetPitchShift(p, v), pipeDelayGetPitchShift(p), "b9", -24, -24),
    ROW("NoteLengthLength", pipeNoteLengthSetLength(p, v), pipeNoteLengthGetLength(p), "u16@0", 250, 250),
    ROW("NoteLengthSynced", pipeNoteLengthSetSynced(p, v), pipeNoteLengthIsSynced(p), "b3:0", 1, 1),
    ROW("NoteLengthTrigger0", pipeNoteLengthSetTrigger(p, v), pipeNoteLengthGetTrigger(p) + 10 * ((p.data[3] >> 1) & 1), "b3:1", 0, 10),
    ROW("NoteLengthTrigger1", pipeNoteLengthSetTrigger(p, v), pipeNoteLengthGetTrigger(p) + 10 * ((p.data[3] >> 1) & 1), "b3:1", 1, 1),
    ROW("NoteLengthGate", pipeNoteLengthSetGate(p, v), pipeNoteLengthGetGate(p), "b4", 128, 128),
    ROW("NoteLengthDecay", pipeNoteLengthSetDecay(p, v), pipeNoteLengthGetDecay(p), "u16@6", 60000, 60000),
    ROW("SyncShiftMsDelay", pipeSyncShiftMsSetDelay(p, v), pipeSyncShiftMsGetDelay(p), "u16@4", 4000, 4000),
    ROW("CCBankEntry0", pipeCCBankSetEntry(p, 0, v), pipeCCBankGetEntry(p, 0), "u32@4:0-6", 0xFF, 127),
    ROW("CCBankEntry1", pipeCCBankSetEntry(p, 1, v), pipeCCBankGetEntry(p, 1), "u32@4:7-13", 100, 100),
    ROW("CCBankEntry2", pipeCCBankSetEntry(p, 2, v), pipeCCBankGetEntry(p, 2), "u32@4:14-20", 101, 101),
    ROW("CCBankEntry3", pipeCCBankSetEntry(p, 3, v), pipeCCBankGetEntry(p, 3), "u32@4:21-27", 102, 102),
    ROW("CCBankEntry4", pipeCCBankSetEntry(p, 4, v), pipeCCBankGetEntry(p, 4), "b0:0-6", 103, 103),
    ROW("CCBankEntry5", pipeCCBankSetEntry(p, 5, v), pipeCCBankGetEntry(p, 5), "b3:0-6", 104, 104),
    ROW("CCBankEntry6", pipeCCBankSetEntry(p, 6, v), pipeCCBankGetEntry(p, 6), "b8:0-6", 105, 105),
    ROW("CCBankEntry7", pipeCCBankSetEntry(p, 7, v), pipeCCBankGetEntry(p, 7), "b9:0-6", 106, 106),
    ROW("CCBankEntry8Ignored", pipeCCBankSetEntry(p, 8, v), pipeCCBankGetEntry(p, 8), "", 5, 255),
    ROW("CCBankMode", pipeCCBankSetMode(p, v), pipeCCBankGetMode(p), "b0:7", 1, 1),
    ROW("CCBankMode3", pipeCCBankSetMode(p, v), pipeCCBankGetMode(p), "b0:7", 3, 0),
    ROW("CCBankIsModifier", pipeCCBankSetIsModifier(p, v), pipeCCBankIsModifier(p), "b3:7", 1, 1),
    ROW("CCBankChannel", pipeCCBankSetChannel(p, v), pipeCCBankGetChannel(p), "u32@4:28-31", 0x1E, 14),
    ROW("CCNRPNParamMSB", pipeCCNRPNSetParamMSB(p, v), pipeCCNRPNGetParamMSB(p), "b0:0-6", 0xFF, 127),
    ROW("CCNRPNValueMSBCC", pipeCCNRPNSetValueMSBCC(p, v), pipeCCNRPNGetValueMSBCC(p), "b1:0-6", 3, 3),
    ROW("CCNRPNValueMSBCCEnabled", pipeCCNRPNSetValueMSBCCEnabled(p, v), pipeCCNRPNIsValueMSBCCEnabled(p), "b1:7", 1, 1),
    ROW("CCNRPNValueLSBCC", pipeCCNRPNSetValueLSBCC(p, v), pipeCCNRPNGetValueLSBCC(p), "b2:0-6", 35, 35),
    ROW("CCNRPNValueLSBCCEnabled", pipeCCNRPNSetValueLSBCCEnabled(p, v), pipeCCNRPNIsValueLSBCCEnabled(p), "b2:7", 1, 1),
    ROW("CCNRPNParamLSB", pipeCCNRPNSetParamLSB(p, v), pipeCCNRPNGetParamLSB(p), "b3:0-6", 33, 33),
    ROW("CCNRPNUseIncomingChannel", pipeCCNRPNSetUseIncomingChannel(p, v), pipeCCNRPNShouldUseIncomingChannel(p), "b3:7", 1, 1),
    ROW("CCNRPNChannel", pipeCCNRPNSetChannel(p, v), pipeCCNRPNGetChannel(p), "b8:0-3", 0x1F, 15),
    ROW("CCNRPNIsModifier", pipeCCNRPNSetIsModifier(p, v), pipeCCNRPNIsModifier(p), "b8:4", 1, 1),
    ROW("CCNRPNEmitFlags", pipeCCNRPNSetEmitFlags(p, v), pipeCCNRPNGetEmitFlags(p), "b8:5-7", 0xF, 7),
    ROW("CCNRPNProductId2047", pipeCCNRPNSetProductId(p, v), pipeCCNRPNGetProductId(p), "b9,b0:7,u32@4:30-31", 2047, 2047),
    ROW("CCNRPNProductId2048Ignored", pipeCCNRPNSetProductId(p, v), p.data[9], "", 2048, -1),
    ROW("CCNRPNConfig14Bit", pipeCCNRPNSetConfig(p, {100, 16000, 2, 1}), pipeCCNRPNGetConfigKey(p),
        "u32@4:0-29", 0, 3ll * (100 + 16000 * 16384) + 1),
    ROW("CCNRPNConfig7Bit", pipeCCNRPNSetConfig(p, {5, 300, 1, 2}), pipeCCNRPNGetConfigKey(p),
        "u32@4:0-29", 0, 3ll * (0x10000000 + 0x4000 + 127 * 128 + 5) + 2),
    ROW("CCNRPNConfig7BitOn14", pipeCCNRPNSetConfig(p, {0, 16256, 0, 0}), pipeCCNRPNGetConfigKey(p),
        "u32@4:0-29", 0, 3ll * (0x10000000 + 127 * 128)),
    ROW("NLUParams", ([&] {
            // Sixteen four-bit entries share eight bytes. The last input, 0x1F, is wider than its
            // slot and reads back as 15.
            const unsigned char e[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0x1F};
            pipeNLUSetParams(p, e);
        }()), ([&] {
            unsigned char e[16];
            pipeNLUGetParams(p, e);
            // Byte 0 must be 0x12, so entry 0 sits in the upper half of the byte and entry 1 in
            // the lower half. In numbers: 1 * 100 + 15 + 10000 * 18 = 180115.
            return e[0] * 100 + e[15] + 10000ll * p.data[0];
        }()), "b0,b1,b2,b3,b4,b5,b6,b7", 0, 115 + 10000ll * 0x12),
    ROW("NLUBase", pipeNLUSetBase(p, v), pipeNLUGetBase(p), "b8:0-3", 11, 11),
    ROW("NLUBase14", pipeNLUSetBase(p, v), pipeNLUGetBase(p), "b8:0-3", 14, 2),
    ROW("NLUType", pipeNLUSetType(p, v), pipeNLUGetType(p), "b8:4-5", 2, 2),
    ROW("NLUTransposeToBase", pipeNLUSetTransposeToBase(p, v), pipeNLUGetTransposeToBase(p), "b8:7", 1, 1),
    ROW("NLUDegreeCount", pipeNLUSetDegreeCount(p, v), pipeNLUGetDegreeCount(p), "b9:0-3", 7, 7),
    ROW("NLUDegreeCount0", pipeNLUSetDegreeCount(p, v), pipeNLUGetDegreeCount(p), "b9:0-3", 0, 16),
    ROW("NLU6thNatural", pipeNLUSet6thNatural(p, v), pipeNLUIs6thNatural(p), "b9:4", 1, 1),
    ROW("NLU7thNatural", pipeNLUSet7thNatural(p, v), pipeNLUIs7thNatural(p), "b9:5", 1, 1),
};
// clang-format on

} // namespace

// Makes two checks for each row and fill: nothing outside the mask changed, and the getter returns
// the expected value. Both fills are needed. From 0x00 a stray set bit shows up, from 0xFF a stray
// cleared one, and the 0xFF run also shows whether a setter clears the old bits of its own field
// before it writes.
TEST(PipeFields, EachSetterTouchesOnlyItsBitsAndReadsBack)
{
    for (const FieldRow& row : kRows) {
        unsigned char mask[12];
        maskFor(row.position, mask);
        for (unsigned char fill : {0x00, 0xFF}) {
            // Names the row and the fill in each failure below, as the assertions themselves give
            // a byte number at most. The cast makes fill print as a number, not as a character.
            SCOPED_TRACE(testing::Message() << row.name << " from 0x" << std::hex << int(fill));
            pipe_t before;
            // The fill covers byte 10 too and so wipes the pipe kind; the next-pipeline row
            // therefore sets that byte itself.
            std::memset(before.data, fill, 12);
            pipe_t after = before;
            row.set(after, row.in);
            // XOR leaves the changed bits and the inverted mask drops the permitted ones, so a bit
            // that remains is a change outside the field. With mask 0F, a change from 00 to 15
            // leaves 10. Bits inside the mask need not change: writing 0 over a zero field passes.
            for (unsigned i = 0; i < 12; ++i)
                EXPECT_EQ((before.data[i] ^ after.data[i]) & ~mask[i], 0) << "byte " << i;
            // Ordinary negative results such as -12 take the first branch because the name lacks
            // the word. Ignored rows with a fixed result, such as 0 or 255 for an index out of
            // range, take it because out is not negative. Product id 2048, with out -1, goes to
            // the else branch, where the raw byte 9 must still equal the fill.
            if (row.out >= 0 || std::strstr(row.name, "Ignored") == nullptr)
                EXPECT_EQ(row.get(after), row.out);
            else
                EXPECT_EQ(row.get(after), fill);
        }
    }
}

// The two halves of a Transform range share one word, low value in the
// upper bits: the table's masks cover both halves, so check the bytes.
TEST(PipeFields, TransformRangesKeepLowInTheUpperBits)
{
    pipe_t p = {};
    // The low value takes bits 9 to 15: 0x7F << 9 = 0xFE00, stored as 00 in byte 4 and FE in byte
    // 5. The zero in the other half leaves bits 2 to 8 clear.
    const unsigned char lowOnly[2] = {0x7F, 0};
    pipeTransformSetWorkWithData1Range(p, lowOnly);
    EXPECT_EQ(p.data[4], 0x00);
    EXPECT_EQ(p.data[5], 0xFE);
    // The high value takes bits 2 to 8: 0x7F << 2 = 0x01FC, which crosses the byte border as FC
    // and 01. Swapped halves would give 00 and FE instead.
    const unsigned char highOnly[2] = {0, 0x7F};
    pipeTransformSetWorkWithData2Range(p, highOnly);
    EXPECT_EQ(p.data[6], 0xFC);
    EXPECT_EQ(p.data[7], 0x01);
}

TEST(PipeFields, NextPipelineReadsZeroWithoutPointer)
{
    pipe_t transpose = MidiPipeFactory::createTranspose(3);
    // Written past the accessor, to tell a getter that looks at the pipe kind from one that merely
    // finds a zero byte.
    transpose.data[2] = 42;
    EXPECT_EQ(pipeEventSourceGetNextPipeline(transpose), 0);
    // The setter does not share the getter's condition: it writes byte 2 even for a kind that
    // reads as 0, hence the check on the raw byte.
    pipeEventSourceSetNextPipeline(transpose, 7);
    EXPECT_EQ(transpose.data[2], 7);
    // A Delay does carry the pointer, so the same raw 42 is returned this time.
    pipe_t delay = MidiPipeFactory::createDelay();
    delay.data[2] = 42;
    EXPECT_EQ(pipeEventSourceGetNextPipeline(delay), 42);
}

TEST(PipeFields, InputSourceWritesTheWholeByte)
{
    pipe_t p = MidiPipeFactory::createInput(0);
    // The upper bits start out set. The table row proves just that 0x3F reads as 15, which a mask
    // in the getter could do alone; here the stored byte itself must be 05, with nothing left of
    // the old FF.
    p.data[0] = 0xFF;
    pipeInputSetSource(p, 5);
    EXPECT_EQ(p.data[0], 5);
}

TEST(PipeFields, HarmonizerNormalizeDropsZerosAndRepeats)
{
    // Walking from the left: 0 is skipped, 4 and 7 stay, the second 4 and the next 0 go, -5 stays,
    // the second 7 goes and 12 stays. That makes 4 kept values, in the order of their first
    // appearance.
    signed char iv[8] = {0, 4, 7, 4, 0, -5, 7, 12};
    EXPECT_EQ(pipeHarmonizerNormalizeParams(iv), 4);
    // The kept values move to the front of the same array, and slots 4 to 7 still hold their old
    // input 0, -5, 7, 12. The tail is not cleared, so a caller has to stop at the returned count.
    const signed char want[8] = {4, 7, -5, 12, 0, -5, 7, 12};
    EXPECT_EQ(std::memcmp(iv, want, 8), 0);
}

TEST(PipeFields, EqualizerBandPositions)
{
    // The default bands lie 36 apart: 24, 60 and 96.
    const pipe_t p = MidiPipeFactory::createEqualizer();
    EXPECT_EQ(pipeEqualizerGetBandPos(p, 0), 24);
    EXPECT_EQ(pipeEqualizerGetBandPos(p, 1), 60);
    EXPECT_EQ(pipeEqualizerGetBandPos(p, 2), 96);
    // An index beyond the three bands falls back to the position of band 0.
    EXPECT_EQ(pipeEqualizerGetBandPos(p, 7), 24);
}

TEST(PipeFields, CCNRPNConfigurationKey)
{
    struct Case
    {
        // The configuration part of the word at byte 4: its low 30 bits, without the two product
        // id bits above them.
        unsigned int key;
        // The initialisers below give min, max, resolution and update mode in this order.
        CCNRPNConfig want;
    };
    // A key is 3 * q + updateMode. Below 0x10000000, q is min + max * 16384 at resolution 2. The
    // next 0x4000 values of q hold min + max * 128 at resolution 0, and the 0x4000 after those
    // hold the same at resolution 1. So 0x30017FFF is 3 * 0x10007FFF + 2, and 0x10007FFF -
    // 0x10004000 = 0x3FFF gives 127 and 127. The two keys past that range decode to the same
    // values as key 0.
    const Case cases[] = {
        {0, {0, 0, 2, 0}},
        {0x2FFFFFFF, {0x3FFF, 0x3FFF, 2, 2}},
        {0x30000000, {0, 0, 0, 0}}, // q = 0x10000000: 7-bit values on the 14-bit scale
        {0x30017FFF, {127, 127, 1, 2}},
        {0x30018000, {0, 0, 2, 0}}, // invalid
        {0x3FFFFFFF, {0, 0, 2, 0}},
    };
    for (const Case& c : cases) {
        const CCNRPNConfig got = pipeCCNRPNDecodeConfig(c.key);
        // Comparing field by field, with the key in hex, makes a failure name both the key and the
        // field that is off.
        EXPECT_EQ(got.min, c.want.min) << std::hex << c.key;
        EXPECT_EQ(got.max, c.want.max) << std::hex << c.key;
        EXPECT_EQ(got.resolution, c.want.resolution) << std::hex << c.key;
        EXPECT_EQ(got.updateMode, c.want.updateMode) << std::hex << c.key;
    }
}

TEST(PipeFields, CCNRPNSingleFieldSetters)
{
    // The default key is 0x3000BE80 = 3 * (0x10000000 + 127 * 128), so the stored min is 0 and the
    // stored max is 127, at resolution 0 and update mode 0.
    pipe_t cc = MidiPipeFactory::createCC(true);
    EXPECT_EQ(pipeCCNRPNGetMin(cc), 0);
    // At resolution 0 the getter scales the stored 127 to fourteen bits: 127 * 128 = 16256.
    EXPECT_EQ(pipeCCNRPNGetMax(cc), 16256);
    EXPECT_EQ(pipeCCNRPNGetResolution(cc), 0);
    // Going from resolution 0 to 2 keeps the stored number, so the same 127 now reads without the
    // factor of 128.
    pipeCCNRPNSetResolution(cc, 2);
    EXPECT_EQ(pipeCCNRPNGetMin(cc), 0);
    EXPECT_EQ(pipeCCNRPNGetMax(cc), 127);
    EXPECT_EQ(pipeCCNRPNGetResolution(cc), 2);

    pipe_t n = MidiPipeFactory::createCCNRPN(true, true); // 0..16383 at 14 bits
    pipeCCNRPNSetResolution(n, 1);                        // max above 127 becomes 127
    EXPECT_EQ(pipeCCNRPNGetMax(n), 127);
    EXPECT_EQ(pipeCCNRPNGetResolution(n), 1);
    pipeCCNRPNSetMin(n, 300); // clamped to 127 at resolution 1
    EXPECT_EQ(pipeCCNRPNGetMin(n), 127);
    // The update mode is the remainder of the key divided by 3, so it shares its bits with the
    // other fields. The setter has to rebuild the key around it, and min must come out unchanged.
    pipeCCNRPNSetUpdateMode(n, 2);
    EXPECT_EQ(pipeCCNRPNGetUpdateMode(n), 2);
    EXPECT_EQ(pipeCCNRPNGetMin(n), 127);
    // Valid modes are 0 to 2. A 3 in the place of the remainder would carry into q and so alter
    // min or max.
    pipeCCNRPNSetUpdateMode(n, 3); // ignored
    EXPECT_EQ(pipeCCNRPNGetUpdateMode(n), 2);
    // Resolutions end at 2 as well, so resolution 1 stays in force.
    pipeCCNRPNSetResolution(n, 3); // ignored
    EXPECT_EQ(pipeCCNRPNGetResolution(n), 1);

    pipe_t r0 = MidiPipeFactory::createCC(true);
    // 1000 / 128 is 7 in whole numbers, so 7 * 128 = 896 is what can be read back.
    pipeCCNRPNSetMax(r0, 1000); // upper 7 bits at resolution 0
    EXPECT_EQ(pipeCCNRPNGetMax(r0), 1000 / 128 * 128);

    pipe_t invalid = MidiPipeFactory::createCC(true);
    // Together with the 0x3F in byte 7 this sets the low 30 bits of the word and leaves the top
    // two, which belong to the product id, clear.
    invalid.data[4] = invalid.data[5] = invalid.data[6] = 0xFF;
    invalid.data[7] = 0x3F; // key 0x3FFFFFFF
    // A setter for one field works on the decoded configuration. The invalid key decodes to
    // resolution 2 with min 0, so setting max also replaces it with a valid key that holds those
    // values.
    pipeCCNRPNSetMax(invalid, 500);
    EXPECT_EQ(pipeCCNRPNGetResolution(invalid), 2);
    EXPECT_EQ(pipeCCNRPNGetMax(invalid), 500);
    EXPECT_EQ(pipeCCNRPNGetMin(invalid), 0);

    pipe_t keep = MidiPipeFactory::createCC(true);
    // The 11-bit product id is spread over byte 9, the top bit of byte 0 and bits 30 and 31 of the
    // word that holds the key. 2047 sets them all, so a configuration write that cleared the upper
    // end of the word would lose two of them.
    pipeCCNRPNSetProductId(keep, 2047);
    pipeCCNRPNSetConfig(keep, {1, 2, 2, 0});
    EXPECT_EQ(pipeCCNRPNGetProductId(keep), 2047);
    pipeCCNRPNSetConfig(keep, {1, 2, 3, 0}); // resolution 3: unchanged
    EXPECT_EQ(pipeCCNRPNGetMax(keep), 2);

    // 0, 1 and 2 stand for CC, NRPN and RPN, and 3 is the answer for a pipe of another kind, here
    // a Delay. The first argument of createCCNRPN chooses between 1 and 2.
    EXPECT_EQ(pipeCCNRPNGetType(MidiPipeFactory::createCC(true)), 0);
    EXPECT_EQ(pipeCCNRPNGetType(MidiPipeFactory::createCCNRPN(true, true)), 1);
    EXPECT_EQ(pipeCCNRPNGetType(MidiPipeFactory::createCCNRPN(false, true)), 2);
    EXPECT_EQ(pipeCCNRPNGetType(MidiPipeFactory::createDelay()), 3);
}

TEST(PipeFields, MinorDegreeScale)
{
    // The factory default already has type 2 and seven degrees, so the entries are all that has to
    // change.
    pipe_t minor = MidiPipeFactory::createDegreeToNote();
    // Natural minor in semitones above the base: 0, 2, 3, 5, 7, 8, 10. The value 15 fills the
    // unused slots.
    const unsigned char degrees[16] = {0, 2, 3, 5, 7, 8, 10, 15, 15, 15, 15, 15, 15, 15, 15, 15};
    pipeNLUSetParams(minor, degrees);
    EXPECT_TRUE(pipeNLUIsMinorDegreeScale(minor));

    EXPECT_FALSE(pipeNLUIsMinorDegreeScale(MidiPipeFactory::createDegreeToNote())); // Major
    // The entries still match, so the degree count alone makes this one fail.
    pipe_t six = minor;
    pipeNLUSetDegreeCount(six, 6);
    EXPECT_FALSE(pipeNLUIsMinorDegreeScale(six));
    pipe_t eight = minor;
    pipeNLUSetDegreeCount(eight, 8); // entry 7 is 15, the padded list has 0
    EXPECT_FALSE(pipeNLUIsMinorDegreeScale(eight));
    // With eight degrees entry 7 counts too. A 0 there, where the seven-degree table has 15,
    // matches the padded list.
    unsigned char padded[16] = {0, 2, 3, 5, 7, 8, 10, 0, 15, 15, 15, 15, 15, 15, 15, 15};
    // Replaces the entries in bytes 0 to 7 alone; the count of 8 set above stays, as it lives in
    // byte 9.
    pipeNLUSetParams(eight, padded);
    EXPECT_TRUE(pipeNLUIsMinorDegreeScale(eight));
    pipe_t sixteen = minor;
    // Four bits hold the count less one: 7 is stored as 6 and 16 as 15.
    pipeNLUSetDegreeCount(sixteen, 16); // nibble 15: never
    EXPECT_FALSE(pipeNLUIsMinorDegreeScale(sixteen));
    // Type 1 is the one createNoteToDegree uses, a lookup in the other direction, so matching
    // entries are not enough for a minor degree scale.
    pipe_t noteToDegree = minor;
    pipeNLUSetType(noteToDegree, 1);
    EXPECT_FALSE(pipeNLUIsMinorDegreeScale(noteToDegree));
}
