#pragma once
// Per-pipe working memory: a fixed block that each pipe type lays its own
// structure over while the engine runs. The editor passes none.

#include <cstdint>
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

// Sync Delay (clock-step delay).
struct TempoDelayMemory {
    int32_t pending;      // clocks still to swallow
    uint8_t initialised;
};

// Clock: tick accumulator, wait per clock message, countdown to an automatic
// start, nudge and a ring of tap times (at most 32, newest first).
class BPMMemory {
public:
    enum Nudge : uint32_t { NUDGE_NONE = 0, NUDGE_FASTER = 1, NUDGE_SLOWER = 2 };
    static constexpr unsigned RING = 33;

    uint32_t getTicks() const { return m_ticks; }
    void setTicks(uint32_t ticks) { m_ticks = ticks; }
    uint32_t getWait() const { return m_wait; }
    void setWait(uint32_t wait) { m_wait = wait; }
    uint32_t getCountdown() const { return m_countdown; }
    void setCountdown(uint32_t countdown) { m_countdown = countdown; }
    uint32_t getNudge() const { return m_nudge; }
    void setNudge(uint32_t nudge) { m_nudge = nudge; }

    unsigned getTapCount() const { return (m_end + RING - m_newest) % RING; }
    void registerTap(uint16_t time)
    {
        if (getTapCount() == RING - 1)
            m_end = static_cast<uint16_t>((m_end + RING - 1) % RING);
        m_newest = static_cast<uint16_t>((m_newest + RING - 1) % RING);
        m_taps[m_newest] = time;
    }
    uint16_t getTapDurationSum() const
    {
        if (getTapCount() == 0)
            return 0;
        return static_cast<uint16_t>(m_taps[m_newest] - m_taps[(m_end + RING - 1) % RING]);
    }
    void dropOldTaps(uint16_t now, uint16_t limit)
    {
        if (getTapCount() != 0 && static_cast<uint16_t>(now - m_taps[m_newest]) >= limit)
            clearTaps();
    }
    void clearTaps() { m_newest = m_end = 0; }

private:
    uint32_t m_ticks;
    uint32_t m_wait;
    uint32_t m_countdown;
    uint32_t m_nudge;
    uint16_t m_newest;
    uint16_t m_end;
    uint16_t m_taps[RING];
};

// Chance: period counter, chord word and a register ring of note keys.
struct ChanceMemory {
    uint16_t counter;
    uint16_t chord; // bits 0-13 chord counter, bit 14 dropping chord, bit 15 dropping
    uint16_t head;
    uint16_t tail;
    uint16_t ring[136];
    void reset()
    {
        head = tail;
        counter = chord = 0;
    }
};

} // namespace midilib
