/*
 * Converts stored counts of time and percentage fields to the values an editor offers and back,
 * and wraps results in updates. SwitchedTime reads one field in two ways, picked by `synced`:
 * edit() offers a choice or a number, and written() accepts just that same kind back. Time edits
 * are computed in 64 bits and clamped before they are narrowed, so a huge one lands on the limit
 * instead of wrapping.
 */
#include "pipes/models/time_values.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace time_models {

bool isChoice(const QVariant& value) { return value.userType() == qMetaTypeId<ComboValue>(); }

int64_t nearest(float x) { return truncated(std::round(x)); }

int64_t truncated(double x)
{
    if (std::isnan(x))
        return 0;
    // 2^63 is exact in double; the largest double below it converts safely.
    constexpr double LIMIT = 9223372036854775808.0;
    // The test includes LIMIT itself: 2^63 is one more than the int64_t maximum, so converting it
    // would be undefined.
    if (x >= LIMIT)
        return std::numeric_limits<int64_t>::max();
    if (x <= -LIMIT)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(x);
}

float unitsToMs(unsigned units) { return float(units) / 3.125f; }

int64_t msToUnits(double ms) { return truncated(ms * 3.125); }

// Byte 128 gives (25600 + 127) / 255 = 100, and percent200ToByte(100) gives (25500 + 127) / 200 =
// 128 again.
int32_t byteToPercent200(unsigned byte) { return int32_t((byte * 200u + 127u) / 255u); }

// The 127 is more than half of 200, so 5 %, which is 6.375 in bytes, becomes 7 and not 6; byte 7
// reads as 5 % again.
int64_t percent200ToByte(int64_t percent) { return (percent * 255 + 127) / 200; }

int32_t byteToPercent100(unsigned byte) { return int32_t((byte * 100u + 127u) / 255u); }

int64_t percent100ToByte(int64_t percent) { return (percent * 255 + 50) / 100; }

QString percentText(int64_t percent) { return QStringLiteral("%1%").arg(percent); }

QString msText(float ms, int decimals)
{
    return QStringLiteral("%1 ms").arg(QString::number(ms, 'f', decimals));
}

QString signedText(int32_t value)
{
    return QStringLiteral("%1%2").arg(value >= 0 ? QStringLiteral("+") : QString(),
                                      QString::number(value));
}

QString textOrEmpty(const char* label) { return label ? QString::fromUtf8(label) : QString(); }

QVariant integerWithin(int64_t value, int32_t min, int32_t max)
{
    return QVariant::fromValue(
        IntegerValue(int32_t(std::clamp<int64_t>(value, min, max)), min, max));
}

QVariant SwitchedTime::edit(unsigned stored, bool synced) const
{
    if (synced)
        return QVariant::fromValue(rateChoice(TIME_DIVISIONS, stored));
    const double ms = std::clamp(double(unitsToMs(stored)), minMs, maxMs);
    return QVariant::fromValue(RealValue(ms, minMs, maxMs, 1.0, 0));
}

QString SwitchedTime::display(unsigned stored, bool synced) const
{
    return synced ? rateToString(uint16_t(stored)) : msText(unitsToMs(stored), 0);
}

std::optional<int64_t> SwitchedTime::written(const QVariant& value, bool synced) const
{
    if (isChoice(value) != synced)
        return std::nullopt;
    if (synced) {
        const std::optional<unsigned> clocks = chosenRate(TIME_DIVISIONS, value);
        return clocks ? std::optional<int64_t>(*clocks) : std::nullopt;
    }
    // 100 ms is 312.5 units and is written as 312, which reads back as 99.84 ms and is still shown
    // as "100 ms".
    return std::clamp<int64_t>(msToUnits(value.value<RealValue>().value), 0, maxUnits);
}

update_t single(ParamIndex index, unsigned value) { return update_t{{index, value}}; }

update_t changed(ParamIndex index, int64_t value, int64_t stored)
{
    if (value == stored)
        return NO_UPDATE;
    return single(index, unsigned(value));
}

update_t momentary(ParamIndex index, unsigned value)
{
    update_t update = single(index, value);
    update.noUndo = true;
    return update;
}

} // namespace time_models
