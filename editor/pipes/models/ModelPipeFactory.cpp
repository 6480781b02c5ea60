#include "pipes/models/ModelPipeFactory.h"

#include "pipes/models/UnknownPipe.h"

#include "pipe_library/midi_pipe_fields.h"

namespace {

using Factory = BasePipe* (*)(const pipe_t& pipe);

// One entry per type code 0 to 37; null entries get the unknown model until
// their type model is written.
const Factory TYPE_MODELS[midilib::PIPE_NOTE_LOOKUP] = {
    nullptr, // 0 empty
    nullptr, // 1 Input
    nullptr, // 2 Output
    nullptr, // 3 Note Remap
    nullptr, // 4 Filter
    nullptr, // 5 Transpose
    nullptr, // 6 Velocity Amp
    nullptr, // 7 Channel Remap
    nullptr, // 8 Tempo Divider
    nullptr, // 9 Sync Delay
    nullptr, // 10 Harmonizer
    nullptr, // 11 Scale Remap
    nullptr, // 12 Micro Scale
    nullptr, // 13 Clock
    nullptr, // 14 CC LFO (source)
    nullptr, // 15 CC LFO (modifier)
    nullptr, // 16 Sustain
    nullptr, // 17 Channel Filter
    nullptr, // 18 CC Remap
    nullptr, // 19 Limiter
    nullptr, // 20 Transform
    nullptr, // 21 Dispatcher
    nullptr, // 22 Chance
    nullptr, // 23 Randomizer
    nullptr, // 24 Equalizer
    nullptr, // 25 Rescale
    nullptr, // 26 Note Range Filter
    nullptr, // 27 CC Range Filter
    nullptr, // 28 Channel Range Filter
    nullptr, // 29 Note Repeater
    nullptr, // 30 Arpeggiator
    nullptr, // 31 Delay
    nullptr, // 32 Note Length
    nullptr, // 33 Sync Delay Ms
    nullptr, // 34 CC Table
    nullptr, // 35 CC
    nullptr, // 36 CC RPN
    nullptr, // 37 CC NRPN
};

// Type code 38 by its note-lookup sub-type.
const Factory NOTE_LOOKUP_MODELS[3] = {
    nullptr, // 0 Scale Remap
    nullptr, // 1 Note to Degree
    nullptr, // 2 Degree to Note
};

Factory factoryFor(const pipe_t& pipe)
{
    const unsigned code = pipe.getType();
    if (code < midilib::PIPE_NOTE_LOOKUP)
        return TYPE_MODELS[code];
    if (code == midilib::PIPE_NOTE_LOOKUP) {
        const unsigned kind = midilib::pipeNLUGetType(pipe);
        return kind < 3 ? NOTE_LOOKUP_MODELS[kind] : nullptr;
    }
    return nullptr;
}

} // namespace

QSharedPointer<BasePipe> createModelPipe(const pipe_t& pipe, IModelPipeOwner* owner, const PipeParamMappings& mappings)
{
    const Factory factory = factoryFor(pipe);
    BasePipe* model = factory ? factory(pipe) : new UnknownPipe();
    model->m_model = owner;
    model->setupParams(pipe, mappings);
    return QSharedPointer<BasePipe>(model);
}
