#pragma once
// The note names follow the process-wide display style; a test pins it for
// its scope and the style before comes back at the end.

#include "pipes/ValueKinds.h"

#include <cstdint>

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
