/*
 * Holds the state that notes need between events: a ring of input/output note pairs, a bitmap of
 * channels per note, an allocator that spreads notes over channels, and a cached base frequency.
 * In the ring, push appends at the write end, while find and findByChannel gather matches at the
 * read end and return their count, so that pop can then take them. In the allocator, allocateNote
 * records a channel for each note it places, sortNotes may reassign those channels by pitch, and
 * releaseNote looks the record up by input note to learn which channel to free. Allocations stay
 * ordered oldest first, which channel stealing relies on.
 */
#include "pipe_library/midi_memory.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/rng.h"

#include <cstdlib>

namespace midilib {

namespace {

unsigned popcount16(uint16_t v)
{
    unsigned n = 0;
    // v & (v - 1) clears the lowest set bit, so the loop runs once per set bit: three times for
    // 0x0013.
    for (; v != 0; v = static_cast<uint16_t>(v & (v - 1)))
        ++n;
    return n;
}

unsigned char highestBit(uint16_t mask)
{
    for (int c = 15; c >= 0; --c)
        if (mask & (1u << c))
            return static_cast<unsigned char>(c);
    return DispatcherMemory::NO_CHANNEL;
}

// The i-th set bit (0-based) counted from the lowest.
unsigned char nthBit(uint16_t mask, unsigned i)
{
    for (unsigned c = 0; c < 16; ++c)
        if ((mask & (1u << c)) && i-- == 0)
            return static_cast<unsigned char>(c);
    return DispatcherMemory::NO_CHANNEL;
}

// Wraps by comparison, so n need not be a power of two, but i must already be below n.
unsigned ringNext(unsigned i, unsigned n) { return i + 1 == n ? 0 : i + 1; }
unsigned ringPrev(unsigned i, unsigned n) { return i == 0 ? n - 1 : i - 1; }

// Bit 7 marks a live entry. Slots without it are holes that push and pop step over.
bool isEntry(MidiNoteBuffer::entry_t e) { return (e & 0x80) != 0; }

uint16_t swappedKey(const MidiNoteVelocity& v)
{
    // Puts the note number above the tag bits that sortNotes stores in the high byte, so pitch
    // decides first and the tag only breaks ties. Note 60 with tag 2 is 0x203C and becomes 0x3C20,
    // below note 64 with tag 0, which becomes 0x4000.
    return static_cast<uint16_t>((v.note & 0xFF) << 8 | v.note >> 8);
}
int ascendingKeys(const void* a, const void* b)
{
    return int(swappedKey(*static_cast<const MidiNoteVelocity*>(a)))
           - int(swappedKey(*static_cast<const MidiNoteVelocity*>(b)));
}
int descendingKeys(const void* a, const void* b) { return ascendingKeys(b, a); }

// Moves the entries that `match` accepts to the read end, both groups in order.
template <typename Match>
unsigned moveToReadEnd(uint16_t read, uint16_t write, MidiNoteBuffer::entry_t* entries, unsigned n,
                       Match match)
{
    unsigned found = 0;
    unsigned dest = read;
    // With X a Y b in the ring and a, b matching, the first match gives a X Y b and the second a b
    // X Y. Only slots between dest and the match shift, so entries not yet visited stay in place.
    for (unsigned i = read; i != write; i = ringNext(i, n)) {
        if (!match(entries[i]))
            continue;
        const MidiNoteBuffer::entry_t moved = entries[i];
        for (unsigned j = i; j != dest; j = ringPrev(j, n))
            entries[j] = entries[ringPrev(j, n)];
        entries[dest] = moved;
        dest = ringNext(dest, n);
        ++found;
    }
    return found;
}

} // namespace

// Note buffer ------------------------------------------------------------------

void MidiNoteBuffer::push(uint16_t& read, uint16_t& write, entry_t* entries, unsigned n,
                          MidiNote in, MidiNote out, MidiNote& evicted)
{
    evicted = 0;
    // One slot always stays empty, because read == write means an empty ring; n slots hold n - 1
    // entries. When full, the oldest entry makes room and its output note is handed back in
    // evicted, which is otherwise 0.
    if (ringNext(write, n) == read) {
        evicted = outputKey(entries[read]);
        read = static_cast<uint16_t>(ringNext(read, n));
        while (read != write && !isEntry(entries[read]))
            read = static_cast<uint16_t>(ringNext(read, n));
    }
    // Input note 60 on channel 1 with output note 72 on channel 2 packs to 0x483C1280: output
    // note, input note, input channel, output channel, live flag.
    entries[write] = 0x80u | uint32_t(midiNoteChannel(out)) << 8
                     | uint32_t(midiNoteChannel(in)) << 12 | uint32_t(midiNoteNote(in)) << 16
                     | uint32_t(midiNoteNote(out)) << 24;
    write = static_cast<uint16_t>(ringNext(write, n));
}

unsigned MidiNoteBuffer::find(uint16_t read, uint16_t write, entry_t* entries, unsigned n,
                              MidiNote key)
{
    // Matches keep their age order, so popping as many times as the returned count yields the
    // oldest output first.
    return moveToReadEnd(read, write, entries, n, [key](entry_t e) { return inputKey(e) == key; });
}

unsigned MidiNoteBuffer::findByChannel(uint16_t read, uint16_t write, entry_t* entries, unsigned n,
                                       unsigned char channel)
{
    return moveToReadEnd(read, write, entries, n, [channel](entry_t e) {
        return (isEntry(e) ? (e >> 12) & 0x0F : 0) == channel;
    });
}

bool MidiNoteBuffer::pop(uint16_t& read, uint16_t write, const entry_t* entries, unsigned n,
                         MidiNote& out)
{
    if (read == write)
        return false;
    const entry_t entry = entries[read];
    MIDILIB_ASSERT("midi_memory", isEntry(entry));
    out = outputKey(entry);
    read = static_cast<uint16_t>(ringNext(read, n));
    // Leaves read on a live entry or at write, which the assertion above depends on at the next
    // call.
    while (read != write && !isEntry(entries[read]))
        read = static_cast<uint16_t>(ringNext(read, n));
    return true;
}

// Note state -------------------------------------------------------------------

uint16_t MidiNoteState::getChannelSummary() const
{
    uint16_t all = 0;
    for (uint16_t mask : m_channels)
        all |= mask;
    return all;
}

unsigned MidiNoteState::getNoteCount() const
{
    unsigned n = 0;
    // A note sounding on several channels counts once for each of them.
    for (uint16_t mask : m_channels)
        n += popcount16(mask);
    return n;
}

unsigned MidiNoteState::clearChannels(uint16_t mask)
{
    for (uint16_t& channels : m_channels)
        channels &= static_cast<uint16_t>(~mask);
    return getNoteCount();
}

MidiNoteState::iterator MidiNoteState::itrFromCounter(unsigned counter) const
{
    // A counter is note * 16 + channel, so 0x3C5 is note 60 on channel 5. For an empty note,
    // setting the low four bits lets the loop's increment land on channel 0 of the next note:
    // 0x3C5 becomes 0x3CF, then 0x3D0.
    for (unsigned c = counter; c < 2048; ++c) {
        if (m_channels[c >> 4] == 0) {
            c |= 15; // nothing on this note
            continue;
        }
        if (isSet(c))
            return iterator(this, c);
    }
    return end();
}

MidiNoteState::iterator MidiNoteState::rbegin() const
{
    for (unsigned c = 2048; c-- > 0;)
        if (isSet(c))
            return iterator(this, c);
    return end();
}

MidiNoteState::iterator& MidiNoteState::iterator::next()
{
    // An iterator at the end stays there instead of wrapping to the first note.
    m_counter = isValid() ? m_state->itrFromCounter(m_counter + 1).toCounter() : END;
    return *this;
}

MidiNoteState::iterator& MidiNoteState::iterator::prev()
{
    // Starting from 0 makes the loop body unreachable for an invalid iterator, so stepping back
    // from the end gives the end again; rbegin is the way to reach the last note.
    unsigned c = isValid() ? m_counter : 0;
    m_counter = END;
    while (c-- > 0) {
        if (m_state->isSet(c)) {
            m_counter = c;
            break;
        }
    }
    return *this;
}

// Dispatcher -------------------------------------------------------------------

template <unsigned N> unsigned char DispatcherMemoryN<N>::ffs(uint16_t mask)
{
    return mask == 0 ? NO_CHANNEL : nthBit(mask, 0);
}

template <unsigned N> unsigned char DispatcherMemoryN<N>::roundRobin(uint16_t mask)
{
    if (mask == 0)
        return NO_CHANNEL;
    // Prefers channels at or above the position and wraps to the lowest one otherwise. With
    // channels 0, 1 and 4 free and position 2, it picks 4 and moves to 5; the next call finds
    // nothing above and picks 0.
    const uint16_t above = static_cast<uint16_t>(mask & (0xFFFFu << (m_position & 15)));
    const unsigned char channel = ffs(above != 0 ? above : mask);
    m_position = static_cast<unsigned char>((channel + 1) % 16);
    return channel;
}

template <unsigned N>
unsigned char DispatcherMemoryN<N>::randCh(const IMidiRandomSource& random, uint16_t mask)
{
    const unsigned n = popcount16(mask);
    // The empty mask must be tested first, since n is the divisor.
    return n == 0 ? NO_CHANNEL : nthBit(mask, random.random() % n);
}

template <unsigned N> unsigned char DispatcherMemoryN<N>::pingPong(uint16_t free)
{
    const unsigned p = m_position & 15;
    unsigned char channel;
    // Direction 1 climbs and any other value descends. The turn is decided when an end channel is
    // picked, so ends are not repeated: with channels 0 to 2 free at each call, starting at
    // position 0 and descending, the picks are 0, 1, 2, 1, 0. The caller guarantees that free is
    // not 0.
    if (m_direction != 1) {
        // Keeps channels 0 to p inclusive; for p = 3 the mask is 0x000F.
        const uint16_t candidates = static_cast<uint16_t>(free & ((2u << p) - 1));
        if (candidates != 0) {
            channel = highestBit(candidates);
            const bool freeBelow = (free & ((1u << channel) - 1)) != 0;
            m_direction = freeBelow ? 0xFF : 1;
            m_position = static_cast<unsigned char>((freeBelow ? channel + 15 : channel + 1) % 16);
        } else {
            // Every free channel lies above the position, so the sweep turns round and restarts
            // from the lowest.
            channel = ffs(free);
            m_direction = 1;
            m_position = static_cast<unsigned char>((channel + 1) % 16);
        }
    } else {
        const uint16_t candidates = static_cast<uint16_t>(free & (0xFFFFu << p));
        if (candidates != 0) {
            channel = ffs(candidates);
            const bool highest = channel == highestBit(candidates);
            m_direction = highest ? 0xFF : 1;
            m_position = static_cast<unsigned char>((highest ? channel + 15 : channel + 1) % 16);
        } else {
            channel = highestBit(free);
            m_direction = 0xFF;
            m_position = static_cast<unsigned char>((channel + 15) % 16);
        }
    }
    return channel;
}

template <unsigned N>
unsigned char DispatcherMemoryN<N>::allocateNote(MidiNote& stolen, const IMidiRandomSource& random,
                                                 uint16_t channels, int algorithm,
                                                 uint16_t chordTicks, signed char surplus,
                                                 MidiNote note, unsigned char velocity)
{
    stolen = 0;
    if (!midiNoteIsValid(note))
        return NOTHING;
    const uint16_t free = static_cast<uint16_t>(channels & ~m_usedMask);
    // A chord algorithm also refuses free channels once notes are held and the chord time has run
    // down to 0, so a late note does not join the chord.
    const bool blocked =
        free == 0 || (isChordAlgo(algorithm) && m_usedMask != 0 && m_chordTicks == 0);
    const Allocation made{midiNoteChannel(note), 0, midiNoteNote(note), velocity};
    if (blocked) {
        if (m_count == 0)
            return NOTHING;
        // A surplus of 0 to 15 names the channel that takes the overflow; a negative value selects
        // stealing instead.
        if (surplus >= 0) {
            if (surplus > 15)
                return NOTHING;
            // Remembered like the others, so that a release or a reset ends it.
            if (m_count < N) {
                m_allocations[m_count] = made;
                m_allocations[m_count].outChannel = static_cast<unsigned char>(surplus | SURPLUS);
                ++m_count;
            }
            return static_cast<unsigned char>(surplus);
        }
        // Take over the oldest allocation's channel.
        unsigned oldest = 0;
        // Surplus records own no bit in m_usedMask, so their channel cannot be taken over.
        while (oldest < m_count && (m_allocations[oldest].outChannel & SURPLUS))
            ++oldest;
        if (oldest == m_count)
            return NOTHING;
        const unsigned char channel = m_allocations[oldest].outChannel;
        stolen = midiNoteKey(m_allocations[oldest].note, channel);
        // Closing the gap and appending the new note keeps the oldest-first order. m_usedMask
        // stays as it is, because the channel only changes hands.
        for (unsigned i = oldest + 1; i < m_count; ++i)
            m_allocations[i - 1] = m_allocations[i];
        m_allocations[m_count - 1] = made;
        m_allocations[m_count - 1].outChannel = channel;
        return channel;
    }
    unsigned char channel;
    switch (algorithm) {
    case 0:
    case 3:
    case 4:
    case 5:
        // Each note accepted by algorithm 3 restarts the chord time.
        if (algorithm == 3)
            m_chordTicks = chordTicks;
        channel = roundRobin(free);
        break;
    case 1: channel = randCh(random, free); break;
    case 2: channel = pingPong(free); break;
    default: channel = NO_CHANNEL; break;
    }
    if (channel < 16 && m_count < N) {
        m_usedMask = static_cast<uint16_t>(m_usedMask | 1u << channel);
        m_allocations[m_count] = made;
        m_allocations[m_count].outChannel = channel;
        ++m_count;
    }
    // These algorithms hold notes back until every channel in the mask is used: with three
    // channels, the first two notes return NOTHING and the third returns CHORD_COMPLETE. Zeroing
    // the time then blocks further notes until the chord is released.
    if (algorithm == 4 || algorithm == 5) {
        if ((channels & ~m_usedMask) != 0) {
            m_chordTicks = chordTicks;
            return NOTHING;
        }
        m_chordTicks = 0;
        return CHORD_COMPLETE;
    }
    return channel > 15 ? NOTHING : channel;
}

template <unsigned N> unsigned char DispatcherMemoryN<N>::releaseNote(MidiNote key, int algorithm)
{
    for (unsigned i = 0; i < m_count; ++i) {
        const Allocation& a = m_allocations[i];
        // Matches the input note, not the output. If the same key is held twice, each call
        // releases one allocation, the oldest first.
        if (midiNoteKey(a.note, a.inChannel) != key)
            continue;
        const unsigned char channel = a.outChannel & 15;
        const bool surplus = (a.outChannel & SURPLUS) != 0;
        for (unsigned j = i + 1; j < m_count; ++j)
            m_allocations[j - 1] = m_allocations[j];
        --m_count;
        // A surplus note never set a bit in m_usedMask, so clearing one here could free a channel
        // that another note still holds.
        if (surplus)
            return channel;
        m_usedMask = static_cast<uint16_t>(m_usedMask & ~(1u << (channel & 15)));
        // The last dispatched channel is free, so the chord is over: a new one may start, and
        // chord algorithms begin again at channel 0.
        if (m_usedMask == 0) {
            m_chordTicks = 0;
            if (isChordAlgo(algorithm))
                m_position = 0;
        }
        return channel;
    }
    return NO_CHANNEL;
}

template <unsigned N> uint16_t DispatcherMemoryN<N>::findNote(MidiNote key) const
{
    uint16_t mask = 0;
    // Surplus allocations are included, with the flag masked off to leave the channel number.
    for (unsigned i = 0; i < m_count; ++i)
        if (midiNoteKey(m_allocations[i].note, m_allocations[i].inChannel) == key)
            mask = static_cast<uint16_t>(mask | 1u << (m_allocations[i].outChannel & 15));
    return mask;
}

template <unsigned N>
unsigned DispatcherMemoryN<N>::sortNotes(MidiNoteVelocity* out, bool ascending)
{
    // The chord is the allocations of the channels (one each, at most 16);
    // notes on the surplus channel are not part of it.
    unsigned char index[16];
    unsigned n = 0;
    for (unsigned i = 0; i < m_count && n < 16; ++i) {
        if (m_allocations[i].outChannel & SURPLUS)
            continue;
        index[n] = static_cast<unsigned char>(i);
        // The top four bits temporarily carry the position in index, so each note can be traced
        // back to its allocation after sorting. This is why n may not exceed 16; out needs room
        // for as many elements.
        out[n] = MidiNoteVelocity{static_cast<MidiNote>(m_allocations[i].note | n << 12),
                                  m_allocations[i].velocity};
        ++n;
    }
    std::qsort(out, n, sizeof(MidiNoteVelocity), ascending ? ascendingKeys : descendingKeys);
    unsigned used = 0;
    for (unsigned j = 0; j < n; ++j) {
        // Deals the used channels out from the lowest in sorted order. Notes 67, 60, 64 on
        // channels 0, 1, 2 become 60, 64, 67 on those channels when ascending. Writing the channel
        // back to the allocation lets releaseNote return the new one.
        const unsigned char channel = nthBit(m_usedMask, used++);
        if (channel > 15)
            break;
        m_allocations[index[out[j].note >> 12]].outChannel = channel;
        out[j].note = static_cast<MidiNote>((out[j].note & 0x0FFF) | channel << 12);
    }
    return n;
}

// The member templates are defined in this source file, so another size needs its own
// instantiation here to link.
template class DispatcherMemoryN<68>;
template class DispatcherMemoryN<16>;

// Micro Scale --------------------------------------------------------------------

float MicroScaleMemory::getBaseFreq(const pipe_t& pipe)
{
    // Converts the pipe's stored bits once; later calls ignore the pipe argument until
    // m_baseFreqValid is cleared.
    if (!m_baseFreqValid) {
        m_baseFreq = ieee754_to_float(pipeMicroScaleGetBaseFrequency(pipe));
        m_baseFreqValid = 1;
    }
    return m_baseFreq;
}

} // namespace midilib
