/*
 * Translates the six parameters of a chance pipe between stored fields, editor values, display
 * text and updates. The period field has two meanings: clocks while sync is on, units of 1/3125
 * second while it is off. Both getters choose by the sync flag of the pipe, whereas getParamUpdate
 * chooses by the kind of value it receives. A change of sync therefore asks for the rows to be
 * rebuilt, so that the period gets the matching editor.
 */
#include "pipes/models/ChancePipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace chance_param = midilib::chance_param;
using namespace time_models;

namespace {

// Equals 62500 units of 1/3125 second. It bounds the editor value only, not the display text.
constexpr float MAX_PERIOD_MS = 20000.0f;

std::vector<ParamDescriptor> chanceTable()
{
    return {
        {chance_param::GRANULARITY, chance_param::GRANULARITY, 0, "Granularity", "granularity"},
        {chance_param::CHANCE, chance_param::CHANCE, 0, "Chance", "chance"},
        {chance_param::TIME_CHANCE, chance_param::TIME_CHANCE, 0, "Timed Chance", "timedChance"},
        {chance_param::PERIOD, chance_param::PERIOD, 0, "Period", "period"},
        {chance_param::SYNC, chance_param::SYNC, 0, "Sync", "sync"},
        {chance_param::VELOCITY_CHANCE, chance_param::VELOCITY_CHANCE, 0, "Use Velocity", "useVelocity"},
    };
}

// A free period counts units of 1/3125 second.
float periodMs(const pipe_t& pipe)
{
    // Meaningful only with sync off. One unit is 0.32 ms, so 1250 units give 400 ms.
    return float(midilib::pipeChanceGetPeriod(pipe)) / 3125.0f * 1000.0f;
}

QVariant onOff(bool on)
{
    return QVariant::fromValue(BoolValue(on, "On", "Off"));
}

} // namespace

ChancePipe::ChancePipe() : TableParamHandler(chanceTable())
{
    // TableParamHandler is constructed before this body runs, so its table can already be read
    // back.
    appendParams(table(), this);
}

PipeParamDependencies ChancePipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // The period depends on sync for both its number and its type of editor, a list of rates or a
    // real number. Sync itself has to renew the rows, or the old kind of period editor would stay
    // in place.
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
        return QVariant::fromValue(optionChoice(chanceGranularityTokens(), midilib::pipeChanceGetGranularity(pipe)));
    case chance_param::CHANCE: return integerWithin(midilib::pipeChanceGetChance(pipe), 0, 100);
    case chance_param::TIME_CHANCE: return integerWithin(midilib::pipeChanceGetTimeChance(pipe), 0, 100);
    case chance_param::PERIOD:
        if (midilib::pipeChanceIsSyncOn(pipe))
            return QVariant::fromValue(rateChoice(CHANCE_RATES, midilib::pipeChanceGetPeriod(pipe)));
        // The clamp keeps the value inside the range given to the editor: 64000 stored units are
        // 20480 ms and appear as 20000.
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
        return textOrEmpty(chanceGranularityTokens().label(midilib::pipeChanceGetGranularity(pipe)));
    case chance_param::CHANCE: return percentText(midilib::pipeChanceGetChance(pipe));
    case chance_param::TIME_CHANCE: return percentText(midilib::pipeChanceGetTimeChance(pipe));
    case chance_param::PERIOD:
        if (midilib::pipeChanceIsSyncOn(pipe))
            return rateToString(midilib::pipeChanceGetPeriod(pipe));
        // Shown without the editor's clamp, so 64000 units read 20480 ms here. The 'g' format
        // keeps six significant digits and drops trailing zeros, which makes one unit read 0.32
        // ms.
        return QStringLiteral("%1 ms").arg(double(periodMs(pipe)), 0, 'g', 6);
    case chance_param::SYNC:
    case chance_param::VELOCITY_CHANCE: return getEditValue(pipe, param);
    default: return QVariant();
    }
}

update_t ChancePipe::getParamUpdate(const pipe_t&, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    switch (index) {
    case chance_param::GRANULARITY: return single(index, unsigned(value.value<ComboValue>().value));
    case chance_param::CHANCE:
    case chance_param::TIME_CHANCE: return single(index, unsigned(value.value<IntegerValue>().value));
    case chance_param::PERIOD: {
        // A choice carries clocks and anything else milliseconds. The sync flag is not consulted,
        // so the caller must pass the kind of value that fits the current state. A choice for
        // which chosenRate finds no rate changes nothing.
        if (isChoice(value)) {
            const std::optional<unsigned> clocks = chosenRate(CHANCE_RATES, value);
            return clocks ? single(index, *clocks) : NO_UPDATE;
        }
        const double ms = value.value<RealValue>().value;
        // Inverse of periodMs: 400 ms become 1250 units. Rounding to whole units can shift the
        // value slightly, as 1 ms is 3.125 units, is written as 3 and reads back as 0.96 ms.
        return single(index, unsigned(nearest(float(ms / 1000 * 3125))));
    }
    case chance_param::SYNC:
    case chance_param::VELOCITY_CHANCE: return single(index, readBool(value));
    default: return NO_UPDATE;
    }
}
