#include "pipes/models/ModelPipeFactory.h"

#include "pipes/models/UnknownPipe.h"
#include "pipes/models/chance_randomizer.h"
#include "pipes/models/clock.h"
#include "pipes/models/controllers.h"
#include "pipes/models/filters.h"
#include "pipes/models/lfo.h"
#include "pipes/models/note_length.h"
#include "pipes/models/note_routing.h"
#include "pipes/models/micro_scale.h"
#include "pipes/models/pitch_velocity.h"
#include "pipes/models/ports_remaps.h"
#include "pipes/models/repeater_delay.h"
#include "pipes/models/scales.h"
#include "pipes/models/timing.h"
#include "pipes/models/transform.h"
#include "pipes/models/value_shaping.h"

#include "pipe_library/midi_pipe_fields.h"

namespace {

using Factory = BasePipe* (*)(const pipe_t& pipe);

template <typename Model> BasePipe* make(const pipe_t&) { return new Model(); }

template <int Kind> BasePipe* makeRemap(const pipe_t&) { return new RemapPipe(Kind); }

BasePipe* makeClock(const pipe_t& pipe) { return new BPMPipe(midilib::pipeBPMIsModifier(pipe)); }

template <bool SourceForm> BasePipe* makeLfo(const pipe_t&)
{
    return new LFOSourcePipe(SourceForm);
}

template <bool Notes> BasePipe* makeRangeFilter(const pipe_t&)
{
    return new FilterRangePipe(Notes);
}

// One entry per type code 0 to 37; null entries get the unknown model until
// their type model is written.
const Factory TYPE_MODELS[midilib::PIPE_NOTE_LOOKUP] = {
    nullptr,                           // 0 empty
    make<InputPipe>,                   // 1 Input
    make<OutputPipe>,                  // 2 Output
    makeRemap<RemapPipe::Notes>,       // 3 Note Remap
    make<FilterTypePipe>,              // 4 Filter
    make<TransposePipe>,               // 5 Transpose
    make<VelocityAmpPipe>,             // 6 Velocity Amp
    makeRemap<RemapPipe::Channels>,    // 7 Channel Remap
    make<TempoDividerPipe>,            // 8 Tempo Divider
    make<TempoDelayPipe>,              // 9 Sync Delay
    make<HarmonizerPipe>,              // 10 Harmonizer
    make<ScaleRemapPipe>,              // 11 Scale Remap
    make<MicroScalePipe>,              // 12 Micro Scale
    makeClock,                         // 13 Clock
    makeLfo<true>,                     // 14 CC LFO (source)
    make<LFOModifierPipe>,             // 15 CC LFO (modifier)
    make<SustainPipe>,                 // 16 Sustain
    make<FilterChannelPipe>,           // 17 Channel Filter
    makeRemap<RemapPipe::Controllers>, // 18 CC Remap
    make<LimiterPipe>,                 // 19 Limiter
    make<TransformPipe>,               // 20 Transform
    make<DispatcherPipe>,              // 21 Dispatcher
    make<ChancePipe>,                  // 22 Chance
    make<RandomizerPipe>,              // 23 Randomizer
    make<EqualizerPipe>,               // 24 Equalizer
    make<RescalePipe>,                 // 25 Rescale
    makeRangeFilter<true>,             // 26 Note Range Filter
    makeRangeFilter<false>,            // 27 CC Range Filter
    make<FilterRangeChannelPipe>,      // 28 Channel Range Filter
    make<NoteRepeaterPipe>,            // 29 Note Repeater
    make<ArpeggiatorPipe>,             // 30 Arpeggiator
    make<DelayPipe>,                   // 31 Delay
    make<NoteLengthPipe>,              // 32 Note Length
    make<SyncShiftMsPipe>,             // 33 Sync Delay Ms
    make<CCBankPipe>,                  // 34 CC Table
    make<CCPipe>,                      // 35 CC
    make<CCNRPNPipe>,                  // 36 CC RPN
    make<CCNRPNPipe>,                  // 37 CC NRPN
};

// Type code 38 by its note-lookup sub-type.
const Factory NOTE_LOOKUP_MODELS[3] = {
    make<ScaleRemapPipe>,   // 0 Scale Remap
    make<NoteToDegreePipe>, // 1 Note to Degree
    make<DegreeToNotePipe>, // 2 Degree to Note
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

QSharedPointer<BasePipe> createModelPipe(const pipe_t& pipe, IModelPipeOwner* owner,
                                         const PipeParamMappings& mappings)
{
    const Factory factory = factoryFor(pipe);
    BasePipe* model = factory ? factory(pipe) : new UnknownPipe();
    model->m_model = owner;
    model->setupParams(pipe, mappings);
    return QSharedPointer<BasePipe>(model);
}
