#pragma once
// Per-pipe working memory: a fixed block that each pipe type lays its own
// structure over while the engine runs. The editor passes none.

#include "pipe_library/scale_tuning.h"

#include <cstdint>
#include <cstring>

namespace midilib {

struct pipe_t;
class IMidiRandomSource;

class PipeWorkingMemory
{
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
    template <typename T> const T& as() const
    {
        static_assert(sizeof(T) <= SIZE, "structure does not fit the working memory");
        return *reinterpret_cast<const T*>(m_bytes);
    }

private:
    alignas(8) unsigned char m_bytes[SIZE];
};

// A note key: note | 0x80 | channel << 12; 0 = no note.
using MidiNote = uint16_t;
inline MidiNote midiNoteKey(unsigned note, unsigned channel)
{
    return static_cast<MidiNote>((note & 0x7F) | 0x80 | (channel & 0x0F) << 12);
}
inline bool midiNoteIsValid(MidiNote key) { return (key & 0x80) != 0; }
inline unsigned char midiNoteNote(MidiNote key) { return key & 0x7F; }
inline unsigned char midiNoteChannel(MidiNote key) { return (key >> 12) & 0x0F; }

#pragma pack(push, 1)
struct MidiNoteVelocity
{
    MidiNote note;
    unsigned char velocity;
};
#pragma pack(pop)

// A ring of (incoming note, note sent for it) pairs over a caller's array of
// capacity N (one slot stays free). Entry: byte 0 the valid marker 0x80
// (0 = a hole), bits 8-11 output channel, 12-15 input channel, 16-22 input
// note, 24-30 output note.
struct MidiNoteBuffer
{
    using entry_t = uint32_t;

    static void clear(uint16_t& read, uint16_t& write) { read = write; }
    static bool isEmpty(uint16_t read, uint16_t write) { return read == write; }
    // Evicts the oldest pair when full: `evicted` gets its output key, else
    // a key with bit 7 clear.
    static void push(uint16_t& read, uint16_t& write, entry_t* entries, unsigned n, MidiNote in,
                     MidiNote out, MidiNote& evicted);
    // Moves the entries of input key `key` (a hole is key 0) to the read end;
    // returns their number.
    static unsigned find(uint16_t read, uint16_t write, entry_t* entries, unsigned n, MidiNote key);
    static unsigned findByChannel(uint16_t read, uint16_t write, entry_t* entries, unsigned n,
                                  unsigned char channel);
    static bool pop(uint16_t& read, uint16_t write, const entry_t* entries, unsigned n,
                    MidiNote& out);

    static MidiNote inputKey(entry_t e)
    {
        return (e & 0x80) ? midiNoteKey((e >> 16) & 0x7F, (e >> 12) & 0x0F) : 0;
    }
    static MidiNote outputKey(entry_t e) { return midiNoteKey((e >> 24) & 0x7F, (e >> 8) & 0x0F); }
};

// One 16-bit channel mask per note.
class MidiNoteState
{
public:
    static constexpr unsigned END = 4095;

    class iterator
    {
    public:
        iterator(const MidiNoteState* state, unsigned counter) : m_state(state), m_counter(counter)
        {}
        iterator& next();
        iterator& prev();
        iterator& operator++() { return next(); }
        iterator& operator--() { return prev(); }
        unsigned char getNote() const { return static_cast<unsigned char>(m_counter >> 4); }
        unsigned char getChannel() const { return m_counter & 15; }
        bool isValid() const { return m_counter < 2048; }
        unsigned toCounter() const { return m_counter; }
        bool operator==(const iterator& o) const { return m_counter == o.m_counter; }
        bool operator!=(const iterator& o) const { return m_counter != o.m_counter; }

    private:
        const MidiNoteState* m_state;
        unsigned m_counter;
    };

    void reset() { std::memset(m_channels, 0, sizeof m_channels); }
    void setNoteVelocity(unsigned note, unsigned channel, unsigned velocity)
    {
        // One expression for both: inlined in the engine's note-on run,
        // the if/else took 9 instructions per event more with 8 modifiers.
        const unsigned bit = 1u << (channel % 16);
        uint16_t& channels = m_channels[note % 128];
        channels = static_cast<uint16_t>((channels & ~bit) | (velocity != 0 ? bit : 0u));
    }
    void setNoteChannels(unsigned note, uint16_t mask) { m_channels[note % 128] = mask; }
    uint16_t getNoteChannels(unsigned note) const { return m_channels[note % 128]; }
    bool isSet(unsigned counter) const
    {
        return counter < 2048 && (m_channels[counter >> 4] >> (counter & 15)) & 1;
    }
    uint16_t getChannelSummary() const;
    unsigned getNoteCount() const;
    unsigned clearChannels(uint16_t mask);

    iterator begin() const { return itrFromCounter(0); }
    iterator end() const { return iterator(this, END); }
    iterator rbegin() const;
    // The first set bit at or after `counter`.
    iterator itrFromCounter(unsigned counter) const;
    static bool counterToNoteAndChannel(unsigned char& note, unsigned char& channel,
                                        unsigned counter)
    {
        note = static_cast<unsigned char>((counter >> 4) & 0x7F);
        channel = counter & 15;
        return counter < 2048;
    }

private:
    uint16_t m_channels[128];
};

class NoteStateInSingleChannel
{
public:
    void reset() { std::memset(m_words, 0, sizeof m_words); }
    void setNoteOn(unsigned note) { m_words[(note & 0x7F) / 32] |= 1u << (note % 32); }
    void setNoteOff(unsigned note) { m_words[(note & 0x7F) / 32] &= ~(1u << (note % 32)); }
    bool isNoteOn(unsigned note) const { return (m_words[(note & 0x7F) / 32] >> (note % 32)) & 1; }
    bool isAllNotesOff() const { return (m_words[0] | m_words[1] | m_words[2] | m_words[3]) == 0; }

private:
    uint32_t m_words[4];
};

// Channel allocation of the Dispatcher (N = 68, what the 280 bytes hold) and
// of Micro Scale (N = 16).
template <unsigned N> class DispatcherMemoryN
{
public:
    static constexpr unsigned MAX_ALLOCATIONS = N;
    static constexpr unsigned char NO_CHANNEL = 255;
    static constexpr unsigned char CHORD_COMPLETE = 16;
    static constexpr unsigned char NOTHING = 17;
    // Marks the output channel of a note sent to the surplus channel.
    static constexpr unsigned char SURPLUS = 0x80;

    struct Allocation
    {
        unsigned char inChannel, outChannel, note, velocity;
    };
    class iterator
    {
    public:
        iterator(const DispatcherMemoryN* m, unsigned i) : m_memory(m), m_index(i) {}
        iterator& operator++()
        {
            ++m_index;
            return *this;
        }
        unsigned char getChannel() const
        {
            return m_memory->m_allocations[m_index].outChannel & 15;
        }
        unsigned char getNote() const { return m_memory->m_allocations[m_index].note; }
        bool operator!=(const iterator& o) const { return m_index != o.m_index; }
        bool operator==(const iterator& o) const { return m_index == o.m_index; }

    private:
        const DispatcherMemoryN* m_memory;
        unsigned m_index;
    };

    void reset()
    {
        m_count = 0;
        m_usedMask = 0;
        softReset();
    }
    void softReset()
    {
        m_position = 0;
        m_direction = 1;
        m_chordTicks = 0;
    }
    // Returns an output channel 0-15, CHORD_COMPLETE or NOTHING; `stolen` gets
    // the output key of a taken-over note (bit 7 clear: none).
    unsigned char allocateNote(MidiNote& stolen, const IMidiRandomSource& random, uint16_t channels,
                               int algorithm, uint16_t chordTicks, signed char surplus,
                               MidiNote note, unsigned char velocity);
    unsigned char releaseNote(MidiNote key, int algorithm);
    uint16_t findNote(MidiNote key) const;
    unsigned sortNotes(MidiNoteVelocity* out, bool ascending);
    unsigned char roundRobin(uint16_t mask);
    unsigned char pingPong(uint16_t mask);
    static unsigned char randCh(const IMidiRandomSource& random, uint16_t mask);
    static bool isChordAlgo(int algorithm) { return algorithm >= 3 && algorithm <= 5; }
    unsigned char getChordAlgoState() const
    {
        return m_usedMask == 0 ? 0 : m_chordTicks != 0 ? 1 : 2;
    }
    uint16_t getChordTicks() const { return m_chordTicks; }
    void setChordTicks(uint16_t ticks) { m_chordTicks = ticks; }
    unsigned char getCount() const { return m_count; }
    uint16_t getUsedMask() const { return m_usedMask; }
    unsigned char getPosition() const { return m_position; }
    unsigned char getDirection() const { return m_direction; }
    const Allocation& at(unsigned i) const { return m_allocations[i]; }
    iterator begin() const { return iterator(this, 0); }
    iterator end() const { return iterator(this, m_count); }
    static unsigned char ffs(uint16_t mask);

private:
    unsigned char m_count;
    unsigned char m_position;
    unsigned char m_direction; // 1 up, 0xFF down
    uint16_t m_usedMask;
    uint16_t m_chordTicks;
    Allocation m_allocations[N];
};
using DispatcherMemory = DispatcherMemoryN<68>;
extern template class DispatcherMemoryN<68>;
extern template class DispatcherMemoryN<16>;

// Micro Scale: a dispatcher with 16 allocations, the pitch-bent note sent on
// each output channel and the cached base frequency.
class MicroScaleMemory
{
public:
    static constexpr unsigned ALLOCATIONS = 16;

    void reset()
    {
        m_dispatcher.reset();
        std::memset(m_stored, 0, sizeof m_stored);
        resetBaseFreq();
    }
    DispatcherMemoryN<ALLOCATIONS>& dispatcher() { return m_dispatcher; }
    pbnote_t getStoredPbNote(unsigned channel) const { return m_stored[channel & 15]; }
    void setStoredPbNote(unsigned channel, pbnote_t note) { m_stored[channel & 15] = note; }
    uint16_t getStoredPitchBend(unsigned channel) const
    {
        return static_cast<uint16_t>(m_stored[channel & 15]);
    }
    void resetBaseFreq()
    {
        m_baseFreq = 0;
        m_baseFreqValid = 0;
    }
    float getBaseFreq(const pipe_t& pipe);

private:
    DispatcherMemoryN<ALLOCATIONS> m_dispatcher;
    pbnote_t m_stored[16];
    float m_baseFreq;
    unsigned char m_baseFreqValid;
};

// Randomizer: a note buffer of 69 entries (the pitch-bend type uses the
// first 64 bytes as two arrays of 16 values instead).
struct RandomizerMemory
{
    static constexpr unsigned N = 69;
    uint16_t read;
    uint16_t write;
    MidiNoteBuffer::entry_t entries[N];

    void clear() { std::memset(this, 0, 64); }
    void push(MidiNote in, MidiNote out, MidiNote& evicted)
    {
        MidiNoteBuffer::push(read, write, entries, N, in, out, evicted);
    }
    unsigned find(MidiNote key) { return MidiNoteBuffer::find(read, write, entries, N, key); }
    unsigned findByChannel(unsigned char channel)
    {
        return MidiNoteBuffer::findByChannel(read, write, entries, N, channel);
    }
    bool pop(MidiNote& out) { return MidiNoteBuffer::pop(read, write, entries, N, out); }
};

// Layout of the note-lookup pipes (Scale Remap, Note to Degree, Degree to Note).
struct NoteLookupMemory
{
    unsigned short noteChannels[128]; // sounding incoming notes, one channel mask per note
    unsigned char lastVelocity;       // of the last note-on, 0 = none
    unsigned char minorScale;         // cached "is the Minor degree scale"
    unsigned char configurationValid; // 0 = the cached configuration is stale
};

// Sync Delay (clock-step delay).
struct TempoDelayMemory
{
    int32_t pending; // clocks still to swallow
    uint8_t initialised;
};

// Clock: tick accumulator, wait per clock message, countdown to an automatic
// start, nudge and a ring of tap times (at most 32, newest first).
class BPMMemory
{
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
    // The same span summed interval by interval, each taken in 16 bits, so
    // that taps spanning more than 65535 units still add up.
    uint32_t getTapIntervalSum() const
    {
        uint32_t sum = 0;
        for (unsigned k = 0, n = getTapCount(); k + 1 < n; ++k) {
            const unsigned i = (m_newest + k) % RING;
            sum += static_cast<uint16_t>(m_taps[i] - m_taps[(i + 1) % RING]);
        }
        return sum;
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
struct ChanceMemory
{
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

static_assert(sizeof(MidiNoteState) <= PipeWorkingMemory::SIZE, "note state fits 280 bytes");
static_assert(sizeof(DispatcherMemory) <= PipeWorkingMemory::SIZE, "dispatcher fits 280 bytes");
static_assert(sizeof(MicroScaleMemory) <= PipeWorkingMemory::SIZE, "micro scale fits 280 bytes");
static_assert(sizeof(RandomizerMemory) <= PipeWorkingMemory::SIZE, "randomizer fits 280 bytes");
static_assert(sizeof(ChanceMemory) <= PipeWorkingMemory::SIZE, "chance fits 280 bytes");
static_assert(sizeof(BPMMemory) <= PipeWorkingMemory::SIZE, "clock fits 280 bytes");
static_assert(sizeof(NoteLookupMemory) <= PipeWorkingMemory::SIZE, "note lookup fits 280 bytes");

} // namespace midilib
