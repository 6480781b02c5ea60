#pragma once
// Limiter (19), Equalizer (24) and Rescale (25): pipes that shape the value of one message kind.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class LimiterPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class EqualizerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

class RescalePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

// Event steps, inline: the engine runs them for every event at every pipe.
namespace detail {
// The index (data(i)) of the byte a Limiter or Rescale of `kind` changes
// in a matching event, or -1. An index, not a pointer, so the event stays in
// a register (see midi_event_t::withData).
inline int shapedByte(midi_event_t e, const pipe_t& p)
{
    const unsigned cin = e.cin();
    unsigned id;
    int byte;
    switch (pipeRescaleLimiterGetKind(p)) {
    case RESCALE_NOTE_VELOCITY:
        if (!codec::isNoteOnEvent(e))
            return -1;
        id = e.data(1);
        byte = 2;
        break;
    case RESCALE_CONTROL_CHANGE:
    case RESCALE_POLY_AFTERTOUCH:
        if (cin != (pipeRescaleLimiterGetKind(p) == RESCALE_CONTROL_CHANGE ? 0x0Bu : 0x0Au))
            return -1;
        id = e.data(1);
        byte = 2;
        break;
    case RESCALE_CHANNEL_PRESSURE:
        if (cin != 0x0D)
            return -1;
        id = e.data(0) & 0x0F;
        byte = 1;
        break;
    default: return -1;
    }
    return pipeRescaleLimiterIsAny(p) || id == pipeRescaleLimiterGetId(p) ? byte : -1;
}

inline int clampTo(int v, int a, int b)
{
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    return v < lo ? lo : v > hi ? hi : v;
}

// A record read from a file or the hub may hold range bytes of 128 or more;
// what leaves is a MIDI data byte all the same.
inline uint8_t dataByte(int value)
{
    return static_cast<uint8_t>(value < 0 ? 0 : value > 127 ? 127 : value);
}
} // namespace detail

MIDILIB_STEP_INLINE midi_event_t LimiterPipe::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (isActive(p) && codec::hasChannel(event)) {
        const int byte = detail::shapedByte(event, p);
        if (byte >= 0)
            event = event.withData(
                byte, detail::dataByte(detail::clampTo(event.data(byte), pipeLimiterGetMin(p),
                                                       pipeLimiterGetMax(p))));
    }
    return event;
}

} // namespace midilib
