#pragma once
// What the pipes ask of their host while the engine runs. The editor's
// parameter calls pass none.

#include <cstdint>

namespace midilib {

class IMidiRandomSource;

// A tuning of `count` steps: cents[i] is degree i + 1 above the base, the
// last one the period.
struct MidiMicrotuning
{
    unsigned char count;
    const float* cents;
};

class IMidiResourceManager
{
public:
    // The microtuning stored in `slot`, or null.
    virtual const MidiMicrotuning* getMicrotuning(unsigned char slot) const = 0;
    virtual const IMidiRandomSource& getRandomSource() const = 0;
    // The current time in units of 320 microseconds, as a 16-bit count.
    virtual unsigned short getTime320us() const = 0;
    // The current time in milliseconds, as a 16-bit count.
    virtual unsigned short getTimeMs() const = 0;
    // The 16 words (one per channel) of output port `port`'s RPN/NRPN state
    // (OutputPortState), or null.
    virtual const uint32_t* getOutputPortState(unsigned char port) const = 0;

protected:
    ~IMidiResourceManager() = default;
};

} // namespace midilib
