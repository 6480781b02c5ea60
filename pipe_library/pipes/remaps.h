#pragma once
// Note Remap (3), Channel Remap (7), CC Remap (18), Transform (20) and Dispatcher (21): pipes that
// move events to other notes, channels, controllers or message types.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class NoteRemapPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class ChannelRemapPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class CCRemapPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class TransformPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class DispatcherPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
