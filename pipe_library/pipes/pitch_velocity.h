#pragma once
// Transpose (5), Velocity Amp (6) and Harmonizer (10).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class TransposePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class VelocityAmpPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class HarmonizerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

} // namespace midilib
