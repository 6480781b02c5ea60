#pragma once
// Note Repeater (29) and Arpeggiator (30).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class NoteRepeaterPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
};

// Indices 1-5 are the Note Repeater's.
class ArpeggiatorPipe : public NoteRepeaterPipe
{
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
