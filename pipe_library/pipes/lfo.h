#pragma once
// CC LFO, source (14) and modifier (15).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Source (14) and modifier (15) share one codec.
class LFOPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};
class LFOSourcePipe : public LFOPipe
{
};
class LFOModifierPipe : public LFOPipe
{
};

} // namespace midilib
