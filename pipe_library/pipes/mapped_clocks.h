#pragma once
// The clock counts a mapped 7-bit value selects for the clocked lengths of
// the Note Repeater, Arpeggiator, Delay and Note Length.

namespace midilib {

inline unsigned mappedClocks(unsigned value)
{
    static const unsigned short clocks[22] = {2,  3,  4,  6,  8,  9,   12,  16,  18,  24,  32,
                                              36, 48, 64, 72, 96, 144, 192, 288, 384, 768, 1536};
    return clocks[(value * 22 + 11) / 128 % 22];
}

} // namespace midilib
