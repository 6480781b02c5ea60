#pragma once
// What the pipes ask of their host while the engine runs. The editor's
// parameter calls pass none.

namespace midilib {

class IMidiResourceManager {
public:
    // The current time in units of 320 microseconds, as a 16-bit count.
    virtual unsigned short getTime320us() const = 0;

protected:
    ~IMidiResourceManager() = default;
};

} // namespace midilib
