#pragma once
// Tempo Divider (8), Sync Delay (9) and Clock (13).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class BPMMemory;

class TempoDividerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

class TempoDelayPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC

    // Fewer steps release pending clocks or send clocks at once; more steps
    // are swallowed later.
    static void shiftPending(processing_context_t& ctx, short steps);
};

// Base of the Clock: real-time messages that reach a Clock heading a pipeline.
class GeneratorPipe : public BasePipe
{
public:
    // True when the record changed. The Clock's processing comes with the
    // timed pipes; until then it changes nothing and sends nothing.
    virtual bool processRealtime(processing_context_t& ctx, midi_event_t event);
};

class BPMPipe : public GeneratorPipe
{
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
