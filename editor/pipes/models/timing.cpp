/*
 * Reads and writes the one number each of two pipes keeps, a divisor and a signed step count. An
 * edit is cut to 16 bits, compared with the record and turned into an update when it differs.
 * Display goes through getEditValue(), so the text keeps the same limits as the editor.
 */
#include "pipes/models/timing.h"

#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace {

namespace tempo_divider = midilib::tempo_divider_param;
namespace tempo_delay = midilib::tempo_delay_param;

} // namespace

TempoDividerPipe::TempoDividerPipe()
    : SingleParamPipe({1, tempo_divider::DIVISOR, 0, "Divide by", "divideBy"})
{}

update_t TempoDividerPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const
{
    const unsigned divisor = unsigned(value.value<IntegerValue>().value) & 0xFFFFu;
    if (divisor == midilib::pipeTempoDividerGetDivisor(pipe))
        return NO_UPDATE;
    return update_t{{param.getParamIndex(), divisor}};
}

QVariant TempoDividerPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return QString::number(uint16_t(getEditValue(pipe, param).value<IntegerValue>().value));
}

QVariant TempoDividerPipe::getEditValue(const pipe_t& pipe, const IParam&) const
{
    const int32_t divisor = midilib::pipeTempoDividerGetDivisor(pipe);
    // A stored 0 is offered and shown as 1, while getParamUpdate() compares with the raw 0, so
    // choosing 1 still writes it.
    return QVariant::fromValue(IntegerValue(divisor == 0 ? 1 : divisor, 1, 65535));
}

TempoDelayPipe::TempoDelayPipe()
    : SingleParamPipe({1, tempo_delay::STEPS, 0, "Delay by", "delayBy"})
{}

update_t TempoDelayPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const int16_t steps = int16_t(uint16_t(value.value<IntegerValue>().value & 0xFFFF));
    if (steps == midilib::pipeTempoDelayGetSteps(pipe))
        return NO_UPDATE;
    // A negative count travels sign-extended: -3 becomes 0xFFFFFFFD in the unsigned pair value.
    return update_t{{param.getParamIndex(), unsigned(int32_t(steps))}};
}

QVariant TempoDelayPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return QString::number(int16_t(getEditValue(pipe, param).value<IntegerValue>().value));
}

QVariant TempoDelayPipe::getEditValue(const pipe_t& pipe, const IParam&) const
{
    // A stored -30 is offered as -24; the record keeps -30 until an edit arrives, and an edit to
    // -24 counts as a change.
    return QVariant::fromValue(
        IntegerValue(std::max<int32_t>(midilib::pipeTempoDelayGetSteps(pipe), -24), -24, 32767));
}
