/*
 * Maps the stored records of two note-holding pipes to editor values and texts, and edits to index
 * and value pairs. Both models build their parameters from a row table, and their display methods
 * fall back on the edit value where no special text is needed. In DispatcherPipe the edit value is
 * also the yardstick for updates: an edit equal to what is shown changes nothing. Its channel
 * switches are read from one bit mask but written one at a time.
 */
#include "pipes/models/note_routing.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>
#include <cmath>

namespace {

namespace sustain = midilib::sustain_param;
namespace dispatcher = midilib::dispatcher_param;

const std::vector<ParamDescriptor> SUSTAIN_ROWS = {
    {1, sustain::ON, 0, "Pedal On", "pedalOn"},
    {2, sustain::MODE, 0, "Mode", "mode"},
};

// The channel switches are named "Use Ch %1" / "useCh%1" by the model.
std::vector<ParamDescriptor> dispatcherRows()
{
    // The switch rows carry null texts, so getName and getJsonKey must test isChannel before they
    // turn to the table.
    std::vector<ParamDescriptor> rows;
    for (int c = dispatcher::FIRST_CHANNEL; c <= dispatcher::LAST_CHANNEL; ++c)
        rows.push_back({c, c, 0, nullptr, nullptr});
    rows.push_back({dispatcher::ALGORITHM, dispatcher::ALGORITHM, 0, "Algorithm", "algorithm"});
    rows.push_back(
        {dispatcher::SURPLUS_CHANNEL, dispatcher::SURPLUS_CHANNEL, 0, "Surplus Ch", "surplusCh"});
    rows.push_back({dispatcher::CHORD_TICKS, dispatcher::CHORD_TICKS, 0, "Chord Grace Period",
                    "chordGracePeriod"});
    return rows;
}

// Relies on the switches having consecutive indices; the bit position in getEditValue is derived
// from the same run.
bool isChannel(ParamIndex index)
{
    return index >= dispatcher::FIRST_CHANNEL && index <= dispatcher::LAST_CHANNEL;
}

// The hub counts the grace period in ticks of 0.32 ms; the quotient is taken
// in single precision, as the hub's own tools show it.
constexpr float TICKS_PER_MS = 3.125f;

double graceMilliseconds(const pipe_t& pipe)
{
    // 100 ticks give 32 ms. Most quotients are not exact in single precision, and widening to
    // double keeps that small error, which getParamUpdate has to allow for.
    return double(float(midilib::pipeDispatcherGetChordTicks(pipe)) / TICKS_PER_MS);
}

} // namespace

SustainPipe::SustainPipe() : TableParamHandler(SUSTAIN_ROWS) { appendParams(table(), this); }

update_t SustainPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                     const QVariant& value) const
{
    switch (param.getParamIndex()) {
    case sustain::ON: {
        const bool on = boolOf(value);
        if (on == midilib::pipeSustainIsOn(pipe))
            return NO_UPDATE;
        return update_t{{sustain::ON, on ? 1u : 0u}};
    }
    case sustain::MODE: {
        const int32_t mode = value.value<ComboValue>().value;
        if (mode == midilib::pipeSustainGetMode(pipe))
            return NO_UPDATE;
        return update_t{{sustain::MODE, unsigned(mode)}};
    }
    default: return NO_UPDATE;
    }
}

QVariant SustainPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // Only the mode needs a text of its own; the pedal's BoolValue already carries "On" and "Off".
    if (param.getParamIndex() == sustain::MODE)
        return QString::fromUtf8(toString(SustainMode(midilib::pipeSustainGetMode(pipe))));
    return getEditValue(pipe, param);
}

QVariant SustainPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case sustain::ON:
        return QVariant::fromValue(BoolValue(midilib::pipeSustainIsOn(pipe), "On", "Off"));
    case sustain::MODE:
        return QVariant::fromValue(sustainModeTokens().combo(midilib::pipeSustainGetMode(pipe)));
    default: return QVariant();
    }
}

DispatcherPipe::DispatcherPipe() : TableParamHandler(dispatcherRows(), "Unknown")
{
    appendParams(table(), this);
}

// The bulk actions get the channel run alone, which keeps the algorithm, the surplus channel and
// the grace period out of them.
int DispatcherPipe::getFirstInvertableParam() const { return dispatcher::FIRST_CHANNEL; }

int DispatcherPipe::getLastInvertableParam() const { return dispatcher::LAST_CHANNEL; }

QString DispatcherPipe::getName(const pipe_t& pipe, const IParam& param) const
{
    // The number is the parameter index itself, without an offset, so the names hold only while
    // the index equals the channel number shown.
    if (isChannel(param.getParamIndex()))
        return QStringLiteral("Use Ch %1").arg(param.getParamIndex());
    return TableParamHandler::getName(pipe, param);
}

QString DispatcherPipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    // The key is built from the index too: renumbering the switches would change the JSON keys.
    if (isChannel(param.getParamIndex()))
        return QStringLiteral("useCh%1").arg(param.getParamIndex());
    return TableParamHandler::getJsonKey(pipe, param);
}

QVariant DispatcherPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case dispatcher::ALGORITHM:
        return QString::fromUtf8(
            toString(DispatcherAlgorithm(midilib::pipeDispatcherGetAlgorithm(pipe))));
    case dispatcher::SURPLUS_CHANNEL: {
        // Channels are stored from 0 and shown from 1, so a stored 9 reads "10"; a negative number
        // stands for reusing the oldest channel.
        const int32_t surplus = midilib::pipeDispatcherGetSurplusChannel(pipe);
        return surplus < 0 ? QStringLiteral("Reuse oldest") : QString::number(surplus + 1);
    }
    case dispatcher::CHORD_TICKS:
        return QStringLiteral("%1 ms").arg(QString::number(graceMilliseconds(pipe), 'f', 0));
    default: return getEditValue(pipe, param);
    }
}

QVariant DispatcherPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    if (isChannel(index)) {
        // Bit 0 belongs to the first channel, so the index is made relative before the shift.
        const bool on =
            (midilib::pipeDispatcherGetChannels(pipe) >> (index - dispatcher::FIRST_CHANNEL)) & 1u;
        return QVariant::fromValue(BoolValue(on, "Yes", "No"));
    }
    switch (index) {
    case dispatcher::ALGORITHM:
        return QVariant::fromValue(
            dispatcherAlgorithmTokens().combo(midilib::pipeDispatcherGetAlgorithm(pipe)));
    case dispatcher::SURPLUS_CHANNEL: {
        // The editor has no negative entry: 0 stands for reusing the oldest channel, and a stored
        // channel above 15 is offered as 16.
        const int32_t surplus = midilib::pipeDispatcherGetSurplusChannel(pipe);
        return QVariant::fromValue(
            IntegerValue(surplus < 0 ? 0 : std::min(surplus + 1, 16), 0, 16));
    }
    case dispatcher::CHORD_TICKS:
        // The upper end, 20000 ms, is 62500 ticks and still fits the 16-bit field. A stored 0 is
        // offered as 1 ms, though its text reads "0 ms".
        return QVariant::fromValue(
            RealValue(std::clamp(graceMilliseconds(pipe), 1.0, 20000.0), 1, 20000, 1, 0));
    default: return QVariant();
    }
}

update_t DispatcherPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    if (isChannel(index) || index == dispatcher::ALGORITHM
        || index == dispatcher::SURPLUS_CHANNEL) {
        if (getEditValue(pipe, param) == value)
            return NO_UPDATE;
        // The pair addresses one switch with 0 or 1, not the whole mask that getEditValue reads.
        if (isChannel(index))
            return update_t{{index, boolOf(value) ? 1u : 0u}};
        if (index == dispatcher::ALGORITHM)
            return update_t{{index, unsigned(value.value<ComboValue>().value)}};
        // 0 stores -1: reuse the oldest channel.
        return update_t{{index, unsigned(value.value<IntegerValue>().value) - 1u}};
    }
    if (index != dispatcher::CHORD_TICKS)
        return NO_UPDATE;
    // The milliseconds shown are no change, though they would write the tick below.
    if (holdsSameValue(getEditValue(pipe, param), value))
        return NO_UPDATE;
    // Truncated toward zero; a value beyond the 16-bit field (or not a number)
    // is brought into it first, since the conversion of such a double is undefined.
    const double product = value.value<RealValue>().value * 3.125;
    // std::clamp returns a NaN unchanged, since every comparison with it is false, so it has to be
    // caught before the cast.
    if (std::isnan(product))
        return NO_UPDATE;
    // An edit of 50 ms gives 156.25 and stores 156. Truncation is why the shown value was tested
    // first: 4 ticks show as a single-precision 1.28, slightly too small, whose product 3.9999999
    // would store 3.
    const unsigned ticks = unsigned(std::clamp(product, 0.0, 65535.0));
    if (ticks == midilib::pipeDispatcherGetChordTicks(pipe))
        return NO_UPDATE;
    return update_t{{index, ticks}};
}
