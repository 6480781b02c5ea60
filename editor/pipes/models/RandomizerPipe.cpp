/*
 * Translates between the stored fields of a randomizer pipe and the rows an editor shows for it. A
 * table gives each row its index, name and JSON key, and the constructor appends those rows with
 * the pipe itself as their handler, so the methods tell the rows apart by a switch on ParamIndex.
 * Reading goes from the midilib getters to an edit value or a display text; an edit comes back
 * through getParamUpdate and leaves as an update. The stored type decides whether the CC and
 * steps-per-octave rows apply.
 */
#include "pipes/models/RandomizerPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <cstdlib>

namespace randomizer_param = midilib::randomizer_param;
using namespace time_models;

namespace {

std::vector<ParamDescriptor> randomizerTable()
{
    return {
        {randomizer_param::TYPE, randomizer_param::TYPE, 0, "Parameter", "parameter"},
        {randomizer_param::POSITIVE, randomizer_param::POSITIVE, 0, "Positive", "positive"},
        {randomizer_param::NEGATIVE, randomizer_param::NEGATIVE, 0, "Negative", "negative"},
        {randomizer_param::CC, randomizer_param::CC, 0, "CC", "CC"},
        {randomizer_param::STEPS_PER_OCTAVE, randomizer_param::STEPS_PER_OCTAVE, 0, "Steps per Octave",
         "stepsPerOctave"},
    };
}

// A stored type that equals neither enumerator asked about below leaves both conditional rows
// disabled.
bool randomizes(const pipe_t& pipe, RandomizerType type)
{
    return midilib::pipeRandomizerGetType(pipe) == unsigned(type);
}

} // namespace

RandomizerPipe::RandomizerPipe() : TableParamHandler(randomizerTable())
{
    appendParams(table(), this);
}

PipeParamDependencies RandomizerPipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    // Starts from the base answer, so the cases below only add to it.
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    case randomizer_param::CC:
    case randomizer_param::STEPS_PER_OCTAVE: dependencies.add(randomizer_param::TYPE); break;
    // A new type can change what isEnabled says about two other rows, so refreshing the type row
    // alone would not be enough.
    case randomizer_param::TYPE: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

bool RandomizerPipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case randomizer_param::CC: return randomizes(pipe, midilib::RANDOMIZER_CC_VALUE);
    case randomizer_param::STEPS_PER_OCTAVE: return randomizes(pipe, midilib::RANDOMIZER_PITCH_OCTAVES);
    default: return true;
    }
}

QVariant RandomizerPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case randomizer_param::TYPE:
        return QVariant::fromValue(optionChoice(randomizerTypeTokens(), midilib::pipeRandomizerGetType(pipe)));
    case randomizer_param::POSITIVE: return integerWithin(midilib::pipeRandomizerGetPositive(pipe), 0, 127);
    case randomizer_param::NEGATIVE: // stored as a magnitude
        // Widened to signed 64 bits before the negation: a stored 5 becomes -5, where negating an
        // unsigned 5 would wrap to a huge positive number.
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
    case randomizer_param::TYPE: return textOrEmpty(randomizerTypeTokens().label(midilib::pipeRandomizerGetType(pipe)));
    case randomizer_param::POSITIVE: return QStringLiteral("+%1").arg(midilib::pipeRandomizerGetPositive(pipe));
    case randomizer_param::NEGATIVE: return QStringLiteral("-%1").arg(midilib::pipeRandomizerGetNegative(pipe));
    case randomizer_param::CC:
        // Only the text is withheld under another type; getEditValue still reports the stored
        // number.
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

update_t RandomizerPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const int32_t number = value.value<IntegerValue>().value;
    // Keeps the lowest eight bits: 127 stays 127, while 300 would become 44.
    const unsigned lowByte = unsigned(number) & 0xFFu;
    switch (index) {
    case randomizer_param::TYPE:
        return changed(index, value.value<ComboValue>().value, midilib::pipeRandomizerGetType(pipe));
    case randomizer_param::POSITIVE: return changed(index, lowByte, midilib::pipeRandomizerGetPositive(pipe));
    case randomizer_param::NEGATIVE: // -5 and 5 both store 5
        // The absolute value is taken in 64 bits because that of the smallest int32_t does not fit
        // in 32. Masking -5 directly would give 251, not 5.
        return changed(index, std::llabs(int64_t(number)) & 0xFF, midilib::pipeRandomizerGetNegative(pipe));
    case randomizer_param::CC:
        // Repeats the isEnabled condition, so an edit that reaches a disabled CC row changes
        // nothing.
        if (!randomizes(pipe, midilib::RANDOMIZER_CC_VALUE))
            return NO_UPDATE;
        return changed(index, lowByte, midilib::pipeRandomizerGetCC(pipe));
    // Built from the new number alone, without the stored value that the other rows pass along.
    case randomizer_param::STEPS_PER_OCTAVE: return single(index, unsigned(number));
    default: return NO_UPDATE;
    }
}
