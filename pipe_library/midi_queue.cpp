/*
 * Implements two rings and the classes that carry MIDI messages through the second. MidiEventQueue
 * holds whole packets, with work at its head and results at its tail. MidiQueue holds messages
 * packed into 32-bit entries: MidiWriter splits packets into entries, MidiReader chooses the next
 * entry a port's open SysEx allows and rebuilds packets, and MidiBatchReader buffers those packets
 * so that getEvents can copy them and consume can remove them later. Both rings keep one slot free
 * and mark a removed entry by zeroing its slot, so positions stay stable until a later step closes
 * the gaps.
 */
#include "pipe_library/midi_queue.h"

#include "pipe_library/midi_assert.h"

#include <cstdint>

#define MIDI_QUEUE_CHECK(expr) MIDILIB_ASSERT("midi_queue", expr)

namespace midilib {

// MidiEventQueue ---------------------------------------------------------------

MidiEventQueue::MidiEventQueue(midi_event_t* array, unsigned long capacity)
    : m_head(0), m_tail(0), m_array(array), m_capacity(0)
{
    const unsigned long length = capacity;
    MIDI_QUEUE_CHECK(length <= UINT32_MAX);
    // A capacity of 0 becomes 1, which keeps the modulo operations from dividing by zero. With one
    // slot next(0) is 0 again, so the ring is empty and full at once and refuses writes without
    // touching the array.
    m_capacity = static_cast<uint32_t>(length == 0 ? 1 : length);
}

// The index counts slots from the head, holes included, so a true result can still deliver an
// invalidated packet; callers test it with isValid.
bool MidiEventQueue::getAt(unsigned index, midi_event_t& event) const
{
    if (index >= getAvailableEventCount())
        return false;
    event = m_array[(m_head + index) % m_capacity];
    return true;
}

void MidiEventQueue::invalidateAt(unsigned index)
{
    if (index < getAvailableEventCount())
        m_array[(m_head + index) % m_capacity] = midi_event_t();
}

// The spans point into the ring itself, oldest result first, and may contain holes. They hold only
// until those slots are written again. Asking for more than is queued fails with both spans empty,
// while a count of 0 succeeds.
bool MidiEventQueue::peekResult(const midi_event_t*& first, unsigned long& firstCount,
                                const midi_event_t*& second, unsigned long& secondCount,
                                unsigned long count) const
{
    first = second = nullptr;
    firstCount = secondCount = 0;
    if (count > getAvailableEventCount())
        return false;
    if (count == 0)
        return true;
    // Adding the capacity first keeps the difference from going below zero. With capacity 8, tail
    // 2 and count 5 the start is slot 5: the first span covers slots 5 to 7 and the second slots 0
    // and 1.
    const uint32_t start = static_cast<uint32_t>((m_tail + m_capacity - count) % m_capacity);
    const unsigned long n = count;
    unsigned long n1 = m_capacity - start < n ? m_capacity - start : n;
    unsigned long n2 = n - n1;
    MIDI_QUEUE_CHECK(n1 + n2 == n);
    first = m_array + start;
    firstCount = n1;
    if (n2 != 0) {
        second = m_array;
        secondCount = n2;
    }
    return true;
}

// Counts slots, not valid packets: a hole uses up one of the n, unlike in readResult, which skips
// it. Stops early when the ring runs empty.
void MidiEventQueue::dropResult(unsigned n)
{
    for (; n != 0 && m_tail != m_head; --n)
        m_tail = prev(m_tail);
}

void MidiEventQueue::dropWork(unsigned n)
{
    for (; n != 0 && m_tail != m_head; --n)
        m_head = next(m_head);
}

// Compacts the last n slots in place and keeps their order. The slots A, hole, B, hole become A, B
// and the tail moves back by two. The write position never passes the read position, so no packet
// is overwritten before it has been moved.
void MidiEventQueue::fixInvalidatedResults(unsigned n)
{
    const unsigned available = getAvailableEventCount();
    if (n > available)
        n = available;
    uint32_t from = static_cast<uint32_t>((m_tail + m_capacity - n) % m_capacity);
    uint32_t to = from;
    for (unsigned i = 0; i < n; ++i, from = next(from)) {
        if (!isValid(m_array[from]))
            continue;
        m_array[to] = m_array[from];
        to = next(to);
    }
    m_tail = to;
}

// MidiQueue --------------------------------------------------------------------

MidiQueue::MidiQueue(MidiQueueEntry_t* data, unsigned long length)
    : m_read(0), m_write(0), m_data(data), m_length(0), m_mark(0)
{
    MIDI_QUEUE_CHECK(length <= UINT32_MAX);
    m_length = static_cast<uint32_t>(length == 0 ? 1 : length);
}

// Since the byte count is at least 1, a packed entry is never 0 and cannot be mistaken for a hole.
// Only the first byte keeps its top bit; the others are cut to 7 bits. Port 2, source 1 and bytes
// 90 3C 64 (hex) give 0x12C8F243.
bool MidiQueue::pack(unsigned char port, unsigned char source, const unsigned char* bytes,
                     unsigned int n, MidiQueueEntry_t& entry)
{
    if (!bytes || n < 1 || n > 3)
        return false;
    entry =
        n | uint32_t(bytes[0]) << 2 | uint32_t(port & 0x0F) << 24 | uint32_t(source & 0x0F) << 28;
    if (n > 1)
        entry |= uint32_t(bytes[1] & 0x7F) << 10;
    if (n > 2)
        entry |= uint32_t(bytes[2] & 0x7F) << 17;
    return true;
}

bool MidiQueue::pushBack(unsigned char port, unsigned char source, const unsigned char* bytes,
                         unsigned int n)
{
    MidiQueueEntry_t entry;
    if (!pack(port, source, bytes, n, entry) || next(m_write) == m_read)
        return false;
    m_data[m_write] = entry;
    m_write = next(m_write);
    return true;
}

// Stores the entry just before the read index and leaves the mark where it is, so the slots from
// the read index up to the mark are the front entries.
bool MidiQueue::pushFront(unsigned char port, unsigned char source, const unsigned char* bytes,
                          unsigned int n)
{
    MidiQueueEntry_t entry;
    if (!pack(port, source, bytes, n, entry) || prev(m_read) == m_write)
        return false;
    m_read = prev(m_read);
    m_data[m_read] = entry;
    return true;
}

MidiQueueEntry_t* MidiQueue::front() const
{
    if (isEmpty())
        return nullptr;
    // Front entries leave in the order they were pushed: the oldest lies just below the mark,
    // later ones further down. Only when none are left does the entry at the read index come next.
    return m_mark != m_read ? &m_data[prev(m_mark)] : &m_data[m_read];
}

bool MidiQueue::popFront()
{
    MidiQueueEntry_t* entry = front();
    if (!entry)
        return false;
    invalidate(entry);
    return true;
}

void MidiQueue::normalize(bool trimWriteEnd)
{
    while (m_read != m_write && m_data[m_read] == 0) {
        // The mark must not fall behind the read index, or front() would take already freed slots
        // for front entries.
        if (m_mark == m_read)
            m_mark = next(m_mark);
        m_read = next(m_read);
    }
    if (trimWriteEnd) {
        while (m_write != m_read && m_data[prev(m_write)] == 0)
            m_write = prev(m_write);
    }
}

// Works on an entry anywhere in the ring. One in the middle stays as a hole until the read index
// reaches it. With front entries in slots 5 and 6 and the mark at 7, removing 6 lowers the mark to
// 6; removing 5 lowers it to 5, and normalize then moves mark and read index together past both
// holes.
void MidiQueue::invalidate(MidiQueueEntry_t* entry)
{
    MIDI_QUEUE_CHECK(entry >= m_data && entry < m_data + m_length);
    *entry = 0;
    // Front entries end at the mark; holes just below it are no front any more.
    while (m_mark != m_read && m_data[prev(m_mark)] == 0)
        m_mark = prev(m_mark);
    normalize(false);
}

MidiQueueEntry_t* MidiQueue::findMessage(uint16_t openPorts, const unsigned char* owners) const
{
    for (uint32_t i = m_read; i != m_write; i = next(i)) {
        const MidiQueueEntry_t e = m_data[i];
        if (e == 0)
            continue;
        const unsigned char port = midiQueueEntryPort(e);
        if (!(openPorts & (1u << port)) || owners[port] == midiQueueEntrySource(e))
            return &m_data[i];
    }
    return nullptr;
}

void MidiQueue::dropSysexEntries(unsigned char port, unsigned char source)
{
    static const unsigned char END = 0xF7;
    MidiQueueEntry_t endEntry = 0;
    pack(port, source, &END, 1, endEntry);
    // The end entry takes the place of the stream's oldest entry still queued,
    // so no other message is overwritten when the start was already read.
    uint32_t lastDropped = m_length;
    // Walks from the newest entry back, so it stops at the start of the latest SysEx and leaves
    // earlier ones alone. If the start has already been read, the walk ends at the read index.
    for (uint32_t i = m_write; i != m_read;) {
        i = prev(i);
        const MidiQueueEntry_t e = m_data[i];
        if (e == 0 || midiQueueEntryPort(e) != (port & 0x0F)
            || midiQueueEntrySource(e) != (source & 0x0F))
            continue;
        m_data[i] = 0;
        lastDropped = i;
        if (midiQueueEntryByte(e, 0) == 0xF0)
            break;
    }
    // When nothing matched, lastDropped still holds m_length, which is no valid slot, and no end
    // entry is stored.
    if (lastDropped != m_length)
        m_data[lastDropped] = endEntry;
    // Lower the mark before trimming; otherwise the write index could move back past it and leave
    // the mark outside the used range.
    while (m_mark != m_read && m_data[prev(m_mark)] == 0)
        m_mark = prev(m_mark);
    normalize(true);
}

// MidiWriter -------------------------------------------------------------------

MidiWriter::MidiWriter(MidiQueue& queue) : m_queue(&queue), m_sysexOpen(0), m_dropping(0)
{
    for (unsigned char& owner : m_owner)
        owner = 0xFF;
}

void MidiWriter::reset()
{
    m_queue->clear();
    static const unsigned char CLOSE[2] = {0xF0, 0x77};
    for (unsigned char port = 0; port < 16; ++port) {
        if (m_sysexOpen & (1u << port))
            m_queue->pushBack(port, m_owner[port], CLOSE, 2);
        // Cleared only after the push above, which needs the owner as the entry's source.
        m_owner[port] = 0xFF;
    }
    m_sysexOpen = m_dropping = 0;
}

void MidiWriter::write(unsigned char source, midi_event_t event)
{
    const unsigned char port = midi_get_port(event);
    const uint16_t bit = static_cast<uint16_t>(1u << port);
    const unsigned n = midi_get_data_length(event);
    uint8_t packet[4];
    event.toBytes(packet);
    const uint8_t* const bytes = packet + 1; // the MIDI bytes
    // Leaves before any SysEx state is touched, so such an event neither ends an open SysEx nor is
    // held back while one is being dropped.
    if (midi_is_high_priority_event(event)) {
        if (n >= 1)
            m_queue->pushFront(port, source, bytes, n);
        return;
    }
    if (!midi_is_sysex_event(event)) {
        if (m_owner[port] == source) {
            m_sysexOpen &= static_cast<uint16_t>(~bit);
            m_dropping &= static_cast<uint16_t>(~bit);
            m_owner[port] = 0xFF;
        }
        if (n >= 1)
            m_queue->pushBack(port, source, bytes, n);
        return;
    }
    if ((m_dropping & bit) && m_owner[port] == source)
        return;
    bool stored;
    if (midi_is_sysex_end_event(event)) {
        // 0xF7 needs an entry of its own because pack keeps only 7 bits of the second and third
        // bytes. The bytes 10 20 F7 become one entry with 10 20 and one with F7.
        const unsigned before = n - 1; // the bytes ahead of 0xF7
        static const unsigned char END = 0xF7;
        stored = (before == 0 || m_queue->pushBack(port, source, bytes, before))
                 && m_queue->pushBack(port, source, &END, 1);
    } else {
        stored = m_queue->pushBack(port, source, bytes, 3);
    }
    // Set even when storing failed, since the dropping test above compares the source with this
    // owner.
    m_owner[port] = source;
    if (!stored) {
        m_dropping |= bit;
        m_queue->dropSysexEntries(port, source);
        return;
    }
    m_sysexOpen |= bit;
}

// MidiReader -------------------------------------------------------------------

MidiReader::MidiReader(MidiQueue& queue) : m_queue(&queue)
{
    for (unsigned i = 0; i < 16; ++i)
        m_converters[i].setCable(static_cast<int>(i));
    reset();
}

void MidiReader::reset()
{
    for (MidiToUsb& converter : m_converters)
        converter.reset();
    m_sysex = 0;
    for (unsigned char& owner : m_owner)
        owner = 0xFF;
    m_lookAhead = NONE;
    m_extraCount = 0;
}

// Must see each entry before accept zeroes its slot. While a SysEx is open on the port, only an
// entry from its owner can close it.
void MidiReader::claim(MidiQueueEntry_t entry)
{
    const unsigned char port = midiQueueEntryPort(entry);
    const uint16_t bit = static_cast<uint16_t>(1u << port);
    const unsigned char first = midiQueueEntryByte(entry, 0);
    if (m_sysex & bit) {
        if (midiQueueEntrySource(entry) == m_owner[port] && midi_byte_can_end_sysex(first)) {
            m_sysex &= static_cast<uint16_t>(~bit);
            m_owner[port] = 0xFF;
        }
    } else if (first == 0xF0) {
        m_sysex |= bit;
        m_owner[port] = midiQueueEntrySource(entry);
    }
}

// Frees the slot, then feeds the bytes to the port's own converter, which keeps partial packets
// between calls. False means that no packet is complete yet, not that the queue is empty.
bool MidiReader::accept(midi_event_t& event, MidiQueueEntry_t* entry)
{
    const MidiQueueEntry_t e = *entry;
    m_queue->invalidate(entry);
    MidiToUsb& converter = m_converters[midiQueueEntryPort(e)];
    midi_event_t packets[6];
    unsigned made = 0;
    for (unsigned i = 0; i < midiQueueEntryCount(e); ++i)
        made += static_cast<unsigned>(converter.process(midiQueueEntryByte(e, i), packets + made));
    if (made == 0)
        return false;
    event = packets[0];
    for (unsigned i = 1; i < made && m_extraCount < 6; ++i)
        m_extra[m_extraCount++] = packets[i];
    return true;
}

// Serves the peeked packet first, then the extras of an earlier entry, then the queue, so packets
// keep their order. It can return false with entries still queued, when all of them wait for an
// open SysEx.
bool MidiReader::read(midi_event_t& event)
{
    if (m_lookAhead != NONE) {
        event = midi_event_t::fromUint(m_lookAhead);
        m_lookAhead = NONE;
        return true;
    }
    if (m_extraCount != 0) {
        event = m_extra[0];
        for (unsigned i = 1; i < m_extraCount; ++i)
            m_extra[i - 1] = m_extra[i];
        --m_extraCount;
        return true;
    }
    for (;;) {
        MidiQueueEntry_t* entry = m_queue->front();
        if (!entry)
            return false;
        const unsigned char port = midiQueueEntryPort(*entry);
        if ((m_sysex & (1u << port)) && midiQueueEntrySource(*entry) != m_owner[port]
            && !midi_byte_is_real_time(midiQueueEntryByte(*entry, 0))) {
            // Another source's message waits until the open SysEx has ended.
            entry = m_queue->findMessage(m_sysex, m_owner);
            if (!entry)
                return false;
        }
        claim(*entry);
        if (accept(event, entry))
            return true;
    }
}

// Repeated calls give the same packet until advance or read takes it.
bool MidiReader::peek(midi_event_t& event)
{
    if (m_lookAhead == NONE) {
        midi_event_t next;
        if (!read(next))
            return false;
        m_lookAhead = next.toUint();
    }
    event = midi_event_t::fromUint(m_lookAhead);
    return true;
}

// MidiBatchReader ----------------------------------------------------------------

void MidiBatchReader::defragment()
{
    unsigned to = 0;
    for (unsigned from = 0; from < m_count; ++from)
        if (m_events[from].toUint() != 0)
            m_events[to++] = m_events[from];
    for (unsigned i = to; i < m_count; ++i)
        m_events[i] = midi_event_t();
    m_count = to;
}

void MidiBatchReader::fill()
{
    midi_event_t event;
    // The capacity test comes first, so a packet leaves the reader only when there is room to
    // store it.
    while (m_count < CAPACITY && m_reader->peek(event)) {
        m_events[m_count++] = event;
        m_reader->advance();
    }
}

void MidiBatchReader::update()
{
    // Filling appends at m_count, so the gaps left by consume must be closed first to become
    // usable.
    defragment();
    if (m_count < CAPACITY)
        fill();
}

bool MidiBatchReader::matches(midi_event_t e, unsigned char port, bool realTimeOnly) const
{
    return e.toUint() != 0 && midi_get_port(e) == port
           && (!realTimeOnly || midi_is_real_time_event(e));
}

unsigned long MidiBatchReader::getEvents(midi_event_t* out, unsigned long max, unsigned char port,
                                         bool realTimeOnly) const
{
    unsigned long n = 0;
    for (unsigned i = 0; i < m_count && n < max; ++i)
        if (matches(m_events[i], port, realTimeOnly))
            out[n++] = m_events[i];
    return n;
}

// Removes the first n packets that getEvents would return for the same port and filter, so both
// calls need the same arguments and no update is needed in between. A caller that got 5 packets
// but handled 3 passes 3 and sees the other 2 again.
void MidiBatchReader::consume(unsigned char port, unsigned long n, bool realTimeOnly)
{
    for (unsigned i = 0; i < m_count && n != 0; ++i) {
        if (matches(m_events[i], port, realTimeOnly)) {
            m_events[i] = midi_event_t();
            --n;
        }
    }
}

} // namespace midilib
