// Sustain (16): parameter codec and side effects.

#include "pipe_library/pipes/sustain.h"

namespace midilib {

using namespace codec;

void SustainPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::SustainBypass); break;
    case sustain_param::ON:
        if (value == 1 && !pipeSustainIsOn(p)) {
            pipeSustainSetOn(p, true);
            if (ctx.memory && pipeSustainGetMode(p) >= SUSTAIN_SEMI_SOSTENUTO)
                apply(ctx, Effect::SustainMarkPressed);
        } else if (value == 0 && pipeSustainIsOn(p)) {
            if (isActive(p) && live(ctx))
                apply(ctx, Effect::SustainRelease);
            pipeSustainSetOn(p, false);
        }
        break;
    case sustain_param::MODE:
        if (value > SUSTAIN_SOSTENUTO)
            return;
        if (value >= SUSTAIN_SEMI_SOSTENUTO && ctx.memory)
            apply(ctx, Effect::SustainMarkPressed);
        pipeSustainSetMode(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int SustainPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    switch (index) {
    case sustain_param::ON: return flag(pipeSustainIsOn(*ctx.pipe));
    case sustain_param::MODE: return pipeSustainGetMode(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
