#pragma once
// Input (1) and Output (2): where a pipeline meets the ports.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class InputPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class OutputPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

} // namespace midilib
