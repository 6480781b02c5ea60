/*
 * Translates the ten parameters of a delay pipe between stored fields, editor values, display text
 * and updates. Delay time and note length go through a SwitchedTime, which is told on every call
 * whether the pipe is synced. Feedback and dry/wet are stored as bytes and edited as percentages.
 * The four switches share one lookup, storedSwitch, which the default branches use to tell a
 * switch from an unknown index. Updates are built from the new value in stored units together with
 * the value now in the pipe.
 */
#include "pipes/models/DelayPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace delay_param = midilib::delay_param;
using namespace time_models;

namespace {

// 62500 ms would be 195312 units; the 16-bit fields hold 65535 (20971.52 ms).
const SwitchedTime DELAY_TIME{0, 62500, 65535};
// A delay time may be 0, but a note length starts at 1. The upper bounds are the same.
const SwitchedTime NOTE_LENGTH{1, 62500, 65535};

std::vector<ParamDescriptor> delayTable()
{
    return {
        {delay_param::DELAY, delay_param::DELAY, 0, "Delay Time", "delayTime"},
        {delay_param::NOTE_LENGTH, delay_param::NOTE_LENGTH, 0, "Note Length", "noteLength"},
        {delay_param::REPETITIONS, delay_param::REPETITIONS, 0, "Repetitions", "repetitions"},
        {delay_param::FEEDBACK, delay_param::FEEDBACK, 0, "Feedback", "feedback"},
        {delay_param::DRY_WET, delay_param::DRY_WET, 0, "Dry/Wet", "dryWet"},
        {delay_param::INFINITE, delay_param::INFINITE, 0, "Infinite", "infinite"},
        {delay_param::SYNCED, delay_param::SYNCED, 0, "Sync", "sync"},
        {delay_param::FIXED_LENGTH, delay_param::FIXED_LENGTH, 0, "Fixed Length", "fixedLength"},
        {delay_param::OVERDUB, delay_param::OVERDUB, 0, "Overdub", "overdub"},
        {delay_param::PITCH_SHIFT, delay_param::PITCH_SHIFT, 0, "Pitch Shift", "pitchShift"},
    };
}

// The four switches by index; -1 for other parameters.
int storedSwitch(const pipe_t& pipe, ParamIndex index)
{
    // The int leaves room for a third answer: 0 is a switch that is off, -1 is no switch at all.
    // Callers have to test for >= 0, since a plain truth test would take -1 for on.
    switch (index) {
    case delay_param::INFINITE: return midilib::pipeDelayIsInfinite(pipe);
    case delay_param::SYNCED: return midilib::pipeDelayIsSynced(pipe);
    case delay_param::FIXED_LENGTH: return midilib::pipeDelayIsLengthFixed(pipe);
    case delay_param::OVERDUB: return midilib::pipeDelayIsOverdubOn(pipe);
    default: return -1;
    }
}

int32_t pitchShift(const pipe_t& pipe)
{
    // Editor and display both use this limited shift, so a stored value outside the range looks
    // the same in both.
    return std::clamp<int32_t>(midilib::pipeDelayGetPitchShift(pipe), -64, 63);
}

} // namespace

DelayPipe::DelayPipe() : TableParamHandler(delayTable())
{
    appendParams(table(), this);
}

PipeParamDependencies DelayPipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // The sync flag decides how both time fields are read, so each of them depends on it. Sync in
    // turn asks for new rows, because the two times need another editor after it changes.
    switch (param.getParamIndex()) {
    case delay_param::DELAY:
    case delay_param::NOTE_LENGTH: dependencies.add(delay_param::SYNCED); break;
    case delay_param::SYNCED: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

QVariant DelayPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    // Read once for both times: the same stored number means something else when the flag flips.
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    switch (index) {
    case delay_param::DELAY: return DELAY_TIME.edit(midilib::pipeDelayGetDelay(pipe), synced);
    case delay_param::NOTE_LENGTH: return NOTE_LENGTH.edit(midilib::pipeDelayGetNoteLength(pipe), synced);
    case delay_param::REPETITIONS: return integerWithin(midilib::pipeDelayGetRepetitions(pipe), 0, 255);
    case delay_param::FEEDBACK:
        // The full byte range covers 200 percent here, so 255 is 200, while dry/wet below maps the
        // same 255 to 100.
        return integerWithin(byteToPercent200(midilib::pipeDelayGetFeedback(pipe)), 0, 200);
    case delay_param::DRY_WET:
        return integerWithin(byteToPercent100(midilib::pipeDelayGetDryWet(pipe)), 0, 100);
    case delay_param::PITCH_SHIFT: return integerWithin(pitchShift(pipe), -64, 63);
    default: {
        // An index that is no switch either ends as an invalid QVariant.
        const int on = storedSwitch(pipe, index);
        return on >= 0 ? QVariant::fromValue(BoolValue(on)) : QVariant();
    }
    }
}

QVariant DelayPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    switch (index) {
    case delay_param::DELAY: return DELAY_TIME.display(midilib::pipeDelayGetDelay(pipe), synced);
    case delay_param::NOTE_LENGTH: return NOTE_LENGTH.display(midilib::pipeDelayGetNoteLength(pipe), synced);
    case delay_param::REPETITIONS: return QString::number(midilib::pipeDelayGetRepetitions(pipe));
    case delay_param::FEEDBACK:
        // Computed here and not through byteToPercent200, so a change of scale has to be made in
        // both places. Byte 128 gives 100.39 and shows as 100 percent.
        return percentText(nearest(float(midilib::pipeDelayGetFeedback(pipe)) * 200.0f / 255.0f));
    case delay_param::DRY_WET: return percentText(nearest(float(midilib::pipeDelayGetDryWet(pipe)) * 100.0f / 255.0f));
    case delay_param::PITCH_SHIFT: return signedText(pitchShift(pipe));
    // Switches are shown through their edit value, and an unknown index gives an invalid QVariant
    // here too.
    default: return getEditValue(pipe, param);
    }
}

update_t DelayPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // The new time is interpreted under the flag now in the pipe, not under one carried by the
    // value. An edit made for the other sync state must not be passed in.
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case delay_param::DELAY: {
        // An empty result means that the value yields no time to write, and the pipe keeps its
        // delay. Otherwise the result is set against the raw field, both in stored units.
        const std::optional<int64_t> delay = DELAY_TIME.written(value, synced);
        return delay ? changed(index, *delay, midilib::pipeDelayGetDelay(pipe)) : NO_UPDATE;
    }
    case delay_param::NOTE_LENGTH: {
        const std::optional<int64_t> length = NOTE_LENGTH.written(value, synced);
        return length ? changed(index, *length, midilib::pipeDelayGetNoteLength(pipe)) : NO_UPDATE;
    }
    case delay_param::REPETITIONS: return changed(index, number, midilib::pipeDelayGetRepetitions(pipe));
    // The percentage becomes a byte first, because the stored feedback is a byte: 200 must be set
    // against 255, not against 200.
    case delay_param::FEEDBACK: return changed(index, percent200ToByte(number), midilib::pipeDelayGetFeedback(pipe));
    case delay_param::DRY_WET: return changed(index, percent100ToByte(number), midilib::pipeDelayGetDryWet(pipe));
    case delay_param::PITCH_SHIFT: // a negative shift is written as its two's complement
        // Takes the stored shift itself and not the limited one from pitchShift, so the value
        // shown for an out-of-range shift is not mistaken for the stored one.
        return changed(index, number, midilib::pipeDelayGetPitchShift(pipe));
    default: {
        const int on = storedSwitch(pipe, index);
        return on >= 0 ? changed(index, readBool(value), on) : NO_UPDATE;
    }
    }
}
