/*
 * Declares the static creators that turn a few arguments into a complete pipe_t. A caller picks
 * the creator for the wanted type, gets the record by value and then adjusts or links its own
 * copy; the class holds no data and needs no instance. Creators with a modifier argument belong to
 * the dual-role types, whose role is part of the record and not of the type code.
 */
#pragma once
// Default records of every pipe type: type code set, bypass and broken
// clear, no links, no sort order (the builder assigns those).

#include "pipe_library/midi_pipe.h"

namespace midilib {

class MidiPipeFactory
{
public:
    static pipe_t createInput(unsigned char port);
    static pipe_t createOutput(unsigned char port);
    static pipe_t createNoteRemap(signed char inLow, signed char inHigh, signed char outLow,
                                  signed char outHigh);
    static pipe_t createFilterType(unsigned int mask);
    static pipe_t createTranspose(signed char semitones);
    static pipe_t createVelocityAmp(unsigned short factor);
    static pipe_t createChannelRemap(unsigned char inLow, unsigned char inHigh,
                                     unsigned char outLow, unsigned char outHigh);
    static pipe_t createTempoDivider(unsigned short divisor);
    static pipe_t createTempoDelay(short steps);
    // intervals may be null, and entries past the eighth are ignored.
    static pipe_t createHarmonizer(const signed char* intervals, unsigned long count);
    // map is null for an unchanged scale, or points to at least 12 entries.
    static pipe_t createScaleRemap(unsigned char base, const unsigned char* map);
    static pipe_t createMicroScale(unsigned char scaleId, unsigned char pitchBendDepth,
                                   unsigned short channels);
    static pipe_t createBPM(bool modifier);
    static pipe_t createLFO();
    static pipe_t createSustain();
    static pipe_t createFilterChannels(unsigned short mask);
    static pipe_t createCCRemap(signed char inLow, signed char inHigh, signed char outLow,
                                signed char outHigh);
    static pipe_t createLimiter();
    static pipe_t createTransform();
    static pipe_t createDispatcher();
    static pipe_t createChance();
    static pipe_t createRandomizer();
    static pipe_t createEqualizer();
    static pipe_t createRescale();
    // A null id means any id; otherwise the byte is copied, so the pointer need not outlive the
    // call.
    static pipe_t createRescale(int kind, unsigned char inLow, unsigned char inHigh,
                                unsigned char outLow, unsigned char outHigh, unsigned char* id);
    static pipe_t createFilterRangeNote();
    static pipe_t createFilterRangeCC();
    static pipe_t createFilterChannelsRange(unsigned short mask);
    static pipe_t createNoteRepeater();
    static pipe_t createArpeggiator();
    static pipe_t createDelay();
    static pipe_t createNoteLength();
    static pipe_t createSyncShiftMs();
    static pipe_t createCCBank(bool modifier);
    static pipe_t createCC(bool modifier);
    // nrpn chooses between the type codes PIPE_CC_NRPN and PIPE_CC_RPN.
    static pipe_t createCCNRPN(bool nrpn, bool modifier);
    // This and createDegreeToNote share one type code and differ in the stored kind and table.
    static pipe_t createNoteToDegree();
    static pipe_t createDegreeToNote();
};

} // namespace midilib
