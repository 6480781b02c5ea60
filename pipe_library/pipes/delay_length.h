#pragma once
// Delay (31) and Note Length (32).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class DelayPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

class NoteLengthPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
