#pragma once
// A resource manager whose time, random numbers, microtunings and output
// port states a test sets.

#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <cstdint>
#include <map>
#include <vector>

struct SettableRandom : midilib::IMidiRandomSource
{
    std::vector<unsigned int> values; // handed out in turn, then 0
    mutable size_t next = 0;
    unsigned int random() const override { return next < values.size() ? values[next++] : 0; }
};

struct SettableResources : midilib::IMidiResourceManager
{
    unsigned short now = 0;   // 320-microsecond units
    unsigned short nowMs = 0; // milliseconds
    SettableRandom randomSource;
    std::map<unsigned char, midilib::MidiMicrotuning> microtunings;
    const uint32_t* portStates = nullptr; // 256 words, port * 16 + channel

    const midilib::MidiMicrotuning* getMicrotuning(unsigned char slot) const override
    {
        const auto it = microtunings.find(slot);
        return it == microtunings.end() ? nullptr : &it->second;
    }
    const midilib::IMidiRandomSource& getRandomSource() const override { return randomSource; }
    unsigned short getTime320us() const override { return now; }
    unsigned short getTimeMs() const override { return nowMs; }
    const uint32_t* getOutputPortState(unsigned char port) const override
    {
        return portStates && port < 16 ? portStates + port * 16 : nullptr;
    }
};
