#pragma once
// Chance (22) and Randomizer (23).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class ChancePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
};

class RandomizerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    // Ends what the current type changed (notes moved, bends offset), then
    // forgets it; with transport and memory.
    static void undo(processing_context_t& ctx);
};

} // namespace midilib
