#pragma once
// The implementation classes of the pipe types, one object each in the
// implementation table (midi_pipe_impl.cpp). Each family of types has its
// file set in pipes/, holding its parameter codec, side effects and event
// processing (the steps of the one-in, one-out types inline in the header);
// midi_param_codec.{h,cpp} hold what the families share.

#include "pipe_library/midi_param_codec.h"
#include "pipe_library/pipes/cc.h"
#include "pipe_library/pipes/chance_random.h"
#include "pipe_library/pipes/clock_tempo.h"
#include "pipe_library/pipes/delay_length.h"
#include "pipe_library/pipes/filters.h"
#include "pipe_library/pipes/input_output.h"
#include "pipe_library/pipes/lfo.h"
#include "pipe_library/pipes/note_lookup.h"
#include "pipe_library/pipes/notes_repeat_arp.h"
#include "pipe_library/pipes/pitch_velocity.h"
#include "pipe_library/pipes/remaps.h"
#include "pipe_library/pipes/scales.h"
#include "pipe_library/pipes/sustain.h"
#include "pipe_library/pipes/value_shaping.h"

// The types whose event processing is a step (see MIDILIB_PIPE_STEP), by
// type code: the engine's run calls these steps directly.
#define MIDILIB_STEP_TYPES(X)                                                                      \
    X(PIPE_INPUT, InputPipe)                                                                       \
    X(PIPE_OUTPUT, OutputPipe)                                                                     \
    X(PIPE_NOTE_REMAP, NoteRemapPipe)                                                              \
    X(PIPE_FILTER_TYPE, FilterTypePipe)                                                            \
    X(PIPE_TRANSPOSE, TransposePipe)                                                               \
    X(PIPE_VELOCITY_AMP, VelocityAmpPipe)                                                          \
    X(PIPE_CHANNEL_REMAP, ChannelRemapPipe)                                                        \
    X(PIPE_FILTER_CHANNEL, FilterChannelPipe)                                                      \
    X(PIPE_CC_REMAP, CCRemapPipe)                                                                  \
    X(PIPE_LIMITER, LimiterPipe)                                                                   \
    X(PIPE_RESCALE, RescalePipe)                                                                   \
    X(PIPE_FILTER_RANGE_NOTES, FilterRangeNotes)                                                   \
    X(PIPE_FILTER_RANGE_CC, FilterRangeCC)                                                         \
    X(PIPE_FILTER_RANGE_CHANNELS, FilterRangeChannels)
