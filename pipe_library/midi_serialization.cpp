/*
 * Copies pipe records and parameter mappings to and from plain byte arrays supplied by the caller.
 */
#include "pipe_library/midi_serialization.h"

#include <cstring>

namespace midilib {

void pipeToStoredBytes(const pipe_t& pipe, unsigned char* out11)
{
    std::memcpy(out11, pipe.data, PIPE_STORED_SIZE);
}

pipe_t pipeFromStoredBytes(const unsigned char* in11, unsigned char next)
{
    pipe_t pipe;
    std::memcpy(pipe.data, in11, PIPE_STORED_SIZE);
    // The 11 stored bytes leave out the link to the next pipe, so the caller supplies it here.
    pipe.data[PIPE_BYTE_NEXT] = next;
    return pipe;
}

void mappingToBytes(const ParamMapping& mapping, unsigned char* out8)
{
    std::memcpy(out8, mapping.data, 8);
}

ParamMapping mappingFromBytes(const unsigned char* in8)
{
    ParamMapping mapping;
    std::memcpy(mapping.data, in8, 8);
    return mapping;
}

} // namespace midilib
