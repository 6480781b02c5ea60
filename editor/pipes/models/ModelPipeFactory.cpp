#include "pipes/models/ModelPipeFactory.h"

#include "pipes/models/ArpeggiatorPipe.h"
#include "pipes/models/BPMPipe.h"
#include "pipes/models/ChancePipe.h"
#include "pipes/models/DelayPipe.h"
#include "pipes/models/LFOModifierPipe.h"
#include "pipes/models/LFOSourcePipe.h"
#include "pipes/models/NoteLengthPipe.h"
#include "pipes/models/NoteRepeaterPipe.h"
#include "pipes/models/RandomizerPipe.h"
#include "pipes/models/SyncShiftMsPipe.h"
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
    [](const pipe_t& p) -> BasePipe* { return new BPMPipe(midilib::pipeBPMIsModifier(p)); }, // 13 Clock
    [](const pipe_t&) -> BasePipe* { return new LFOSourcePipe(true); }, // 14 CC LFO (source)
    [](const pipe_t&) -> BasePipe* { return new LFOModifierPipe(); }, // 15 CC LFO (modifier)
    nullptr, // 16 Sustain
    nullptr, // 17 Channel Filter
    nullptr, // 18 CC Remap
    nullptr, // 19 Limiter
    nullptr, // 20 Transform
    nullptr, // 21 Dispatcher
    [](const pipe_t&) -> BasePipe* { return new ChancePipe(); }, // 22 Chance
    [](const pipe_t&) -> BasePipe* { return new RandomizerPipe(); }, // 23 Randomizer
    nullptr, // 24 Equalizer
    nullptr, // 25 Rescale
    nullptr, // 26 Note Range Filter
    nullptr, // 27 CC Range Filter
    nullptr, // 28 Channel Range Filter
    [](const pipe_t&) -> BasePipe* { return new NoteRepeaterPipe(); }, // 29 Note Repeater
    [](const pipe_t&) -> BasePipe* { return new ArpeggiatorPipe(); }, // 30 Arpeggiator
    [](const pipe_t&) -> BasePipe* { return new DelayPipe(); }, // 31 Delay
    [](const pipe_t&) -> BasePipe* { return new NoteLengthPipe(); }, // 32 Note Length
    [](const pipe_t&) -> BasePipe* { return new SyncShiftMsPipe(); }, // 33 Sync Delay Ms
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
