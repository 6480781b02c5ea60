#pragma once

// The words of a mapping's trigger source and mode, shared by the mapping
// rows of the properties view and the pipe JSON.

#include "pipe_library/midi_mappings.h"

// "CC", "Note On", "Note On & Off"; null for any other source.
const char* toString(midilib::ParamTriggerSource source);
// "Scale", "Toggle", "Clip", "Slice"; null beyond.
const char* toString(midilib::ParamMode mode);
