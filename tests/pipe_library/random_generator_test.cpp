#include "pipe_library/rng.h"

#include <gtest/gtest.h>

using namespace midilib;

// Known answers worked out by hand from the output rotl(s0 * 5, 7) * 9 of
// the state before each update.
TEST(Xoshiro128StarStar, KnownAnswersFromSeed1234)
{
    Xoshiro128StarStarRNG rng;
    const unsigned int seed[4] = {1, 2, 3, 4};
    rng.setSeed(seed);
    // s0 = 1: rotl(5, 7) * 9 = 640 * 9.
    EXPECT_EQ(rng.random(), 5760u);
    // State after one update: {7, 0, 1026, 12288}; rotl(35, 7) * 9.
    EXPECT_EQ(rng.random(), 40320u);
    // State after two updates: {12295, 1029, 1029, 25165824}; rotl(61475, 7) * 9.
    EXPECT_EQ(rng.random(), 70819200u);
}

TEST(Xoshiro128StarStar, StateUpdateStepByStep)
{
    uint32_t s[4] = {1, 2, 3, 4};
    xoshiro128_star_star_next(s);
    EXPECT_EQ(s[0], 7u);
    EXPECT_EQ(s[1], 0u);
    EXPECT_EQ(s[2], 1026u);
    EXPECT_EQ(s[3], 12288u);
    xoshiro128_star_star_next(s);
    EXPECT_EQ(s[0], 12295u);
    EXPECT_EQ(s[1], 1029u);
    EXPECT_EQ(s[2], 1029u);
    EXPECT_EQ(s[3], 25165824u);

    // The multiplication wraps and the rotation brings the top bits round.
    uint32_t high[4] = {0x80000001u, 0, 0, 0};
    // 0x80000001 * 5 = 0x80000005 (mod 2^32); rotl by 7 = 0x000002C0; * 9.
    EXPECT_EQ(xoshiro128_star_star_next(high), 0x000002C0u * 9u);
}

TEST(Xoshiro128StarStar, UnseededSourceReturnsZero)
{
    Xoshiro128StarStarRNG rng;
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(rng.random(), 0u);
    const unsigned int zero[4] = {0, 0, 0, 0};
    rng.setSeed(zero);
    EXPECT_EQ(rng.random(), 0u);
    const IMidiRandomSource& source = rng;
    EXPECT_EQ(source.random(), 0u);
}

TEST(Xoshiro128StarStar, JumpIsLinearAndMovesTheState)
{
    // The jump is a linear map over the bits of the state: zero stays zero,
    // and the jump of a XOR b is the XOR of the jumps.
    uint32_t zero[4] = {0, 0, 0, 0};
    xoshiro128_star_star_jump(zero);
    for (uint32_t w : zero)
        EXPECT_EQ(w, 0u);

    uint32_t a[4] = {1, 2, 3, 4};
    uint32_t b[4] = {0xDEADBEEFu, 0x01234567u, 0x89ABCDEFu, 0x0F0F0F0Fu};
    uint32_t ab[4];
    for (int i = 0; i < 4; ++i)
        ab[i] = a[i] ^ b[i];
    xoshiro128_star_star_jump(a);
    xoshiro128_star_star_jump(b);
    xoshiro128_star_star_jump(ab);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(ab[i], a[i] ^ b[i]);

    uint32_t s[4] = {1, 2, 3, 4};
    xoshiro128_star_star_jump(s);
    EXPECT_FALSE(s[0] == 1 && s[1] == 2 && s[2] == 3 && s[3] == 4);
    EXPECT_FALSE(s[0] == 0 && s[1] == 0 && s[2] == 0 && s[3] == 0);
}

namespace {

// The state update is linear over the 128 bits of the state, so 2^64
// updates are the update matrix squared 64 times. A column is the image of
// one state bit.
struct BitMatrix
{
    uint32_t column[128][4];
};

void applyMatrix(const BitMatrix& m, const uint32_t in[4], uint32_t out[4])
{
    out[0] = out[1] = out[2] = out[3] = 0;
    for (int bit = 0; bit < 128; ++bit) {
        if (in[bit / 32] & (1u << (bit % 32))) {
            for (int w = 0; w < 4; ++w)
                out[w] ^= m.column[bit][w];
        }
    }
}

} // namespace

TEST(Xoshiro128StarStar, JumpEqualsTwoToTheSixtyFourUpdates)
{
    BitMatrix m;
    for (int bit = 0; bit < 128; ++bit) {
        uint32_t s[4] = {0, 0, 0, 0};
        s[bit / 32] = 1u << (bit % 32);
        xoshiro128_star_star_next(s);
        for (int w = 0; w < 4; ++w)
            m.column[bit][w] = s[w];
    }
    for (int square = 0; square < 64; ++square) {
        BitMatrix next;
        for (int bit = 0; bit < 128; ++bit)
            applyMatrix(m, m.column[bit], next.column[bit]);
        m = next;
    }

    const uint32_t seeds[3][4] = {
        {1, 2, 3, 4}, {0xDEADBEEFu, 0x01234567u, 0x89ABCDEFu, 0x0F0F0F0Fu}, {0x80000000u, 0, 0, 1}};
    for (const auto& seed : seeds) {
        uint32_t expected[4];
        applyMatrix(m, seed, expected);
        uint32_t s[4] = {seed[0], seed[1], seed[2], seed[3]};
        xoshiro128_star_star_jump(s);
        for (int w = 0; w < 4; ++w)
            EXPECT_EQ(s[w], expected[w]) << "word " << w;
    }
}
