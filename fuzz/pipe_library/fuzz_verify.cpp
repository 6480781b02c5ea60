// Random stores and mapping tables as they may arrive from a file or a hub:
// verify must end and never read outside the arrays; a store that verifies
// must be walkable by the builder, and every mapping walk must end.

#include "midi_mappings.h"
#include "midi_pipe_impl.h"
#include "midi_pipeline.h"
#include "midi_pipeline_builder.h"
#include "midi_pipes.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace midilib;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = (midilib_init(), true);
    (void)initialised;
    if (size < 1 + MIDI_PIPE_HEADS)
        return 0;
    const unsigned count = data[0] + 1u; // 1-256 slots
    const uint8_t* heads = data + 1;
    data += 1 + MIDI_PIPE_HEADS;
    size -= 1 + MIDI_PIPE_HEADS;

    std::vector<pipe_t> pipes(count);
    const size_t pipeBytes = size < count * sizeof(pipe_t) ? size : count * sizeof(pipe_t);
    std::memcpy(pipes.data(), data, pipeBytes);
    data += pipeBytes;
    size -= pipeBytes;

    MidiPipes store(pipes.data(), static_cast<unsigned short>(count), heads, nullptr);
    MidiPipeline pipeline(&store, nullptr, nullptr, nullptr);
    if (pipeline.getLastError() == 0) {
        MidiPipelineBuilder builder(&store);
        bool ports[16];
        for (unsigned i = 0; i < count; ++i) {
            const unsigned char index = static_cast<unsigned char>(i);
            builder.getLeftPipe(index, 255);
            builder.getPossibleInputs(ports, index);
            builder.getPossibleOutputs(ports, index);
            builder.getPipeParam(index, static_cast<ParamIndex>(i % 24), nullptr, nullptr);
            pipeline.findOutputPipe(&pipes[i]);
        }
        unsigned char order;
        builder.findFreeSortOrderSlot(order);
        for (auto port = store.begin(); port != store.end(); ++port)
            for (auto line = port.begin(); line != port.end(); ++line)
                for (auto p = line.begin(); p != line.end(); ++p)
                    (void)*p;
    }

    // The rest: a mapping table of up to 64 entries and its 128 list heads.
    const unsigned mappingCount = 64;
    std::vector<ParamMapping> entries(mappingCount);
    std::vector<unsigned short> listHeads(MIDI_MAPPING_LISTS);
    const size_t entryBytes = size < sizeof(ParamMapping) * mappingCount ? size : sizeof(ParamMapping) * mappingCount;
    std::memcpy(entries.data(), data, entryBytes);
    data += entryBytes;
    size -= entryBytes;
    for (unsigned n = 0; n < MIDI_MAPPING_LISTS && size >= 1; ++n, ++data, --size)
        listHeads[n] = static_cast<unsigned short>(*data % (mappingCount + 8)); // some out of range
    MidiMappings mappings(&store, nullptr, entries.data(), mappingCount, listHeads.data(), nullptr);
    mappings.calcUsedCount();
    mappings.isPipeWithMappings(1);
    mappings.getPipeParams(1);
    mappings.findPrevMapping(3, 5);
    unsigned short prev;
    mappings.map(prev, 1, 3, 0, 0, static_cast<ParamIndex>(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC, false);
    mappings.unmapParam(3, 5);
    return 0;
}
