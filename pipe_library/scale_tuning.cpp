/*
 * Converts frequencies to a note with pitch bend and back, looks up offsets in a repeating cents
 * table, and translates floats to and from IEEE 754 bit patterns by arithmetic. The packed note
 * has its number from bit 16 up and a bend centred on 8192 below. Both directions must be given
 * the same bend range.
 */
#include "pipe_library/scale_tuning.h"

#include <cfloat>
#include <cmath>

namespace midilib {

namespace {
constexpr float LOG2_E = 1.442695f;
constexpr float ONE_TWELFTH = 0.083333336f;
constexpr float A4 = 440.0f;
} // namespace

pbnote_t freq2pbnote(float f, unsigned char range)
{
    if (range == 0 || !std::isfinite(f) || f <= 0.0f)
        return 0;
    const long n = std::lroundf(std::log(f / A4) * LOG2_E * 12.0f);
    const unsigned int note = static_cast<unsigned int>(n + 69) & 0x7F;
    const float base =
        std::exp2(static_cast<float>(static_cast<int>(note) - 69) * ONE_TWELFTH) * A4;
    // Bend steps per octave. With a range of 2, a quarter of a semitone gives 0.25 * 4096 = 1024
    // steps.
    const float k = (8192.0f / static_cast<float>(range)) * 12.0f;
    const long bend = std::lroundf(std::log(f / base) * k * LOG2_E);
    return note << 16 | (static_cast<unsigned int>(bend + 8192) & 0x3FFF);
}

float pbnote2freq(pbnote_t p, unsigned char range)
{
    const int bend = static_cast<int>(p & 0xFFFF) - 8192;
    const int note = static_cast<signed char>(p >> 16);
    const float base = std::exp2(static_cast<float>(note - 69) * ONE_TWELFTH) * A4;
    return std::exp2(static_cast<float>(range) / 98304.0f * static_cast<float>(bend)) * base;
}

float readCents(const float* cents, unsigned char count, signed char note, signed char base)
{
    if (count == 0 || !cents)
        return 0.0f;
    const int16_t d = static_cast<int16_t>(note - base);
    int r = d % count;
    int q = d / count;
    // Division truncates toward zero, so negative distances are moved down one period. With 12
    // entries and a note one below the base, r becomes 11 and q -1, giving cents[10] - cents[11].
    if (r < 0) {
        r += count;
        q -= 1;
    }
    return static_cast<float>(q) * cents[count - 1] + (r == 0 ? 0.0f : cents[r - 1]);
}

ieee754_t float_to_ieee754(float x)
{
    if (std::isnan(x))
        return 0x7F8004D2u;
    if (x == 0.0f)
        return 0;
    if (x > FLT_MAX)
        return 0x7F800000u;
    if (x < -FLT_MAX)
        return 0xFF800000u;
    const uint32_t sign = x < 0 ? 0x80000000u : 0;
    double m = std::fabs(static_cast<double>(x));
    int e = 0;
    // Brings m into [1, 2) while e keeps the power of two.
    while (m >= 2.0) {
        m /= 2.0;
        ++e;
    }
    while (m < 1.0) {
        m *= 2.0;
        --e;
    }
    if (e >= -126) {
        if (e > 127)
            return sign | 0x7F800000u;
        return sign | static_cast<uint32_t>(e + 127) << 23
               | static_cast<uint32_t>(std::trunc((m - 1.0) * 8388608.0));
    }
    // Too small for a normal exponent: e = -128 halves m twice, and the field stays 0.
    for (int i = 0; i < -126 - e; ++i)
        m /= 2.0;
    return sign | static_cast<uint32_t>(std::trunc(m * 8388608.0));
}

float ieee754_to_float(ieee754_t bits)
{
    const bool negative = bits & 0x80000000u;
    const int field = (bits >> 23) & 0xFF;
    const uint32_t fractionBits = bits & 0x7FFFFFu;
    double fraction = 0.0;
    double weight = 0.5;
    for (int bit = 22; bit >= 0; --bit, weight /= 2.0) {
        if (fractionBits & (1u << bit))
            fraction += weight;
    }
    double value;
    if (field == 0 && fractionBits == 0)
        return 0.0f;
    if (field == 255) {
        if (fractionBits)
            return NAN;
        value = INFINITY;
    } else if (field == 0) {
        // A zero exponent field has no implied leading 1.
        value = std::ldexp(fraction, -126);
    } else {
        value = std::ldexp(1.0 + fraction, field - 127);
    }
    return static_cast<float>(negative ? -value : value);
}

} // namespace midilib
