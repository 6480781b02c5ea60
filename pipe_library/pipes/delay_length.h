#pragma once
// Delay (31), Note Length (32) and Sync Delay Ms (33).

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

class SyncShiftMs : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
