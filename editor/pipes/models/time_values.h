#pragma once

// The value helpers of the time-based type models (clock, LFO, chance,
// repeater, delay, note length): synced choices over a rate table, the
// 0.32 ms time unit, the byte percentages and the single-precision rounding
// the hub's own texts use. Double precision changes some results, so the
// conversions keep the precision given for each.

#include "pipes/ModelPipe.h"
#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include <array>
#include <cstdint>
#include <optional>

namespace time_models {

// Whether the edit is a choice (a ComboValue) rather than a number.
bool isChoice(const QVariant& value);

// Nearest integer, halves away from zero, of a single-precision value.
int64_t nearest(float x);
// Toward zero; NaN gives 0 and values beyond 64 bits the nearest limit, so
// that no conversion is undefined.
int64_t truncated(double x);

// Free times are stored in units of 0.32 ms (3.125 per millisecond).
float unitsToMs(unsigned units);
int64_t msToUnits(double ms); // truncated

// Byte (0-255) to percent and back: 255 is 200 % (accent, feedback, gate) or
// 100 % (dry/wet). The pairs round-trip every percentage.
int32_t byteToPercent200(unsigned byte);
int64_t percent200ToByte(int64_t percent);
int32_t byteToPercent100(unsigned byte);
int64_t percent100ToByte(int64_t percent);

// "%1%" of a number.
QString percentText(int64_t percent);
// "%1 ms" of a number printed with `decimals` fixed decimals.
QString msText(float ms, int decimals);
// "+" for 0 or more, then the signed number.
QString signedText(int32_t value);
// The label, or an empty text for null.
QString textOrEmpty(const char* label);

// An IntegerValue of min..max holding the value moved into those limits.
QVariant integerWithin(int64_t value, int32_t min, int32_t max);

// A synced time offered as a choice over `table`: labels rateToString,
// tokens rateToToken, value the first entry not below `clocks` (the table's
// size, no entry, when all are below).
template <std::size_t N>
ComboValue rateChoice(const std::array<uint16_t, N>& table, unsigned clocks)
{
    ComboValue choice;
    for (uint16_t entry : table) {
        choice.labels << rateToString(entry);
        choice.machineTokens << rateToToken(entry);
    }
    choice.value = rateIndex(table, clocks);
    return choice;
}

// The clock count of the chosen position; none when the position names no
// entry (past the end, as a stored count above the table offers, or negative).
template <std::size_t N>
std::optional<unsigned> chosenRate(const std::array<uint16_t, N>& table, const QVariant& value)
{
    const int32_t position = value.value<ComboValue>().value;
    if (position < 0 || position >= int32_t(N))
        return std::nullopt;
    return table[std::size_t(position)];
}

// A duration stored as a clock count while synced, else in 0.32 ms units:
// offered as a time-division choice or as milliseconds within the limits,
// shown as rateToString or as whole milliseconds (unclamped).
struct SwitchedTime
{
    double minMs;
    double maxMs;
    int64_t maxUnits; // what the field holds; longer times are written as this

    QVariant edit(unsigned stored, bool synced) const;
    QString display(unsigned stored, bool synced) const;
    // The count to write; none for an edit of the other kind than `synced`
    // expects and for a choice that names no entry.
    std::optional<int64_t> written(const QVariant& value, bool synced) const;
};

// The single pair (index, value) with the flags clear.
update_t single(ParamIndex index, unsigned value);
// The single pair, or NO_UPDATE when the value equals the stored one.
update_t changed(ParamIndex index, int64_t value, int64_t stored);
// The single pair applied at once, without an undo step.
update_t momentary(ParamIndex index, unsigned value);

} // namespace time_models
