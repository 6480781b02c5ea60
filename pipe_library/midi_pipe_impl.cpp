/*
 * Connects pipe type codes to the objects that implement them. Each implementation is one
 * long-lived object shared by all records of its type, and midilib_init places their addresses in
 * a table indexed by type code. Note lookup records are the exception: their slot stays null and a
 * second field in the record picks the object. The parameter functions at the end find the
 * implementation for the pipe in the context and forward the call, so midilib_init has to run
 * before table lookups can succeed.
 */
#include "pipe_library/midi_pipe_impl.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_types.h"

namespace midilib {

namespace detail {
// Starts out all null, before any constructor runs; a null slot 0 later serves as the sign that
// midilib_init has not run.
IPipe* g_pipeTable[PIPE_TYPE_COUNT] = {};
} // namespace detail

namespace {

IPipe** const g_table = detail::g_pipeTable;

BasePipe g_base;
InputPipe g_input;
OutputPipe g_output;
NoteRemapPipe g_noteRemap;
FilterTypePipe g_filterType;
TransposePipe g_transpose;
VelocityAmpPipe g_velocityAmp;
ChannelRemapPipe g_channelRemap;
TempoDividerPipe g_tempoDivider;
TempoDelayPipe g_tempoDelay;
HarmonizerPipe g_harmonizer;
ScaleRemapPipe g_scaleRemap;
MicroScalePipe g_microScale;
BPMPipe g_bpm;
LFOSourcePipe g_lfoSource;
LFOModifierPipe g_lfoModifier;
SustainPipe g_sustain;
FilterChannelPipe g_filterChannel;
CCRemapPipe g_ccRemap;
LimiterPipe g_limiter;
TransformPipe g_transform;
DispatcherPipe g_dispatcher;
ChancePipe g_chance;
RandomizerPipe g_randomizer;
EqualizerPipe g_equalizer;
RescalePipe g_rescale;
FilterRangeNotes g_filterRangeNotes;
FilterRangeCC g_filterRangeCC;
FilterRangeChannels g_filterRangeChannels;
NoteRepeaterPipe g_noteRepeater;
ArpeggiatorPipe g_arpeggiator;
DelayPipe g_delay;
NoteLengthPipe g_noteLength;
SyncShiftMs g_syncShiftMs;
CCBank g_ccBank;
CCPipe g_cc;
NoteToDegreePipe g_noteToDegree;
DegreeToNotePipe g_degreeToNote;

} // namespace

void midilib_init()
{
    // These two share a class and differ only in their arguments: in MIDI, controllers 101 and 100
    // select a registered parameter, 99 and 98 a non-registered one. As local statics they are
    // built on the first call and live until the program ends, so the pointers in the table stay
    // valid.
    static TCCNRPNPipe ccRpn(1, 101, 100);
    static TCCNRPNPipe ccNrpn(0, 99, 98);
    // The position in this list is the type code, so the order must follow the codes: g_noteRemap
    // stands at 3 and g_cc at 35. The last slot, 38, is null because a note lookup record needs
    // its second type field to choose an object.
    IPipe* const entries[PIPE_TYPE_COUNT] = {&g_base,
                                             &g_input,
                                             &g_output,
                                             &g_noteRemap,
                                             &g_filterType,
                                             &g_transpose,
                                             &g_velocityAmp,
                                             &g_channelRemap,
                                             &g_tempoDivider,
                                             &g_tempoDelay,
                                             &g_harmonizer,
                                             &g_scaleRemap,
                                             &g_microScale,
                                             &g_bpm,
                                             &g_lfoSource,
                                             &g_lfoModifier,
                                             &g_sustain,
                                             &g_filterChannel,
                                             &g_ccRemap,
                                             &g_limiter,
                                             &g_transform,
                                             &g_dispatcher,
                                             &g_chance,
                                             &g_randomizer,
                                             &g_equalizer,
                                             &g_rescale,
                                             &g_filterRangeNotes,
                                             &g_filterRangeCC,
                                             &g_filterRangeChannels,
                                             &g_noteRepeater,
                                             &g_arpeggiator,
                                             &g_delay,
                                             &g_noteLength,
                                             &g_syncShiftMs,
                                             &g_ccBank,
                                             &g_cc,
                                             &ccRpn,
                                             &ccNrpn,
                                             nullptr};
    // Running this again writes the same pointers, so a repeated call changes nothing.
    for (unsigned i = 0; i < PIPE_TYPE_COUNT; ++i)
        g_table[i] = entries[i];
}

// Resolves the codes that a plain table lookup cannot settle. The three note lookup objects exist
// before midilib_init, so slot 0 is tested to make them answer null until then, like the rest of
// the table.
IPipe* detail::findNoteLookupOrUnassigned(const pipe_t& pipe)
{
    const unsigned code = pipe.getType();
    if (code == PIPE_NOTE_LOOKUP) {
        switch (pipeNLUGetType(pipe)) {
        case NOTE_LOOKUP_SCALE_REMAP:
            return g_table[0] ? static_cast<IPipe*>(&g_scaleRemap) : nullptr;
        case NOTE_LOOKUP_NOTE_TO_DEGREE:
            return g_table[0] ? static_cast<IPipe*>(&g_noteToDegree) : nullptr;
        case NOTE_LOOKUP_DEGREE_TO_NOTE:
            return g_table[0] ? static_cast<IPipe*>(&g_degreeToNote) : nullptr;
        // An unknown lookup type falls through to the table, where the note lookup slot is null.
        default: break;
        }
    }
    // Codes beyond the table share the base implementation in slot 0; without this check they
    // would index past its end.
    return g_table[code >= PIPE_TYPE_COUNT ? 0 : code];
}

void setPipeParamByImpl(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    // ctx.pipe must point to a record. If no implementation is found, the write is dropped without
    // notice.
    if (IPipe* impl = findParamImplementation(*ctx.pipe))
        impl->setParam(ctx, param, value);
}

unsigned int getPipeParamByImpl(const processing_context_t& ctx, ParamIndex param)
{
    const IPipe* impl = findParamImplementation(*ctx.pipe);
    // A result of 0 can mean either a parameter that is 0 or a pipe without an implementation;
    // callers cannot tell them apart here.
    return impl ? impl->getParam(ctx, param) : 0;
}

} // namespace midilib
