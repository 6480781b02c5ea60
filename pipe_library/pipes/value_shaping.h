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

} // namespace midilib
