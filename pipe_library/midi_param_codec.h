#pragma once
// The part of the parameter codec that every pipe-type family shares:
// BasePipe, the default of every operation and the one place that carries
// out side effects, and the small value helpers of the families' setParam
// and getParam. The families compare an unsigned copy of the ParamIndex
// (`index`) with the named indices of midi_pipe_params.h, since two
// enumerations do not compare without a warning.

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_impl.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"

// The inline steps (see MIDILIB_PIPE_STEP) and the note-state helpers they
// share: the engine inlines them in each of its runs, past GCC's size limits
// (left to GCC, it called some of them: 903.5 instead of 882.5 instructions
// per event with Input -> 8 modifiers -> Output).
#if defined(__GNUC__)
#define MIDILIB_STEP_INLINE inline __attribute__((always_inline))
#else
#define MIDILIB_STEP_INLINE inline
#endif

namespace midilib {

// Default of every operation: index 0 (PARAM_BYPASS) is the bypass bit,
// every other index is ignored and reads 0.
class BasePipe : public IPipe
{
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;

    // Writes the event unchanged.
    bool processEvent(processing_context_t& ctx, midi_event_t event) override;
    // Maps index 0 only: a value above 63 bypasses.
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
    static bool mapBypass(processing_context_t& ctx, MidiPipelineBuilder& builder,
                          unsigned char value);

    static void setBypassParam(pipe_t& pipe, unsigned int value);
    static unsigned int getBypassParam(const pipe_t& pipe);

    // Note bookkeeping shared by the types that remember what sounds.
    MIDILIB_STEP_INLINE static void updateMidiNoteState(MidiNoteState& state, midi_event_t event)
    {
        const unsigned cin = event.cin();
        if (cin == 8 || cin == 9)
            state.setNoteVelocity(event.data(1), event.data(0) & 0x0F,
                                  cin == 9 ? event.data(2) : 0);
        else if (cin == 0 || cin == 0x0B)
            clearNotesOff(state, event);
    }
    // updateMidiNoteState for a pipe whose side effects stop what its state
    // holds: a Control Change 123 makes the state forget its channel, and a
    // later pipe may drop the controller before the port, so the pipe ends
    // those notes itself first with an internal notes-off of `outChannel`
    // (the channel they went out on; negative: the controller's).
    // Inline up to the Control Change 123: the pipes that keep a note state
    // call it for every event.
    MIDILIB_STEP_INLINE static void followNoteState(processing_context_t& ctx, MidiNoteState& state,
                                                    midi_event_t event, int outChannel = -1)
    {
        // Notes first: most events are, and testing them before the
        // Control Change took the engine's run from 974 to 964.5
        // instructions per event (Input -> 8 modifiers -> Output).
        const unsigned cin = event.cin();
        if (cin == 8 || cin == 9) {
            state.setNoteVelocity(event.data(1), event.data(0) & 0x0F, cin == 9 ? event.data(2) : 0);
            return;
        }
        if (cin == 0x0B && event.data(1) == 123)
            endNotesOfChannel(ctx, state, event, outChannel);
        if (cin == 0 || cin == 0x0B)
            clearNotesOff(state, event);
    }
    // The internal notes-off of followNoteState, when the channel sounds.
    static void endNotesOfChannel(processing_context_t& ctx, const MidiNoteState& state,
                                  midi_event_t event, int outChannel);
    // The channels an all-notes-off (Control Change 123 or internal) names.
    static void clearNotesOff(MidiNoteState& state, midi_event_t event);
    static bool isNoteOn(const MidiNoteState& state, unsigned char note, unsigned char channel);
    // Note-offs on `cable` for the notes sounding on `channel` (0-15), or on
    // every channel for a negative one; 16-127 send nothing.
    static void sendIndividualNotesOff(signed char channel, unsigned char cable,
                                       IMidiEventTransport& transport, const MidiNoteState& state);
    static void sendInternalNotesOff(unsigned short channels, IMidiEventTransport& transport);
    static void sendInternalAllNotesOff(IMidiEventTransport& transport);
    // The working memory's note state, or null.
    static MidiNoteState* noteState(processing_context_t& ctx)
    {
        return ctx.memory ? reinterpret_cast<MidiNoteState*>(ctx.memory->bytes()) : nullptr;
    }
    static void write(processing_context_t& ctx, midi_event_t event)
    {
        if (ctx.results)
            ctx.results->write(event);
        else
            writeToTransport(ctx, event);
    }
    // Out of line: only the editor's and the tests' calls come here, and
    // inlined into every pipe GCC unrolled a chain of guessed transports
    // whose registers each pipe's step saved and restored.
    static void writeToTransport(processing_context_t& ctx, midi_event_t event);

    // Side effects of a parameter change on a running pipe: what it is
    // playing is stopped, re-timed or re-sent. They need the context's
    // transport and working memory; without them (the editor's path) they
    // do nothing. apply() carries out every one, most through the static
    // helpers of the pipe family they belong to.
    enum class Effect {
        InternalAllNotesOff,  // the engine's internal all-notes-off event
        ResetNoteState,       // forget the sounding notes
        StopChannels,         // internal notes-off of the sounding channels, then forget them
        SignalChannels,       // the same notes-off, the note state kept
        StopIndividually,     // a note-off per sounding note on cable arg
        ChannelRemapBypassOn, // notes-off of the channels the remap sent to
        TempoDelayShift,      // pending clocks for a step change of arg (signed 16 bits)
        ClockWait,            // re-derive the wait from tempo and beat duration
        ClockTicksReset,
        ClockCountdownReset,
        ClockRealtime, // the pipe handles real-time message arg (0xFA, 0xFB, 0xFC)
        ClockTap,
        ClockNudge, // nudge arg: 0 none, 1 faster, 2 slower
        LfoStepConstants,
        LfoIncrement,
        LfoPhaseOffset,
        LfoRestart,
        LfoOutputRestart,
        SustainMarkPressed, // arg 1: only the entries of keys still down
        SustainRelease,
        SustainBypass,
        ChannelNotesOff,  // internal notes-off of channel arg
        ChannelsNotesOff, // internal notes-off of the channel mask arg
        DispatcherRelease,
        ChanceReset,
        RandomizerUndo,
        EqualizerCurveInvalid,
        RangeChanged,      // the range filter's onRangeParamChanged for index arg
        FilterEndPassed,   // note-offs of the notes a Filter let through
        RepeaterStop,      // arg 0: the bypass stop (notes, step timing); 1: only what sounds
        ArpeggiatorOctave, // clamp the octave offset to the range arg (signed)
        ArpeggiatorReset,
        DelayFlush,
        DelayRescale, // re-time pending entries from delay arg >> 16 to arg & 0xFFFF
        NoteLengthFlush,
        SyncShiftMsRetime, // shift due times by arg (signed)
        SyncShiftMsBypass,
    };
    static void apply(processing_context_t& ctx, Effect effect, unsigned int arg = 0);
    // Byte 10 at most 63: neither bypassed nor broken.
    static bool isActive(const pipe_t& pipe) { return pipe.data[PIPE_BYTE_FLAGS] <= 63; }
    // Whether a bypass write of `value` changes the pipe's activity.
    static bool activityChanges(const pipe_t& pipe, unsigned int value)
    {
        return value != 0 ? isActive(pipe) : !isActive(pipe);
    }
};

// The codec operations every concrete pipe class declares; the class's
// family file defines them.
#define MIDILIB_PIPE_CODEC                                                                         \
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;       \
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;

// The processing operations of a type whose family file defines them.
#define MIDILIB_PIPE_PROCESSING                                                                    \
    bool processEvent(processing_context_t& ctx, midi_event_t event) override;                     \
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,              \
                             unsigned short entry, ParamMapping mapping, unsigned char value)      \
        override;

// The processing operations of a one-in, one-out type whose processing never
// changes the record. Its family file defines `step`, which returns the one
// result with the event's CIN, or the all-zero packet when the event goes no
// further (the engine's run puts its CIN into every result); what else
// it writes (the notes-off ahead of a Control Change 123, an Output's
// note-offs for an internal notes-off) goes to the context, ahead of the
// result. A step writes so only for a CIN 0 or 11 event and never changes
// an event's CIN: the engine's run skips the look at the context after the
// steps of any other event. processEvent is the step writing its result;
// the engine's run calls the step itself (the types are listed in
// midi_pipe_types.h).
#define MIDILIB_PIPE_STEP                                                                          \
    static midi_event_t step(processing_context_t& ctx, midi_event_t event);                       \
    bool processEvent(processing_context_t& ctx, midi_event_t event) override                      \
    {                                                                                              \
        const midi_event_t result = step(ctx, event);                                              \
        if (MidiEventQueue::isValid(result))                                                       \
            write(ctx, result);                                                                    \
        return false;                                                                              \
    }

#define MIDILIB_PIPE_STEP_PROCESSING                                                               \
    MIDILIB_PIPE_STEP                                                                              \
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,              \
                             unsigned short entry, ParamMapping mapping, unsigned char value)      \
        override;

namespace codec {

// Side effects on a running pipe need both; the editor's path has neither.
inline bool live(const processing_context_t& ctx) { return ctx.transport && ctx.memory; }
inline unsigned int flag(bool on) { return on ? 1u : 0u; }
inline unsigned int signExtend(int v) { return static_cast<unsigned int>(v); }
inline unsigned char low8(unsigned int v) { return static_cast<unsigned char>(v & 0xFF); }
inline unsigned short low16(unsigned int v) { return static_cast<unsigned short>(v & 0xFFFF); }
// Passes a value to a setter that clamps or masks it, keeping large values large.
inline unsigned char saturate8(unsigned int v)
{
    return static_cast<unsigned char>(v > 255 ? 255 : v);
}

// One entry of an array field, read, or changed in place.
template <unsigned N, typename Get> unsigned int entry(const pipe_t& p, unsigned i, Get get)
{
    unsigned char all[N];
    get(p, all);
    return all[i];
}

template <unsigned N, typename Get, typename Set>
void setEntry(pipe_t& p, unsigned i, unsigned char value, Get get, Set set)
{
    unsigned char all[N];
    get(p, all);
    all[i] = value;
    set(p, all);
}

// Bypass writes whose side effect on a running pipe comes before the bit
// changes: when the pipe is switched off, or whenever its activity changes.
void setBypassEffectOnSwitchOff(processing_context_t& ctx, unsigned int value,
                                BasePipe::Effect effect, unsigned int arg = 0);
void setBypassEffectOnActivityChange(processing_context_t& ctx, unsigned int value,
                                     BasePipe::Effect effect, unsigned int arg = 0);

// Channel bits of Micro Scale and Dispatcher: a non-zero value on a mask of
// exactly this bit changes nothing; 0 on a clear bit changes nothing.
// Returns whether the mask was stored.
template <typename Get, typename Set>
bool setChannelBit(pipe_t& p, unsigned channel, unsigned int value, Get get, Set set)
{
    const unsigned short mask = get(p);
    const unsigned short bit = static_cast<unsigned short>(1u << channel);
    if (value != 0) {
        if (mask == bit)
            return false;
        set(p, static_cast<unsigned short>(mask | bit));
    } else {
        if (!(mask & bit))
            return false;
        set(p, static_cast<unsigned short>(mask & ~bit));
    }
    return true;
}

// processMappedChange by table: each row maps the indices first..last by one
// conversion of the 7-bit (or scaled) value. The bypass comes first; a
// new value is set through the builder's store only when it differs.
enum class MapRule : unsigned char {
    Value,       // value
    Value7,      // value, ignored above 127
    Div8,        // value / 8
    Div8Of7,     // value / 8, ignored above 127
    Above63,     // value > 63
    Minus64,     // value - 64
    Times16,     // value x 16
    Div32,       // value / 32
    Div22,       // value / 22
    Times2Div15, // value x 2 / 15: 0-16
    SixSteps,    // (value x 6 + 3) >> 7: 0-5
    Inversion,   // (value + 3) / 4 - 16: -16 to 16
    PlusOneDiv8, // value / 8 + 1: 1-16
    ShapingId,   // value, or value / 8 when the Limiter/Rescale kind compares channels
    EqualizerId, // value, or value / 8 when the Equalizer kind compares channels
};
struct MappedParam
{
    unsigned char first, last;
    MapRule rule;
};
bool storeMappedValue(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamIndex param,
                      unsigned int value);
bool mappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamMapping mapping,
                  unsigned char value, const MappedParam* table, unsigned rows);
template <unsigned N>
bool mappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder, ParamMapping mapping,
                  unsigned char value, const MappedParam (&table)[N])
{
    return mappedChange(ctx, builder, mapping, value, table, N);
}

// Whether `value` lies between the two ends (either may be the larger).
inline bool inRange(int value, int a, int b)
{
    return a <= b ? value >= a && value <= b : value >= b && value <= a;
}
// The scaling step of remapByRange, rounded to the nearest value.
int remapByRangeScaled(int value, int inLow, int inHigh, int outLow, int outHigh);
// Remap by ranges: -1 when outside in-low..in-high. Inline up to the
// scaling: the remaps call it for every event, and their usual ranges (one
// value, or input equal to output) end before it.
inline int remapByRange(int value, int inLow, int inHigh, int outLow, int outHigh)
{
    // Input equal to output first, the usual remap: what the formula gives,
    // without the float steps (with 8 modifiers: 793 -> 786 instructions
    // per event).
    if (inLow == outLow && inHigh == outHigh)
        return inRange(value, inLow, inHigh) ? value : -1;
    if (!inRange(value, inLow, inHigh))
        return -1;
    if (inLow == inHigh || outLow == outHigh)
        return outLow;
    return remapByRangeScaled(value, inLow, inHigh, outLow, outHigh);
}
inline bool isNoteOnEvent(midi_event_t e) { return e.cin() == 9 && e.data(2) != 0; }
inline bool isNoteOffEvent(midi_event_t e)
{
    return e.cin() == 8 || (e.cin() == 9 && e.data(2) == 0);
}
inline bool isNoteEvent(midi_event_t e) { return e.cin() == 8 || e.cin() == 9; }
// A message with a channel: not system common, single byte or SysEx.
inline bool hasChannel(midi_event_t e)
{
    const unsigned cin = e.cin();
    return !(cin == 2 || cin == 3 || cin == 5 || cin == 15 || cin == 4 || cin == 6 || cin == 7);
}

} // namespace codec

} // namespace midilib
