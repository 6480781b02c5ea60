#pragma once
// Micro Scale (12).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class MicroScalePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
