#pragma once
// Event transport and queues of the engine and the ports.
// - IMidiEventTransport: what pipe operations write the events they emit to.
// - MidiEventQueue: the engine's ring of packets, work pushed and read at the
//   head, results appended and read back at the tail.
// - CountedEventTransport: counts what passes to another transport.
// - MidiQueue, MidiWriter, MidiReader, MidiBatchReader: a port's ring of
//   packed MIDI messages, written by several sources and read back as
//   packets with each source's SysEx kept whole.

#include "pipe_library/midi_event.h"
#include "pipe_library/midi_usb.h"

#include <cstdint>
#include <cstring>

namespace midilib {

class IMidiEventTransport
{
public:
    virtual void writeEvent(midi_event_t event) = 0;

protected:
    ~IMidiEventTransport() = default;
};

// A ring over a caller-owned array; one slot stays free. An all-zero
// packet is an invalidated entry that every read skips.
class MidiEventQueue
{
public:
    MidiEventQueue(midi_event_t* array, unsigned long capacity);

    void clear() { m_tail = m_head; }
    bool isEmpty() const { return m_head == m_tail; }
    unsigned getAvailableEventCount() const { return (m_tail + m_capacity - m_head) % m_capacity; }
    bool isFull() const { return next(m_tail) == m_head; }
    bool getAt(unsigned index, midi_event_t& event) const;
    void invalidateAt(unsigned index);
    static bool isValid(const midi_event_t& event) { return event.toUint() != 0; }

    // The four ends are inline: the engine moves every event through them.
    bool readWork(midi_event_t& event)
    {
        while (m_head != m_tail) {
            event = m_array[m_head];
            m_head = next(m_head);
            if (isValid(event))
                return true;
        }
        return false;
    }
    bool writeWork(midi_event_t event)
    {
        if (isFull())
            return false;
        m_head = prev(m_head);
        m_array[m_head] = event;
        return true;
    }
    bool writeResult(midi_event_t event)
    {
        if (isFull())
            return false;
        m_array[m_tail] = event;
        m_tail = next(m_tail);
        return true;
    }
    bool readResult(midi_event_t& event)
    {
        while (m_head != m_tail) {
            m_tail = prev(m_tail);
            event = m_array[m_tail];
            if (isValid(event))
                return true;
        }
        return false;
    }
    // The last `count` results as up to two spans (the ring may wrap).
    bool peekResult(const midi_event_t*& first, unsigned long& firstCount,
                    const midi_event_t*& second, unsigned long& secondCount,
                    unsigned long count) const;
    void dropResult(unsigned n);
    void dropWork(unsigned n);
    void moveResultToWork(unsigned n)
    {
        midi_event_t event;
        for (; n != 0 && readResult(event); --n)
            writeWork(event); // the slot just freed at the tail makes room
    }
    void fixInvalidatedResults(unsigned n);

private:
    uint32_t next(uint32_t i) const { return i + 1 == m_capacity ? 0 : i + 1; }
    uint32_t prev(uint32_t i) const { return i == 0 ? m_capacity - 1 : i - 1; }
    uint32_t m_head;
    uint32_t m_tail;
    midi_event_t* m_array;
    uint32_t m_capacity;
};

// Where the engine's pipes append their results: the ring's tail, how many
// went in and how many did not fit. Pipes write here directly (see
// BasePipe::write) rather than through the engine's virtual writeEvent,
// which does the same: that indirect call, made at every pipe, took
// Input -> 8 modifiers -> Output from about 98 to about 118 ns per event.
//
// While `holdFirst` is set (the engine sets it around one pipe's step with
// one event) the step's first result stays in `held` instead of the ring:
// the engine hands it straight to the next pipe, so the usual one-in,
// one-out step never touches the ring. A second result moves the held one
// to the ring first, so the ring keeps the order the pipe wrote.
struct MidiResultSink
{
    MidiEventQueue* queue = nullptr;
    unsigned short results = 0;
    unsigned short overflows = 0;
    bool holdFirst = false;
    midi_event_t held;

    void write(midi_event_t event)
    {
        // An all-zero packet is an invalidated entry: every read would skip it.
        if (!MidiEventQueue::isValid(event))
            return;
        if (holdFirst) {
            if (results == 0) {
                held = event;
                results = 1;
                return;
            }
            spillHeld();
        }
        if (queue->writeResult(event))
            ++results;
        else
            ++overflows;
    }
    // The held result goes to the ring; holding ends for the step.
    void spillHeld()
    {
        holdFirst = false;
        if (!queue->writeResult(held)) {
            --results;
            ++overflows;
        }
    }
};

class CountedEventTransport : public IMidiEventTransport
{
public:
    explicit CountedEventTransport(IMidiEventTransport& target) : m_target(&target), m_count(0) {}
    void writeEvent(midi_event_t event) override
    {
        ++m_count;
        m_target->writeEvent(event);
    }
    unsigned short getCount() const { return m_count; }

private:
    IMidiEventTransport* m_target;
    unsigned short m_count;
};

// Bits 0-1 byte count (1-3), 2-9 first byte, 10-16 second, 17-23 third,
// 24-27 port, 28-31 source; 0 is an empty or invalidated slot.
using MidiQueueEntry_t = uint32_t;

inline unsigned midiQueueEntryCount(MidiQueueEntry_t e) { return e & 3; }
inline unsigned char midiQueueEntryByte(MidiQueueEntry_t e, unsigned i)
{
    return static_cast<unsigned char>(i == 0   ? (e >> 2) & 0xFF
                                      : i == 1 ? (e >> 10) & 0x7F
                                               : (e >> 17) & 0x7F);
}
inline unsigned char midiQueueEntryPort(MidiQueueEntry_t e) { return (e >> 24) & 0x0F; }
inline unsigned char midiQueueEntrySource(MidiQueueEntry_t e) { return (e >> 28) & 0x0F; }

class MidiQueue
{
public:
    MidiQueue(MidiQueueEntry_t* data, unsigned long length);

    void clear() { m_write = m_mark = m_read; }
    bool isEmpty() const { return m_read == m_write; }
    bool pushBack(unsigned char port, unsigned char source, const unsigned char* bytes,
                  unsigned int n);
    bool pushFront(unsigned char port, unsigned char source, const unsigned char* bytes,
                   unsigned int n);
    MidiQueueEntry_t* front() const;
    bool popFront();
    void normalize(bool trimWriteEnd);
    void invalidate(MidiQueueEntry_t* entry);
    // The first entry from the read index whose port is not in `openPorts`
    // or whose source is owners[port].
    MidiQueueEntry_t* findMessage(uint16_t openPorts, const unsigned char* owners) const;
    void dropSysexEntries(unsigned char port, unsigned char source);

private:
    static bool pack(unsigned char port, unsigned char source, const unsigned char* bytes,
                     unsigned int n, MidiQueueEntry_t& entry);
    uint32_t next(uint32_t i) const { return i + 1 == m_length ? 0 : i + 1; }
    uint32_t prev(uint32_t i) const { return i == 0 ? m_length - 1 : i - 1; }

    uint32_t m_read;
    uint32_t m_write;
    MidiQueueEntry_t* m_data;
    uint32_t m_length;
    uint32_t m_mark;
};

class MidiWriter
{
public:
    explicit MidiWriter(MidiQueue& queue);
    void reset();
    void write(unsigned char source, midi_event_t event);

private:
    MidiQueue* m_queue;
    uint16_t m_sysexOpen;
    uint16_t m_dropping;
    unsigned char m_owner[16];
};

class MidiReader
{
public:
    explicit MidiReader(MidiQueue& queue);
    void reset();
    bool read(midi_event_t& event);
    bool peek(midi_event_t& event);
    void advance() { m_lookAhead = NONE; }
    bool accept(midi_event_t& event, MidiQueueEntry_t* entry);

private:
    static constexpr uint32_t NONE = 0xFFFFFFFF;
    // Tracks which source's SysEx is open on the entry's port.
    void claim(MidiQueueEntry_t entry);

    uint32_t m_lookAhead;
    MidiQueue* m_queue;
    uint16_t m_sysex;
    unsigned char m_owner[16];
    MidiToUsb m_converters[16];
    // Packets beyond the first that one entry completed (a status or
    // real-time byte inside a stray entry), handed out before new entries.
    midi_event_t m_extra[6];
    unsigned char m_extraCount;
};

class MidiBatchReader
{
public:
    static constexpr unsigned CAPACITY = 128;

    explicit MidiBatchReader(MidiReader& reader) : m_reader(&reader), m_count(0) {}
    void reset() { m_count = 0; }
    void defragment();
    void fill();
    void update();
    unsigned long getEvents(midi_event_t* out, unsigned long max, unsigned char port,
                            bool realTimeOnly) const;
    void consume(unsigned char port, unsigned long n, bool realTimeOnly);
    unsigned getCount() const { return m_count; }

private:
    bool matches(midi_event_t e, unsigned char port, bool realTimeOnly) const;

    MidiReader* m_reader;
    midi_event_t m_events[CAPACITY];
    unsigned m_count;
};

} // namespace midilib
