#pragma once
// Delay (31) and Note Length (32).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class DelayPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;

    // Note-offs for the echoes that sound on their own, then the ring is
    // emptied (with memory).
    static void flush(processing_context_t& ctx);
    // Pending entries re-timed from delay `from` to `to` (with memory).
    static void rescale(processing_context_t& ctx, unsigned from, unsigned to);
};

class NoteLengthPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;

    // The internal all-notes-off, then the ring is emptied (with memory).
    static void flush(processing_context_t& ctx);
};

} // namespace midilib
