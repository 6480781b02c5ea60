#pragma once
// CC LFO, source (14) and modifier (15).

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_param_codec.h"

#include <cstdint>

namespace midilib {

// The LFO's working memory. Values are 14 bits with the centre at 8192.
struct LFOMemory
{
    uint32_t stepPeriod;  // accumulator units per output step; 0 = not initialised
    uint32_t accumulator; // grows by 1024 per tick
    float stepLength;     // seconds
    float increment;      // cycles per step, free running
    float phaseOffset;    // cycles
    float position;       // cycles
    float syncTotal;      // synced position estimate, in clocks
    float syncPrevious;
    uint16_t lastComputed;
    uint16_t lastSent;
    // The held input value, stored as value ^ 8192 so that a cleared
    // memory holds the centre.
    uint16_t heldCentred;
    uint8_t heldFlag;
    uint32_t clockCount; // clock messages seen
    float clocksPerStep; // estimate, 0.01 initially
    float previousDiff;
    NoteStateInSingleChannel notes;

    uint16_t held() const { return static_cast<uint16_t>(heldCentred ^ 8192); }
    void setHeld(uint16_t value) { heldCentred = static_cast<uint16_t>((value & 0x3FFF) ^ 8192); }
};

// Source (14) and modifier (15) share one codec and the passing of time.
class LFOPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
    // The 14-bit value a sample-and-hold step sends.
    virtual uint16_t sampleHoldValue(const processing_context_t& ctx) const = 0;

    // The codec's side effects on the working memory (the Lfo* effects).
    static void applyEffect(processing_context_t& ctx, Effect effect);
    // Step period and length by resolution.
    static void setStepConstants(const pipe_t& pipe, LFOMemory& memory);
    static void setIncrement(const pipe_t& pipe, LFOMemory& memory);
    static void setPhaseOffset(const pipe_t& pipe, LFOMemory& memory);
    // Back to the start of the cycle; sets the running flag.
    static void restart(pipe_t& pipe, LFOMemory& memory);
    static void restartOutput(LFOMemory& memory);

protected:
    // The working memory, initialised from the record when it is not yet.
    static LFOMemory& memoryOf(processing_context_t& ctx);
    // Sends `x` as its mode says; `fromInput` for a value that an incoming
    // Control Change triggered.
    static void output(processing_context_t& ctx, LFOMemory& memory, uint16_t x, bool fromInput);
    static void advanceSynced(const pipe_t& pipe, LFOMemory& memory, unsigned steps);
};

class LFOSourcePipe : public LFOPipe
{
public:
    // A source ignores what arrives.
    bool processEvent(processing_context_t& ctx, midi_event_t event) override;
    uint16_t sampleHoldValue(const processing_context_t& ctx) const override;
};

class LFOModifierPipe : public LFOPipe
{
public:
    bool processEvent(processing_context_t& ctx, midi_event_t event) override;
    uint16_t sampleHoldValue(const processing_context_t& ctx) const override;
};

} // namespace midilib
