/*
 * Presents one stored delay as an editable number of milliseconds. Reading converts units to
 * milliseconds and limits the result, and an edit is converted back to whole units. Since there is
 * a single row, the methods leave the asking parameter aside, except that the update carries its
 * index.
 */
#include "pipes/models/SyncShiftMsPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

using namespace time_models;

namespace {

constexpr ParamIndex DELAY = midilib::sync_shift_ms_param::DELAY;

float delayMs(const pipe_t& pipe)
{
    return std::clamp(unitsToMs(midilib::pipeSyncShiftMsGetDelay(pipe)), 0.0f, 1000.0f);
}

} // namespace

SyncShiftMsPipe::SyncShiftMsPipe()
{
    appendParam(new BaseParam(DELAY, 0, DELAY, this));
}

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
    return QVariant::fromValue(RealValue(delayMs(pipe), 0.0, 1000.0, 0.32, 2));
}

QVariant SyncShiftMsPipe::getDisplayValue(const pipe_t& pipe, const IParam&) const
{
    return msText(delayMs(pipe), 2);
}

update_t SyncShiftMsPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    // 3.125 is 1 / 0.32, so 16 ms becomes 50 units and the 1000 ms limit becomes 3125, well inside
    // the 16 bits kept.
    const int64_t units = nearest(float(value.value<RealValue>().value * 3.125)) & 0xFFFF;
    return changed(param.getParamIndex(), units, midilib::pipeSyncShiftMsGetDelay(pipe));
}
