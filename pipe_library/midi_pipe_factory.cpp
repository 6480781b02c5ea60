/*
 * Builds pipe records filled with default or caller-given parameters. Every record starts in
 * blank, which fixes the type code, and then passes through the pipe...Set... field setters, so no
 * function here but blank touches the bytes directly. Records are returned by value and no state
 * is kept between calls, so callers may change their copy freely. Numeric arguments reach the
 * setters without a range check here. Types with a common layout share a helper: noteLookup for
 * the lookup tables, setNoteRepeaterDefaults for the repeater and the arpeggiator.
 */
#include "pipe_library/midi_pipe_factory.h"

#include "pipe_library/midi_pipe_fields.h"

namespace midilib {

namespace {
// Zeroing the whole record first means a parameter that a creator does not set reads as 0, and the
// next-pipe byte is 0 too. The type codes are all below 64, so storing one in byte 10 leaves the
// broken (0x40) and bypass (0x80) bits clear.
pipe_t blank(PipeType type)
{
    pipe_t p = {};
    p.data[PIPE_BYTE_FLAGS] = type;
    return p;
}

// A note lookup record: 16 entries, its kind (0 remap, 1 note to degree,
// 2 degree to note), base and degree count, transposed to the base.
pipe_t noteLookup(PipeType type, const unsigned char* entries16, unsigned char kind,
                  unsigned char base, unsigned char degreeCount)
{
    // Scale remaps and note lookups are filled by the same pipeNLU setters; only the type code
    // passed in tells the records apart.
    pipe_t p = blank(type);
    pipeNLUSetParams(p, entries16);
    pipeNLUSetType(p, kind);
    pipeNLUSetBase(p, base);
    pipeNLUSetTransposeToBase(p, true);
    pipeNLUSetDegreeCount(p, degreeCount);
    return p;
}
} // namespace

pipe_t MidiPipeFactory::createInput(unsigned char port)
{
    pipe_t p = blank(PIPE_INPUT);
    pipeInputSetSource(p, port);
    return p;
}

pipe_t MidiPipeFactory::createOutput(unsigned char port)
{
    pipe_t p = blank(PIPE_OUTPUT);
    pipeOutputSetDestination(p, port);
    return p;
}

pipe_t MidiPipeFactory::createNoteRemap(signed char inLow, signed char inHigh, signed char outLow,
                                        signed char outHigh)
{
    pipe_t p = blank(PIPE_NOTE_REMAP);
    pipeNoteRemapSetParams(p, inLow, inHigh, outLow, outHigh);
    return p;
}

pipe_t MidiPipeFactory::createFilterType(unsigned int mask)
{
    pipe_t p = blank(PIPE_FILTER_TYPE);
    pipeFilterSetMask(p, mask);
    return p;
}

pipe_t MidiPipeFactory::createTranspose(signed char semitones)
{
    pipe_t p = blank(PIPE_TRANSPOSE);
    pipeTransposeSetSemitones(p, semitones);
    return p;
}

pipe_t MidiPipeFactory::createVelocityAmp(unsigned short factor)
{
    pipe_t p = blank(PIPE_VELOCITY_AMP);
    pipeVelocityAmpSetFactor(p, factor);
    return p;
}

pipe_t MidiPipeFactory::createChannelRemap(unsigned char inLow, unsigned char inHigh,
                                           unsigned char outLow, unsigned char outHigh)
{
    pipe_t p = blank(PIPE_CHANNEL_REMAP);
    pipeChannelRemapSetParams(p, inLow, inHigh, outLow, outHigh);
    return p;
}

pipe_t MidiPipeFactory::createTempoDivider(unsigned short divisor)
{
    pipe_t p = blank(PIPE_TEMPO_DIVIDER);
    pipeTempoDividerSetDivisor(p, divisor);
    return p;
}

// The step count is signed, so negative values are passed on as they are.
pipe_t MidiPipeFactory::createTempoDelay(short steps)
{
    pipe_t p = blank(PIPE_TEMPO_DELAY);
    pipeTempoDelaySetSteps(p, steps);
    return p;
}

// Copies at most eight intervals into a zeroed local array, so the setter gets a full set of eight
// whatever the caller supplies. With {4, 7, 12} and count 3 it receives {4, 7, 12, 0, 0, 0, 0, 0}.
// A ninth interval is ignored, and a null pointer gives eight zeros whatever count says.
pipe_t MidiPipeFactory::createHarmonizer(const signed char* intervals, unsigned long count)
{
    pipe_t p = blank(PIPE_HARMONIZER);
    signed char all[8] = {};
    if (intervals)
        for (unsigned long i = 0; i < count && i < 8; ++i)
            all[i] = intervals[i];
    pipeHarmonizerSetParams(p, all);
    pipeHarmonizerSetStepsPerOctave(p, 12);
    return p;
}

// A null map keeps the identity table, where entry n holds n, so no note of the octave is
// remapped. A non-null map must hold at least 12 entries, since all 12 are read without a length.
// The last four of the 16 entries stay 15 in both cases, because an octave of 12 steps has no use
// for them.
pipe_t MidiPipeFactory::createScaleRemap(unsigned char base, const unsigned char* map)
{
    unsigned char entries[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 15, 15, 15, 15};
    if (map)
        for (unsigned i = 0; i < 12; ++i)
            entries[i] = map[i];
    return noteLookup(PIPE_SCALE_REMAP, entries, 0, base, 12);
}

pipe_t MidiPipeFactory::createMicroScale(unsigned char scaleId, unsigned char pitchBendDepth,
                                         unsigned short channels)
{
    pipe_t p = blank(PIPE_MICRO_SCALE);
    pipeMicroScaleSetScaleId(p, scaleId);
    pipeMicroScaleSetPitchBendDepth(p, pitchBendDepth);
    pipeMicroScaleSetChannels(p, channels);
    pipeMicroScaleSetBaseNote(p, 60);
    // The frequency is passed as the bit pattern of a single-precision float, not as an integer
    // count: the exponent field 135 gives 2^8, and 256 * (1 + 184339 / 8388608) is about 261.6256.
    // That is middle C, MIDI note 60, so base note and base frequency must be changed together.
    pipeMicroScaleSetBaseFrequency(p, 0x4382D013); // 261.62558 Hz
    return p;
}

pipe_t MidiPipeFactory::createBPM(bool modifier)
{
    pipe_t p = blank(PIPE_BPM);
    pipeBPMSetBPM(p, 3840);
    pipeBPMSetStarted(p, true);
    pipeBPMSetListenMask(p, 0);
    pipeBPMSetMeasureDuration(p, 4);
    pipeBPMSetBeatDuration(p, 2);
    // Selects the role that isModifier and isEventSource report. isGenerator and isTimeBased look
    // at the type code alone and hold in both roles.
    pipeBPMSetIsModifier(p, modifier);
    return p;
}

// Takes no role argument, as an LFO source is an event source whatever its parameters hold.
pipe_t MidiPipeFactory::createLFO()
{
    pipe_t p = blank(PIPE_LFO_SOURCE);
    pipeLFOSetCC(p, 3);
    pipeLFOSetRate(p, 1024);
    pipeLFOSetRunning(p, true);
    pipeLFOSetOutputOn(p, true);
    pipeLFOSetWaveform(p, 2);
    pipeLFOSetDutyCycle(p, 40);
    pipeLFOSetSyncOn(p, false);
    pipeLFOSetResolution(p, 1);
    pipeLFOSetPhase(p, 0);
    pipeLFOSetDepth(p, 64);
    pipeLFOSetMode(p, 0);
    pipeLFOSetRetriggerOnNotes(p, 0);
    pipeLFOSetRetriggerOnSysCommonOn(p, true);
    pipeLFOSetStartOnSysCommonOn(p, true);
    return p;
}

// Needs no setter: all its parameter bytes stay zero.
pipe_t MidiPipeFactory::createSustain() { return blank(PIPE_SUSTAIN); }

pipe_t MidiPipeFactory::createFilterChannels(unsigned short mask)
{
    pipe_t p = blank(PIPE_FILTER_CHANNEL);
    pipeFilterChannelsSetMask(p, mask);
    return p;
}

pipe_t MidiPipeFactory::createCCRemap(signed char inLow, signed char inHigh, signed char outLow,
                                      signed char outHigh)
{
    pipe_t p = blank(PIPE_CC_REMAP);
    // The setter takes unsigned bytes in the order in low, in high, out low, out high. The casts
    // keep the bit pattern, so a negative argument such as -1 arrives as 255.
    const unsigned char ccs[4] = {
        static_cast<unsigned char>(inLow), static_cast<unsigned char>(inHigh),
        static_cast<unsigned char>(outLow), static_cast<unsigned char>(outHigh)};
    pipeCCRemapSetParams(p, ccs);
    return p;
}

pipe_t MidiPipeFactory::createLimiter()
{
    pipe_t p = blank(PIPE_LIMITER);
    // 0 and 127 are the ends of the 7-bit MIDI data range, so the default limits span every data
    // value.
    pipeLimiterSetMin(p, 0);
    pipeLimiterSetMax(p, 127);
    pipeRescaleLimiterSetId(p, 0);
    pipeRescaleLimiterSetAny(p, true);
    pipeRescaleLimiterSetKind(p, 0);
    return p;
}

pipe_t MidiPipeFactory::createTransform()
{
    pipe_t p = blank(PIPE_TRANSFORM);
    // Low and high bound of the 7-bit data range, used for both data bytes so that neither narrows
    // the match by default.
    const unsigned char fullRange[2] = {0, 127};
    pipeTransformSetWhat(p, 0);
    pipeTransformSetInto(p, 3);
    pipeTransformSetArg1(p, 3);
    pipeTransformSetArg2(p, 0);
    pipeTransformSetValueSource1(p, 0);
    pipeTransformSetValueSource2(p, 4);
    pipeTransformSetMode(p, 2);
    pipeTransformSetPrioritizeRealtime(p, true);
    pipeTransformSetChannelArg(p, 0);
    pipeTransformSetWorkWithChannel(p, 0);
    pipeTransformSetChannelSource(p, 5);
    pipeTransformSetWorkWithAnyChannel(p, true);
    pipeTransformSetWorkWithData1Range(p, fullRange);
    pipeTransformSetWorkWithData2Range(p, fullRange);
    pipeTransformSetDropInData1Range(p, false);
    pipeTransformSetDropInData2Range(p, false);
    return p;
}

pipe_t MidiPipeFactory::createDispatcher()
{
    pipe_t p = blank(PIPE_DISPATCHER);
    // One bit for each of the 16 MIDI channels, all set.
    pipeDispatcherSetChannels(p, 0xFFFF);
    pipeDispatcherSetAlgorithm(p, 0);
    pipeDispatcherSetSurplusChannel(p, -1);
    pipeDispatcherSetChordTicks(p, 156);
    return p;
}

pipe_t MidiPipeFactory::createChance()
{
    pipe_t p = blank(PIPE_CHANCE);
    pipeChanceSetPeriod(p, 24);
    pipeChanceSetGranularity(p, 0);
    pipeChanceSetChance(p, 50);
    pipeChanceSetTimeChance(p, 100);
    pipeChanceSetSyncOn(p, true);
    return p;
}

pipe_t MidiPipeFactory::createRandomizer()
{
    pipe_t p = blank(PIPE_RANDOMIZER);
    // Twelve steps are the semitones of an octave, the same default as in the harmonizer and the
    // arpeggiator.
    pipeRandomizerSetStepsPerOctave(p, 12);
    return p;
}

pipe_t MidiPipeFactory::createEqualizer()
{
    pipe_t p = blank(PIPE_EQUALIZER);
    // All three bands start at the same depth, so none is favoured.
    for (signed char band = 0; band < 3; ++band)
        pipeEqualizerSetBandDepth(p, band, 64);
    pipeEqualizerSetKind(p, 0);
    pipeEqualizerSetAny(p, true);
    pipeEqualizerSetId(p, 0);
    return p;
}

// Input and output ranges are both 0 to 127, which maps each value to itself, and the null id
// makes it apply to any id.
pipe_t MidiPipeFactory::createRescale() { return createRescale(0, 0, 127, 0, 127, nullptr); }

pipe_t MidiPipeFactory::createRescale(int kind, unsigned char inLow, unsigned char inHigh,
                                      unsigned char outLow, unsigned char outHigh,
                                      unsigned char* id)
{
    // The id is optional and is read during the call only. A pointer to 7 stores 7 with the any
    // flag off; null stores 0 with the flag on, which keeps "id 0" distinct from "any id". The
    // kind is narrowed to a byte, so 256 would become 0. Nothing here orders the bounds: a low
    // above its high is passed on.
    pipe_t p = blank(PIPE_RESCALE);
    const unsigned char ranges[4] = {inLow, inHigh, outLow, outHigh};
    pipeRescaleSetRanges(p, ranges);
    pipeRescaleLimiterSetKind(p, static_cast<unsigned char>(kind));
    pipeRescaleLimiterSetId(p, id ? *id : 0);
    pipeRescaleLimiterSetAny(p, id == nullptr);
    return p;
}

// Sets only the dropping flag; the range itself stays zero for the caller to fill in. The CC
// variant below does the same under its own type code.
pipe_t MidiPipeFactory::createFilterRangeNote()
{
    pipe_t p = blank(PIPE_FILTER_RANGE_NOTES);
    pipeFilterRangeSetDropping(p, true);
    return p;
}

pipe_t MidiPipeFactory::createFilterRangeCC()
{
    pipe_t p = blank(PIPE_FILTER_RANGE_CC);
    pipeFilterRangeSetDropping(p, true);
    return p;
}

pipe_t MidiPipeFactory::createFilterChannelsRange(unsigned short mask)
{
    pipe_t p = blank(PIPE_FILTER_RANGE_CHANNELS);
    // Channel ranges go through their own pair of setters, not the one the note and CC ranges
    // share.
    pipeFilterRangeChanSetDropping(p, true);
    pipeFilterRangeChanSetChannels(p, mask);
    return p;
}

namespace {
// Shared by createNoteRepeater and createArpeggiator, so a default changed here changes for both,
// and the fields set must lie at the same place in both record types.
void setNoteRepeaterDefaults(pipe_t& p)
{
    pipeNoteRepeaterSetAccent(p, 128);
    pipeNoteRepeaterSetSwing(p, 0);
    pipeNoteRepeaterSetTimeDivision(p, 12);
    pipeNoteRepeaterSetLength(p, 12);
    pipeNoteRepeaterSetSnapped(p, true);
}
} // namespace

pipe_t MidiPipeFactory::createNoteRepeater()
{
    pipe_t p = blank(PIPE_NOTE_REPEATER);
    setNoteRepeaterDefaults(p);
    return p;
}

pipe_t MidiPipeFactory::createArpeggiator()
{
    pipe_t p = blank(PIPE_ARPEGGIATOR);
    setNoteRepeaterDefaults(p);
    // These fields exist on top of the repeater defaults and are set only for the arpeggiator.
    pipeArpeggiatorSetType(p, 0);
    pipeArpeggiatorSetFlags(p, 3);
    pipeArpeggiatorSetRepetitions(p, 1);
    pipeArpeggiatorSetOctaveRange(p, 0);
    pipeArpeggiatorSetStepsPerOctave(p, 12);
    return p;
}

pipe_t MidiPipeFactory::createDelay()
{
    pipe_t p = blank(PIPE_DELAY);
    pipeDelaySetDelay(p, 16);
    pipeDelaySetNoteLength(p, 12);
    pipeDelaySetDryWet(p, 127);
    pipeDelaySetFeedback(p, 115);
    pipeDelaySetRepetitions(p, 4);
    pipeDelaySetSynced(p, true);
    pipeDelaySetInfinite(p, false);
    pipeDelaySetLengthFixed(p, false);
    pipeDelaySetOverdubOn(p, true);
    pipeDelaySetPitchShift(p, 0);
    return p;
}

pipe_t MidiPipeFactory::createNoteLength()
{
    pipe_t p = blank(PIPE_NOTE_LENGTH);
    pipeNoteLengthSetLength(p, 24);
    pipeNoteLengthSetSynced(p, true);
    pipeNoteLengthSetTrigger(p, 0);
    pipeNoteLengthSetGate(p, 128);
    // 60000 is above the signed 16-bit maximum of 32767, so the decay has to be carried as an
    // unsigned 16-bit or wider value.
    pipeNoteLengthSetDecay(p, 60000);
    return p;
}

pipe_t MidiPipeFactory::createSyncShiftMs()
{
    pipe_t p = blank(PIPE_SYNC_SHIFT_MS);
    pipeSyncShiftMsSetDelay(p, 0);
    return p;
}

pipe_t MidiPipeFactory::createCCBank(bool modifier)
{
    pipe_t p = blank(PIPE_CC_BANK);
    // Entry n starts as n, so the eight entries hold 0 to 7 without duplicates.
    for (unsigned char i = 0; i < 8; ++i)
        pipeCCBankSetEntry(p, i, i);
    pipeCCBankSetMode(p, 0);
    // The role of a CC bank is read from the top bit of byte 3, while the other dual-role types
    // keep theirs in byte 8.
    pipeCCBankSetIsModifier(p, modifier);
    return p;
}

pipe_t MidiPipeFactory::createCC(bool modifier)
{
    pipe_t p = blank(PIPE_CC);
    pipeCCNRPNSetIsModifier(p, modifier);
    // MIDI pairs controller n (0 to 31) with n + 32 for the low seven bits, so 1 goes with 33.
    pipeCCNRPNSetParamMSB(p, 1);
    pipeCCNRPNSetParamLSB(p, 33);
    // 16256 is 127 * 128, the largest 7-bit value placed in the upper half of a 14-bit number with
    // the lower half zero. createCCNRPN uses 16383, where both halves are 127.
    pipeCCNRPNSetConfig(p, {0, 16256, 0, 0});
    return p;
}

// RPN and NRPN records get the same defaults and differ in the type code only.
pipe_t MidiPipeFactory::createCCNRPN(bool nrpn, bool modifier)
{
    pipe_t p = blank(nrpn ? PIPE_CC_NRPN : PIPE_CC_RPN);
    pipeCCNRPNSetIsModifier(p, modifier);
    pipeCCNRPNSetEmitFlags(p, 0);
    pipeCCNRPNSetValueMSBCC(p, 3);
    pipeCCNRPNSetValueMSBCCEnabled(p, true);
    // 35 is 3 + 32, the low-byte partner of the controller set above.
    pipeCCNRPNSetValueLSBCC(p, 35);
    pipeCCNRPNSetValueLSBCCEnabled(p, true);
    pipeCCNRPNSetConfig(p, {0, 16383, 2, 0});
    return p;
}

// The table is indexed by note within the octave and read from the key's lowest nibble up: note 4
// gives degree 2, note 5 gives degree 3. 15 marks notes outside the scale, such as 6. The last
// four entries lie beyond the octave.
pipe_t MidiPipeFactory::createNoteToDegree()
{
    // The nibbles of the packed note-to-degree key 0x6F5F4F32F1F0 ("Major").
    const unsigned char map[16] = {0, 15, 1, 15, 2, 3, 15, 4, 15, 5, 15, 6, 0, 0, 0, 0};
    return noteLookup(PIPE_NOTE_LOOKUP, map, 1, 0, 7);
}

// Inverse of the table in createNoteToDegree: degree 4 gives note 7, and note 7 gives degree 4
// there. Only the first seven entries are degrees; the rest hold the filler 15. A change to one
// scale table needs the matching change in the other.
pipe_t MidiPipeFactory::createDegreeToNote()
{
    const unsigned char map[16] = {0, 2, 4, 5, 7, 9, 11, 15, 15, 15, 15, 15, 15, 15, 15, 15};
    return noteLookup(PIPE_NOTE_LOOKUP, map, 2, 0, 7);
}

} // namespace midilib
