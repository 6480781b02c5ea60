#pragma once
// Per-pipe working memory: a fixed block that each pipe type lays its own
// structure over while the engine runs. The editor passes none.

#include <cstring>

namespace midilib {

class PipeWorkingMemory {
public:
    static constexpr unsigned SIZE = 280;

    PipeWorkingMemory() { reset(); }
    void reset() { std::memset(m_bytes, 0, sizeof m_bytes); }

    unsigned char* bytes() { return m_bytes; }
    const unsigned char* bytes() const { return m_bytes; }

    template <typename T> T& as()
    {
        static_assert(sizeof(T) <= SIZE, "structure does not fit the working memory");
        return *reinterpret_cast<T*>(m_bytes);
    }

private:
    alignas(8) unsigned char m_bytes[SIZE];
};

// Layout of the note-lookup pipes (Scale Remap, Note to Degree, Degree to Note).
struct NoteLookupMemory {
    unsigned short noteChannels[128]; // sounding incoming notes, one channel mask per note
    unsigned char lastVelocity;       // of the last note-on, 0 = none
    unsigned char minorScale;         // cached "is the Minor degree scale"
    unsigned char configurationValid; // 0 = the cached configuration is stale
};

} // namespace midilib
