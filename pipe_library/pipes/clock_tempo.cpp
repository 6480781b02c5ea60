// Tempo Divider (8), Sync Delay (9) and Clock (13): parameter codec and side effects.

#include "pipe_library/pipes/clock_tempo.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"

namespace midilib {

using namespace codec;

void TempoDividerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index == tempo_divider_param::DIVISOR)
        pipeTempoDividerSetDivisor(*ctx.pipe, low16(value));
    else
        BasePipe::setParam(ctx, param, value);
}

unsigned int TempoDividerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == tempo_divider_param::DIVISOR ? pipeTempoDividerGetDivisor(*ctx.pipe)
                                                 : BasePipe::getParam(ctx, param);
}

void TempoDelayPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index != tempo_delay_param::STEPS) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    if (isActive(p) && ctx.memory)
        apply(ctx, Effect::TempoDelayShift,
              low16(value - static_cast<unsigned short>(pipeTempoDelayGetSteps(p))));
    pipeTempoDelaySetSteps(p, static_cast<short>(low16(value)));
}

unsigned int TempoDelayPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == tempo_delay_param::STEPS ? signExtend(pipeTempoDelayGetSteps(*ctx.pipe))
                                             : BasePipe::getParam(ctx, param);
}

void BPMPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case clock_param::TEMPO:
        pipeBPMSetBPM(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case clock_param::STARTED:
        if ((value != 0) == pipeBPMGetStarted(p))
            return;
        pipeBPMSetStarted(p, value != 0);
        if (ctx.memory)
            apply(ctx, Effect::ClockTicksReset);
        break;
    case clock_param::START:
    case clock_param::CONTINUE:
    case clock_param::STOP:
        if (value == 0)
            return;
        if (ctx.memory)
            apply(ctx, Effect::ClockCountdownReset);
        pipeBPMSetStarted(p, index != clock_param::STOP);
        apply(ctx, Effect::ClockRealtime,
              index == clock_param::START      ? 0xFA
              : index == clock_param::CONTINUE ? 0xFB
                                               : 0xFC);
        break;
    case clock_param::BEATS_PER_MEASURE: pipeBPMSetMeasureDuration(p, low8(value)); break;
    case clock_param::BEAT_DURATION:
        pipeBPMSetBeatDuration(p, saturate8(value));
        if (ctx.memory)
            apply(ctx, Effect::ClockWait);
        break;
    case clock_param::TAP_TEMPO:
        if (value != 0 && ctx.memory)
            apply(ctx, Effect::ClockTap);
        break;
    case clock_param::NUDGE_FASTER:
    case clock_param::NUDGE_SLOWER:
        if (ctx.memory)
            apply(ctx, Effect::ClockNudge,
                  value == 0                           ? 0
                  : index == clock_param::NUDGE_FASTER ? 1
                                                       : 2);
        break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int BPMPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case clock_param::TEMPO: return pipeBPMGetBPM(p);
    case clock_param::STARTED: return flag(pipeBPMGetStarted(p));
    case clock_param::BEATS_PER_MEASURE: return pipeBPMGetMeasureDuration(p);
    case clock_param::BEAT_DURATION: return pipeBPMGetBeatDuration(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// The wait is in accumulator units (ticks x 2^19) per clock message.
void BPMPipe::deriveWait(const pipe_t& p, BPMMemory& memory)
{
    static const unsigned long long beatTime[BEAT_DURATION_16 + 1] = {
        1024000000ull, 2048000000ull, 4096000000ull, 8192000000ull, 16384000000ull};
    const unsigned long long tempo = pipeBPMGetBPM(p);
    const unsigned char beat = pipeBPMGetBeatDuration(p);
    if (tempo == 0 || beat > BEAT_DURATION_16)
        return;
    const unsigned long long wait = (beatTime[beat] << 19) / (tempo << 14);
    if (wait != 0)
        memory.setWait(static_cast<uint32_t>(wait));
}

// Tap tempo: the mean tap interval f in 1/32 units gives the tempo
// 192000000 / f in 1/32 BPM, limited to 9600 (300 BPM).
void BPMPipe::tap(processing_context_t& ctx, BPMMemory& memory)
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
    deriveWait(p, memory);
    if (idle)
        memory.setCountdown(f / 32);
}

// The Clock's handling of a start, continue or stop passing through it. A
// Clock that starts a pipeline follows only the ports of its listen mask, and
// the action's message comes on cable 0.
void BPMPipe::handleRealtime(processing_context_t& ctx, unsigned char status)
{
    const midi_event_t event = midi_make_event(0, 0x0F, status);
    if (ctx.transport)
        ctx.transport->writeEvent(event);
    if (!ctx.memory || !isActive(*ctx.pipe))
        return;
    if (!pipeBPMIsModifier(*ctx.pipe)
        && !(pipeBPMGetListenMask(*ctx.pipe) & (1u << midi_get_port(event))))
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

void TempoDelayPipe::shiftPending(processing_context_t& ctx, short steps)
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

bool GeneratorPipe::processRealtime(processing_context_t&, midi_event_t) { return false; }

} // namespace midilib
