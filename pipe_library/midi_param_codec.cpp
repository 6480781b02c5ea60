// The shared part of the parameter codec: BasePipe's bypass bit, the side
// effects it carries out, and the bypass helpers of the families.

#include "pipe_library/midi_param_codec.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/pipes/clock_tempo.h"

namespace midilib {

void BasePipe::setBypassParam(pipe_t& pipe, unsigned int value)
{
    if (value != 0)
        pipe.data[PIPE_BYTE_FLAGS] |= PIPE_BYPASS_FLAG;
    else
        pipe.data[PIPE_BYTE_FLAGS] &= static_cast<unsigned char>(~PIPE_BYPASS_FLAG);
}

unsigned int BasePipe::getBypassParam(const pipe_t& pipe) { return pipe.isBypassed() ? 1 : 0; }

void BasePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    if (param == PARAM_BYPASS)
        setBypassParam(*ctx.pipe, value);
}

unsigned int BasePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    return param == PARAM_BYPASS ? getBypassParam(*ctx.pipe) : 0;
}

void BasePipe::apply(processing_context_t& ctx, Effect effect, unsigned int arg)
{
    switch (effect) {
    case Effect::InternalAllNotesOff:
        if (ctx.transport)
            ctx.transport->writeEvent(midi_make_internal_all_notes_off());
        return;
    case Effect::ClockRealtime: BPMPipe::handleRealtime(ctx, static_cast<unsigned char>(arg)); return;
    default: break;
    }
    if (!ctx.memory)
        return;
    switch (effect) {
    case Effect::TempoDelayShift: TempoDelayPipe::shiftPending(ctx, static_cast<short>(arg)); break;
    case Effect::ClockWait: BPMPipe::deriveWait(*ctx.pipe, ctx.memory->as<BPMMemory>()); break;
    case Effect::ClockTicksReset: ctx.memory->as<BPMMemory>().setTicks(0); break;
    case Effect::ClockCountdownReset: ctx.memory->as<BPMMemory>().setCountdown(0); break;
    case Effect::ClockTap: BPMPipe::tap(ctx, ctx.memory->as<BPMMemory>()); break;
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

namespace codec {

void setBypassEffectOnSwitchOff(processing_context_t& ctx, unsigned int value, BasePipe::Effect effect,
                                unsigned int arg)
{
    if (value != 0 && !ctx.pipe->isBypassed() && live(ctx))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

void setBypassEffectOnActivityChange(processing_context_t& ctx, unsigned int value, BasePipe::Effect effect,
                                     unsigned int arg)
{
    if (live(ctx) && BasePipe::activityChanges(*ctx.pipe, value))
        BasePipe::apply(ctx, effect, arg);
    BasePipe::setBypassParam(*ctx.pipe, value);
}

} // namespace codec

} // namespace midilib
