#pragma once

// The hub's probe stream: a slot's filter, one decoded event, and the
// decoder that turns the escaped byte stream into events batched per slot.

#include "pipe_library/midi_usb.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// What a probe slot leaves out; a set bit filters out (12 bytes, every
// field little-endian on the wire).
struct pipe_probe_filter_t
{
    uint32_t incomingTypeMask = 0;    // midi_classify classes of the input event
    uint32_t outgoingTypeMask = 0;    // classes of the output events
    uint16_t incomingChannelMask = 0; // bit N: channel N of channel messages
    uint16_t outgoingChannelMask = 0;

    bool operator==(const pipe_probe_filter_t& o) const
    {
        return incomingTypeMask == o.incomingTypeMask && outgoingTypeMask == o.outgoingTypeMask
               && incomingChannelMask == o.incomingChannelMask
               && outgoingChannelMask == o.outgoingChannelMask;
    }
    bool operator!=(const pipe_probe_filter_t& o) const { return !(*this == o); }
};
static_assert(sizeof(pipe_probe_filter_t) == 12, "a probe filter is a 12-byte record");

class ProbeDecoder
{
public:
    // What a probe event reports; the number travels in event_t::type.
    enum EventType : uint16_t {
        Event = 0,           // data0: a packet that entered (direction 1) or left (2) the pipe
        Timed = 1,           // data0: a packet the pipe sent from its own timing
        Mapping = 2,         // data0: the mapped packet
        ParamChange = 3,     // data0: parameter index, data1: new value (incoming)
        MonitorBehind = 4,   // the hub's report buffer overflowed; no data
        MappedEventDrop = 5, // data0: the dropped packet
        MonitorCaughtUp = 6, // data0, data1: input and output events not reported
        Untyped = 0xFFFF,    // an output event under a command that has no type
    };

    enum Direction : uint16_t { None = 0, Incoming = 1, Outgoing = 2 };

    struct event_t
    {
        uint32_t ticks = 0; // device time, 3125 ticks a second
        uint16_t type = 0;  // an EventType
        uint16_t direction = 0;
        uint32_t data0 = 0;
        uint32_t data1 = 0;
    };

    // Committed events of one slot, a view into the decoder's event list.
    struct DecodedBatch
    {
        uint8_t slot = 0;
        const event_t* begin = nullptr;
        const event_t* end = nullptr;
        size_t size() const { return size_t(end - begin); }
    };

    // The longest unit that must arrive whole: an overflow summary.
    static constexpr size_t LONGEST_UNIT = 12;

    ProbeDecoder() { reset(); }

    // Decodes what it can; answers the bytes consumed. The caller keeps the
    // rest and offers it again with more data.
    size_t process(const uint8_t* data, size_t length);
    void reset();
    void setOutputEventCountEnabled(bool enabled) { m_outputCounts = enabled; }
    bool isOutputEventCountEnabled() const { return m_outputCounts; }

    const std::vector<event_t>& getDecodedEvents() const { return m_events; }
    std::vector<DecodedBatch> getDecodedBatches() const;
    void consumeDecodedBatches(size_t n);
    void consumeEvents(size_t n);
    void truncateDecodedEvents(size_t n);
    uint32_t getLastTicks() const { return m_time; }
    size_t committedCount() const { return m_committed; }

    // One variable-length quantity of at most 5 bytes (7 bits a byte, most
    // significant first); false when the data ends first or the fifth byte continues.
    static bool tryReadVlq(const uint8_t* begin, const uint8_t* end, uint32_t& value,
                           size_t& length);

private:
    enum State {
        WAIT_COMMAND = 0,
        TIME_THEN_ARGUMENT = 1,
        TIME_THEN_EVENTS = 2,
        ARGUMENT = 3,
        EVENTS = 4,
        COUNT = 5
    };
    struct Batch
    {
        uint8_t slot;
        size_t begin;
        size_t end;
    };

    size_t pass(const uint8_t* p, size_t length);
    // Handles one data byte (or raw packet) at p[i]; answers the bytes taken,
    // 0 when a unit is unfinished; sets `endPass` where the pass stops after it.
    size_t dataByte(const uint8_t* p, size_t i, size_t length, bool& endPass);
    void argumentPacket(uint32_t packet);
    void inputEvent(uint16_t type, uint32_t data0, uint32_t data1);
    void outputPackets(const uint32_t* packets, int n);
    void append(uint16_t type, uint16_t direction, uint32_t data0, uint32_t data1);
    void commit() { m_committed = m_events.size(); }
    void toCommandWait();
    void advanceTime(uint32_t t) { m_time += (t - m_time) & 0x7FFF; }
    uint16_t typeBySource() const;
    uint16_t typeByCommand() const;
    bool hasArgument() const
    {
        return m_source == 0 || m_source == 1 || m_source == 3 || m_source == 4;
    }

    int m_state = WAIT_COMMAND;
    int m_source = -1;
    uint16_t m_command = 0;
    uint32_t m_time = 0;
    uint8_t m_slot = 0;
    midilib::MidiToUsb m_argumentParser;
    midilib::MidiToUsb m_outputParser;
    std::vector<event_t> m_events;
    std::vector<Batch> m_batches;
    size_t m_committed = 0;
    bool m_outputCounts = false;
    uint32_t m_expected = 0;
    uint32_t m_received = 0;
    uint32_t m_savedData0 = 0;
    uint32_t m_savedData1 = 0;
    bool m_hasSaved = false;
    bool m_repeat = false;
};

static_assert(sizeof(ProbeDecoder::event_t) == 16, "a probe event is a 16-byte record");
