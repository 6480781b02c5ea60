#pragma once

// One decoded event of a hub probe stream. The decoder itself joins this
// class later; the record and its types are what the event stores use.

#include <cstdint>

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
};

static_assert(sizeof(ProbeDecoder::event_t) == 16, "a probe event is a 16-byte record");
