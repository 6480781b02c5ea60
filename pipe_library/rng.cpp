/*
 * Steps a four-word state with shifts, rotations and XORs, and can jump far ahead in the same
 * sequence.
 */
#include "pipe_library/rng.h"

namespace midilib {

namespace {
inline uint32_t rotl(uint32_t x, int k) { return (x << k) | (x >> (32 - k)); }
} // namespace

uint32_t xoshiro128_star_star_next(uint32_t s[4])
{
    const uint32_t result = rotl(s[0] * 5, 7) * 9;
    const uint32_t t = s[1] << 9;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 11);
    return result;
}

void xoshiro128_star_star_jump(uint32_t s[4])
{
    static const uint32_t JUMP[4] = {0x8764000Bu, 0xF542D2D3u, 0x6FA035C3u, 0x77F2DB5Bu};
    uint32_t acc[4] = {0, 0, 0, 0};
    for (uint32_t word : JUMP) {
        for (int b = 0; b < 32; ++b) {
            // The set bits choose which of the 128 successive states are XORed together. The state
            // must advance on clear bits too, or later bits would pick the wrong states.
            if (word & (1u << b)) {
                for (int i = 0; i < 4; ++i)
                    acc[i] ^= s[i];
            }
            xoshiro128_star_star_next(s);
        }
    }
    for (int i = 0; i < 4; ++i)
        s[i] = acc[i];
}

void Xoshiro128StarStarRNG::setSeed(const unsigned int* words)
{
    for (int i = 0; i < 4; ++i)
        m_state[i] = words[i];
}

// Advances the mutable state despite being const.
unsigned int Xoshiro128StarStarRNG::random() const { return xoshiro128_star_star_next(m_state); }

} // namespace midilib
