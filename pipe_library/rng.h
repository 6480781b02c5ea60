// The pipes' random source.
#pragma once

#include <cstdint>

namespace midilib {

class IMidiRandomSource
{
public:
    virtual ~IMidiRandomSource() = default;
    virtual unsigned int random() const = 0;
};

// xoshiro128 state update; the output is rotl(s0 * 5, 7) * 9 of the state
// before the update (not the usual scrambler of s1).
uint32_t xoshiro128_star_star_next(uint32_t state[4]);
// Equivalent to 2^64 state updates.
void xoshiro128_star_star_jump(uint32_t state[4]);

// All-zero state until seeded; a zero state returns 0 for ever.
class Xoshiro128StarStarRNG : public IMidiRandomSource
{
public:
    Xoshiro128StarStarRNG() = default;
    void setSeed(const unsigned int* words);
    unsigned int random() const override;

private:
    mutable uint32_t m_state[4] = {0, 0, 0, 0};
};

} // namespace midilib
