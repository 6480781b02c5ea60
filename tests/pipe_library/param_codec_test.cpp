// Parameter codec on the editor's path (no transport, no working memory):
// rows of (record, index, input) -> (value read back, the record's bytes).

#include "pipe_hex.h"

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace midilib;

namespace {

// Writes one parameter the way an editor would, through a context that holds the record and at
// most a transport. The record is changed in place through the reference, so a caller that still
// needs the old bytes must keep its own copy.
void set(pipe_t& p, unsigned index, unsigned int value, IMidiEventTransport* transport = nullptr)
{
    // The fourth slot is the transport and the fifth the working memory. The memory stays null, so
    // a setter whose effect lives in running state, such as the Clock's tap or the value of a CC
    // pipe, has nothing to act on and must leave the record as it is.
    processing_context_t ctx = {nullptr, nullptr, nullptr, transport, nullptr, &p, 1};
    setPipeParamByImpl(ctx, static_cast<ParamIndex>(index), value);
}

// Reads with neither transport nor memory, so the result can come only from the record and the
// codec's own rules. An index the type does not have, such as 2 on a Transpose, reads 0, so a 0
// alone does not prove that a parameter exists.
unsigned int get(const pipe_t& p, unsigned index)
{
    // The context wants a pointer to a mutable record while p is const. The copy bridges that, and
    // it keeps a read from altering the bytes that the table test compares right after it.
    pipe_t copy = p;
    const processing_context_t ctx = {nullptr, nullptr, nullptr, nullptr, nullptr, &copy, 1};
    return getPipeParamByImpl(ctx, static_cast<ParamIndex>(index));
}

// Takes the record by value, so prepare edits a private copy that is then returned. Rows use it
// for starting states the factory call does not give, such as an Arpeggiator whose octave range is
// already 2. prepare is a plain function pointer, so a lambda passed here cannot capture anything.
pipe_t with(pipe_t p, void (*prepare)(pipe_t&))
{
    prepare(p);
    return p;
}

// One write and its whole expected effect. The value read back and the bytes are separate
// expectations because they can differ: LFO CC 200 reads back as 72 while its byte becomes C8,
// since bit 7 of that byte was already set in the start record and the write must keep it.
struct CodecRow
{
    const char* name;
    // The state before the write, and also the expected bytes when the row says that nothing
    // changes.
    pipe_t start;
    // The number is local to the pipe type: 18 is the sub-type of a note lookup, the value of a CC
    // pipe and bit 17 of a type filter.
    unsigned index;
    // Unsigned, so negative input is spelled in two's complement: 0xFFFFFFFF is -1 for Transpose
    // and 0xFFFFFFFB is -5 for the Harmonizer.
    unsigned int value;
    // The raw unsigned result of get(). Signed parameters come back sign-extended: writing 255 to
    // a Transpose stores the byte FF and reads 0xFFFFFFFF, not 255.
    unsigned int read;
    // Otherwise twelve bytes in order from data[0]. The eleventh is data[10], which holds the type
    // code and the bypass bit: code 45 is 2D, and AD once bypassed.
    const char* bytes; // nullptr: the record is unchanged
};

// Spelled signed char because the signedness of plain char depends on the platform, and -5 has to
// stay negative on its way to the byte FB.
const signed char kTriad[3] = {4, 7, -5};

// Keeps the packets as plain numbers in order of arrival, so a test can check both how many were
// sent and which. Nothing empties the list, so a test that wants a count per write needs a new
// object per write.
struct RecordingTransport : IMidiEventTransport
{
    std::vector<unsigned int> events;
    void writeEvent(midi_event_t event) override { events.push_back(event.toUint()); }
};

// Builds a record that is zero except for its type byte, which reaches codes without going through
// a factory function. Codes 0 to 63 leave the top two bits of that byte clear, so such a record
// starts out not bypassed.
pipe_t typeCode(unsigned code)
{
    pipe_t p = {};
    p.data[10] = static_cast<unsigned char>(code);
    return p;
}

} // namespace

// Checking the read-back alone would miss two kinds of mistake. A setter can store the right value
// and still disturb a neighbouring bit field, and some indexes do not report what was written: the
// preset index 20 reads 0 after both Chromatic and Minor, so only the bytes tell the two apart.
TEST(ParamCodec, Table)
{
    using F = MidiPipeFactory;
    // Input out of range is handled per parameter, and the rows pin which way. It may be masked
    // (200 in 7 bits is 72), clamped (map entry 20 becomes 15, Chance 150 becomes 100), replaced
    // (Tempo Divider 0 becomes 1) or refused with the old value kept (Input source 16 leaves 5).
    // Swapping one way for another breaks the row even if valid input still works. Wide values are
    // stored low byte first: Velocity Amp 0x12345 is cut to 0x2345 and lands as 45 23.
    const CodecRow rows[] = {
        {"Input source 16 ignored", F::createInput(5), 1, 16, 5, nullptr},
        {"Input source", F::createInput(5), 1, 9, 9, "09 00 00 00 00 00 00 00 00 00 01 00"},
        {"Output destination", F::createOutput(9), 1, 3, 3, "03 00 00 00 00 00 00 00 00 00 02 00"},
        {"Output destination 16 ignored", F::createOutput(9), 1, 16, 9, nullptr},
        {"Note Remap keeps 7 bits", F::createNoteRemap(10, 20, 30, 40), 3, 200, 72,
         "0A 14 48 28 00 00 00 00 00 00 03 00"},
        {"Filter index 33 is bit 0", F::createFilterType(0), 33, 1, 1,
         "01 00 00 00 00 00 00 00 00 00 04 00"},
        {"Filter bit 17", F::createFilterType(0), 18, 5, 1, "00 00 02 00 00 00 00 00 00 00 04 00"},
        {"Transpose -1 on -1", F::createTranspose(-1), 1, 0xFFFFFFFF, 0xFFFFFFFF, nullptr},
        {"Transpose 255 stores -1", F::createTranspose(0), 1, 255, 0xFFFFFFFF,
         "FF 00 00 00 00 00 00 00 00 00 05 00"},
        {"Transpose unknown index", F::createTranspose(3), 2, 5, 0, nullptr},
        {"Velocity Amp low 16 bits", F::createVelocityAmp(0x180), 1, 0x12345, 0x2345,
         "45 23 00 00 00 00 00 00 00 00 06 00"},
        {"Channel Remap masks 4 bits", F::createChannelRemap(1, 2, 3, 4), 4, 0x1F, 15,
         "01 02 03 0F 00 00 00 00 00 00 07 00"},
        {"Tempo Divider 0 stores 1", F::createTempoDivider(5), 1, 0, 1,
         "01 00 00 00 00 00 00 00 00 00 08 00"},
        {"Sync Delay signed", F::createTempoDelay(0), 1, 0xFFFE, 0xFFFFFFFE,
         "FE FF 00 00 00 00 00 00 00 00 09 00"},
        {"Harmonizer equal interval", F::createHarmonizer(kTriad, 3), 3, 0xFFFFFFFB, 0xFFFFFFFB,
         nullptr},
        {"Harmonizer steps 17 ignored", F::createHarmonizer(kTriad, 3), 11, 17, 12, nullptr},
        {"Harmonizer steps 16", F::createHarmonizer(kTriad, 3), 11, 16, 16,
         "04 07 FB 00 00 00 00 00 00 0F 0A 00"},
        {"Harmonizer inversion -64", F::createHarmonizer(kTriad, 3), 10, 0xC0, 0xFFFFFFC0,
         "04 07 FB 00 00 00 00 00 80 0B 0A 00"},
        {"Harmonizer root note off", F::createHarmonizer(kTriad, 3), 9, 0, 0,
         "04 07 FB 00 00 00 00 00 01 0B 0A 00"},
        {"Scale Remap ignores sub-type", F::createScaleRemap(0, nullptr), 18, 2, 0, nullptr},
        {"Scale Remap ignores degree count", F::createScaleRemap(0, nullptr), 19, 5, 0, nullptr},
        {"Note to Degree preset Major again", F::createNoteToDegree(), 20, 7, 0, nullptr},
        {"Note to Degree preset Chromatic", F::createNoteToDegree(), 20, 0, 0,
         "01 23 45 67 89 AB 00 00 90 0B 26 00"},
        {"Degree to Note preset Minor", F::createDegreeToNote(), 20, 8, 0,
         "02 35 78 A0 00 00 FF FF A0 06 26 00"},
        {"Degree to Note preset 65 ignored", F::createDegreeToNote(), 20, 65, 0, nullptr},
        {"Map entry clamped to 15", F::createDegreeToNote(), 1, 20, 15,
         "F2 45 79 BF FF FF FF FF A0 06 26 00"},
        {"Sub-type 0 stores 1", F::createDegreeToNote(), 18, 0, 1,
         "02 45 79 BF FF FF FF FF 90 06 26 00"},
        {"Degree count 0 stores 1", F::createDegreeToNote(), 19, 0, 1,
         "02 45 79 BF FF FF FF FF A0 00 26 00"},
        {"Degree count 16 stores 15", F::createDegreeToNote(), 19, 16, 15,
         "02 45 79 BF FF FF FF FF A0 0E 26 00"},
        {"Base modulo 12", F::createDegreeToNote(), 16, 14, 2,
         "02 45 79 BF FF FF FF FF A2 06 26 00"},
        {"Micro Scale own channel bit", F::createMicroScale(3, 2, 0x0001), 3, 1, 1, nullptr},
        {"Micro Scale channel kept", F::createMicroScale(3, 2, 0x0003), 3, 1, 1, nullptr},
        {"Micro Scale clear bit already clear", F::createMicroScale(3, 2, 0x0001), 4, 0, 0,
         nullptr},
        {"Micro Scale channel 15", F::createMicroScale(3, 2, 0x0001), 18, 1, 1,
         "01 80 03 01 13 D0 82 43 3C 00 0C 00"},
        {"Micro Scale depth 0", F::createMicroScale(3, 2, 0x0001), 2, 0, 1,
         "01 00 03 00 13 D0 82 43 3C 00 0C 00"},
        {"Micro Scale base frequency", F::createMicroScale(3, 2, 0x0001), 20, 0x43DC0000,
         0x43DC0000, "01 00 03 01 00 00 DC 43 3C 00 0C 00"},
        {"Clock start reads 0", F::createBPM(false), 19, 1, 0, nullptr},
        {"Clock stop", F::createBPM(false), 21, 1, 0, "00 00 00 00 00 0F 00 00 00 1A 0D 00"},
        {"Clock started 7 on a started clock", F::createBPM(false), 2, 7, 1, nullptr},
        {"Clock unused index", F::createBPM(false), 5, 99, 0, nullptr},
        {"Clock beat duration 9", F::createBPM(false), 23, 9, 2, nullptr},
        {"Clock beat duration 4", F::createBPM(false), 23, 4, 4,
         "00 00 00 00 00 0F 00 00 01 1C 0D 00"},
        {"Clock measure low 8 bits", F::createBPM(false), 22, 0x121, 1,
         "00 00 00 00 00 0F 00 00 01 02 0D 00"},
        {"Clock tempo low 16 bits", F::createBPM(false), 1, 0x12345, 0x2345,
         "00 00 00 00 45 23 00 00 01 1A 0D 00"},
        {"Clock tap without memory", F::createBPM(false), 24, 1, 0, nullptr},
        {"LFO sync with output on", F::createLFO(), 12, 1, 1,
         "83 00 00 00 60 00 40 28 38 24 0E 00"},
        {"LFO retrigger sets running",
         with(F::createLFO(), [](pipe_t& p) { pipeLFOSetRunning(p, false); }), 15, 0, 0,
         "83 00 00 00 00 84 40 28 18 24 0E 00"},
        {"LFO CC", F::createLFO(), 1, 200, 72, "C8 00 00 00 00 84 40 28 18 24 0E 00"},
        {"LFO index 18", F::createLFO(), 18, 5, 0, nullptr},
        {"Sustain on 2 ignored", F::createSustain(), 1, 2, 0, nullptr},
        {"Sustain on", F::createSustain(), 1, 1, 1, "01 00 00 00 00 00 00 00 00 00 10 00"},
        {"Sustain mode 4 ignored", F::createSustain(), 2, 4, 0, nullptr},
        {"Channel Filter channel 15", F::createFilterChannels(0x00FF), 16, 1, 1,
         "FF 80 00 00 00 00 00 00 00 00 11 00"},
        {"Channel Filter clear channel 0", F::createFilterChannels(0x00FF), 1, 0, 0,
         "FE 00 00 00 00 00 00 00 00 00 11 00"},
        {"CC Remap keeps 7 bits", F::createCCRemap(1, 2, -1, 0x7F), 2, 0x1FF, 127,
         "01 7F 7F 7F 00 00 00 00 00 00 12 00"},
        {"Limiter minimum", F::createLimiter(), 2, 200, 72, "48 7F 00 00 80 00 00 00 00 00 13 00"},
        {"Transform what 17 stores 0", F::createTransform(), 2, 17, 0, nullptr},
        {"Transform into 17 stores 0", F::createTransform(), 3, 17, 0,
         "04 00 02 06 FC 01 FF 01 A0 00 14 00"},
        {"Transform data-1 low", F::createTransform(), 13, 200, 72,
         "C4 00 02 06 FC 91 FF 01 A0 00 14 00"},
        {"Dispatcher chord 0 stores 1", F::createDispatcher(), 19, 0, 1,
         "FF FF 00 F8 01 00 00 00 00 00 15 00"},
        {"Dispatcher chord 70000", F::createDispatcher(), 19, 70000, 65535,
         "FF FF 00 F8 FF FF 00 00 00 00 15 00"},
        {"Dispatcher algorithm 9", F::createDispatcher(), 17, 9, 5,
         "FF FF 00 FD 9C 00 00 00 00 00 15 00"},
        {"Dispatcher surplus", F::createDispatcher(), 18, 3, 3,
         "FF FF 00 18 9C 00 00 00 00 00 15 00"},
        {"Dispatcher channel already set", F::createDispatcher(), 1, 1, 1, nullptr},
        {"Chance sync off", F::createChance(), 5, 0, 0, "00 00 00 32 00 64 00 00 1B 06 16 00"},
        {"Chance 150 stores 100", F::createChance(), 2, 150, 100,
         "00 00 00 64 00 64 01 00 18 00 16 00"},
        {"Chance granularity bool", F::createChance(), 1, 7, 1,
         "00 00 00 32 01 64 01 00 18 00 16 00"},
        {"Randomizer type 5 ignored", F::createRandomizer(), 1, 5, 0, nullptr},
        {"Randomizer type 4", F::createRandomizer(), 1, 4, 4,
         "04 00 00 00 0B 00 00 00 00 00 17 00"},
        {"Randomizer steps 0 ignored", F::createRandomizer(), 5, 0, 12, nullptr},
        {"Equalizer kind 7 reads 0", F::createEqualizer(), 4, 7, 0,
         "40 40 40 07 00 00 00 00 00 00 18 00"},
        {"Equalizer id on kind 0", F::createEqualizer(), 6, 0x85, 255,
         "40 40 40 00 05 00 00 00 00 00 18 00"},
        {"Rescale range unchanged", F::createRescale(), 3, 0xFF, 127, nullptr},
        {"Rescale input low", F::createRescale(), 2, 0x85, 5,
         "05 7F 00 7F 80 00 00 00 00 00 19 00"},
        {"Range filter index 12 ignored", F::createFilterRangeNote(), 12, 7, 0, nullptr},
        {"Range filter count 12 stores 9", F::createFilterRangeNote(), 2, 12, 9,
         "00 00 00 00 00 00 00 00 00 89 1A 00"},
        {"Range filter ninth byte", F::createFilterRangeCC(), 11, 0xFF, 0x7F,
         "00 00 00 00 00 00 00 00 FF 80 1B 00"},
        {"Channel Range dropping off", F::createFilterChannelsRange(0x0F0F), 1, 0, 0,
         "00 00 0F 0F 00 00 00 00 00 00 1C 00"},
        {"Channel Range mask", F::createFilterChannelsRange(0x0F0F), 2, 0x12345, 0x2345,
         "01 00 45 23 00 00 00 00 00 00 1C 00"},
        {"Note Repeater quantize off", F::createNoteRepeater(), 3, 0, 0,
         "0C 00 00 00 80 00 38 01 00 00 1D 00"},
        {"Arpeggiator flag 0 reads 1", F::createArpeggiator(), 10, 1, 1, nullptr},
        {"Arpeggiator flag 0 cleared", F::createArpeggiator(), 10, 0, 1,
         "0C 00 00 00 80 0B 0C 80 80 00 1E 00"},
        {"Arpeggiator flag 1 cleared", F::createArpeggiator(), 9, 0, 0,
         "0C 00 00 00 80 0B 0C 80 40 00 1E 00"},
        {"Arpeggiator range 8 on range 2",
         with(F::createArpeggiator(), [](pipe_t& p) { pipeArpeggiatorSetOctaveRange(p, 2); }), 7, 8,
         0, "0C 00 00 00 80 0B 0C 80 C0 00 1E 00"},
        {"Arpeggiator range 0 on range 0", F::createArpeggiator(), 7, 0, 0, nullptr},
        {"Arpeggiator range 6 stores -2", F::createArpeggiator(), 7, 6, 0xFFFFFFFE,
         "0C 00 00 00 80 0B 0C 80 C0 E0 1E 00"},
        {"Arpeggiator range 16 ignored", F::createArpeggiator(), 7, 16, 0, nullptr},
        {"Arpeggiator repetitions 0 ignored", F::createArpeggiator(), 8, 0, 1, nullptr},
        {"Arpeggiator type 14 ignored", F::createArpeggiator(), 6, 14, 0, nullptr},
        {"Delay synced off", F::createDelay(), 7, 0, 0, "0D 03 00 04 38 01 73 7F 08 00 1F 00"},
        {"Delay pitch shift", F::createDelay(), 10, 0xF4, 0xFFFFFFF4,
         "10 00 00 04 0C 00 73 7F 0A F4 1F 00"},
        {"Note Length synced off", F::createNoteLength(), 4, 0, 0,
         "FA 00 00 02 80 00 60 EA 00 00 20 00"},
        {"Note Length trigger 1", F::createNoteLength(), 3, 1, 1,
         "18 00 00 01 80 00 60 EA 00 00 20 00"},
        {"Sync Delay Ms 13 bits", F::createSyncShiftMs(), 1, 0xFFFF, 0x1FFF,
         "00 00 00 00 FF 1F 00 00 00 00 21 00"},
        {"CC Table entry", F::createCCBank(false), 1, 0xFF, 127,
         "04 00 00 05 FF 80 60 00 06 07 22 00"},
        {"CC Table value without memory", F::createCCBank(false), 9, 5, 0, nullptr},
        {"CC Table mode 2 ignored", F::createCCBank(false), 18, 2, 0, nullptr},
        {"CC Table mode 1", F::createCCBank(false), 18, 1, 1,
         "84 00 00 05 80 80 60 00 06 07 22 00"},
        {"CC Table channel", F::createCCBank(false), 17, 0x1F, 15,
         "04 00 00 05 80 80 60 F0 06 07 22 00"},
        {"CC ignores value MSB CC", F::createCC(true), 9, 5, 0, nullptr},
        {"CC value without memory", F::createCC(true), 18, 5, 0, nullptr},
        {"CC parameter as 14 bits", F::createCC(true), 3, 0x3FFF, 16383,
         "7F 00 00 7F 80 BE 00 30 10 00 23 00"},
        {"CC resolution 2", F::createCC(true), 16, 2, 2, "01 00 00 21 00 40 5F 00 10 00 23 00"},
        {"CC maximum at resolution 0", F::createCC(true), 7, 1000, 896,
         "01 00 00 21 80 0A 00 30 10 00 23 00"},
        {"RPN update mode 5 stores 0", F::createCCNRPN(false, true), 12, 5, 0, nullptr},
        {"RPN update mode 2", F::createCCNRPN(false, true), 12, 2, 2,
         "00 83 A3 00 02 40 FF 2F 10 00 24 00"},
        {"RPN value MSB CC", F::createCCNRPN(false, true), 9, 200, 72,
         "00 C8 A3 00 00 40 FF 2F 10 00 24 00"},
        {"RPN emit flag 0", F::createCCNRPN(false, true), 13, 1, 1,
         "00 83 A3 00 00 40 FF 2F 30 00 24 00"},
        {"Note Repeater length 0 stores 1", F::createNoteRepeater(), 2, 0, 1,
         "0C 00 00 00 80 00 01 80 00 00 1D 00"},
        {"Note Repeater length 0x18000 stores 32767", F::createNoteRepeater(), 2, 0x18000, 32767,
         "0C 00 00 00 80 00 FF FF 00 00 1D 00"},
        {"Note Repeater swing low 8 bits", F::createNoteRepeater(), 4, 0x1AB, 0xAB,
         "0C 00 00 AB 80 00 0C 80 00 00 1D 00"},
        {"Micro Scale base note 7 bits", F::createMicroScale(3, 2, 0x0001), 19, 200, 72,
         "01 00 03 01 13 D0 82 43 48 00 0C 00"},
        {"Micro Scale send pitch bend bool", F::createMicroScale(3, 2, 0x0001), 21, 5, 1,
         "01 00 03 01 13 D0 82 43 BC 00 0C 00"},
        {"Micro Scale slot low 8 bits", F::createMicroScale(3, 2, 0x0001), 1, 0x105, 5,
         "01 00 05 01 13 D0 82 43 3C 00 0C 00"},
        {"Harmonizer steps 0 ignored", F::createHarmonizer(nullptr, 0), 11, 0, 12, nullptr},
        {"Randomizer CC 7 bits", F::createRandomizer(), 4, 0xFF, 127,
         "00 00 00 7F 0B 00 00 00 00 00 17 00"},
        {"Randomizer steps 16", F::createRandomizer(), 5, 16, 16,
         "00 00 00 00 0F 00 00 00 00 00 17 00"},
        {"Limiter id 7 bits, any kept", F::createLimiter(), 4, 0x85, 5,
         "00 7F 00 00 85 00 00 00 00 00 13 00"},
        {"Limiter kind low 8 bits", F::createLimiter(), 1, 0x103, 3,
         "00 7F 00 00 80 03 00 00 00 00 13 00"},
        {"Transform channel 4 bits", F::createTransform(), 9, 0x1F, 15,
         "C4 00 02 06 FC 01 FF 01 A0 0F 14 00"},
        {"Transform argument 1 low 8 bits", F::createTransform(), 6, 0x1FF, 127,
         "C4 00 02 FE FC 01 FF 01 A0 00 14 00"},
        {"Delay repetitions low 8 bits", F::createDelay(), 3, 0x1FF, 255,
         "10 00 00 FF 0C 00 73 7F 0A 00 1F 00"},
        {"Delay infinite bool", F::createDelay(), 6, 9, 1, "10 00 00 04 0C 00 73 7F 0B 00 1F 00"},
        {"Note Length gate low 8 bits", F::createNoteLength(), 2, 0x1FF, 255,
         "18 00 00 03 FF 00 60 EA 00 00 20 00"},
        {"LFO phase low 8 bits", F::createLFO(), 4, 0x1FF, 255,
         "83 00 00 FF 00 84 40 28 18 24 0E 00"},
        {"LFO waveform 4 bits", F::createLFO(), 6, 0x13, 3, "83 00 00 00 00 84 40 28 18 34 0E 00"},
        {"Map entry 14 is index 15", F::createDegreeToNote(), 15, 3, 3,
         "02 45 79 BF FF FF FF 3F A0 06 26 00"},
        {"CC resolution 7 stores 2", F::createCC(true), 16, 7, 2,
         "01 00 00 21 00 40 5F 00 10 00 23 00"},
        {"CC ignores update mode", F::createCC(true), 12, 1, 0, nullptr},
        {"Empty slot index 1", typeCode(0), 1, 5, 0, nullptr},
        {"Code 45 bypass", typeCode(45), 0, 1, 1, "00 00 00 00 00 00 00 00 00 00 AD 00"},
        {"Code 38 sub-type 3 has no codec but Bypass",
         with(typeCode(38), [](pipe_t& p) { pipeNLUSetType(p, 3); }), 1, 1, 0, nullptr},
    };
    // Rows do not depend on each other, since each starts from its own record, so they can be
    // added or reordered freely.
    for (const CodecRow& row : rows) {
        // A copy, because row.start must survive as the baseline for rows that expect no change.
        pipe_t p = row.start;
        set(p, row.index, row.value);
        // EXPECT rather than ASSERT, so one wrong row does not hide the results of the rows after
        // it; the row's name identifies the failure.
        EXPECT_EQ(get(p, row.index), row.read) << row.name;
        // A null bytes pointer selects the hex of the start record and is not itself turned into a
        // string. Comparing the full record also catches a write that lands in another parameter's
        // byte.
        EXPECT_EQ(hex(p), row.bytes ? row.bytes : hex(row.start)) << row.name;
    }
}

// Ties two pieces of code together: the setter that writes preset 8 and the predicate that
// recognises a minor scale from the stored map. The table pins the bytes, but it would not notice
// the predicate drifting away from them.
TEST(ParamCodec, MinorPresetIsTheMinorDegreeScale)
{
    // The factory record starts with the degrees 0 2 4 5 7 9 11, packed as 02 45 79 BF, so the
    // predicate can hold only if the preset really rewrites the map to 0 2 3 5 7 8 10.
    pipe_t p = MidiPipeFactory::createDegreeToNote();
    set(p, 20, 8);
    EXPECT_TRUE(pipeNLUIsMinorDegreeScale(p));
}

// Bypass is index 0 for all type codes, including ones that have no parameters of their own, so it
// has to work before any choice by type is made.
TEST(ParamCodec, BypassOnEveryTypeTouchesBit7Only)
{
    std::vector<pipe_t> records;
    // All 64 codes are tried, not just the ones with a factory function, because a record from
    // elsewhere can carry any of them.
    for (unsigned code = 0; code < 64; ++code)
        records.push_back(typeCode(code));
    // Code 38 is shared by several kinds of lookup that the sub-type tells apart, and each kind
    // may have its own codec. The four sub-types are therefore added as records of their own,
    // including 3, which the table shows to have no parameter but Bypass.
    for (unsigned sub = 0; sub < 4; ++sub) {
        pipe_t p = typeCode(38);
        pipeNLUSetType(p, static_cast<unsigned char>(sub));
        records.push_back(p);
    }
    // Taken by value because the loop body sets a flag in it; the entry in the vector stays as
    // built.
    for (pipe_t start : records) {
        // This flag shares data[10] with the type code and the bypass bit. Setting it first means
        // that a bypass write which rebuilds the byte from the type code alone would lose it and
        // fail the comparison.
        start.data[10] |= PIPE_BROKEN_FLAG;
        pipe_t p = start;
        set(p, 0, 5);
        // The expected record is made from the start record by one OR, so a difference in any
        // other bit of the twelve bytes fails.
        pipe_t want = start;
        want.data[10] |= PIPE_BYPASS_FLAG;
        EXPECT_EQ(hex(p), hex(want)) << "code " << int(start.getType());
        // The write was 5, and the read gives 1: any non-zero input means on, and the input itself
        // is not kept.
        EXPECT_EQ(get(p, 0), 1u) << "code " << int(start.getType());
        set(p, 0, 0);
        // Switching bypass off has to give back the exact start record, with the flag set above
        // still in place.
        EXPECT_EQ(hex(p), hex(start)) << "code " << int(start.getType());
        EXPECT_EQ(get(p, 0), 0u);
    }
}

// Without a working memory only the Input's source and bypass changes (the
// internal all-notes-off) and the Clock's start, continue and stop actions
// (the message itself) need nothing but a transport; the record ends the
// same with or without one.
TEST(ParamCodec, TransportStaysEmptyWithoutMemory)
{
    using F = MidiPipeFactory;
    // Input is left out of this list because its changes do send without a memory; it is checked
    // on its own at the end. The Clock stays in, with its three sending indexes treated as
    // exceptions inside the loop.
    const pipe_t records[] = {F::createOutput(3),
                              F::createNoteRemap(1, 2, 3, 4),
                              F::createTranspose(2),
                              F::createChannelRemap(0, 3, 8, 11),
                              F::createTempoDelay(4),
                              F::createHarmonizer(kTriad, 3),
                              F::createScaleRemap(0, nullptr),
                              F::createMicroScale(1, 2, 3),
                              F::createBPM(false),
                              F::createLFO(),
                              F::createSustain(),
                              F::createFilterChannels(1),
                              F::createDispatcher(),
                              F::createChance(),
                              F::createRandomizer(),
                              F::createEqualizer(),
                              F::createFilterRangeNote(),
                              F::createFilterChannelsRange(3),
                              F::createNoteRepeater(),
                              F::createArpeggiator(),
                              F::createDelay(),
                              F::createNoteLength(),
                              F::createSyncShiftMs(),
                              F::createCCBank(false),
                              F::createCC(true),
                              F::createCCNRPN(true, true),
                              F::createNoteToDegree(),
                              F::createDegreeToNote()};
    // The values cover off, on, small choices, a full byte and -1. 0x10000 is zero in its low 16
    // bits, so a setter that narrows its input before testing for zero would take it for off,
    // while the Clock rule below counts it as on.
    const unsigned int values[] = {0, 1, 2, 7, 255, 0x10000, 0xFFFFFFFF};
    // Runs over indexes a type does not use as well as those it does, since an unassigned index
    // must also send nothing.
    for (const pipe_t& start : records)
        for (unsigned index = 0; index <= 70; ++index)
            for (unsigned int value : values) {
                // New for each write, so the expected count is 0 or 1 and a stray message is
                // reported at the index that caused it.
                RecordingTransport transport;
                // Two equal records take the same write, a with a transport and b without, which
                // makes the comparison at the end of the loop meaningful.
                pipe_t a = start, b = start;
                set(a, index, value, &transport);
                set(b, index, value);
                // Indexes 19 to 21 are the Clock's start, continue and stop. They act like
                // buttons: 0 is no press and sends nothing, so those writes fall under the rule
                // for all other parameters.
                const bool clockAction =
                    start.getType() == PIPE_BPM && index >= 19 && index <= 21 && value != 0;
                // Exactly one message is expected, even where the action repeats the state the
                // Clock is already in: the factory record counts as started, and a start on it
                // still sends.
                if (clockAction)
                    EXPECT_EQ(transport.events.size(), 1u) << "index " << index;
                else
                    EXPECT_TRUE(transport.events.empty())
                        << "code " << int(start.getType()) << " index " << index;
                // Holds for the Clock's actions too. Having a transport decides whether a message
                // goes out, not what is stored, so an editor without one ends up with the same
                // record.
                EXPECT_EQ(hex(a), hex(b));
            }

    RecordingTransport transport;
    // Starts at source 2, so the first write below repeats the stored value. The setter must
    // compare before it sends, or re-applying a setting would cut off sounding notes.
    pipe_t input = F::createInput(2);
    set(input, 1, 2, &transport); // unchanged: nothing
    EXPECT_TRUE(transport.events.empty());
    set(input, 1, 7, &transport);
    set(input, 0, 1, &transport);
    set(input, 0, 1, &transport); // already bypassed
    // Four writes give two messages: one for the source going from 2 to 7 and one for bypass going
    // on. The repeated source and the repeated bypass add nothing.
    EXPECT_EQ(transport.events, (std::vector<unsigned int>{0x01008000, 0x01008000}));
}

// The store's editor path: the listener hears every write, and the record
// changes as the codec says.
TEST(ParamCodec, StoreEditorPath)
{
    // The store works directly on this array, so the array must outlive the store, and the test
    // can look at the outcome without asking the store.
    pipe_t pipes[4] = {};
    // Placed in slot 2 among zeroed records, so a write sent to the wrong slot would not show up
    // as the expected value.
    pipes[2] = MidiPipeFactory::createDispatcher();
    MidiPipes store(pipes, 4, nullptr, nullptr);
    // 70000 does not fit the 16-bit field. The codec saturates it at 65535; plain truncation would
    // leave 70000 - 65536 = 4464.
    store.setPipeParam(2, static_cast<ParamIndex>(19), 70000, nullptr, nullptr);
    // Read from the array with the field accessor rather than through the store, so a fault shared
    // by the store's setter and getter cannot cancel itself out.
    EXPECT_EQ(pipeDispatcherGetChordTicks(pipes[2]), 65535);
}
