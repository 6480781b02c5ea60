#include "pipes/models/micro_scale.h"

#include "pipes/ILiveDeviceInfo.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"
#include "pipe_library/scale_tuning.h"

#include <algorithm>
#include <cmath>

namespace micro = midilib::micro_scale_param;

namespace {

// Not a field of the record: the button that sets the base frequency.
constexpr ParamIndex AUTO_FREQUENCY = 31;
// Number of slots offered without live information, so that the choice still lists slot1 to slot8.
constexpr uint8_t OFFLINE_SLOTS = 8;
const char* const OFFLINE_NAME = "(Not connected, tuning name unknown)";
// A float on purpose of the comparison below: widened to double it equals a stored 0.1f exactly,
// so that value counts as in range.
constexpr float MIN_FREQUENCY = 0.1f;
constexpr double MAX_FREQUENCY = 22000.0;

bool isChannel(ParamIndex p) { return p >= micro::FIRST_CHANNEL && p <= micro::LAST_CHANNEL; }

std::vector<ParamDescriptor> microScaleRows()
{
    std::vector<ParamDescriptor> rows{
        {1, micro::SCALE_ID, 0, "Scale", "scale"},
        {1, micro::PITCH_BEND_DEPTH, 0, "Pitch Bend Depth", "pitchBendDepth"},
        {1, micro::BASE_NOTE, 0, "Base Note", "baseNote"},
        {1, micro::BASE_FREQUENCY, 0, "Base Frequency", "baseFrequency"},
        {1, AUTO_FREQUENCY, PARAM_FLAG_NOT_MAPPABLE, "Auto Frequency", "autoFrequency"},
        {1, micro::SEND_PITCH_BEND_ALWAYS, 0, "Always Send Pitch Bend", "alwaysSendPitchBend"},
    };
    // "Use Ch %1", named by the model.
    for (ParamIndex p = micro::FIRST_CHANNEL; p <= micro::LAST_CHANNEL; ++p)
        rows.push_back({p, p, 0, nullptr, nullptr});
    return rows;
}

uint8_t slotCount(const ILiveDeviceInfo* live)
{
    return live ? live->getMaxMicrotunings() : OFFLINE_SLOTS;
}

QString slotName(const ILiveDeviceInfo* live, uint8_t slot)
{
    if (!live)
        return QString::fromUtf8(OFFLINE_NAME);
    const Microtuning* tuning = live->getMicrotuning(slot);
    // A slot counts as empty when there is no tuning or when it has neither scale nor description;
    // a description alone is enough for it to be named.
    if (!tuning || (tuning->scale.empty() && tuning->description.isEmpty()))
        return QStringLiteral("None");
    return tuning->description;
}

QString slotLabel(const ILiveDeviceInfo* live, uint8_t slot)
{
    return QStringLiteral("%1: %2").arg(QString::number(slot + 1), slotName(live, slot));
}

// The field holds the bit pattern of a 32-bit float, so it has to be converted, not cast. The
// result is unchecked and may be NaN or out of range.
float storedFrequency(const pipe_t& pipe)
{
    return midilib::ieee754_to_float(midilib::pipeMicroScaleGetBaseFrequency(pipe));
}

} // namespace

MicroScalePipe::MicroScalePipe() : TableParamHandler(microScaleRows(), "Unknown")
{
    appendParams(table(), this);
}

// The run covers the channel switches alone; Always Send Pitch Bend is a switch too but stays
// outside it.
int MicroScalePipe::getFirstInvertableParam() const { return micro::FIRST_CHANNEL; }

int MicroScalePipe::getLastInvertableParam() const { return micro::LAST_CHANNEL; }

QStringList MicroScalePipe::microScaleLabels(const ILiveDeviceInfo* live)
{
    QStringList labels;
    // Labels are built in slot order, so the position in the list is the stored scale id.
    for (unsigned slot = 0; slot < slotCount(live); ++slot)
        labels << slotLabel(live, uint8_t(slot));
    return labels;
}

QStringList MicroScalePipe::microScaleTokens(const ILiveDeviceInfo* live)
{
    QStringList tokens;
    // Must give as many entries as microScaleLabels, in the same order: "slot1" belongs to id 0.
    // The tokens do not depend on the tuning names. The counter is wider than the uint8_t count,
    // because with a count of 255 an 8-bit counter would wrap and the loop would not end.
    for (unsigned slot = 1; slot <= slotCount(live); ++slot)
        tokens << QStringLiteral("slot%1").arg(slot);
    return tokens;
}

QString MicroScalePipe::getName(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    // Channel rows have null names and keys in the table, so they must be answered here before
    // falling back to it. The first channel is numbered 1.
    if (isChannel(p))
        return QStringLiteral("Use Ch %1").arg(p - micro::FIRST_CHANNEL + 1);
    return TableParamHandler::getName(pipe, param);
}

QString MicroScalePipe::getJsonKey(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    if (isChannel(p))
        return QStringLiteral("useCh%1").arg(p - micro::FIRST_CHANNEL + 1);
    return TableParamHandler::getJsonKey(pipe, param);
}

QVariant MicroScalePipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() == micro::SCALE_ID)
        return getDisplayValue(pipe, param);
    return BaseParamHandler::getTooltipValue(pipe, param);
}

QVariant MicroScalePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex p = param.getParamIndex();
    // Channel n is bit n - 1 of the mask: a mask of 4 has only channel 3 switched on.
    if (isChannel(p))
        return QVariant::fromValue(BoolValue(
            (midilib::pipeMicroScaleGetChannels(pipe) >> (p - micro::FIRST_CHANNEL)) & 1u));
    switch (p) {
    case micro::SCALE_ID: {
        const ILiveDeviceInfo* live = getPipeModel()->getLiveDeviceInfo();
        return QVariant::fromValue(ComboValue(microScaleLabels(live),
                                              midilib::pipeMicroScaleGetScaleId(pipe),
                                              microScaleTokens(live)));
    }
    case micro::PITCH_BEND_DEPTH:
        // A stored 0 appears as 1 in the editor, while the display text shows the stored 0.
        return QVariant::fromValue(IntegerValue(
            std::clamp<int32_t>(midilib::pipeMicroScaleGetPitchBendDepth(pipe), 1, 63), 1, 63));
    case micro::BASE_NOTE:
        return QVariant::fromValue(
            NoteValue(midilib::pipeMicroScaleGetBaseNote(pipe), 0, 127, NoteValue::Note, -1, 0));
    case micro::BASE_FREQUENCY: {
        // Written so that a NaN also lands in the range.
        const double f = storedFrequency(pipe);
        // Any comparison with NaN is false, so the negated test picks the minimum for it; testing
        // f < minimum instead would let NaN through. A stored 30000 becomes 22000.
        const double clamped =
            !(f >= double(MIN_FREQUENCY)) ? double(MIN_FREQUENCY) : std::min(f, MAX_FREQUENCY);
        return QVariant::fromValue(
            RealValue(clamped, double(MIN_FREQUENCY), MAX_FREQUENCY, 1.0, 6));
    }
    case micro::SEND_PITCH_BEND_ALWAYS:
        return QVariant::fromValue(BoolValue(midilib::pipeMicroScaleGetSendPBAlways(pipe)));
    default: return QVariant();
    }
}

update_t MicroScalePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                        const QVariant& value) const
{
    const ParamIndex p = param.getParamIndex();
    // A channel switch is written through its own parameter index as 0 or 1; the whole mask is not
    // rebuilt here.
    if (isChannel(p) || p == micro::SEND_PITCH_BEND_ALWAYS)
        return update_t{{p, boolOf(value) ? 1u : 0u}};
    switch (p) {
    case micro::SCALE_ID: return update_t{{p, uint8_t(value.value<ComboValue>().value)}};
    case micro::PITCH_BEND_DEPTH:
    case micro::BASE_NOTE: return update_t{{p, unsigned(numberOf(value))}};
    case micro::BASE_FREQUENCY:
        return update_t{{p, midilib::float_to_ieee754(float(value.value<RealValue>().value))}};
    case AUTO_FREQUENCY: {
        // The button acts on a true value only; false is no press.
        if (!boolOf(value))
            return NO_UPDATE;
        // Equal temperament from A4 = 440 Hz, in single precision.
        const int note = midilib::pipeMicroScaleGetBaseNote(pipe);
        // Note 69 gives 440 Hz, 57 gives 220 and 60 about 261.63. The note is held as a signed int
        // because the difference is negative below A4.
        const float f = 440.0f * std::pow(2.0f, float(note - 69) * (1.0f / 12.0f));
        // Written to Base Frequency, since the button has no field of its own. The frequency is
        // computed once per press: a later change of Base Note writes the note alone and leaves it
        // as it is.
        return update_t{{micro::BASE_FREQUENCY, midilib::float_to_ieee754(f)}};
    }
    default: return NO_UPDATE;
    }
}

QVariant MicroScalePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case micro::SCALE_ID:
        return slotLabel(getPipeModel()->getLiveDeviceInfo(),
                         midilib::pipeMicroScaleGetScaleId(pipe));
    case micro::PITCH_BEND_DEPTH: {
        const unsigned depth = midilib::pipeMicroScaleGetPitchBendDepth(pipe);
        return QStringLiteral("%1 semitone%2")
            .arg(QString::number(depth), depth == 1 ? QString() : QStringLiteral("s"));
    }
    // Shows the stored frequency unclamped, so it can differ from the edit value when the stored
    // one is out of range.
    case micro::BASE_FREQUENCY: return QString::number(double(storedFrequency(pipe)), 'f', 6);
    case AUTO_FREQUENCY: return QVariant::fromValue(ButtonValue("Set"));
    default: return getEditValue(pipe, param);
    }
}
