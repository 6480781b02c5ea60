// Limiter (19), Equalizer (24) and Rescale (25): pipes that shape the value of one message kind:
// parameter codec and side effects.

#include "pipe_library/pipes/value_shaping.h"

namespace midilib {

using namespace codec;

void LimiterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case limiter_param::KIND: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case limiter_param::MINIMUM: pipeLimiterSetMin(p, static_cast<unsigned char>(value & 0x7F)); break;
    case limiter_param::MAXIMUM: pipeLimiterSetMax(p, static_cast<unsigned char>(value & 0x7F)); break;
    case limiter_param::ID: pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F)); break;
    case limiter_param::ANY_ID: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int LimiterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case limiter_param::KIND: return pipeRescaleLimiterGetKind(p);
    case limiter_param::MINIMUM: return pipeLimiterGetMin(p);
    case limiter_param::MAXIMUM: return pipeLimiterGetMax(p);
    case limiter_param::ID: return pipeRescaleLimiterGetId(p);
    case limiter_param::ANY_ID: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void EqualizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case equalizer_param::FIRST_BAND:
    case equalizer_param::FIRST_BAND + 1:
    case equalizer_param::LAST_BAND:
        pipeEqualizerSetBandDepth(p, static_cast<signed char>(index - equalizer_param::FIRST_BAND), low8(value));
        if (ctx.memory)
            apply(ctx, Effect::EqualizerCurveInvalid);
        break;
    case equalizer_param::KIND: pipeEqualizerSetKind(p, low8(value)); break;
    case equalizer_param::ANY_ID: pipeEqualizerSetAny(p, value != 0); break;
    case equalizer_param::ID: pipeEqualizerSetId(p, low8(value)); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int EqualizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case equalizer_param::FIRST_BAND:
    case equalizer_param::FIRST_BAND + 1:
    case equalizer_param::LAST_BAND: return pipeEqualizerGetBandDepth(p, static_cast<signed char>(index - equalizer_param::FIRST_BAND));
    case equalizer_param::KIND: return pipeEqualizerGetKind(p);
    case equalizer_param::ANY_ID: return flag(pipeEqualizerIsAny(p));
    case equalizer_param::ID: return pipeEqualizerGetId(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void RescalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index >= rescale_param::INPUT_LOW && index <= rescale_param::OUTPUT_HIGH) {
        setEntry<4>(p, index - rescale_param::INPUT_LOW, static_cast<unsigned char>(value & 0x7F), pipeRescaleGetRanges, pipeRescaleSetRanges);
        return;
    }
    switch (index) {
    case rescale_param::KIND: pipeRescaleLimiterSetKind(p, low8(value)); break;
    case rescale_param::ID: pipeRescaleLimiterSetId(p, static_cast<unsigned char>(value & 0x7F)); break;
    case rescale_param::ANY_ID: pipeRescaleLimiterSetAny(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int RescalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= rescale_param::INPUT_LOW && index <= rescale_param::OUTPUT_HIGH)
        return entry<4>(p, index - rescale_param::INPUT_LOW, pipeRescaleGetRanges);
    switch (index) {
    case rescale_param::KIND: return pipeRescaleLimiterGetKind(p);
    case rescale_param::ID: return pipeRescaleLimiterGetId(p);
    case rescale_param::ANY_ID: return flag(pipeRescaleLimiterIsAny(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
