#pragma once
// Chance (22) and Randomizer (23).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class ChancePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

class RandomizerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
