#pragma once
// The pipe library's records that the device link carries.
#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe.h"

using midilib::ParamMapping;
using midilib::pipe_t;
