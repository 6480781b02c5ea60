// Chance (22) and Randomizer (23): parameter codec and side effects.

#include "pipe_library/pipes/chance_random.h"

#include "pipe_library/midi_memory.h"

namespace midilib {

using namespace codec;

void ChancePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    bool resetMemory = false;
    switch (index) {
    case PARAM_BYPASS:
        setBypassParam(p, value);
        resetMemory = true;
        break;
    case chance_param::GRANULARITY: pipeChanceSetGranularity(p, value != 0 ? 1 : 0); break;
    case chance_param::CHANCE:
        pipeChanceSetChance(p, static_cast<unsigned char>(value > 100 ? 100 : value));
        break;
    case chance_param::TIME_CHANCE:
        pipeChanceSetTimeChance(p, static_cast<unsigned char>(value > 100 ? 100 : value));
        break;
    case chance_param::PERIOD:
        pipeChanceSetPeriod(p, low16(value));
        resetMemory = true;
        break;
    case chance_param::SYNC:
        if ((value != 0) == pipeChanceIsSyncOn(p))
            return;
        pipeChanceSetPeriod(p, value != 0 ? 24 : 1563);
        pipeChanceSetSyncOn(p, value != 0);
        resetMemory = true;
        break;
    case chance_param::VELOCITY_CHANCE: pipeChanceSetVelocityChanceOn(p, value != 0); break;
    default: break;
    }
    if (resetMemory && ctx.memory)
        apply(ctx, Effect::ChanceReset);
}

unsigned int ChancePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case chance_param::GRANULARITY: return pipeChanceGetGranularity(p);
    case chance_param::CHANCE: return pipeChanceGetChance(p);
    case chance_param::TIME_CHANCE: return pipeChanceGetTimeChance(p);
    case chance_param::PERIOD: return pipeChanceGetPeriod(p);
    case chance_param::SYNC: return flag(pipeChanceIsSyncOn(p));
    case chance_param::VELOCITY_CHANCE: return flag(pipeChanceIsVelocityChanceOn(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

void RandomizerPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::RandomizerUndo); break;
    case randomizer_param::TYPE:
        if (value > 4)
            return;
        if (value >= 1 && !p.isBypassed() && live(ctx))
            apply(ctx, Effect::RandomizerUndo);
        pipeRandomizerSetType(p, static_cast<unsigned char>(value));
        break;
    case randomizer_param::POSITIVE:
        pipeRandomizerSetPositive(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::NEGATIVE:
        pipeRandomizerSetNegative(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::CC:
        pipeRandomizerSetCC(p, static_cast<unsigned char>(value & 0x7F));
        break;
    case randomizer_param::STEPS_PER_OCTAVE:
        if (value >= 1 && value <= 16 && value != pipeRandomizerGetStepsPerOctave(p))
            pipeRandomizerSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int RandomizerPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case randomizer_param::TYPE: return pipeRandomizerGetType(p);
    case randomizer_param::POSITIVE: return pipeRandomizerGetPositive(p);
    case randomizer_param::NEGATIVE: return pipeRandomizerGetNegative(p);
    case randomizer_param::CC: return pipeRandomizerGetCC(p);
    case randomizer_param::STEPS_PER_OCTAVE: return pipeRandomizerGetStepsPerOctave(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
