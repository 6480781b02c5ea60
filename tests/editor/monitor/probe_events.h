/*
 * Builds probed events from MIDI bytes: packet() packs them into one word, event() wraps the word
 * with ticks, type and direction, and the short helpers fill in the usual cases.
 */
#pragma once

// Probe events for the monitor tests, written the way the hub reports them.

#include "device/ProbeDecoder.h"
#include "pipe_library/midi_event.h"

#include <cstdint>

namespace probe {

inline uint32_t packet(uint8_t cin, uint8_t b1, uint8_t b2 = 0, uint8_t b3 = 0, uint8_t port = 0)
{
    return midilib::midi_make_event(port, cin, b1, b2, b3).toUint();
}

inline ProbeDecoder::event_t event(uint32_t ticks, uint16_t type, uint16_t direction,
                                   uint32_t data0 = 0, uint32_t data1 = 0)
{
    ProbeDecoder::event_t e;
    e.ticks = ticks;
    e.type = type;
    e.direction = direction;
    e.data0 = data0;
    e.data1 = data1;
    return e;
}

// Ticks stay 0 unless given, so events made without them all share one timestamp.
inline ProbeDecoder::event_t in(uint32_t data0, uint32_t ticks = 0)
{
    return event(ticks, ProbeDecoder::Event, ProbeDecoder::Incoming, data0);
}
inline ProbeDecoder::event_t out(uint32_t data0, uint32_t ticks = 0)
{
    return event(ticks, ProbeDecoder::Event, ProbeDecoder::Outgoing, data0);
}
// Takes the ticks first, unlike in() and out().
inline ProbeDecoder::event_t timed(uint32_t ticks, uint32_t data0 = 0)
{
    return event(ticks, ProbeDecoder::Timed, ProbeDecoder::Outgoing, data0);
}

inline uint32_t noteOn(uint8_t channel, uint8_t note, uint8_t velocity) // channel 0-15
{
    // The channel is or-ed in unmasked: 32 would turn the status 0x90 into 0xB0.
    return packet(9, uint8_t(0x90 | channel), note, velocity);
}
inline uint32_t clockTick() { return packet(15, 0xF8); }

} // namespace probe
