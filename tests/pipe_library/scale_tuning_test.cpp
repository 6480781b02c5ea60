/*
 * Checks the tuning arithmetic: frequency to and from a packed note and pitch bend, cents read
 * from a step table, and floats to and from IEEE 754 bit patterns. Fixed points worked out by hand
 * pin each direction first; a round trip and a sweep against the host's float layout then check
 * that the two directions fit together. Degenerate input such as NaN, zero steps or a zero bend
 * range must give a fixed result.
 */
#include "pipe_library/scale_tuning.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

using namespace midilib;

namespace {
// Note from bit 16 up, bend below it; a bend of 8192 is the centre, meaning none.
pbnote_t pb(unsigned note, unsigned bend) { return note << 16 | bend; }

uint32_t hostBits(float x)
{
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}
} // namespace

// The two fractional cases pin rounding to nearest: -819.2 becomes -819, while 1228.6 becomes
// 1229, which truncation would make 1228.
TEST(PitchBendNote, FrequencyToNoteAndBend)
{
    EXPECT_EQ(freq2pbnote(440.0f, 2), pb(69, 8192));
    EXPECT_EQ(freq2pbnote(880.0f, 2), pb(81, 8192));
    EXPECT_EQ(freq2pbnote(220.0f, 12), pb(57, 8192));
    // A fifth of a semitone flat with a 2-semitone range: -0.2 / 12 octaves
    // times 49152 units per octave is -819.2.
    EXPECT_EQ(freq2pbnote(440.0f * std::exp2(-0.2f / 12.0f), 2), pb(69, 8192 - 819));
    // Range 3: the units per octave are (8192 / 3) * 12 = 32768 in single
    // precision (an integer division would give 32760 and a bend of 1228).
    EXPECT_EQ(freq2pbnote(440.0f * std::exp2(1228.6f / 32768.0f), 3), pb(69, 8192 + 1229));
    // The note wraps into 0-127.
    EXPECT_EQ(freq2pbnote(440.0f * std::exp2(60.0f / 12.0f), 2) >> 16, (69u + 60u) & 0x7F);
}

TEST(PitchBendNote, UndefinedInputsGiveZero)
{
    // A range of 0 semitones would mean dividing by zero.
    EXPECT_EQ(freq2pbnote(440.0f, 0), 0u);
    EXPECT_EQ(freq2pbnote(0.0f, 2), 0u);
    EXPECT_EQ(freq2pbnote(-0.0f, 2), 0u);
    EXPECT_EQ(freq2pbnote(-440.0f, 2), 0u);
    EXPECT_EQ(freq2pbnote(std::numeric_limits<float>::quiet_NaN(), 2), 0u);
    EXPECT_EQ(freq2pbnote(std::numeric_limits<float>::infinity(), 2), 0u);
    // Extreme but finite frequencies stay defined.
    EXPECT_LE(freq2pbnote(FLT_MAX, 1) >> 16, 127u);
    // FLT_MIN / 4 is subnormal but still above zero. Only the 7-bit range of the note is checked,
    // not which note it is.
    EXPECT_LE(freq2pbnote(FLT_MIN / 4, 1) >> 16, 127u);
}

TEST(PitchBendNote, NoteAndBendToFrequency)
{
    EXPECT_EQ(pbnote2freq(pb(69, 8192), 2), 440.0f);
    EXPECT_NEAR(pbnote2freq(pb(81, 8192), 2), 880.0f, 1e-3);
    // A full bend up of a 2-semitone range is two semitones.
    EXPECT_NEAR(pbnote2freq(pb(69, 8192 + 8192), 2), 440.0f * std::exp2(2.0f / 12.0f), 1e-2);
    // The note byte is signed: 0xFF is note -1.
    EXPECT_NEAR(pbnote2freq(pb(0xFF, 8192), 2), 440.0f * std::exp2(-70.0f / 12.0f), 1e-4);
}

TEST(PitchBendNote, RoundTripOverNotesAndBends)
{
    for (unsigned note = 0; note < 128; ++note) {
        EXPECT_EQ(freq2pbnote(pbnote2freq(pb(note, 8192), 2), 2), pb(note, 8192)) << note;
        // With a range of 2, a semitone is 4096 bend units, so offsets within 2048 stay nearest to
        // their own note. A larger one would come back as the neighbouring note with the opposite
        // bend.
        for (int offset : {-1600, -400, 400, 1600}) {
            const pbnote_t p = pb(note, unsigned(8192 + offset));
            const pbnote_t back = freq2pbnote(pbnote2freq(p, 2), 2);
            EXPECT_EQ(back >> 16, note);
            EXPECT_NEAR(double(back & 0xFFFF), double(p & 0xFFFF), 1.0) << note << " " << offset;
        }
    }
}

TEST(ReadCents, EqualAndUnequalTunings)
{
    float equal[12];
    for (int i = 0; i < 12; ++i)
        equal[i] = 100.0f * float(i + 1);
    // Entry i holds the cents of step i + 1 and the last entry is the period. Three steps down is
    // one period down and nine steps up: -1200 + 900 = -300.
    EXPECT_EQ(readCents(equal, 12, 57, 60), -300.0f);
    EXPECT_EQ(readCents(equal, 12, 60, 60), 0.0f);
    EXPECT_EQ(readCents(equal, 12, 61, 60), 100.0f);
    EXPECT_EQ(readCents(equal, 12, 72, 60), 1200.0f);
    EXPECT_EQ(readCents(equal, 12, 48, 60), -1200.0f);
    EXPECT_EQ(readCents(equal, 12, 127, -128), 25500.0f); // d = 255: 21 periods and 3 steps

    const float fiveSteps[5] = {200.0f, 350.0f, 500.0f, 700.0f, 1200.0f};
    EXPECT_EQ(readCents(fiveSteps, 5, 62, 60), 350.0f);
    // Two steps down in an uneven scale is -1200 plus step 3 (500), so -700; mirroring step 2
    // would wrongly give -350.
    EXPECT_EQ(readCents(fiveSteps, 5, 58, 60), -700.0f);
    EXPECT_EQ(readCents(fiveSteps, 5, 65, 60), 1200.0f);

    // The only entry is both step and period, so ten steps are 10 * 50 cents.
    const float one[1] = {50.0f};
    EXPECT_EQ(readCents(one, 1, 10, 0), 500.0f);
}

TEST(ReadCents, ZeroStepsGiveZero)
{
    const float table[1] = {1200.0f};
    EXPECT_EQ(readCents(table, 0, 72, 60), 0.0f);
    EXPECT_EQ(readCents(nullptr, 12, 72, 60), 0.0f);
}

TEST(Ieee754, FloatToBits)
{
    // The rows sit on the format's borders, such as the largest subnormal next to FLT_MIN. For a
    // plain one, -2.5 is -1.25 * 2^1: sign 1, exponent 127 + 1, fraction 0.25. Both NaN signs must
    // give one pattern.
    const struct
    {
        float value;
        uint32_t bits;
    } rows[] = {
        {1.0f, 0x3F800000u},
        {-2.5f, 0xC0200000u},
        {0.1f, 0x3DCCCCCDu},
        {440.0f, 0x43DC0000u},
        {0.0f, 0u},
        {-0.0f, 0u},
        {FLT_MAX, 0x7F7FFFFFu},
        {-FLT_MAX, 0xFF7FFFFFu},
        {FLT_MIN, 0x00800000u},
        {std::numeric_limits<float>::denorm_min(), 0x00000001u},
        {-std::numeric_limits<float>::denorm_min(), 0x80000001u},
        {FLT_MIN - std::numeric_limits<float>::denorm_min(), 0x007FFFFFu},
        {std::numeric_limits<float>::infinity(), 0x7F800000u},
        {-std::numeric_limits<float>::infinity(), 0xFF800000u},
        {std::numeric_limits<float>::quiet_NaN(), 0x7F8004D2u},
        {-std::numeric_limits<float>::quiet_NaN(), 0x7F8004D2u},
    };
    for (const auto& row : rows)
        EXPECT_EQ(float_to_ieee754(row.value), row.bits) << row.value;
}

TEST(Ieee754, BitsToFloat)
{
    EXPECT_EQ(ieee754_to_float(0x3F800000u), 1.0f);
    EXPECT_EQ(ieee754_to_float(0xC0200000u), -2.5f);
    const float zero = ieee754_to_float(0x80000000u);
    EXPECT_EQ(zero, 0.0f);
    EXPECT_FALSE(std::signbit(zero)); // the sign of zero is dropped
    EXPECT_EQ(ieee754_to_float(0x7F800000u), std::numeric_limits<float>::infinity());
    EXPECT_EQ(ieee754_to_float(0xFF800000u), -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(ieee754_to_float(0x7FC00000u)));
    EXPECT_TRUE(std::isnan(ieee754_to_float(0x7F8004D2u)));
    EXPECT_TRUE(std::isnan(ieee754_to_float(0xFF800001u)));
    EXPECT_EQ(ieee754_to_float(0x00000001u), std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(ieee754_to_float(0x80000001u), -std::numeric_limits<float>::denorm_min());
    EXPECT_EQ(ieee754_to_float(0x7F7FFFFFu), FLT_MAX);
}

TEST(Ieee754, AgreesWithTheHostOverASweepOfFiniteValues)
{
    // Every 4099th bit pattern: both directions must match the host's own
    // layout for finite values other than -0.
    for (uint64_t b = 0; b <= 0xFFFFFFFFull; b += 4099) {
        const uint32_t bits = static_cast<uint32_t>(b);
        float host;
        std::memcpy(&host, &bits, sizeof host);
        // Negative zero loses its sign and NaNs share one pattern, so neither would come back bit
        // for bit.
        if (!std::isfinite(host) || bits == 0x80000000u)
            continue;
        ASSERT_EQ(float_to_ieee754(host), bits) << std::hex << bits;
        ASSERT_EQ(hostBits(ieee754_to_float(bits)), bits) << std::hex << bits;
    }
}
