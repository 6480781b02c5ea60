#pragma once
// Sustain (16).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class SustainPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
