// Pitch-bend notes, microtuning cents and portable IEEE 754 single bits.
#pragma once

#include <cstdint>

namespace midilib {

// Bits 16-23 the MIDI note (signed when converted back), bits 0-15 the
// pitch bend (14 bits, centre 8192).
using pbnote_t = uint32_t;
// The 32 bits of an IEEE 754 single-precision number.
using ieee754_t = uint32_t;

constexpr unsigned int PITCH_BEND_CENTRE = 8192;

// The note and bend that play frequency with a bend range of range
// semitones. 0 when range is 0 or the frequency is not a finite positive
// number.
pbnote_t freq2pbnote(float frequency, unsigned char range);
float pbnote2freq(pbnote_t note, unsigned char range);

// Cents of note above base in a tuning of count steps; cents holds steps
// 1..count (the last one is the period). 0 when count is 0.
float readCents(const float* cents, unsigned char count, signed char note, signed char base);

ieee754_t float_to_ieee754(float x);
float ieee754_to_float(ieee754_t bits);

} // namespace midilib
