#pragma once
// Byte forms of the pipe record and the mapping entry as presets and
// backups store them: a pipe as its first 11 bytes (the next-pipe byte is
// rebuilt from the pipelines), a mapping as its 8 bytes, least significant
// first.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe.h"

namespace midilib {

constexpr unsigned PIPE_STORED_SIZE = 11;

void pipeToStoredBytes(const pipe_t& pipe, unsigned char* out11);
pipe_t pipeFromStoredBytes(const unsigned char* in11, unsigned char next);
void mappingToBytes(const ParamMapping& mapping, unsigned char* out8);
ParamMapping mappingFromBytes(const unsigned char* in8);

} // namespace midilib
