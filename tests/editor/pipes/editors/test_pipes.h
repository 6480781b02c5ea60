#pragma once

// Pipe records and the note style for the pipe editor tests.

#include "pipes/ValueKinds.h"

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

// The note names follow the process-wide style; a test pins it for its scope.
class NoteStyle
{
public:
    explicit NoteStyle(int32_t style) : m_saved(NoteValue::s_globalDisplayStyle)
    {
        NoteValue::s_globalDisplayStyle = style;
    }
    ~NoteStyle() { NoteValue::s_globalDisplayStyle = m_saved; }

private:
    int32_t m_saved;
};
