// Delay (31) and Note Length (32): parameter codec and side effects.

#include "pipe_library/pipes/delay_length.h"

namespace midilib {

using namespace codec;

void DelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::DelayFlush); break;
    case delay_param::DELAY: {
        const unsigned short old = pipeDelayGetDelay(p);
        pipeDelaySetDelay(p, low16(value));
        if (ctx.memory && (pipeDelayIsSynced(p) || ctx.resources))
            apply(ctx, Effect::DelayRescale, static_cast<unsigned int>(old) << 16 | low16(value));
        break;
    }
    case delay_param::NOTE_LENGTH: pipeDelaySetNoteLength(p, low16(value)); break;
    case delay_param::REPETITIONS: pipeDelaySetRepetitions(p, low8(value)); break;
    case delay_param::FEEDBACK: pipeDelaySetFeedback(p, low8(value)); break;
    case delay_param::DRY_WET: pipeDelaySetDryWet(p, low8(value)); break;
    case delay_param::INFINITE: pipeDelaySetInfinite(p, value != 0); break;
    case delay_param::SYNCED:
        if (live(ctx))
            apply(ctx, Effect::DelayFlush);
        pipeDelaySetDelay(p, value != 0 ? 24 : 781);
        pipeDelaySetNoteLength(p, value != 0 ? 24 : 312);
        pipeDelaySetSynced(p, value != 0);
        break;
    case delay_param::FIXED_LENGTH: pipeDelaySetLengthFixed(p, value != 0); break;
    case delay_param::OVERDUB: pipeDelaySetOverdubOn(p, value != 0); break;
    case delay_param::PITCH_SHIFT:
        pipeDelaySetPitchShift(p, static_cast<signed char>(low8(value)));
        break;
    default: break;
    }
}

unsigned int DelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case delay_param::DELAY: return pipeDelayGetDelay(p);
    case delay_param::NOTE_LENGTH: return pipeDelayGetNoteLength(p);
    case delay_param::REPETITIONS: return pipeDelayGetRepetitions(p);
    case delay_param::FEEDBACK: return pipeDelayGetFeedback(p);
    case delay_param::DRY_WET: return pipeDelayGetDryWet(p);
    case delay_param::INFINITE: return flag(pipeDelayIsInfinite(p));
    case delay_param::SYNCED: return flag(pipeDelayIsSynced(p));
    case delay_param::FIXED_LENGTH: return flag(pipeDelayIsLengthFixed(p));
    case delay_param::OVERDUB: return flag(pipeDelayIsOverdubOn(p));
    case delay_param::PITCH_SHIFT: return signExtend(pipeDelayGetPitchShift(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void NoteLengthPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::NoteLengthFlush); break;
    case note_length_param::LENGTH: pipeNoteLengthSetLength(p, low16(value)); break;
    case note_length_param::GATE: pipeNoteLengthSetGate(p, low8(value)); break;
    case note_length_param::TRIGGER:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetTrigger(p, saturate8(value));
        break;
    case note_length_param::SYNCED:
        if (live(ctx))
            apply(ctx, Effect::NoteLengthFlush);
        pipeNoteLengthSetLength(p, value != 0 ? 24 : 250);
        pipeNoteLengthSetSynced(p, value != 0);
        break;
    case note_length_param::DECAY: pipeNoteLengthSetDecay(p, low16(value)); break;
    default: break;
    }
}

unsigned int NoteLengthPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case note_length_param::LENGTH: return pipeNoteLengthGetLength(p);
    case note_length_param::GATE: return pipeNoteLengthGetGate(p);
    case note_length_param::TRIGGER: return pipeNoteLengthGetTrigger(p);
    case note_length_param::SYNCED: return flag(pipeNoteLengthIsSynced(p));
    case note_length_param::DECAY: return pipeNoteLengthGetDecay(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
