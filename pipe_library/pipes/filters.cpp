// Filter (4), Channel Filter (17) and the Note, CC and Channel Range Filters (26-28): parameter
// codec and side effects.

#include "pipe_library/pipes/filters.h"

namespace midilib {

using namespace codec;

void FilterTypePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index == PARAM_BYPASS) {
        setBypassParam(*ctx.pipe, value);
        return;
    }
    const unsigned int bit = 1u << ((index - filter_param::FIRST_BIT) % 32);
    const unsigned int mask = pipeFilterGetMask(*ctx.pipe);
    pipeFilterSetMask(*ctx.pipe, value != 0 ? (mask | bit) : (mask & ~bit));
}

unsigned int FilterTypePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index == PARAM_BYPASS)
        return BasePipe::getParam(ctx, param);
    return (pipeFilterGetMask(*ctx.pipe) >> ((index - filter_param::FIRST_BIT) % 32)) & 1u;
}

void FilterChannelPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index < channel_filter_param::FIRST_CHANNEL || index > channel_filter_param::LAST_CHANNEL) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    pipe_t& p = *ctx.pipe;
    const unsigned short bit = static_cast<unsigned short>(1u << (index - channel_filter_param::FIRST_CHANNEL));
    if (value != 0) {
        if (live(ctx))
            apply(ctx, Effect::ChannelNotesOff, index - channel_filter_param::FIRST_CHANNEL);
        pipeFilterChannelsSetMask(p, static_cast<unsigned short>(pipeFilterChannelsGetMask(p) | bit));
    } else {
        pipeFilterChannelsSetMask(p, static_cast<unsigned short>(pipeFilterChannelsGetMask(p) & ~bit));
    }
}

unsigned int FilterChannelPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= channel_filter_param::FIRST_CHANNEL && index <= channel_filter_param::LAST_CHANNEL)
        return (pipeFilterChannelsGetMask(*ctx.pipe) >> (index - channel_filter_param::FIRST_CHANNEL)) & 1u;
    return BasePipe::getParam(ctx, param);
}

void FilterRange::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    unsigned int old;
    switch (index) {
    case PARAM_BYPASS:
        old = getBypassParam(p);
        setBypassParam(p, value);
        break;
    case range_filter_param::DROPPING:
        old = flag(pipeFilterRangeIsDropping(p));
        pipeFilterRangeSetDropping(p, value != 0);
        break;
    case range_filter_param::RANGE_COUNT:
        old = pipeFilterRangeGetRangesCount(p);
        pipeFilterRangeSetRangesCount(p, low8(value));
        break;
    default:
        if (index < range_filter_param::FIRST_RANGE_BYTE || index > range_filter_param::LAST_RANGE_BYTE)
            return;
        old = p.data[index - range_filter_param::FIRST_RANGE_BYTE];
        p.data[index - range_filter_param::FIRST_RANGE_BYTE] = low8(value);
        break;
    }
    if (value != old)
        apply(ctx, Effect::RangeChanged, param);
}

unsigned int FilterRange::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= range_filter_param::FIRST_RANGE_BYTE && index <= range_filter_param::LAST_RANGE_BYTE)
        return entry<9>(p, index - range_filter_param::FIRST_RANGE_BYTE, pipeFilterRangeGetRanges);
    switch (index) {
    case range_filter_param::DROPPING: return flag(pipeFilterRangeIsDropping(p));
    case range_filter_param::RANGE_COUNT: return pipeFilterRangeGetRangesCount(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void FilterRangeChannels::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    const unsigned short mask = pipeFilterRangeChanGetChannels(p);
    const unsigned int dropping = flag(pipeFilterRangeChanIsDropping(p));
    switch (index) {
    case PARAM_BYPASS:
        setBypassEffectOnActivityChange(ctx, value, Effect::ChannelsNotesOff, low16(mask ^ (dropping - 1)));
        break;
    case channel_range_filter_param::DROPPING:
        if (live(ctx) && flag(value != 0) != dropping)
            apply(ctx, Effect::ChannelsNotesOff, low16(mask ^ (0u - dropping)));
        pipeFilterRangeChanSetDropping(p, value != 0);
        break;
    case channel_range_filter_param::CHANNELS:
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
    const unsigned index = param;
    switch (index) {
    case channel_range_filter_param::DROPPING: return flag(pipeFilterRangeChanIsDropping(*ctx.pipe));
    case channel_range_filter_param::CHANNELS: return pipeFilterRangeChanGetChannels(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
