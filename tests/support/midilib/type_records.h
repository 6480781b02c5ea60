/*
 * Builds a fixed list of labelled pipe records, so that one loop can run the same check or
 * benchmark over each of them. Most rows come straight from a factory call with small sample
 * arguments, and one record is adjusted by hand before the list is made. The list is built anew on
 * each call and returned by value, so a caller may change its records freely.
 */
#pragma once
// Named pipe records for table tests and benchmarks that go over every type.

#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_values.h"

#include <vector>

// A pipe record under a name for SCOPED_TRACE or a benchmark label.
struct NamedRecord
{
    // Not owned: the pointed-to text must outlive the record, as the string literals below do.
    const char* name;
    midilib::pipe_t record;
};

// The factory's record of every type code, both forms of the dual-role
// pipes, and the three kinds of type code 38.
inline std::vector<NamedRecord> factoryRecordsOfEveryType()
{
    using F = midilib::MidiPipeFactory;
    // Starts as a Degree to Note record and has its kind rewritten, which gives the row "Scale
    // Remap kind". That row is separate from "Scale Remap", which createScaleRemap makes.
    midilib::pipe_t scaleRemapKind = F::createDegreeToNote();
    midilib::pipeNLUSetType(scaleRemapKind, midilib::NOTE_LOOKUP_SCALE_REMAP);
    const signed char intervals[] = {4, 7};
    // The identity map: entry i holds i, so entry 7 is 7.
    const unsigned char map[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    // Rows are kept by hand, so a new type is covered only once it gets a row here. For the
    // dual-role pipes the flag false gives the source and true the modifier; createCCNRPN takes
    // NRPN as its first flag and the role as its second, so (true, false) is the NRPN source.
    return {
        {"Input", F::createInput(0)},
        {"Output", F::createOutput(1)},
        {"Note Remap", F::createNoteRemap(0, 127, 0, 127)},
        {"Filter", F::createFilterType(3)},
        {"Transpose", F::createTranspose(2)},
        {"Velocity Amp", F::createVelocityAmp(100)},
        {"Channel Remap", F::createChannelRemap(0, 15, 0, 15)},
        {"Tempo Divider", F::createTempoDivider(2)},
        {"Sync Delay", F::createTempoDelay(1)},
        {"Harmonizer", F::createHarmonizer(intervals, 2)},
        {"Scale Remap", F::createScaleRemap(0, map)},
        {"Micro Scale", F::createMicroScale(0, 2, 0xFFFF)},
        {"Clock source", F::createBPM(false)},
        {"Clock modifier", F::createBPM(true)},
        {"CC LFO", F::createLFO()},
        {"Sustain", F::createSustain()},
        {"Channel Filter", F::createFilterChannels(0xFFFF)},
        {"CC Remap", F::createCCRemap(0, 127, 0, 127)},
        {"Limiter", F::createLimiter()},
        {"Transform", F::createTransform()},
        {"Dispatcher", F::createDispatcher()},
        {"Chance", F::createChance()},
        {"Randomizer", F::createRandomizer()},
        {"Equalizer", F::createEqualizer()},
        {"Rescale", F::createRescale()},
        {"Note Range Filter", F::createFilterRangeNote()},
        {"CC Range Filter", F::createFilterRangeCC()},
        {"Channel Range Filter", F::createFilterChannelsRange(0xFFFF)},
        {"Note Repeater", F::createNoteRepeater()},
        {"Arpeggiator", F::createArpeggiator()},
        {"Delay", F::createDelay()},
        {"Note Length", F::createNoteLength()},
        {"Sync Delay Ms", F::createSyncShiftMs()},
        {"CC Table source", F::createCCBank(false)},
        {"CC Table modifier", F::createCCBank(true)},
        {"CC source", F::createCC(false)},
        {"CC modifier", F::createCC(true)},
        {"CC RPN source", F::createCCNRPN(false, false)},
        {"CC RPN modifier", F::createCCNRPN(false, true)},
        {"CC NRPN source", F::createCCNRPN(true, false)},
        {"CC NRPN modifier", F::createCCNRPN(true, true)},
        {"Scale Remap kind", scaleRemapKind},
        {"Note to Degree", F::createNoteToDegree()},
        {"Degree to Note", F::createDegreeToNote()},
    };
}
