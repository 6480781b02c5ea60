#pragma once

// Pipe records and the note style for the pipe editor tests.

#include "pipes/ValueKinds.h"
#include "tests/support/editor/note_style.h"

#include "pipe_library/midi_pipe.h"

#include <functional>

// A record of a type code, set up further by `setup`.
inline midilib::pipe_t pipeOf(unsigned code,
                              const std::function<void(midilib::pipe_t&)>& setup = {})
{
    midilib::pipe_t p{};
    p.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(code);
    if (setup)
        setup(p);
    return p;
}
