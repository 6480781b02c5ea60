// Built-in scales and the nibble packing of scale maps.
#pragma once

#include <cstdint>

namespace midilib {

enum scale_type_e : int {
    SCALE_TYPE_REMAP = 0,          // remap map: semitone -> semitone, 15 = dropped
    SCALE_TYPE_NOTE_TO_DEGREE = 1, // semitone -> degree index, 15 = not in the scale
    SCALE_TYPE_DEGREE = 2,         // ascending semitones of the degrees
};

constexpr unsigned char SCALE_OFF = 15;

struct scale_info_t
{
    uint64_t remapKey;
    uint64_t noteToDegreeKey;
    uint64_t degreeKey;
    char name[32];
    uint8_t remap[12];
    uint8_t noteToDegree[12];
    uint8_t degrees[12]; // degreeCount entries, padded with 0
    uint32_t degreeCount;
};

constexpr unsigned long SCALE_COUNT = 65;
extern const scale_info_t SCALE_TABLE[SCALE_COUNT];

// The first record whose key of that kind equals key; null when none.
const scale_info_t* scale_find(unsigned long long key, scale_type_e kind);
// The first record named exactly name; null when none.
const scale_info_t* scale_find(const char* name);

// Nibble i of the key = entries[i] & 0x0F, for i < 16.
unsigned long long scale_pack(const unsigned char* entries, unsigned long n);
// out[i] = nibble i of key (0 from the 17th entry on); false when out is null.
bool scale_unpack(unsigned char* out, unsigned long n, unsigned long long key);

} // namespace midilib
