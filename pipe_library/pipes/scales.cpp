// Micro Scale (12): parameter codec and side effects.

#include "pipe_library/pipes/scales.h"

#include "pipe_library/scale.h"

namespace midilib {

using namespace codec;

void MicroScalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::MicroScaleAllNotesOff);
        return;
    }
    bool stored = true;
    if (index == micro_scale_param::SCALE_ID) {
        if (value == pipeMicroScaleGetScaleId(p))
            return;
        pipeMicroScaleSetScaleId(p, low8(value));
    } else if (index == micro_scale_param::PITCH_BEND_DEPTH) {
        if (value == pipeMicroScaleGetPitchBendDepth(p))
            return;
        pipeMicroScaleSetPitchBendDepth(p, low8(value));
    } else if (index >= micro_scale_param::FIRST_CHANNEL
               && index <= micro_scale_param::LAST_CHANNEL) {
        stored = setChannelBit(p, index - micro_scale_param::FIRST_CHANNEL, value,
                               pipeMicroScaleGetChannels, pipeMicroScaleSetChannels);
    } else if (index == micro_scale_param::BASE_NOTE) {
        if (value == pipeMicroScaleGetBaseNote(p))
            return;
        pipeMicroScaleSetBaseNote(p, low8(value));
    } else if (index == micro_scale_param::BASE_FREQUENCY) {
        if (value == pipeMicroScaleGetBaseFrequency(p))
            return;
        pipeMicroScaleSetBaseFrequency(p, value);
    } else if (index == micro_scale_param::SEND_PITCH_BEND_ALWAYS) {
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
    if (index == micro_scale_param::BASE_FREQUENCY && ctx.memory)
        apply(ctx, Effect::MicroScaleResetBaseFrequency);
}

unsigned int MicroScalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= micro_scale_param::FIRST_CHANNEL && index <= micro_scale_param::LAST_CHANNEL)
        return (pipeMicroScaleGetChannels(p) >> (index - micro_scale_param::FIRST_CHANNEL)) & 1u;
    switch (index) {
    case micro_scale_param::SCALE_ID: return pipeMicroScaleGetScaleId(p);
    case micro_scale_param::PITCH_BEND_DEPTH: return pipeMicroScaleGetPitchBendDepth(p);
    case micro_scale_param::BASE_NOTE: return pipeMicroScaleGetBaseNote(p);
    case micro_scale_param::BASE_FREQUENCY: return pipeMicroScaleGetBaseFrequency(p);
    case micro_scale_param::SEND_PITCH_BEND_ALWAYS: return flag(pipeMicroScaleGetSendPBAlways(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
