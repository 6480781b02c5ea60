/*
 * Builds a list of small functions that each return a factory-made pipe record, for callers that
 * draw an index and pass in their random generator. Entries that vary their record take numbers
 * from that generator, and the others leave it untouched. The records a seed yields therefore stay
 * the same only as long as the list does.
 */
#pragma once
// Records of every pipe type for the random document tests.

#include "pipe_library/midi_pipe_factory.h"

#include <functional>
#include <random>
#include <vector>

using midilib::MidiPipeFactory;
using midilib::pipe_t;

// One record of every type code, event sources in both forms.
inline std::vector<std::function<pipe_t(std::mt19937&)>> recordMakers()
{
    using F = MidiPipeFactory;
    // Callers pick by index modulo the size, so adding, removing or moving an entry changes the
    // sequence that a given seed produces. The entries share one signature, hence the unnamed
    // parameter where no number is drawn.
    return {
        [](std::mt19937& r) { return F::createInput(uint8_t(r() % 16)); },
        [](std::mt19937& r) { return F::createOutput(uint8_t(r() % 16)); },
        [](std::mt19937&) { return F::createNoteRemap(0, 127, 0, 127); },
        [](std::mt19937&) { return F::createFilterType(3); },
        [](std::mt19937& r) { return F::createTranspose(int8_t(r() % 12)); },
        [](std::mt19937&) { return F::createVelocityAmp(100); },
        [](std::mt19937&) { return F::createChannelRemap(0, 15, 0, 15); },
        [](std::mt19937&) { return F::createTempoDivider(2); },
        [](std::mt19937&) { return F::createTempoDelay(1); },
        [](std::mt19937&) {
            // The factory gets a bare pointer, so the 2 passed next to it must match the array's
            // length.
            const signed char intervals[] = {4, 7};
            return F::createHarmonizer(intervals, 2);
        },
        [](std::mt19937&) {
            // Each of the 12 entries holds its own index, so the map sends each position to
            // itself.
            const unsigned char map[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
            return F::createScaleRemap(0, map);
        },
        [](std::mt19937&) { return F::createMicroScale(0, 2, 0xFFFF); },
        [](std::mt19937& r) { return F::createBPM(r() % 2); },
        [](std::mt19937&) { return F::createLFO(); },
        [](std::mt19937&) { return F::createSustain(); },
        [](std::mt19937&) { return F::createFilterChannels(0xFFFF); },
        [](std::mt19937&) { return F::createCCRemap(0, 127, 0, 127); },
        [](std::mt19937&) { return F::createLimiter(); },
        [](std::mt19937&) { return F::createTransform(); },
        [](std::mt19937&) { return F::createDispatcher(); },
        [](std::mt19937&) { return F::createChance(); },
        [](std::mt19937&) { return F::createRandomizer(); },
        [](std::mt19937&) { return F::createEqualizer(); },
        [](std::mt19937&) { return F::createRescale(); },
        [](std::mt19937&) { return F::createFilterRangeNote(); },
        [](std::mt19937&) { return F::createFilterRangeCC(); },
        [](std::mt19937&) { return F::createFilterChannelsRange(0xFFFF); },
        [](std::mt19937&) { return F::createNoteRepeater(); },
        [](std::mt19937&) { return F::createArpeggiator(); },
        [](std::mt19937&) { return F::createDelay(); },
        [](std::mt19937&) { return F::createNoteLength(); },
        [](std::mt19937&) { return F::createSyncShiftMs(); },
        [](std::mt19937& r) { return F::createCCBank(r() % 2); },
        [](std::mt19937& r) { return F::createCC(r() % 2); },
        [](std::mt19937& r) { return F::createCCNRPN(false, r() % 2); },
        [](std::mt19937& r) { return F::createCCNRPN(true, r() % 2); },
        [](std::mt19937&) { return F::createNoteToDegree(); },
        [](std::mt19937&) { return F::createDegreeToNote(); },
    };
}
