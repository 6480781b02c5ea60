// Per-type parameter codec: setParam/getParam by ParamIndex. Index 0 is the
// bypass bit everywhere; an index a type does not list is ignored by set and
// reads 0. Sets change the context's record; the side effects on a running
// pipe go through BasePipe::apply and need a transport and working memory.

#include "midi_memory.h"
#include "midi_pipe_fields.h"
#include "midi_pipe_types.h"
#include "midi_queue.h"
#include "midi_resources.h"
#include "scale.h"

namespace midilib {

namespace {

bool live(const processing_context_t& ctx) { return ctx.transport && ctx.memory; }
unsigned int flag(bool on) { return on ? 1u : 0u; }
unsigned int signExtend(int v) { return static_cast<unsigned int>(v); }
unsigned char low8(unsigned int v) { return static_cast<unsigned char>(v & 0xFF); }
unsigned short low16(unsigned int v) { return static_cast<unsigned short>(v & 0xFFFF); }
// Passes a value to a setter that clamps or masks it, keeping large values large.
unsigned char saturate8(unsigned int v) { return static_cast<unsigned char>(v > 255 ? 255 : v); }

using Effect = BasePipe::Effect;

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
void setBypassEffectOnSwitchOff(processing_context_t& ctx, unsigned int value, BasePipe::Effect effect,
                                unsigned int arg = 0)
{
    if (value != 0 && !ctx.pipe->isBypassed() && live(ctx))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

void setBypassEffectOnActivityChange(processing_context_t& ctx, unsigned int value, BasePipe::Effect effect,
                                     unsigned int arg = 0)
{
    if (live(ctx) && BasePipe::activityChanges(*ctx.pipe, value))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

// Channel bits of Micro Scale and Dispatcher: a non-zero value on a mask of
// exactly this bit changes nothing; 0 on a clear bit changes nothing.
// Returns whether the mask was stored.
template <typename Get, typename Set> bool setChannelBit(pipe_t& p, unsigned channel, unsigned int value, Get get, Set set)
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

} // namespace

// Effects --------------------------------------------------------------------

namespace {

// Wait of the Clock in accumulator units (ticks x 2^19) per clock message.
void deriveClockWait(const pipe_t& p, BPMMemory& memory)
{
    static const unsigned long long beatTime[5] = {1024000000ull, 2048000000ull, 4096000000ull, 8192000000ull,
                                                   16384000000ull};
    const unsigned long long tempo = pipeBPMGetBPM(p);
    const unsigned char beat = pipeBPMGetBeatDuration(p);
    if (tempo == 0 || beat > 4)
        return;
    const unsigned long long wait = (beatTime[beat] << 19) / (tempo << 14);
    if (wait != 0)
        memory.setWait(static_cast<uint32_t>(wait));
}

// Tap tempo: the mean tap interval f in 1/32 units gives the tempo
// 192000000 / f in 1/32 BPM, limited to 9600 (300 BPM).
void clockTap(processing_context_t& ctx, BPMMemory& memory)
{
    pipe_t& p = *ctx.pipe;
    if (!ctx.resources)
        return;
    memory.registerTap(ctx.resources->getTime320us());
    const unsigned taps = memory.getTapCount();
    if (taps < 2)
        return;
    const bool idle = !pipeBPMGetStarted(p) && memory.getCountdown() == 0;
    if (idle && taps < pipeBPMGetMeasureDuration(p))
        return;
    const unsigned int sum = memory.getTapDurationSum() * 32u;
    const unsigned int f = sum < taps - 1 ? 0 : sum / (taps - 1);
    // f x 2^14 is taken in 32 bits; a product of 0 gives no tempo, and the
    // tempo is kept (as for f = 0).
    const uint32_t divisor = static_cast<uint32_t>(f) << 14;
    if (divisor == 0)
        return;
    const unsigned long long g = (0xB71B0000000000ull / divisor) >> 14;
    pipeBPMSetBPM(p, static_cast<unsigned short>(g < 9600 ? g : 9600));
    deriveClockWait(p, memory);
    if (idle)
        memory.setCountdown(f / 32);
}

// The Clock's handling of a start, continue or stop passing through it. A
// Clock that starts a pipeline follows only the ports of its listen mask, and
// the action's message comes on cable 0.
void clockRealtime(processing_context_t& ctx, unsigned char status)
{
    const midi_event_t event = midi_make_event(0, 0x0F, status);
    if (ctx.transport)
        ctx.transport->writeEvent(event);
    if (!ctx.memory || !BasePipe::isActive(*ctx.pipe))
        return;
    if (!pipeBPMIsModifier(*ctx.pipe) && !(pipeBPMGetListenMask(*ctx.pipe) & (1u << midi_get_port(event))))
        return;
    BPMMemory& memory = ctx.memory->as<BPMMemory>();
    memory.setCountdown(0);
    if (status == 0xFC) {
        pipeBPMSetStarted(*ctx.pipe, false);
        memory.clearTaps();
        return;
    }
    pipeBPMSetStarted(*ctx.pipe, true);
    memory.setWait(0);
    if (status == 0xFA)
        memory.setTicks(0);
}

// Sync Delay: fewer steps release pending clocks or send clocks at once,
// more steps are swallowed later.
void tempoDelayShift(processing_context_t& ctx, short steps)
{
    TempoDelayMemory& memory = ctx.memory->as<TempoDelayMemory>();
    if (steps >= 0) {
        memory.pending += steps;
        return;
    }
    for (int i = 0; i < -steps; ++i) {
        if (memory.pending > 0)
            --memory.pending;
        else if (ctx.transport)
            ctx.transport->writeEvent(midi_make_event(0, 0x0F, 0xF8));
    }
}

} // namespace

void BasePipe::apply(processing_context_t& ctx, Effect effect, unsigned int arg)
{
    switch (effect) {
    case Effect::InternalAllNotesOff:
        if (ctx.transport)
            ctx.transport->writeEvent(midi_make_internal_all_notes_off());
        return;
    case Effect::ClockRealtime: clockRealtime(ctx, static_cast<unsigned char>(arg)); return;
    default: break;
    }
    if (!ctx.memory)
        return;
    switch (effect) {
    case Effect::TempoDelayShift: tempoDelayShift(ctx, static_cast<short>(arg)); break;
    case Effect::ClockWait: deriveClockWait(*ctx.pipe, ctx.memory->as<BPMMemory>()); break;
    case Effect::ClockTicksReset: ctx.memory->as<BPMMemory>().setTicks(0); break;
    case Effect::ClockCountdownReset: ctx.memory->as<BPMMemory>().setCountdown(0); break;
    case Effect::ClockTap: clockTap(ctx, ctx.memory->as<BPMMemory>()); break;
    case Effect::ClockNudge: ctx.memory->as<BPMMemory>().setNudge(arg); break;
    case Effect::EqualizerCurveInvalid: ctx.memory->bytes()[0] = 0; break;
    case Effect::ChanceReset: ctx.memory->as<ChanceMemory>().reset(); break;
    default:
        // The other effects work on the sounding notes, rings and timers that
        // each type keeps in its working memory; the event engine carries
        // them out. Without a transport and memory there is nothing to do.
        break;
    }
}

// Input (1) ------------------------------------------------------------------

void InputPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        if (value != 0 && !p.isBypassed()) {
            apply(ctx, Effect::InternalAllNotesOff);
            if (ctx.memory)
                apply(ctx, Effect::ResetNoteState);
        }
        setBypassParam(p, value);
        break;
    case 1:
        if (value > 15 || value == pipeInputGetSource(p))
            return;
        apply(ctx, Effect::InternalAllNotesOff);
        if (ctx.memory)
            apply(ctx, Effect::ResetNoteState);
        pipeInputSetSource(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int InputPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? pipeInputGetSource(*ctx.pipe) : BasePipe::getParam(ctx, param);
}

// Output (2) -----------------------------------------------------------------

void OutputPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::StopIndividually, pipeOutputGetDestination(p));
        break;
    case 1:
        if (value > 15)
            return;
        if (value != pipeOutputGetDestination(p) && live(ctx))
            apply(ctx, Effect::StopIndividually, pipeOutputGetDestination(p));
        pipeOutputSetDestination(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int OutputPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? pipeOutputGetDestination(*ctx.pipe) : BasePipe::getParam(ctx, param);
}

// Note Remap (3) -------------------------------------------------------------

void NoteRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    signed char n[4];
    pipeNoteRemapGetParams(p, n[0], n[1], n[2], n[3]);
    if (param == PARAM_BYPASS) {
        const bool neutral = n[0] == n[2] && n[1] == n[3];
        const bool changes = (value != 0) != p.isBypassed();
        if (!neutral && changes && live(ctx))
            apply(ctx, Effect::StopChannels);
        setBypassParam(p, value);
        return;
    }
    if (param < 1 || param > 4)
        return;
    const unsigned char old = p.data[param - 1];
    n[param - 1] = static_cast<signed char>(low8(value));
    pipeNoteRemapSetParams(p, n[0], n[1], n[2], n[3]);
    if (value != old && isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int NoteRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    if (param >= 1 && param <= 4)
        return ctx.pipe->data[param - 1] & 0x7F;
    return BasePipe::getParam(ctx, param);
}

// Filter (4) -----------------------------------------------------------------

void FilterTypePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param == PARAM_BYPASS) {
        setBypassParam(*ctx.pipe, value);
        return;
    }
    const unsigned int bit = 1u << ((param - 1) % 32);
    const unsigned int mask = pipeFilterGetMask(*ctx.pipe);
    pipeFilterSetMask(*ctx.pipe, value != 0 ? (mask | bit) : (mask & ~bit));
}

unsigned int FilterTypePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    if (param == PARAM_BYPASS)
        return BasePipe::getParam(ctx, param);
    return (pipeFilterGetMask(*ctx.pipe) >> ((param - 1) % 32)) & 1u;
}

// Transpose (5) --------------------------------------------------------------

void TransposePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        if (pipeTransposeGetSemitones(p) != 0 && activityChanges(p, value) && live(ctx))
            apply(ctx, Effect::StopChannels);
        setBypassParam(p, value);
        return;
    }
    if (param != 1 || value == signExtend(pipeTransposeGetSemitones(p)))
        return;
    pipeTransposeSetSemitones(p, static_cast<signed char>(low8(value)));
    if (isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int TransposePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? signExtend(pipeTransposeGetSemitones(*ctx.pipe)) : BasePipe::getParam(ctx, param);
}

// Velocity Amp (6) -----------------------------------------------------------

void VelocityAmpPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param == 1)
        pipeVelocityAmpSetFactor(*ctx.pipe, low16(value));
    else
        BasePipe::setParam(ctx, param, value);
}

unsigned int VelocityAmpPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? pipeVelocityAmpGetFactor(*ctx.pipe) : BasePipe::getParam(ctx, param);
}

// Channel Remap (7) ----------------------------------------------------------

void ChannelRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    unsigned char c[4];
    pipeChannelRemapGetParams(p, c[0], c[1], c[2], c[3]);
    if (param == PARAM_BYPASS) {
        const bool neutral = c[0] == c[2] && c[1] == c[3];
        if (!neutral && live(ctx)) {
            if (value != 0 && !p.isBypassed())
                apply(ctx, Effect::ChannelRemapBypassOn);
            else if (value == 0 && p.isBypassed())
                apply(ctx, Effect::StopChannels);
        }
        setBypassParam(p, value);
        return;
    }
    if (param < 1 || param > 4)
        return;
    const unsigned char old = c[param - 1];
    c[param - 1] = static_cast<unsigned char>(value & 0x0F);
    pipeChannelRemapSetParams(p, c[0], c[1], c[2], c[3]);
    if (c[param - 1] != old && isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int ChannelRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    if (param >= 1 && param <= 4)
        return ctx.pipe->data[param - 1] & 0x0F;
    return BasePipe::getParam(ctx, param);
}

// Tempo Divider (8), Sync Delay (9) ------------------------------------------

void TempoDividerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param == 1)
        pipeTempoDividerSetDivisor(*ctx.pipe, low16(value));
    else
        BasePipe::setParam(ctx, param, value);
}

unsigned int TempoDividerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? pipeTempoDividerGetDivisor(*ctx.pipe) : BasePipe::getParam(ctx, param);
}

void TempoDelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param != 1) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    if (isActive(p) && ctx.memory)
        apply(ctx, Effect::TempoDelayShift, low16(value - static_cast<unsigned short>(pipeTempoDelayGetSteps(p))));
    pipeTempoDelaySetSteps(p, static_cast<short>(low16(value)));
}

unsigned int TempoDelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? signExtend(pipeTempoDelayGetSteps(*ctx.pipe)) : BasePipe::getParam(ctx, param);
}

// Harmonizer (10) ------------------------------------------------------------

void HarmonizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    signed char iv[8];
    pipeHarmonizerGetParams(p, iv);
    if (param == PARAM_BYPASS) {
        bool anyInterval = false;
        for (signed char i : iv)
            anyInterval = anyInterval || i != 0;
        if (anyInterval && live(ctx) && activityChanges(p, value))
            apply(ctx, Effect::SignalChannels);
        setBypassParam(p, value);
        return;
    }
    if (param >= 1 && param <= 8) {
        if (value == signExtend(iv[param - 1]))
            return;
        iv[param - 1] = static_cast<signed char>(low8(value));
        pipeHarmonizerSetParams(p, iv);
    } else if (param == 9) {
        if ((value != 0) == pipeHarmonizerShouldPlayRootNote(p))
            return;
        pipeHarmonizerSetPlayRootNote(p, value != 0);
    } else if (param == 10) {
        const signed char inversion = static_cast<signed char>(low8(value));
        if (inversion == pipeHarmonizerGetInversion(p))
            return;
        pipeHarmonizerSetInversion(p, inversion);
    } else if (param == 11) {
        if (value < 1 || value > 16 || value == pipeHarmonizerGetStepsPerOctave(p))
            return;
        pipeHarmonizerSetStepsPerOctave(p, static_cast<unsigned char>(value));
    } else {
        return;
    }
    if (isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int HarmonizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 1 && param <= 8)
        return signExtend(static_cast<signed char>(p.data[param - 1]));
    switch (static_cast<unsigned>(param)) {
    case 9: return flag(pipeHarmonizerShouldPlayRootNote(p));
    case 10: return signExtend(pipeHarmonizerGetInversion(p));
    case 11: return pipeHarmonizerGetStepsPerOctave(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// Note lookup: Scale Remap (11) and type 38 ----------------------------------

bool NoteLookupTablePipe::setMapSlotNoRetrigger(processing_context_t& ctx, unsigned char slot, unsigned int value)
{
    if (slot > 15)
        return false;
    unsigned char entries[16];
    pipeNLUGetParams(*ctx.pipe, entries);
    const unsigned char v = static_cast<unsigned char>(value > 15 ? 15 : value);
    if (entries[slot] == v)
        return false;
    entries[slot] = v;
    pipeNLUSetParams(*ctx.pipe, entries);
    return true;
}

void NoteLookupTablePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::SignalChannels);
        return;
    }
    if (param > 22 || (!usesSubTypeAndDegreeCount() && (param == 18 || param == 19)))
        return;
    const bool snapshot = isActive(p) && live(ctx); // the engine captures the old mapping here
    const pipe_t before = p;
    unsigned char entries[16];
    pipeNLUGetParams(p, entries);
    if (param <= 15) {
        setMapSlotNoRetrigger(ctx, static_cast<unsigned char>(param - 1), value);
    } else if (param == 16) {
        pipeNLUSetBase(p, low8(value));
    } else if (param == 17) {
        pipeNLUSetTransposeToBase(p, value != 0);
    } else if (param == 18) {
        pipeNLUSetType(p, value >= 2 ? 2 : 1);
    } else if (param == 19) {
        pipeNLUSetDegreeCount(p, static_cast<unsigned char>(value == 0 ? 1 : value >= 16 ? 15 : value));
    } else if (param == 20) {
        if (value >= SCALE_COUNT)
            return;
        const scale_info_t& scale = SCALE_TABLE[value];
        const unsigned char kind = getScaleType(p);
        const uint8_t* source = kind == 0 ? scale.remap : kind == 1 ? scale.noteToDegree : scale.degrees;
        for (unsigned i = 0; i < 12; ++i)
            entries[i] = source[i] > 15 ? 15 : source[i];
        pipeNLUSetParams(p, entries);
        pipeNLUSetDegreeCount(p, static_cast<unsigned char>(kind == 0 ? 12 : scale.degreeCount));
    } else if (param == 21) {
        pipeNLUSet6thNatural(p, value != 0);
    } else {
        pipeNLUSet7thNatural(p, value != 0);
    }
    if (p == before)
        return;
    invalidateConfigurationCache(ctx.memory);
    if (snapshot)
        apply(ctx, Effect::NoteLookupRetrigger);
}

unsigned int NoteLookupTablePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 1 && param <= 15)
        return entry<16>(p, param - 1, pipeNLUGetParams);
    switch (static_cast<unsigned>(param)) {
    case 16: return pipeNLUGetBase(p);
    case 17: return flag(pipeNLUGetTransposeToBase(p));
    case 18: return usesSubTypeAndDegreeCount() ? pipeNLUGetType(p) : 0;
    case 19: return usesSubTypeAndDegreeCount() ? pipeNLUGetDegreeCount(p) : 0;
    case 21: return flag(pipeNLUIs6thNatural(p));
    case 22: return flag(pipeNLUIs7thNatural(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Micro Scale (12) -----------------------------------------------------------

void MicroScalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::MicroScaleAllNotesOff);
        return;
    }
    bool stored = true;
    if (param == 1) {
        if (value == pipeMicroScaleGetScaleId(p))
            return;
        pipeMicroScaleSetScaleId(p, low8(value));
    } else if (param == 2) {
        if (value == pipeMicroScaleGetPitchBendDepth(p))
            return;
        pipeMicroScaleSetPitchBendDepth(p, low8(value));
    } else if (param >= 3 && param <= 18) {
        stored = setChannelBit(p, param - 3, value, pipeMicroScaleGetChannels, pipeMicroScaleSetChannels);
    } else if (param == 19) {
        if (value == pipeMicroScaleGetBaseNote(p))
            return;
        pipeMicroScaleSetBaseNote(p, low8(value));
    } else if (param == 20) {
        if (value == pipeMicroScaleGetBaseFrequency(p))
            return;
        pipeMicroScaleSetBaseFrequency(p, value);
    } else if (param == 21) {
        if ((value != 0) != pipeMicroScaleGetSendPBAlways(p))
            pipeMicroScaleSetSendPBAlways(p, value != 0);
        return;
    } else {
        return;
    }
    if (!stored)
        return;
    if (isActive(p) && live(ctx))
        apply(ctx, Effect::MicroScaleAllNotesOff);
    if (param == 20 && ctx.memory)
        apply(ctx, Effect::MicroScaleResetBaseFrequency);
}

unsigned int MicroScalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 3 && param <= 18)
        return (pipeMicroScaleGetChannels(p) >> (param - 3)) & 1u;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeMicroScaleGetScaleId(p);
    case 2: return pipeMicroScaleGetPitchBendDepth(p);
    case 19: return pipeMicroScaleGetBaseNote(p);
    case 20: return pipeMicroScaleGetBaseFrequency(p);
    case 21: return flag(pipeMicroScaleGetSendPBAlways(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Clock (13) -----------------------------------------------------------------

void BPMPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1:
        pipeBPMSetBPM(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case 2:
        if ((value != 0) == pipeBPMGetStarted(p))
            return;
        pipeBPMSetStarted(p, value != 0);
        if (ctx.memory)
            apply(ctx, Effect::ClockTicksReset);
        break;
    case 19:
    case 20:
    case 21:
        if (value == 0)
            return;
        if (ctx.memory)
            apply(ctx, Effect::ClockCountdownReset);
        pipeBPMSetStarted(p, param != 21);
        apply(ctx, Effect::ClockRealtime, param == 19 ? 0xFA : param == 20 ? 0xFB : 0xFC);
        break;
    case 22: pipeBPMSetMeasureDuration(p, low8(value)); break;
    case 23:
        pipeBPMSetBeatDuration(p, saturate8(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case 24:
        if (value != 0 && ctx.memory)
            apply(ctx, Effect::ClockTap);
        break;
    case 25:
    case 26:
        if (ctx.memory)
            apply(ctx, Effect::ClockNudge, value == 0 ? 0 : param == 25 ? 1 : 2);
        break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int BPMPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeBPMGetBPM(p);
    case 2: return flag(pipeBPMGetStarted(p));
    case 22: return pipeBPMGetMeasureDuration(p);
    case 23: return pipeBPMGetBeatDuration(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// CC LFO (14, 15) ------------------------------------------------------------

void LFOPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        setBypassParam(p, value);
        return;
    }
    if (param == 15) {
        if (ctx.memory)
            apply(ctx, Effect::LfoRestart);
        pipeLFOSetRunning(p, true);
        return;
    }
    if (param > 17 || value == getParam(ctx, param))
        return;
    switch (static_cast<unsigned>(param)) {
    case 1: pipeLFOSetCC(p, low8(value)); break;
    case 2:
        pipeLFOSetResolution(p, low8(value));
        if (ctx.memory) {
            apply(ctx, Effect::LfoStepConstants);
            apply(ctx, Effect::LfoIncrement);
        }
        break;
    case 3:
        pipeLFOSetRate(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoIncrement);
        break;
    case 4:
        pipeLFOSetPhase(p, low8(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoPhaseOffset);
        break;
    case 5: pipeLFOSetDepth(p, low8(value)); break;
    case 6: pipeLFOSetWaveform(p, low8(value)); break;
    case 7: pipeLFOSetDutyCycle(p, low8(value)); break;
    case 8: {
        const bool wasRunning = pipeLFOIsRunning(p);
        pipeLFOSetRunning(p, value != 0);
        if (!wasRunning && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoRestart);
        break;
    }
    case 9: {
        const bool wasOn = pipeLFOIsOutputOn(p);
        pipeLFOSetOutputOn(p, value != 0);
        if (!wasOn && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoOutputRestart);
        break;
    }
    case 10: pipeLFOSetMode(p, low8(value)); break;
    case 11: pipeLFOSetRetriggerOnNotes(p, low8(value)); break;
    case 12: {
        // The output is switched off around the rate change and back on.
        const bool outputOn = pipeLFOIsOutputOn(p);
        if (outputOn)
            pipeLFOSetOutputOn(p, false);
        pipeLFOSetRunning(p, false);
        pipeLFOSetRate(p, value != 0 ? 96 : 1024);
        pipeLFOSetSyncOn(p, value != 0);
        if (outputOn)
            pipeLFOSetOutputOn(p, true);
        if (ctx.memory)
            apply(ctx, Effect::LfoIncrement);
        break;
    }
    case 13: pipeLFOSetRetriggerOnSysCommonOn(p, value != 0); break;
    case 14: pipeLFOSetStartOnSysCommonOn(p, value != 0); break;
    case 16: pipeLFOSetOneShot(p, value != 0); break;
    case 17: pipeLFOSet14Bit(p, value != 0); break;
    default: break;
    }
}

unsigned int LFOPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeLFOGetCC(p);
    case 2: return pipeLFOGetResolution(p);
    case 3: return pipeLFOGetRate(p);
    case 4: return pipeLFOGetPhase(p);
    case 5: return pipeLFOGetDepth(p);
    case 6: return pipeLFOGetWaveform(p);
    case 7: return pipeLFOGetDutyCycle(p);
    case 8: return flag(pipeLFOIsRunning(p));
    case 9: return flag(pipeLFOIsOutputOn(p));
    case 10: return pipeLFOGetMode(p);
    case 11: return pipeLFOGetRetriggerOnNotes(p);
    case 12: return flag(pipeLFOIsSyncOn(p));
    case 13: return flag(pipeLFOIsRetriggerOnSysCommonOn(p));
    case 14: return flag(pipeLFOIsStartOnSysCommonOn(p));
    case 16: return flag(pipeLFOIsOneShot(p));
    case 17: return flag(pipeLFOIs14Bit(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Sustain (16) ---------------------------------------------------------------

void SustainPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::SustainBypass);
        break;
    case 1:
        if (value == 1 && !pipeSustainIsOn(p)) {
            pipeSustainSetOn(p, true);
            if (ctx.memory && pipeSustainGetMode(p) >= 2)
                apply(ctx, Effect::SustainMarkPressed);
        } else if (value == 0 && pipeSustainIsOn(p)) {
            if (isActive(p) && live(ctx))
                apply(ctx, Effect::SustainRelease);
            pipeSustainSetOn(p, false);
        }
        break;
    case 2:
        if (value > 3)
            return;
        if (value >= 2 && ctx.memory)
            apply(ctx, Effect::SustainMarkPressed);
        pipeSustainSetMode(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int SustainPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    switch (static_cast<unsigned>(param)) {
    case 1: return flag(pipeSustainIsOn(*ctx.pipe));
    case 2: return pipeSustainGetMode(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

// Channel Filter (17), CC Remap (18) -----------------------------------------

void FilterChannelPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param < 1 || param > 16) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    pipe_t& p = *ctx.pipe;
    const unsigned short bit = static_cast<unsigned short>(1u << (param - 1));
    if (value != 0) {
        if (live(ctx))
            apply(ctx, Effect::ChannelNotesOff, param - 1u);
        pipeFilterChannelsSetMask(p, static_cast<unsigned short>(pipeFilterChannelsGetMask(p) | bit));
    } else {
        pipeFilterChannelsSetMask(p, static_cast<unsigned short>(pipeFilterChannelsGetMask(p) & ~bit));
    }
}

unsigned int FilterChannelPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    if (param >= 1 && param <= 16)
        return (pipeFilterChannelsGetMask(*ctx.pipe) >> (param - 1)) & 1u;
    return BasePipe::getParam(ctx, param);
}

void CCRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param < 1 || param > 4) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    setEntry<4>(*ctx.pipe, param - 1, low8(value), pipeCCRemapGetParams, pipeCCRemapSetParams);
}

unsigned int CCRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    if (param < 1 || param > 4)
        return BasePipe::getParam(ctx, param);
    return entry<4>(*ctx.pipe, param - 1, pipeCCRemapGetParams);
}

// Limiter (19), Transform (20) -----------------------------------------------

void LimiterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case 2: pipeLimiterSetMin(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 3: pipeLimiterSetMax(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 4: pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 5: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int LimiterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeRescaleLimiterGetKind(p);
    case 2: return pipeLimiterGetMin(p);
    case 3: return pipeLimiterGetMax(p);
    case 4: return pipeRescaleLimiterGetId(p);
    case 5: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void TransformPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: pipeTransformSetMode(p, low8(value)); break;
    case 2: pipeTransformSetWhat(p, saturate8(value)); break;
    case 3: pipeTransformSetInto(p, saturate8(value)); break;
    case 4: pipeTransformSetValueSource1(p, saturate8(value)); break;
    case 5: pipeTransformSetValueSource2(p, saturate8(value)); break;
    case 6: pipeTransformSetArg1(p, low8(value)); break;
    case 7: pipeTransformSetArg2(p, low8(value)); break;
    case 8: pipeTransformSetPrioritizeRealtime(p, value != 0); break;
    case 9: pipeTransformSetWorkWithChannel(p, static_cast<unsigned char>(value & 0x0F)); break;
    case 10: pipeTransformSetWorkWithAnyChannel(p, value != 0); break;
    case 11: pipeTransformSetChannelArg(p, static_cast<unsigned char>(value & 0x0F)); break;
    case 12: pipeTransformSetChannelSource(p, saturate8(value)); break;
    case 13:
    case 14:
        setEntry<2>(p, param - 13, low8(value), pipeTransformGetWorkWithData1Range, pipeTransformSetWorkWithData1Range);
        break;
    case 15:
    case 16:
        setEntry<2>(p, param - 15, low8(value), pipeTransformGetWorkWithData2Range, pipeTransformSetWorkWithData2Range);
        break;
    case 17: pipeTransformSetDropInData1Range(p, value != 0); break;
    case 18: pipeTransformSetDropInData2Range(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int TransformPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeTransformGetMode(p);
    case 2: return pipeTransformGetWhat(p);
    case 3: return pipeTransformGetInto(p);
    case 4: return pipeTransformGetValueSource1(p);
    case 5: return pipeTransformGetValueSource2(p);
    case 6: return pipeTransformGetArg1(p);
    case 7: return pipeTransformGetArg2(p);
    case 8: return flag(pipeTransformGetPrioritizeRealtime(p));
    case 9: return pipeTransformGetWorkWithChannel(p);
    case 10: return flag(pipeTransformGetWorkWithAnyChannel(p));
    case 11: return pipeTransformGetChannelArg(p);
    case 12: return pipeTransformGetChannelSource(p);
    case 13:
    case 14: return entry<2>(p, param - 13, pipeTransformGetWorkWithData1Range);
    case 15:
    case 16: return entry<2>(p, param - 15, pipeTransformGetWorkWithData2Range);
    case 17: return flag(pipeTransformGetDropInData1Range(p));
    case 18: return flag(pipeTransformGetDropInData2Range(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Dispatcher (21), Chance (22), Randomizer (23) ------------------------------

void DispatcherPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::DispatcherRelease);
    } else if (param >= 1 && param <= 16) {
        if (setChannelBit(p, param - 1, value, pipeDispatcherGetChannels, pipeDispatcherSetChannels) &&
            isActive(p) && live(ctx))
            apply(ctx, Effect::DispatcherRelease);
    } else if (param == 17) {
        pipeDispatcherSetAlgorithm(p, static_cast<int>(value));
    } else if (param == 18) {
        pipeDispatcherSetSurplusChannel(p, static_cast<signed char>(low8(value)));
    } else if (param == 19) {
        pipeDispatcherSetChordTicks(p, static_cast<unsigned short>(value == 0 ? 1 : value > 65535 ? 65535 : value));
    }
}

unsigned int DispatcherPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 1 && param <= 16)
        return (pipeDispatcherGetChannels(p) >> (param - 1)) & 1u;
    switch (static_cast<unsigned>(param)) {
    case 17: return pipeDispatcherGetAlgorithm(p);
    case 18: return signExtend(pipeDispatcherGetSurplusChannel(p));
    case 19: return pipeDispatcherGetChordTicks(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void ChancePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    bool resetMemory = false;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassParam(p, value);
        resetMemory = true;
        break;
    case 1: pipeChanceSetGranularity(p, value != 0 ? 1 : 0); break;
    case 2: pipeChanceSetChance(p, static_cast<unsigned char>(value > 100 ? 100 : value)); break;
    case 3: pipeChanceSetTimeChance(p, static_cast<unsigned char>(value > 100 ? 100 : value)); break;
    case 4:
        pipeChanceSetPeriod(p, low16(value));
        resetMemory = true;
        break;
    case 5:
        if ((value != 0) == pipeChanceIsSyncOn(p))
            return;
        pipeChanceSetPeriod(p, value != 0 ? 24 : 1563);
        pipeChanceSetSyncOn(p, value != 0);
        resetMemory = true;
        break;
    case 6: pipeChanceSetVelocityChanceOn(p, value != 0); break;
    default: break;
    }
    if (resetMemory && ctx.memory)
        apply(ctx, Effect::ChanceReset);
}

unsigned int ChancePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeChanceGetGranularity(p);
    case 2: return pipeChanceGetChance(p);
    case 3: return pipeChanceGetTimeChance(p);
    case 4: return pipeChanceGetPeriod(p);
    case 5: return flag(pipeChanceIsSyncOn(p));
    case 6: return flag(pipeChanceIsVelocityChanceOn(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void RandomizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::RandomizerUndo);
        break;
    case 1:
        if (value > 4)
            return;
        if (value >= 1 && !p.isBypassed() && live(ctx))
            apply(ctx, Effect::RandomizerUndo);
        pipeRandomizerSetType(p, static_cast<unsigned char>(value));
        break;
    case 2: pipeRandomizerSetPositive(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 3: pipeRandomizerSetNegative(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 4: pipeRandomizerSetCC(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 5:
        if (value >= 1 && value <= 16 && value != pipeRandomizerGetStepsPerOctave(p))
            pipeRandomizerSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int RandomizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeRandomizerGetType(p);
    case 2: return pipeRandomizerGetPositive(p);
    case 3: return pipeRandomizerGetNegative(p);
    case 4: return pipeRandomizerGetCC(p);
    case 5: return pipeRandomizerGetStepsPerOctave(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// Equalizer (24), Rescale (25) -----------------------------------------------

void EqualizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1:
    case 2:
    case 3:
        pipeEqualizerSetBandDepth(p, static_cast<signed char>(param - 1), low8(value));
        if (ctx.memory)
            apply(ctx, Effect::EqualizerCurveInvalid);
        break;
    case 4: pipeEqualizerSetKind(p, low8(value)); break;
    case 5: pipeEqualizerSetAny(p, value != 0); break;
    case 6: pipeEqualizerSetId(p, low8(value)); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int EqualizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1:
    case 2:
    case 3: return pipeEqualizerGetBandDepth(p, static_cast<signed char>(param - 1));
    case 4: return pipeEqualizerGetKind(p);
    case 5: return flag(pipeEqualizerIsAny(p));
    case 6: return pipeEqualizerGetId(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void RescalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param >= 2 && param <= 5) {
        setEntry<4>(p, param - 2, static_cast<unsigned char>(value & 0x7F), pipeRescaleGetRanges, pipeRescaleSetRanges);
        return;
    }
    switch (static_cast<unsigned>(param)) {
    case 1: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case 6: pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F)); break;
    case 7: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int RescalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 2 && param <= 5)
        return entry<4>(p, param - 2, pipeRescaleGetRanges);
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeRescaleLimiterGetKind(p);
    case 6: return pipeRescaleLimiterGetId(p);
    case 7: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// Note and CC Range Filters (26, 27), Channel Range Filter (28) --------------

void FilterRange::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    unsigned int old;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        old = getBypassParam(p);
        setBypassParam(p, value);
        break;
    case 1:
        old = flag(pipeFilterRangeIsDropping(p));
        pipeFilterRangeSetDropping(p, value != 0);
        break;
    case 2:
        old = pipeFilterRangeGetRangesCount(p);
        pipeFilterRangeSetRangesCount(p, low8(value));
        break;
    default:
        if (param < 3 || param > 11)
            return;
        old = p.data[param - 3];
        p.data[param - 3] = low8(value);
        break;
    }
    if (value != old)
        apply(ctx, Effect::RangeChanged, param);
}

unsigned int FilterRange::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 3 && param <= 11)
        return entry<9>(p, param - 3, pipeFilterRangeGetRanges);
    switch (static_cast<unsigned>(param)) {
    case 1: return flag(pipeFilterRangeIsDropping(p));
    case 2: return pipeFilterRangeGetRangesCount(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void FilterRangeChannels::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    const unsigned short mask = pipeFilterRangeChanGetChannels(p);
    const unsigned int dropping = flag(pipeFilterRangeChanIsDropping(p));
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnActivityChange(ctx, value, Effect::ChannelsNotesOff, low16(mask ^ (dropping - 1)));
        break;
    case 1:
        if (live(ctx) && flag(value != 0) != dropping)
            apply(ctx, Effect::ChannelsNotesOff, low16(mask ^ (0u - dropping)));
        pipeFilterRangeChanSetDropping(p, value != 0);
        break;
    case 2:
        if (live(ctx) && low16(value) != mask)
            apply(ctx, Effect::ChannelsNotesOff,
                  dropping ? low16(value & ~static_cast<unsigned int>(mask)) : low16(mask & ~value));
        pipeFilterRangeChanSetChannels(p, low16(value));
        break;
    default: break;
    }
}

unsigned int FilterRangeChannels::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    switch (static_cast<unsigned>(param)) {
    case 1: return flag(pipeFilterRangeChanIsDropping(*ctx.pipe));
    case 2: return pipeFilterRangeChanGetChannels(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

// Note Repeater (29), Arpeggiator (30) ---------------------------------------

void NoteRepeaterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::RepeaterStop);
        break;
    case 1: pipeNoteRepeaterSetTimeDivision(p, low16(value)); break;
    case 2: pipeNoteRepeaterSetLength(p, low16(value)); break;
    case 3:
        pipeNoteRepeaterSetSnapped(p, value != 0);
        pipeNoteRepeaterSetLength(p, value != 0 ? 12 : 312);
        break;
    case 4: pipeNoteRepeaterSetSwing(p, low8(value)); break;
    case 5: pipeNoteRepeaterSetAccent(p, low8(value)); break;
    default: break;
    }
}

unsigned int NoteRepeaterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeNoteRepeaterGetTimeDivision(p);
    case 2: return pipeNoteRepeaterGetLength(p);
    case 3: return flag(pipeNoteRepeaterIsSnapped(p));
    case 4: return pipeNoteRepeaterGetSwing(p);
    case 5: return pipeNoteRepeaterGetAccent(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void ArpeggiatorPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    // Compared with what getParam reads: index 7 reads the signed range while
    // a set takes range + 8, and index 10 always reads 1.
    if (value == getParam(ctx, param))
        return;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS: {
        const bool switchingOn = value != 0 && !p.isBypassed();
        NoteRepeaterPipe::setParam(ctx, param, value);
        if (switchingOn && live(ctx))
            apply(ctx, Effect::ArpeggiatorReset);
        break;
    }
    case 6:
        if (value > 13)
            return;
        if (live(ctx))
            apply(ctx, Effect::InternalAllNotesOff);
        pipeArpeggiatorSetType(p, static_cast<unsigned char>(value));
        break;
    case 7:
        if (value > 15)
            return;
        pipeArpeggiatorSetOctaveRange(p, static_cast<signed char>(static_cast<int>(value) - 8));
        if (ctx.memory)
            apply(ctx, Effect::ArpeggiatorOctave, signExtend(static_cast<int>(value) - 8));
        break;
    case 8:
        if (value < 1 || value > 16)
            return;
        pipeArpeggiatorSetRepetitions(p, static_cast<unsigned char>(value));
        break;
    case 9:
    case 10: {
        const unsigned char bit = param == 9 ? 2 : 1;
        const unsigned char flags = pipeArpeggiatorGetFlags(p);
        pipeArpeggiatorSetFlags(p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    case 11:
        if (value < 1 || value > 16)
            return;
        if (ctx.transport)
            apply(ctx, Effect::RepeaterStop);
        pipeArpeggiatorSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: NoteRepeaterPipe::setParam(ctx, param, value); break;
    }
}

unsigned int ArpeggiatorPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 6: return pipeArpeggiatorGetType(p);
    case 7: return signExtend(pipeArpeggiatorGetOctaveRange(p));
    case 8: return pipeArpeggiatorGetRepetitions(p);
    case 9: return (pipeArpeggiatorGetFlags(p) >> 1) & 1u;
    case 10: return 1;
    case 11: return pipeArpeggiatorGetStepsPerOctave(p);
    default: return NoteRepeaterPipe::getParam(ctx, param);
    }
}

// Delay (31), Note Length (32), Sync Delay Ms (33) ---------------------------

void DelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::DelayFlush);
        break;
    case 1: {
        const unsigned short old = pipeDelayGetDelay(p);
        pipeDelaySetDelay(p, low16(value));
        if (ctx.memory && (pipeDelayIsSynced(p) || ctx.resources))
            apply(ctx, Effect::DelayRescale, static_cast<unsigned int>(old) << 16 | low16(value));
        break;
    }
    case 2: pipeDelaySetNoteLength(p, low16(value)); break;
    case 3: pipeDelaySetRepetitions(p, low8(value)); break;
    case 4: pipeDelaySetFeedback(p, low8(value)); break;
    case 5: pipeDelaySetDryWet(p, low8(value)); break;
    case 6: pipeDelaySetInfinite(p, value != 0); break;
    case 7:
        if (live(ctx))
            apply(ctx, Effect::DelayFlush);
        pipeDelaySetDelay(p, value != 0 ? 24 : 781);
        pipeDelaySetNoteLength(p, value != 0 ? 24 : 312);
        pipeDelaySetSynced(p, value != 0);
        break;
    case 8: pipeDelaySetLengthFixed(p, value != 0); break;
    case 9: pipeDelaySetOverdubOn(p, value != 0); break;
    case 10: pipeDelaySetPitchShift(p, static_cast<signed char>(low8(value))); break;
    default: break;
    }
}

unsigned int DelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeDelayGetDelay(p);
    case 2: return pipeDelayGetNoteLength(p);
    case 3: return pipeDelayGetRepetitions(p);
    case 4: return pipeDelayGetFeedback(p);
    case 5: return pipeDelayGetDryWet(p);
    case 6: return flag(pipeDelayIsInfinite(p));
    case 7: return flag(pipeDelayIsSynced(p));
    case 8: return flag(pipeDelayIsLengthFixed(p));
    case 9: return flag(pipeDelayIsOverdubOn(p));
    case 10: return signExtend(pipeDelayGetPitchShift(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void NoteLengthPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::NoteLengthFlush);
        break;
    case 1: pipeNoteLengthSetLength(p, low16(value)); break;
    case 2: pipeNoteLengthSetGate(p, low8(value)); break;
    case 3:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetTrigger(p, saturate8(value));
        break;
    case 4:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetLength(p, value != 0 ? 24 : 250);
        pipeNoteLengthSetSynced(p, value != 0);
        break;
    case 5: pipeNoteLengthSetDecay(p, low16(value)); break;
    default: break;
    }
}

unsigned int NoteLengthPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeNoteLengthGetLength(p);
    case 2: return pipeNoteLengthGetGate(p);
    case 3: return pipeNoteLengthGetTrigger(p);
    case 4: return flag(pipeNoteLengthIsSynced(p));
    case 5: return pipeNoteLengthGetDecay(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void SyncShiftMs::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param == PARAM_BYPASS) {
        setBypassEffectOnSwitchOff(ctx, value, Effect::SyncShiftMsBypass);
        return;
    }
    if (param != 1)
        return;
    const unsigned short delay = static_cast<unsigned short>(value & 0x1FFF);
    const unsigned short old = pipeSyncShiftMsGetDelay(p);
    if (delay != old && ctx.memory)
        apply(ctx, Effect::SyncShiftMsRetime, static_cast<unsigned int>(delay - old));
    pipeSyncShiftMsSetDelay(p, delay);
}

unsigned int SyncShiftMs::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == 1 ? pipeSyncShiftMsGetDelay(*ctx.pipe) & 0x1FFFu : BasePipe::getParam(ctx, param);
}

// CC Table (34) --------------------------------------------------------------

void CCBank::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    if (param >= 1 && param <= 8) {
        const unsigned char cc = static_cast<unsigned char>(value & 0x7F);
        if (cc != pipeCCBankGetEntry(p, static_cast<unsigned char>(param - 1)))
            pipeCCBankSetEntry(p, static_cast<unsigned char>(param - 1), cc);
    } else if (param >= 9 && param <= 16) {
        if (isActive(p) && ctx.memory)
            apply(ctx, Effect::CCBankSendSlot, (param - 9u) << 8 | (value & 0x7F));
    } else if (param == 17) {
        if ((value & 0x0F) != pipeCCBankGetChannel(p))
            pipeCCBankSetChannel(p, static_cast<unsigned char>(value & 0x0F));
    } else if (param == 18) {
        if (value <= 1)
            pipeCCBankSetMode(p, static_cast<unsigned char>(value));
    } else {
        BasePipe::setParam(ctx, param, value);
    }
}

unsigned int CCBank::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    if (param >= 1 && param <= 8)
        return pipeCCBankGetEntry(p, static_cast<unsigned char>(param - 1));
    if (param >= 9 && param <= 16)
        return 0; // the slot's last value lives in the working memory
    switch (static_cast<unsigned>(param)) {
    case 17: return pipeCCBankGetChannel(p);
    case 18: return pipeCCBankGetMode(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// CC (35), CC RPN (36), CC NRPN (37) -----------------------------------------

void CCNRPNBase::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    switch (static_cast<unsigned>(param)) {
    case PARAM_BYPASS:
        setBypassParam(p, value);
        if (value == 0)
            apply(ctx, Effect::CCSendAll);
        return;
    case 1: pipeCCNRPNSetParamMSB(p, low8(value)); return;
    case 2: pipeCCNRPNSetParamLSB(p, low8(value)); return;
    case 3:
        pipeCCNRPNSetParamMSB(p, static_cast<unsigned char>((value >> 7) & 0x7F));
        pipeCCNRPNSetParamLSB(p, static_cast<unsigned char>(value & 0x7F));
        return;
    case 4: pipeCCNRPNSetUseIncomingChannel(p, value != 0); return;
    case 5: pipeCCNRPNSetChannel(p, low8(value)); return;
    case 6:
        pipeCCNRPNSetMin(p, low16(value));
        apply(ctx, Effect::CCSendAll);
        return;
    case 7:
        pipeCCNRPNSetMax(p, low16(value));
        apply(ctx, Effect::CCSendAll);
        return;
    case 16:
        pipeCCNRPNSetResolution(p, static_cast<unsigned char>(value > 2 ? 2 : value));
        apply(ctx, Effect::CCSendAll);
        return;
    default: break;
    }
    if (param >= 17 && param <= 67) {
        if (ctx.memory)
            apply(ctx, Effect::CCValue, static_cast<unsigned int>(param) << 16 | low16(value));
        return;
    }
    if (cc)
        return; // indices 8-15 belong to the RPN and NRPN pipes
    switch (static_cast<unsigned>(param)) {
    case 8: pipeCCNRPNSetValueMSBCCEnabled(p, value != 0); break;
    case 9: pipeCCNRPNSetValueMSBCC(p, low8(value)); break;
    case 10: pipeCCNRPNSetValueLSBCCEnabled(p, value != 0); break;
    case 11: pipeCCNRPNSetValueLSBCC(p, low8(value)); break;
    case 12: pipeCCNRPNSetUpdateMode(p, static_cast<unsigned char>(value > 2 ? 0 : value)); break;
    case 13:
    case 14:
    case 15: {
        const unsigned char bit = static_cast<unsigned char>(1u << (param - 13));
        const unsigned char flags = pipeCCNRPNGetEmitFlags(p);
        pipeCCNRPNSetEmitFlags(p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    default: break;
    }
}

unsigned int CCNRPNBase::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    switch (static_cast<unsigned>(param)) {
    case 1: return pipeCCNRPNGetParamMSB(p);
    case 2: return pipeCCNRPNGetParamLSB(p);
    case 3: return pipeCCNRPNGetParamMSB(p) * 128u + pipeCCNRPNGetParamLSB(p);
    case 4: return flag(pipeCCNRPNShouldUseIncomingChannel(p));
    case 5: return pipeCCNRPNGetChannel(p);
    case 6: return pipeCCNRPNGetMin(p);
    case 7: return pipeCCNRPNGetMax(p);
    case 8: return cc ? 0 : flag(pipeCCNRPNIsValueMSBCCEnabled(p));
    case 9: return cc ? 0 : pipeCCNRPNGetValueMSBCC(p);
    case 10: return cc ? 0 : flag(pipeCCNRPNIsValueLSBCCEnabled(p));
    case 11: return cc ? 0 : pipeCCNRPNGetValueLSBCC(p);
    case 12: return cc ? 0 : pipeCCNRPNGetUpdateMode(p);
    case 13:
    case 14:
    case 15: return cc ? 0 : (pipeCCNRPNGetEmitFlags(p) >> (param - 13)) & 1u;
    case 16: return pipeCCNRPNGetResolution(p);
    default:
        // Values 17-67 are targets kept in the working memory.
        return param >= 17 ? 0 : BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
