#pragma once

#include <QString>

namespace midilib {
struct pipe_t;
}

// The help page id of the pipe's type ("midi-input", "cc-rpn-nrpn"); empty
// for type code 0 and unknown types.
QString pipe2help(const midilib::pipe_t& pipe);
