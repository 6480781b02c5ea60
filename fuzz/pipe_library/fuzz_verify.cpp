// Random stores and mapping tables as they may arrive from a file or a hub:
// verify must end and never read outside the arrays; a store that verifies
// must be walkable and editable by the builder (modifier, event-source and
// dual-role inserts, sort-order changes, records set whole), and every
// mapping walk must end, on mapping tables of several sizes.

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"

#include <cstdint>
#include <cstring>
#include <vector>

using namespace midilib;

namespace {
// The pipes that are event sources at a chain's head and modifiers behind a
// pipe, in the role asked for.
pipe_t dualRole(unsigned which, bool modifier)
{
    switch (which % 5) {
    case 0: return MidiPipeFactory::createBPM(modifier);
    case 1: return MidiPipeFactory::createLFO();
    case 2: return MidiPipeFactory::createCCBank(modifier);
    case 3: return MidiPipeFactory::createCC(modifier);
    default: return MidiPipeFactory::createCCNRPN(which & 8, modifier);
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool initialised = (midilib_init(), true);
    (void)initialised;
    if (size < 2 + MIDI_PIPE_HEADS)
        return 0;
    const unsigned count = data[0] + 1u; // 1-256 slots
    static const unsigned mappingSizes[] = {0, 1, 2, 3, 33, 64, 300};
    const unsigned mappingCount =
        mappingSizes[data[1] % (sizeof mappingSizes / sizeof *mappingSizes)];
    const uint8_t* heads = data + 2;
    data += 2 + MIDI_PIPE_HEADS;
    size -= 2 + MIDI_PIPE_HEADS;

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
            // The same walks from a copy held outside the store.
            const pipe_t copy = pipes[i];
            pipeline.findOutputPipe(&copy);
            pipeline.isLooped(&copy);
            pipeline.isLoopedPipeline(&copy);
        }
        unsigned char order;
        builder.findFreeSortOrderSlot(order);
        for (auto port = store.begin(); port != store.end(); ++port)
            for (auto line = port.begin(); line != port.end(); ++line)
                for (auto p = line.begin(); p != line.end(); ++p)
                    (void)*p;
    }

    // The rest: a mapping table of the chosen size and its 128 list heads.
    std::vector<ParamMapping> entries(mappingCount);
    std::vector<unsigned short> listHeads(MIDI_MAPPING_LISTS);
    const size_t entryBytes =
        size < sizeof(ParamMapping) * mappingCount ? size : sizeof(ParamMapping) * mappingCount;
    if (entryBytes != 0)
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
    mappings.map(prev, 1, 3, 0, 0, static_cast<ParamIndex>(1), PARAM_MODE_SCALE, PARAM_TRIGGER_CC,
                 false);
    mappings.unmapParam(3, 5);

    // The rest: edits through the builder on a store that verified, as the
    // document makes them after loading a file. The builder must never stop
    // on its assertions, keep its used count equal to the store's, and keep
    // the store verifying.
    if (pipeline.getLastError() == 0) {
        MidiPipelineBuilder builder(&store);
        for (; size >= 2; data += 2, size -= 2) {
            // The document edits the pipes it shows: those the chains reach.
            std::vector<bool> shown(count);
            for (auto port = store.begin(); port != store.end(); ++port)
                for (auto line = port.begin(); line != port.end(); ++line)
                    for (auto p = line.begin(); p != line.end(); ++p)
                        shown[*p] = true;
            const unsigned char slot = static_cast<unsigned char>(data[1] % count);
            const pipe_t& at = pipes[slot];
            const bool extendable = shown[slot] && at.getType() != PIPE_OUTPUT;
            const bool chainMember = shown[slot] && at.isEventSource();
            switch (data[0] % 10) {
            case 0:
                if (shown[slot])
                    builder.removePipe(builder.getLeftPipe(slot, 255), slot);
                break;
            case 1:
                if (extendable)
                    builder.insertNewPipe(slot, MidiPipeFactory::createTranspose(1));
                break;
            case 2:
                if (extendable)
                    builder.insertNewPipe(slot, MidiPipeFactory::createDelay());
                break;
            case 3:
                if (extendable && at.getNext() == 0)
                    builder.insertNewPipe(slot, MidiPipeFactory::createOutput(data[0] >> 4));
                break;
            case 4:
                if (shown[slot] && (at.getType() == PIPE_INPUT || at.getType() == PIPE_OUTPUT))
                    builder.setPipeParam(slot, static_cast<ParamIndex>(1), data[0] >> 4, nullptr,
                                         nullptr);
                break;
            case 5: builder.addInput(static_cast<unsigned char>(data[0] >> 4)); break;
            case 6: {
                // An event source at a chain's head or behind a chain member;
                // behind an Input only an Input of its port.
                const unsigned char left = chainMember ? slot : 0;
                pipe_t source = dualRole(data[0] >> 4, false);
                if (left != 0 && at.getType() == PIPE_INPUT)
                    source = MidiPipeFactory::createInput(pipeInputGetSource(at));
                builder.insertNewPipe(left, source);
                break;
            }
            case 7:
                // A dual-role pipe behind a pipe takes the modifier role.
                if (extendable)
                    builder.insertNewPipe(slot, dualRole(data[0] >> 4, true));
                break;
            case 8: store.setSortOrder(slot, static_cast<unsigned char>(data[0] >> 3)); break;
            default: {
                // A whole record set into a shown slot, as a paste would; one
                // that leaves the store unverifiable ends the edits.
                if (size < 2 + sizeof(pipe_t) || !shown[slot])
                    break;
                pipe_t record;
                std::memcpy(record.data, data + 2, sizeof record.data);
                data += sizeof record.data;
                size -= sizeof record.data;
                builder.setPipe(slot, record);
                if (MidiPipeline(&store, nullptr, nullptr, nullptr).getLastError() != 0)
                    return 0;
                MidiPipelineBuilder::load(builder, &store);
                continue;
            }
            }
            if (builder.getUsedPipeCount() != store.calcUsedCount())
                __builtin_trap();
            if (MidiPipeline(&store, nullptr, nullptr, nullptr).getLastError() != 0)
                __builtin_trap();
        }
    }
    return 0;
}
