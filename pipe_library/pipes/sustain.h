#pragma once
// Sustain (16).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class SustainPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING

    // Parameter side effects on the ring of held keys (with memory).
    // Marks every entry, or with `heldOnly` the entries of keys still down.
    static void markPressed(processing_context_t& ctx, bool heldOnly);
    // Sustain switched off: ends the entries the mode releases.
    static void release(processing_context_t& ctx);
    // Bypass switched on: ends every entry whose key is up.
    static void releaseAllHeld(processing_context_t& ctx);
};

} // namespace midilib
