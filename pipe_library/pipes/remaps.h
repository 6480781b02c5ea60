#pragma once
// Note Remap (3), Channel Remap (7), CC Remap (18), Transform (20) and Dispatcher (21): pipes that
// move events to other notes, channels, controllers or message types.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class NoteRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class ChannelRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
    // Bypass switched on: internal notes-off of the channels the sounding
    // input channels were sent to, then the note state is forgotten.
    static void stopRemappedChannels(processing_context_t& ctx);
};

class CCRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class TransformPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

class DispatcherPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
    // A note-off (cable 0) for every allocation, then the memory is reset.
    static void releaseAll(processing_context_t& ctx);
};

} // namespace midilib
