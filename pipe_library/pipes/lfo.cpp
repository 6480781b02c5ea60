// CC LFO, source (14) and modifier (15): parameter codec and side effects.

#include "pipe_library/pipes/lfo.h"

namespace midilib {

using namespace codec;

void LFOPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassParam(p, value);
        return;
    }
    if (index == lfo_param::RESTART) {
        if (ctx.memory)
            apply(ctx, Effect::LfoRestart);
        pipeLFOSetRunning(p, true);
        return;
    }
    if (index > lfo_param::FOURTEEN_BIT || value == getParam(ctx, param))
        return;
    switch (index) {
    case lfo_param::CC: pipeLFOSetCC(p, low8(value)); break;
    case lfo_param::RESOLUTION:
        pipeLFOSetResolution(p, low8(value));
        if (ctx.memory) {
            apply(ctx, Effect::LfoStepConstants);
            apply(ctx, Effect::LfoIncrement);
        }
        break;
    case lfo_param::RATE:
        pipeLFOSetRate(p, low16(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoIncrement);
        break;
    case lfo_param::PHASE:
        pipeLFOSetPhase(p, low8(value));
        if (ctx.memory)
            apply(ctx, Effect::LfoPhaseOffset);
        break;
    case lfo_param::DEPTH: pipeLFOSetDepth(p, low8(value)); break;
    case lfo_param::WAVEFORM: pipeLFOSetWaveform(p, low8(value)); break;
    case lfo_param::DUTY_CYCLE: pipeLFOSetDutyCycle(p, low8(value)); break;
    case lfo_param::RUNNING: {
        const bool wasRunning = pipeLFOIsRunning(p);
        pipeLFOSetRunning(p, value != 0);
        if (!wasRunning && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoRestart);
        break;
    }
    case lfo_param::OUTPUT_ON: {
        const bool wasOn = pipeLFOIsOutputOn(p);
        pipeLFOSetOutputOn(p, value != 0);
        if (!wasOn && value != 0 && ctx.memory)
            apply(ctx, Effect::LfoOutputRestart);
        break;
    }
    case lfo_param::MODE: pipeLFOSetMode(p, low8(value)); break;
    case lfo_param::RETRIGGER_ON_NOTES: pipeLFOSetRetriggerOnNotes(p, low8(value)); break;
    case lfo_param::SYNC: {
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
    case lfo_param::RETRIGGER_ON_SYS_COMMON: pipeLFOSetRetriggerOnSysCommonOn(p, value != 0); break;
    case lfo_param::START_ON_SYS_COMMON: pipeLFOSetStartOnSysCommonOn(p, value != 0); break;
    case lfo_param::ONE_SHOT: pipeLFOSetOneShot(p, value != 0); break;
    case lfo_param::FOURTEEN_BIT: pipeLFOSet14Bit(p, value != 0); break;
    default: break;
    }
}

unsigned int LFOPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case lfo_param::CC: return pipeLFOGetCC(p);
    case lfo_param::RESOLUTION: return pipeLFOGetResolution(p);
    case lfo_param::RATE: return pipeLFOGetRate(p);
    case lfo_param::PHASE: return pipeLFOGetPhase(p);
    case lfo_param::DEPTH: return pipeLFOGetDepth(p);
    case lfo_param::WAVEFORM: return pipeLFOGetWaveform(p);
    case lfo_param::DUTY_CYCLE: return pipeLFOGetDutyCycle(p);
    case lfo_param::RUNNING: return flag(pipeLFOIsRunning(p));
    case lfo_param::OUTPUT_ON: return flag(pipeLFOIsOutputOn(p));
    case lfo_param::MODE: return pipeLFOGetMode(p);
    case lfo_param::RETRIGGER_ON_NOTES: return pipeLFOGetRetriggerOnNotes(p);
    case lfo_param::SYNC: return flag(pipeLFOIsSyncOn(p));
    case lfo_param::RETRIGGER_ON_SYS_COMMON: return flag(pipeLFOIsRetriggerOnSysCommonOn(p));
    case lfo_param::START_ON_SYS_COMMON: return flag(pipeLFOIsStartOnSysCommonOn(p));
    case lfo_param::ONE_SHOT: return flag(pipeLFOIsOneShot(p));
    case lfo_param::FOURTEEN_BIT: return flag(pipeLFOIs14Bit(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
