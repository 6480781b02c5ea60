#pragma once
// Tempo Divider (8), Sync Delay (9), Clock (13) and Sync Delay Ms (33).

#include "pipe_library/midi_param_codec.h"

#include <cstdint>

namespace midilib {

class BPMMemory;

class TempoDividerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

class TempoDelayPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING

    // Fewer steps release pending clocks or send clocks at once; more steps
    // are swallowed later.
    static void shiftPending(processing_context_t& ctx, short steps);
};

// Base of the Clock: real-time messages that reach a Clock heading a pipeline.
class GeneratorPipe : public BasePipe
{
public:
    // True when the record changed.
    virtual bool processRealtime(processing_context_t& ctx, midi_event_t event) = 0;
};

class BPMPipe : public GeneratorPipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
    bool processRealtime(processing_context_t& ctx, midi_event_t event) override;

    // Taps older than this (3 s) start a new series.
    static constexpr uint16_t TAP_WINDOW = 9375;

    // Re-derives the wait between clock messages from tempo and beat duration.
    static void deriveWait(const pipe_t& pipe, BPMMemory& memory);
    // Registers a tap and, from the second, sets the tempo from their mean interval.
    static void tap(processing_context_t& ctx, BPMMemory& memory);
    // The start (0xFA), continue (0xFB) or stop (0xFC) of an action: sent,
    // then followed as if it had passed through.
    static void handleRealtime(processing_context_t& ctx, unsigned char status);

private:
    // What a start, continue, stop or song position does to a running Clock.
    static bool followRealtime(processing_context_t& ctx, midi_event_t event);
};

// Sync Delay Ms: the real-time messages waiting for their time, oldest at
// the head. An entry holds a message code in bits 13-15 and its 13-bit due
// time (320-microsecond units) in bits 0-12.
struct SyncShiftMsMemory
{
    static constexpr unsigned RING = 138; // one slot stays free
    uint16_t head;
    uint16_t tail;
    uint16_t ring[RING];

    unsigned count() const { return (tail + RING - head) % RING; }
};

class SyncShiftMs : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;

    // Moves every pending due time by `change`, the step from the record's
    // delay to the one about to be stored; with a shorter delay what is
    // then due is sent at once.
    static void retime(processing_context_t& ctx, int change);
    // Sends the pending start, continue, stop and reset messages at once,
    // drops the rest.
    static void flushOnBypass(processing_context_t& ctx);
};

} // namespace midilib
