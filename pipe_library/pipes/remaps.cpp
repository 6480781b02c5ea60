// Note Remap (3), Channel Remap (7), CC Remap (18), Transform (20) and Dispatcher (21): pipes that
// move events to other notes, channels, controllers or message types: parameter codec and side
// effects.

#include "pipe_library/pipes/remaps.h"

namespace midilib {

using namespace codec;

void NoteRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    signed char n[4];
    pipeNoteRemapGetParams(p, n[0], n[1], n[2], n[3]);
    if (index == PARAM_BYPASS) {
        const bool neutral = n[0] == n[2] && n[1] == n[3];
        const bool changes = (value != 0) != p.isBypassed();
        if (!neutral && changes && live(ctx))
            apply(ctx, Effect::StopChannels);
        setBypassParam(p, value);
        return;
    }
    if (index < note_remap_param::INPUT_LOW || index > note_remap_param::OUTPUT_HIGH)
        return;
    const unsigned char old = p.data[index - note_remap_param::INPUT_LOW];
    n[index - note_remap_param::INPUT_LOW] = static_cast<signed char>(low8(value));
    pipeNoteRemapSetParams(p, n[0], n[1], n[2], n[3]);
    if (value != old && isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int NoteRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= note_remap_param::INPUT_LOW && index <= note_remap_param::OUTPUT_HIGH)
        return ctx.pipe->data[index - note_remap_param::INPUT_LOW] & 0x7F;
    return BasePipe::getParam(ctx, param);
}

void ChannelRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    unsigned char c[4];
    pipeChannelRemapGetParams(p, c[0], c[1], c[2], c[3]);
    if (index == PARAM_BYPASS) {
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
    if (index < channel_remap_param::INPUT_LOW || index > channel_remap_param::OUTPUT_HIGH)
        return;
    const unsigned char old = c[index - channel_remap_param::INPUT_LOW];
    c[index - channel_remap_param::INPUT_LOW] = static_cast<unsigned char>(value & 0x0F);
    pipeChannelRemapSetParams(p, c[0], c[1], c[2], c[3]);
    if (c[index - channel_remap_param::INPUT_LOW] != old && isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int ChannelRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= channel_remap_param::INPUT_LOW && index <= channel_remap_param::OUTPUT_HIGH)
        return ctx.pipe->data[index - channel_remap_param::INPUT_LOW] & 0x0F;
    return BasePipe::getParam(ctx, param);
}

void CCRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index < cc_remap_param::INPUT_LOW || index > cc_remap_param::OUTPUT_HIGH) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    setEntry<4>(*ctx.pipe, index - cc_remap_param::INPUT_LOW, low8(value), pipeCCRemapGetParams, pipeCCRemapSetParams);
}

unsigned int CCRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index < cc_remap_param::INPUT_LOW || index > cc_remap_param::OUTPUT_HIGH)
        return BasePipe::getParam(ctx, param);
    return entry<4>(*ctx.pipe, index - cc_remap_param::INPUT_LOW, pipeCCRemapGetParams);
}

void TransformPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case transform_param::MODE: pipeTransformSetMode(p, low8(value)); break;
    case transform_param::WHAT: pipeTransformSetWhat(p, saturate8(value)); break;
    case transform_param::INTO: pipeTransformSetInto(p, saturate8(value)); break;
    case transform_param::VALUE_SOURCE_1: pipeTransformSetValueSource1(p, saturate8(value)); break;
    case transform_param::VALUE_SOURCE_2: pipeTransformSetValueSource2(p, saturate8(value)); break;
    case transform_param::ARG_1: pipeTransformSetArg1(p, low8(value)); break;
    case transform_param::ARG_2: pipeTransformSetArg2(p, low8(value)); break;
    case transform_param::PRIORITIZE_REALTIME: pipeTransformSetPrioritizeRealtime(p, value != 0); break;
    case transform_param::WORK_WITH_CHANNEL: pipeTransformSetWorkWithChannel(p, static_cast<unsigned char>(value & 0x0F)); break;
    case transform_param::WORK_WITH_ANY_CHANNEL: pipeTransformSetWorkWithAnyChannel(p, value != 0); break;
    case transform_param::CHANNEL_ARG: pipeTransformSetChannelArg(p, static_cast<unsigned char>(value & 0x0F)); break;
    case transform_param::CHANNEL_SOURCE: pipeTransformSetChannelSource(p, saturate8(value)); break;
    case transform_param::DATA_1_RANGE_LOW:
    case transform_param::DATA_1_RANGE_HIGH:
        setEntry<2>(p, index - transform_param::DATA_1_RANGE_LOW, low8(value), pipeTransformGetWorkWithData1Range, pipeTransformSetWorkWithData1Range);
        break;
    case transform_param::DATA_2_RANGE_LOW:
    case transform_param::DATA_2_RANGE_HIGH:
        setEntry<2>(p, index - transform_param::DATA_2_RANGE_LOW, low8(value), pipeTransformGetWorkWithData2Range, pipeTransformSetWorkWithData2Range);
        break;
    case transform_param::DROP_IN_DATA_1_RANGE: pipeTransformSetDropInData1Range(p, value != 0); break;
    case transform_param::DROP_IN_DATA_2_RANGE: pipeTransformSetDropInData2Range(p, value != 0); break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int TransformPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case transform_param::MODE: return pipeTransformGetMode(p);
    case transform_param::WHAT: return pipeTransformGetWhat(p);
    case transform_param::INTO: return pipeTransformGetInto(p);
    case transform_param::VALUE_SOURCE_1: return pipeTransformGetValueSource1(p);
    case transform_param::VALUE_SOURCE_2: return pipeTransformGetValueSource2(p);
    case transform_param::ARG_1: return pipeTransformGetArg1(p);
    case transform_param::ARG_2: return pipeTransformGetArg2(p);
    case transform_param::PRIORITIZE_REALTIME: return flag(pipeTransformGetPrioritizeRealtime(p));
    case transform_param::WORK_WITH_CHANNEL: return pipeTransformGetWorkWithChannel(p);
    case transform_param::WORK_WITH_ANY_CHANNEL: return flag(pipeTransformGetWorkWithAnyChannel(p));
    case transform_param::CHANNEL_ARG: return pipeTransformGetChannelArg(p);
    case transform_param::CHANNEL_SOURCE: return pipeTransformGetChannelSource(p);
    case transform_param::DATA_1_RANGE_LOW:
    case transform_param::DATA_1_RANGE_HIGH: return entry<2>(p, index - transform_param::DATA_1_RANGE_LOW, pipeTransformGetWorkWithData1Range);
    case transform_param::DATA_2_RANGE_LOW:
    case transform_param::DATA_2_RANGE_HIGH: return entry<2>(p, index - transform_param::DATA_2_RANGE_LOW, pipeTransformGetWorkWithData2Range);
    case transform_param::DROP_IN_DATA_1_RANGE: return flag(pipeTransformGetDropInData1Range(p));
    case transform_param::DROP_IN_DATA_2_RANGE: return flag(pipeTransformGetDropInData2Range(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void DispatcherPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::DispatcherRelease);
    } else if (index >= dispatcher_param::FIRST_CHANNEL && index <= dispatcher_param::LAST_CHANNEL) {
        if (setChannelBit(p, index - dispatcher_param::FIRST_CHANNEL, value, pipeDispatcherGetChannels, pipeDispatcherSetChannels) &&
            isActive(p) && live(ctx))
            apply(ctx, Effect::DispatcherRelease);
    } else if (index == dispatcher_param::ALGORITHM) {
        pipeDispatcherSetAlgorithm(p, static_cast<int>(value));
    } else if (index == dispatcher_param::SURPLUS_CHANNEL) {
        pipeDispatcherSetSurplusChannel(p, static_cast<signed char>(low8(value)));
    } else if (index == dispatcher_param::CHORD_TICKS) {
        pipeDispatcherSetChordTicks(p, static_cast<unsigned short>(value == 0 ? 1 : value > 65535 ? 65535 : value));
    }
}

unsigned int DispatcherPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= dispatcher_param::FIRST_CHANNEL && index <= dispatcher_param::LAST_CHANNEL)
        return (pipeDispatcherGetChannels(p) >> (index - dispatcher_param::FIRST_CHANNEL)) & 1u;
    switch (index) {
    case dispatcher_param::ALGORITHM: return pipeDispatcherGetAlgorithm(p);
    case dispatcher_param::SURPLUS_CHANNEL: return signExtend(pipeDispatcherGetSurplusChannel(p));
    case dispatcher_param::CHORD_TICKS: return pipeDispatcherGetChordTicks(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
