#pragma once

// The resource picture of each pipe type and port.

#include <QString>

#include <cstdint>

namespace midilib {
struct pipe_t;
}

// Every picture lives below this resource folder.
extern const char* const PIPE_PICTURE_PREFIX;

// "midi_x.svg" (ports 0-3), "pc_x.svg" (4-7), "virt_x.svg" (8-15), else
// "invalid.svg", after the prefix.
QString createPictureStringForPort(uint8_t port);
// The picture of a pipe; `generic` (palette pipes) picks the hybrid picture
// of the types that are both a source and a modifier. Empty for type 0.
QString pipe2svg(const midilib::pipe_t& pipe, bool generic);
