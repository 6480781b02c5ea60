#pragma once
// The 12 bytes of a pipe record as upper-case hex pairs, space separated.

#include "pipe_library/midi_pipe.h"

#include <cstdio>
#include <string>

inline std::string hex(const midilib::pipe_t& p)
{
    std::string s;
    char buf[4];
    for (unsigned i = 0; i < 12; ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", p.data[i]);
        s += buf;
    }
    return s;
}
