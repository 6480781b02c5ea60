/*
 * Holds the editor models of two pipes, one for chance and one for randomizing. Both work alike: a
 * table describes the rows, the constructor appends them with the pipe as handler, and each method
 * switches on the row's ParamIndex. Stored fields are read through midilib getters and turned into
 * edit or display values, while getParamUpdate turns an edited value into an update. In each pipe
 * one field governs other rows: sync decides how the chance period is read, and the type decides
 * which randomizer rows apply.
 */
#include "pipes/models/chance_randomizer.h"

#include "pipes/models/time_values.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>
#include <cstdlib>

namespace chance_param = midilib::chance_param;
using namespace time_models;

namespace {

// In stored units this is 62500, as 20 seconds hold 20 times 3125.
constexpr float MAX_PERIOD_MS = 20000.0f;

std::vector<ParamDescriptor> chanceTable()
{
    return {
        {chance_param::GRANULARITY, chance_param::GRANULARITY, 0, "Granularity", "granularity"},
        {chance_param::CHANCE, chance_param::CHANCE, 0, "Chance", "chance"},
        {chance_param::TIME_CHANCE, chance_param::TIME_CHANCE, 0, "Timed Chance", "timedChance"},
        {chance_param::PERIOD, chance_param::PERIOD, 0, "Period", "period"},
        {chance_param::SYNC, chance_param::SYNC, 0, "Sync", "sync"},
        {chance_param::VELOCITY_CHANCE, chance_param::VELOCITY_CHANCE, 0, "Use Velocity",
         "useVelocity"},
    };
}

// A free period counts units of 1/3125 second.
float periodMs(const pipe_t& pipe)
{
    // One unit is 0.32 ms, so 50 units give 16 ms. This holds only while sync is off; with sync on
    // the same field is read as a rate, so callers test the switch first.
    return float(midilib::pipeChanceGetPeriod(pipe)) / 3125.0f * 1000.0f;
}

// The switches show these labels too, because getDisplayValue hands their edit value on.
QVariant onOff(bool on) { return QVariant::fromValue(BoolValue(on, "On", "Off")); }

} // namespace

ChancePipe::ChancePipe() : TableParamHandler(chanceTable()) { appendParams(table(), this); }

PipeParamDependencies ChancePipe::getParamDependencies(const pipe_t& pipe,
                                                       const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // The period's value is a rate or a time depending on sync, so it has to be read again when
    // sync changes.
    if (param.getParamIndex() == chance_param::PERIOD)
        dependencies.add(chance_param::SYNC);
    else if (param.getParamIndex() == chance_param::SYNC)
        dependencies.rebuildsRows = true;
    return dependencies;
}

QVariant ChancePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case chance_param::GRANULARITY:
        return QVariant::fromValue(
            chanceGranularityTokens().combo(midilib::pipeChanceGetGranularity(pipe)));
    case chance_param::CHANCE: return integerWithin(midilib::pipeChanceGetChance(pipe), 0, 100);
    case chance_param::TIME_CHANCE:
        return integerWithin(midilib::pipeChanceGetTimeChance(pipe), 0, 100);
    case chance_param::PERIOD:
        // Must agree with the same test in getDisplayValue, or the text and the editor would read
        // the one field in different units.
        if (midilib::pipeChanceIsSyncOn(pipe))
            return QVariant::fromValue(
                rateChoice(CHANCE_RATES, midilib::pipeChanceGetPeriod(pipe)));
        // Clamped so that the number offered lies within the bounds given with it.
        return QVariant::fromValue(
            RealValue(std::clamp(periodMs(pipe), 0.0f, MAX_PERIOD_MS), 0.0, MAX_PERIOD_MS, 1.0, 2));
    case chance_param::SYNC: return onOff(midilib::pipeChanceIsSyncOn(pipe));
    case chance_param::VELOCITY_CHANCE: return onOff(midilib::pipeChanceIsVelocityChanceOn(pipe));
    default: return QVariant();
    }
}

QVariant ChancePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case chance_param::GRANULARITY:
        return textOrEmpty(
            chanceGranularityTokens().label(midilib::pipeChanceGetGranularity(pipe)));
    case chance_param::CHANCE: return percentText(midilib::pipeChanceGetChance(pipe));
    case chance_param::TIME_CHANCE: return percentText(midilib::pipeChanceGetTimeChance(pipe));
    case chance_param::PERIOD:
        if (midilib::pipeChanceIsSyncOn(pipe))
            return rateToString(midilib::pipeChanceGetPeriod(pipe));
        // Shows the period without the clamp that getEditValue applies, to six significant digits:
        // 1 unit reads "0.32 ms" and 62500 read "20000 ms".
        return QStringLiteral("%1 ms").arg(double(periodMs(pipe)), 0, 'g', 6);
    case chance_param::SYNC:
    case chance_param::VELOCITY_CHANCE: return getEditValue(pipe, param);
    default: return QVariant();
    }
}

update_t ChancePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                    const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // A choice or a switch given its current value is no change.
    const bool unchanged = holdsSameValue(getEditValue(pipe, param), value);
    switch (index) {
    case chance_param::GRANULARITY:
        return unchanged ? NO_UPDATE : single(index, unsigned(value.value<ComboValue>().value));
    case chance_param::CHANCE:
    case chance_param::TIME_CHANCE:
        return single(index, unsigned(value.value<IntegerValue>().value));
    case chance_param::PERIOD: {
        // The kind of value, not the pipe's sync switch, decides the conversion: a choice carries
        // clocks, anything else is read as milliseconds.
        if (isChoice(value)) {
            const std::optional<unsigned> clocks = chosenRate(CHANCE_RATES, value);
            // A choice that yields no rate is dropped, so no made-up period is sent.
            return clocks ? single(index, *clocks) : NO_UPDATE;
        }
        const double ms = value.value<RealValue>().value;
        // The inverse of periodMs: 1000 ms become 3125 units and 16 ms become 50.
        return single(index, unsigned(nearest(float(ms / 1000 * 3125))));
    }
    case chance_param::SYNC:
    case chance_param::VELOCITY_CHANCE: return unchanged ? NO_UPDATE : single(index, boolOf(value));
    default: return NO_UPDATE;
    }
}

namespace randomizer_param = midilib::randomizer_param;

namespace {

std::vector<ParamDescriptor> randomizerTable()
{
    return {
        {randomizer_param::TYPE, randomizer_param::TYPE, 0, "Parameter", "parameter"},
        {randomizer_param::POSITIVE, randomizer_param::POSITIVE, 0, "Positive", "positive"},
        {randomizer_param::NEGATIVE, randomizer_param::NEGATIVE, 0, "Negative", "negative"},
        {randomizer_param::CC, randomizer_param::CC, 0, "CC", "CC"},
        {randomizer_param::STEPS_PER_OCTAVE, randomizer_param::STEPS_PER_OCTAVE, 0,
         "Steps per Octave", "stepsPerOctave"},
    };
}

// Shared by isEnabled, the "N/A" texts and the CC edit, so they agree on when a row applies.
bool randomizes(const pipe_t& pipe, RandomizerType type)
{
    return midilib::pipeRandomizerGetType(pipe) == unsigned(type);
}

} // namespace

RandomizerPipe::RandomizerPipe() : TableParamHandler(randomizerTable())
{
    appendParams(table(), this);
}

PipeParamDependencies RandomizerPipe::getParamDependencies(const pipe_t& pipe,
                                                           const IParam& param) const
{
    // The base dependencies stay in place; the switch adds to them.
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    case randomizer_param::CC:
    // Both rows turn to or from "N/A" with the type, so their texts depend on it.
    case randomizer_param::STEPS_PER_OCTAVE: dependencies.add(randomizer_param::TYPE); break;
    // The type also enables and disables rows, hence the rebuild.
    case randomizer_param::TYPE: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

bool RandomizerPipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case randomizer_param::CC: return randomizes(pipe, midilib::RANDOMIZER_CC_VALUE);
    case randomizer_param::STEPS_PER_OCTAVE:
        return randomizes(pipe, midilib::RANDOMIZER_PITCH_OCTAVES);
    // Type, positive and negative apply whatever is being randomized.
    default: return true;
    }
}

QVariant RandomizerPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case randomizer_param::TYPE:
        return QVariant::fromValue(
            randomizerTypeTokens().combo(midilib::pipeRandomizerGetType(pipe)));
    case randomizer_param::POSITIVE:
        return integerWithin(midilib::pipeRandomizerGetPositive(pipe), 0, 127);
    case randomizer_param::NEGATIVE: // stored as a magnitude
        // The cast comes before the minus sign so that the subtraction is signed: a stored 12
        // gives -12, inside the range of -127 to 0.
        return integerWithin(-int64_t(midilib::pipeRandomizerGetNegative(pipe)), -127, 0);
    case randomizer_param::CC: return integerWithin(midilib::pipeRandomizerGetCC(pipe), 0, 127);
    case randomizer_param::STEPS_PER_OCTAVE:
        return integerWithin(midilib::pipeRandomizerGetStepsPerOctave(pipe), 1, 16);
    default: return QVariant();
    }
}

QVariant RandomizerPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case randomizer_param::TYPE:
        return textOrEmpty(randomizerTypeTokens().label(midilib::pipeRandomizerGetType(pipe)));
    case randomizer_param::POSITIVE:
        return QStringLiteral("+%1").arg(midilib::pipeRandomizerGetPositive(pipe));
    case randomizer_param::NEGATIVE:
        // The sign is written into the text because the field holds only the magnitude; a stored
        // 12 reads "-12".
        return QStringLiteral("-%1").arg(midilib::pipeRandomizerGetNegative(pipe));
    case randomizer_param::CC:
        // The stored CC number is kept while another type is selected and shows again when the
        // type returns to CC.
        if (!randomizes(pipe, midilib::RANDOMIZER_CC_VALUE))
            return QStringLiteral("N/A");
        return QString::number(midilib::pipeRandomizerGetCC(pipe));
    case randomizer_param::STEPS_PER_OCTAVE:
        if (!randomizes(pipe, midilib::RANDOMIZER_PITCH_OCTAVES))
            return QStringLiteral("N/A");
        return getEditValue(pipe, param);
    default: return QVariant();
    }
}

update_t RandomizerPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // Read ahead of the switch for the numeric rows; the type row takes its value from a
    // ComboValue instead.
    const int32_t number = value.value<IntegerValue>().value;
    // The cast to unsigned makes the mask well defined for negative input too: -1 gives 255.
    const unsigned lowByte = unsigned(number) & 0xFFu;
    switch (index) {
    case randomizer_param::TYPE:
        return changed(index, value.value<ComboValue>().value,
                       midilib::pipeRandomizerGetType(pipe));
    case randomizer_param::POSITIVE:
        return changed(index, lowByte, midilib::pipeRandomizerGetPositive(pipe));
    case randomizer_param::NEGATIVE: // -5 and 5 both store 5
        // Widening first keeps the absolute value defined for every int32_t. The mask then limits
        // the magnitude to one byte, so -127 stores 127.
        return changed(index, std::llabs(int64_t(number)) & 0xFF,
                       midilib::pipeRandomizerGetNegative(pipe));
    case randomizer_param::CC:
        // isEnabled only reports the state of the row, so the edit itself is refused here as well.
        if (!randomizes(pipe, midilib::RANDOMIZER_CC_VALUE))
            return NO_UPDATE;
        return changed(index, lowByte, midilib::pipeRandomizerGetCC(pipe));
    // Goes out in full, without the byte mask used for the ranges and the CC number.
    case randomizer_param::STEPS_PER_OCTAVE: return single(index, unsigned(number));
    default: return NO_UPDATE;
    }
}
