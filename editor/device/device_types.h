#pragma once
// The pipe library's records that the device link carries.
#include <midi_mappings.h>
#include <midi_pipe.h>

using midilib::ParamMapping;
using midilib::pipe_t;
