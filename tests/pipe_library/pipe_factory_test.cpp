// Golden 12-byte default records of every factory function.

#include "pipe_hex.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"

#include <gtest/gtest.h>

#include <string>

using namespace midilib;

namespace {

// createRescale() takes this by address, so the id needs a named object. Passing it stores 09 in
// byte 4, whereas the call without arguments leaves 80 there, the bit that the field tests read as
// the limiter's any flag.
unsigned char id9 = 9;
// The negative interval pins the two's complement form: -5 appears as FB in the third byte of the
// record.
const signed char triad[3] = {4, 7, -5};

// Pairs a factory's result with the text that hex() must produce for it: two uppercase digits for
// each of the 12 bytes, separated by single spaces. The comparison is on text, so spacing and case
// matter in a new row.
struct Golden
{
    const char* name;
    pipe_t pipe;
    const char* bytes;
};

} // namespace

TEST(PipeFactory, GoldenRecords)
{
    using F = MidiPipeFactory;
    // Values wider than a byte are little endian: 0x12345678 gives 78 56 34 12. Some arguments are
    // normalised before storage: divisor 0 becomes 1, and -1 in createCCRemap becomes 7F. In
    // createBPM, byte 9 is 1A: its upper five bits hold 3, one less than the 4 beats per measure,
    // and its lower three hold the beat duration 2. The bytes 00 0F at offset 4 are 3840, which is
    // 120 BPM in steps of 1/32.
    const Golden cases[] = {
        {"createInput(5)", F::createInput(5), "05 00 00 00 00 00 00 00 00 00 01 00"},
        {"createOutput(9)", F::createOutput(9), "09 00 00 00 00 00 00 00 00 00 02 00"},
        {"createNoteRemap", F::createNoteRemap(10, 20, 30, 40),
         "0A 14 1E 28 00 00 00 00 00 00 03 00"},
        {"createFilterType", F::createFilterType(0x12345678),
         "78 56 34 12 00 00 00 00 00 00 04 00"},
        {"createTranspose(-2)", F::createTranspose(-2), "FE 00 00 00 00 00 00 00 00 00 05 00"},
        {"createVelocityAmp", F::createVelocityAmp(0x0180), "80 01 00 00 00 00 00 00 00 00 06 00"},
        {"createChannelRemap", F::createChannelRemap(1, 2, 3, 4),
         "01 02 03 04 00 00 00 00 00 00 07 00"},
        {"createTempoDivider(0)", F::createTempoDivider(0), "01 00 00 00 00 00 00 00 00 00 08 00"},
        {"createTempoDelay(-1)", F::createTempoDelay(-1), "FF FF 00 00 00 00 00 00 00 00 09 00"},
        {"createHarmonizer", F::createHarmonizer(triad, 3), "04 07 FB 00 00 00 00 00 00 0B 0A 00"},
        {"createHarmonizer(null)", F::createHarmonizer(nullptr, 5),
         "00 00 00 00 00 00 00 00 00 0B 0A 00"},
        {"createScaleRemap(14)", F::createScaleRemap(14, nullptr),
         "01 23 45 67 89 AB FF FF 82 0B 0B 00"},
        {"createMicroScale", F::createMicroScale(3, 2, 0x0005),
         "05 00 03 01 13 D0 82 43 3C 00 0C 00"},
        {"createBPM(false)", F::createBPM(false), "00 00 00 00 00 0F 00 00 01 1A 0D 00"},
        {"createBPM(true)", F::createBPM(true), "00 00 00 00 00 0F 00 00 03 1A 0D 00"},
        {"createLFO", F::createLFO(), "83 00 00 00 00 84 40 28 18 24 0E 00"},
        {"createSustain", F::createSustain(), "00 00 00 00 00 00 00 00 00 00 10 00"},
        {"createFilterChannels", F::createFilterChannels(0x00FF),
         "FF 00 00 00 00 00 00 00 00 00 11 00"},
        {"createCCRemap", F::createCCRemap(1, 2, -1, 0x7F), "01 02 7F 7F 00 00 00 00 00 00 12 00"},
        {"createLimiter", F::createLimiter(), "00 7F 00 00 80 00 00 00 00 00 13 00"},
        {"createTransform", F::createTransform(), "C4 00 02 06 FC 01 FF 01 A0 00 14 00"},
        {"createDispatcher", F::createDispatcher(), "FF FF 00 F8 9C 00 00 00 00 00 15 00"},
        {"createChance", F::createChance(), "00 00 00 32 00 64 01 00 18 00 16 00"},
        {"createRandomizer", F::createRandomizer(), "00 00 00 00 0B 00 00 00 00 00 17 00"},
        {"createEqualizer", F::createEqualizer(), "40 40 40 00 00 00 00 00 00 00 18 00"},
        {"createRescale", F::createRescale(), "00 7F 00 7F 80 00 00 00 00 00 19 00"},
        {"createRescale(id)", F::createRescale(2, 1, 2, 3, 4, &id9),
         "01 02 03 04 09 02 00 00 00 00 19 00"},
        {"createFilterRangeNote", F::createFilterRangeNote(),
         "00 00 00 00 00 00 00 00 00 80 1A 00"},
        {"createFilterRangeCC", F::createFilterRangeCC(), "00 00 00 00 00 00 00 00 00 80 1B 00"},
        {"createFilterChannelsRange", F::createFilterChannelsRange(0x0F0F),
         "01 00 0F 0F 00 00 00 00 00 00 1C 00"},
        {"createNoteRepeater", F::createNoteRepeater(), "0C 00 00 00 80 00 0C 80 00 00 1D 00"},
        {"createArpeggiator", F::createArpeggiator(), "0C 00 00 00 80 0B 0C 80 C0 00 1E 00"},
        {"createDelay", F::createDelay(), "10 00 00 04 0C 00 73 7F 0A 00 1F 00"},
        {"createNoteLength", F::createNoteLength(), "18 00 00 03 80 00 60 EA 00 00 20 00"},
        {"createSyncShiftMs", F::createSyncShiftMs(), "00 00 00 00 00 00 00 00 00 00 21 00"},
        {"createCCBank(false)", F::createCCBank(false), "04 00 00 05 80 80 60 00 06 07 22 00"},
        {"createCCBank(true)", F::createCCBank(true), "04 00 00 85 80 80 60 00 06 07 22 00"},
        {"createCC(true)", F::createCC(true), "01 00 00 21 80 BE 00 30 10 00 23 00"},
        {"createCCNRPN(true,false)", F::createCCNRPN(true, false),
         "00 83 A3 00 00 40 FF 2F 00 00 25 00"},
        {"createCCNRPN(false,true)", F::createCCNRPN(false, true),
         "00 83 A3 00 00 40 FF 2F 10 00 24 00"},
        {"createNoteToDegree", F::createNoteToDegree(), "0F 1F 23 F4 F5 F6 00 00 90 06 26 00"},
        {"createDegreeToNote", F::createDegreeToNote(), "02 45 79 BF FF FF FF FF A0 06 26 00"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run lists every differing record by
    // name.
    for (const Golden& g : cases)
        EXPECT_EQ(hex(g.pipe), g.bytes) << g.name;
}

TEST(PipeFactory, RolesAndEdgeCases)
{
    using F = MidiPipeFactory;
    // The first argument picks NRPN or RPN and the second picks modifier or event source, so the
    // two calls cover both values of each.
    const pipe_t nrpnSource = F::createCCNRPN(true, false);
    EXPECT_EQ(nrpnSource.getType(), PIPE_CC_NRPN);
    EXPECT_TRUE(nrpnSource.isEventSource());
    const pipe_t rpnModifier = F::createCCNRPN(false, true);
    EXPECT_EQ(rpnModifier.getType(), PIPE_CC_RPN);
    EXPECT_TRUE(rpnModifier.isModifier());

    // Ten intervals for eight slots: slot 7 gets 8, and 9 and 10 are dropped.
    const signed char ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    signed char got[8];
    pipeHarmonizerGetParams(F::createHarmonizer(ten, 10), got);
    EXPECT_EQ(got[7], 8);

    // Base 14 wraps within the twelve notes of an octave to 14 - 12 = 2.
    const pipe_t remap = F::createScaleRemap(14, nullptr);
    EXPECT_EQ(pipeNLUGetBase(remap), 2);
    // Twelve entries for sixteen slots. Entry 1 reads 0, where the table used for a null pointer
    // has 1, and slot 12, past the end of the input, is filled with 15.
    const unsigned char custom[12] = {0, 0, 2, 2, 4, 5, 5, 7, 7, 9, 9, 11};
    unsigned char entries[16];
    pipeNLUGetParams(F::createScaleRemap(0, custom), entries);
    EXPECT_EQ(entries[1], 0);
    EXPECT_EQ(entries[12], 15);

    // The frequency is compared as the raw bits of a 32-bit float, so the check is exact. The
    // golden record shows the same value as 13 D0 82 43.
    EXPECT_EQ(pipeMicroScaleGetBaseFrequency(F::createMicroScale(0, 2, 1)),
              0x4382D013u); // 261.62558 Hz
}
