#pragma once
// Tempo Divider (8), Sync Delay (9) and Clock (13).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class BPMMemory;

class TempoDividerPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class TempoDelayPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC

    // Fewer steps release pending clocks or send clocks at once; more steps
    // are swallowed later.
    static void shiftPending(processing_context_t& ctx, short steps);
};

class GeneratorPipe : public BasePipe {};

class BPMPipe : public GeneratorPipe {
public:
    MIDILIB_PIPE_CODEC

    // Re-derives the wait between clock messages from tempo and beat duration.
    static void deriveWait(const pipe_t& pipe, BPMMemory& memory);
    // Registers a tap and, from the second, sets the tempo from their mean interval.
    static void tap(processing_context_t& ctx, BPMMemory& memory);
    // Handles a start (0xFA), continue (0xFB) or stop (0xFC) passing through.
    static void handleRealtime(processing_context_t& ctx, unsigned char status);
};

} // namespace midilib
