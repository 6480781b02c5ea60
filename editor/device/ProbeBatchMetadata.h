#pragma once
// Where one emitted batch of probe events belongs: its slot, the pipe that
// slot watched, and the gap-free sequence numbers of its events.

#include <QMetaType>

#include <cstdint>

struct ProbeBatchMetadata
{
    uint64_t firstSequence = 0;
    uint64_t lastSequence = 0;
    uint8_t slot = 0;
    uint8_t pipeId = 0; // 0 for a slot above 3
};

Q_DECLARE_METATYPE(ProbeBatchMetadata)
