/*
 * Translates two stored pipes into values to edit and to show, and turns edits back into updates.
 * NoteLengthPipe takes its rows from one table, and its methods switch on the parameter index. The
 * stored sync flag steers the length throughout: it selects rate choices or plain milliseconds for
 * the editor, for the text and for the edits accepted. SyncShiftMsPipe has a single parameter,
 * whose editor and text share one clamped reading. No method changes the pipe; an edit only yields
 * an update for the caller.
 */
#include "pipes/models/note_length.h"

#include "pipes/models/time_values.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace length_param = midilib::note_length_param;
using namespace time_models;

namespace {

std::vector<ParamDescriptor> noteLengthTable()
{
    return {
        {length_param::LENGTH, length_param::LENGTH, 0, "Length", "length"},
        {length_param::GATE, length_param::GATE, 0, "Gate", "gate"},
        {length_param::TRIGGER, length_param::TRIGGER, 0, "Trigger", "trigger"},
        {length_param::SYNCED, length_param::SYNCED, 0, "Sync", "sync"},
        {length_param::DECAY, length_param::DECAY, 0, "Decay", "decay"},
    };
}

QString millisecondsText(unsigned stored) { return QStringLiteral("%1 ms").arg(stored); }

} // namespace

NoteLengthPipe::NoteLengthPipe() : TableParamHandler(noteLengthTable())
{
    appendParams(table(), this);
}

PipeParamDependencies NoteLengthPipe::getParamDependencies(const pipe_t& pipe,
                                                           const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // The length's editor changes kind with the sync flag, and the decay is enabled by the
    // trigger, hence the two added dependencies. The trigger and sync rows ask for rebuilt rows
    // because each alters another row.
    switch (param.getParamIndex()) {
    case length_param::LENGTH: dependencies.add(length_param::SYNCED); break;
    case length_param::DECAY: dependencies.add(length_param::TRIGGER); break;
    case length_param::TRIGGER:
    case length_param::SYNCED: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

bool NoteLengthPipe::isEnabled(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() == length_param::DECAY)
        return midilib::pipeNoteLengthGetTrigger(pipe) == midilib::NOTE_LENGTH_TRIGGER_NOTE_OFF;
    return true;
}

QVariant NoteLengthPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case length_param::LENGTH:
        if (midilib::pipeNoteLengthIsSynced(pipe))
            return QVariant::fromValue(
                rateChoice(TIME_DIVISIONS, midilib::pipeNoteLengthGetLength(pipe)));
        return integerWithin(midilib::pipeNoteLengthGetLength(pipe), 1, 60000); // 0 offered as 1
    case length_param::GATE:
        return integerWithin(byteToPercent200(midilib::pipeNoteLengthGetGate(pipe)), 0, 200);
    case length_param::TRIGGER:
        return QVariant::fromValue(
            noteLengthTriggerTokens().combo(midilib::pipeNoteLengthGetTrigger(pipe)));
    case length_param::SYNCED:
        return QVariant::fromValue(BoolValue(midilib::pipeNoteLengthIsSynced(pipe)));
    case length_param::DECAY: return integerWithin(midilib::pipeNoteLengthGetDecay(pipe), 1, 60000);
    default: return QVariant();
    }
}

QVariant NoteLengthPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case length_param::LENGTH:
        if (midilib::pipeNoteLengthIsSynced(pipe))
            return rateToString(midilib::pipeNoteLengthGetLength(pipe));
        // Uses the stored number itself, so a stored 0 reads "0 ms" although the editor offers 1.
        return millisecondsText(midilib::pipeNoteLengthGetLength(pipe));
    case length_param::GATE:
        // The byte spans 0 to 200 percent: 255 gives 200, and 128 gives 100.39, which is shown as
        // 100.
        return percentText(nearest(float(midilib::pipeNoteLengthGetGate(pipe)) * 200.0f / 255.0f));
    case length_param::TRIGGER:
        return textOrEmpty(
            noteLengthTriggerTokens().label(midilib::pipeNoteLengthGetTrigger(pipe)));
    case length_param::SYNCED: return getEditValue(pipe, param);
    case length_param::DECAY: return millisecondsText(midilib::pipeNoteLengthGetDecay(pipe));
    default: return QVariant();
    }
}

update_t NoteLengthPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // QVariant gives a default IntegerValue when the edit holds another kind, so the cases for
    // choices, combos and switches must not use this number.
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case length_param::LENGTH: {
        const bool synced = midilib::pipeNoteLengthIsSynced(pipe);
        // The kind of edit must match the stored mode. Without this test a plain 500 sent while
        // sync is on would be taken for clocks instead of milliseconds.
        if (isChoice(value) != synced)
            return NO_UPDATE;
        const unsigned stored = midilib::pipeNoteLengthGetLength(pipe);
        if (!synced)
            return changed(index, number, stored);
        const std::optional<unsigned> clocks = chosenRate(TIME_DIVISIONS, value);
        // A choice that yields no rate is dropped rather than stored as some default length.
        return clocks ? changed(index, *clocks, stored) : NO_UPDATE;
    }
    case length_param::GATE:
        return changed(index, percent200ToByte(number), midilib::pipeNoteLengthGetGate(pipe));
    case length_param::TRIGGER:
        return changed(index, value.value<ComboValue>().value,
                       midilib::pipeNoteLengthGetTrigger(pipe));
    case length_param::SYNCED:
        return changed(index, boolOf(value), midilib::pipeNoteLengthIsSynced(pipe));
    case length_param::DECAY: return changed(index, number, midilib::pipeNoteLengthGetDecay(pipe));
    default: return NO_UPDATE;
    }
}

namespace {

constexpr ParamIndex DELAY = midilib::sync_shift_ms_param::DELAY;

float delayMs(const pipe_t& pipe)
{
    // 3125 units of 0.32 ms make 1000 ms, so a larger stored delay is edited and shown as 1000
    // while the record keeps its own number.
    return std::clamp(unitsToMs(midilib::pipeSyncShiftMsGetDelay(pipe)), 0.0f, 1000.0f);
}

} // namespace

SyncShiftMsPipe::SyncShiftMsPipe() { appendParam(new BaseParam(DELAY, 0, DELAY, this)); }

QString SyncShiftMsPipe::getName(const pipe_t&, const IParam&) const
{
    return QStringLiteral("Delay by");
}

QString SyncShiftMsPipe::getJsonKey(const pipe_t&, const IParam&) const
{
    return QStringLiteral("delayBy");
}

QVariant SyncShiftMsPipe::getEditValue(const pipe_t& pipe, const IParam&) const
{
    // The step of 0.32 is one stored unit, and two decimals are enough to write any multiple of it
    // exactly.
    return QVariant::fromValue(RealValue(delayMs(pipe), 0.0, 1000.0, 0.32, 2));
}

QVariant SyncShiftMsPipe::getDisplayValue(const pipe_t& pipe, const IParam&) const
{
    return msText(delayMs(pipe), 2);
}

update_t SyncShiftMsPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                         const QVariant& value) const
{
    // Multiplying by 3.125 is dividing by 0.32. An edit of 10 ms gives 31.25, rounded to 31 units,
    // which then reads back as 9.92 ms. The mask keeps the low 16 bits.
    const int64_t units = nearest(float(value.value<RealValue>().value * 3.125)) & 0xFFFF;
    return changed(param.getParamIndex(), units, midilib::pipeSyncShiftMsGetDelay(pipe));
}
