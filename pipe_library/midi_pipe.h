#pragma once
// The 12-byte pipe record and its type codes.

#include <cstdint>
#include <cstring>

namespace midilib {

// Type codes (byte 10 bits 0-5). Codes 39-63 are unassigned.
enum PipeType : unsigned char {
    PIPE_EMPTY = 0,
    PIPE_INPUT = 1,
    PIPE_OUTPUT = 2,
    PIPE_NOTE_REMAP = 3,
    PIPE_FILTER_TYPE = 4,
    PIPE_TRANSPOSE = 5,
    PIPE_VELOCITY_AMP = 6,
    PIPE_CHANNEL_REMAP = 7,
    PIPE_TEMPO_DIVIDER = 8,
    PIPE_TEMPO_DELAY = 9,
    PIPE_HARMONIZER = 10,
    PIPE_SCALE_REMAP = 11,
    PIPE_MICRO_SCALE = 12,
    PIPE_BPM = 13,
    PIPE_LFO_SOURCE = 14,
    PIPE_LFO_MODIFIER = 15,
    PIPE_SUSTAIN = 16,
    PIPE_FILTER_CHANNEL = 17,
    PIPE_CC_REMAP = 18,
    PIPE_LIMITER = 19,
    PIPE_TRANSFORM = 20,
    PIPE_DISPATCHER = 21,
    PIPE_CHANCE = 22,
    PIPE_RANDOMIZER = 23,
    PIPE_EQUALIZER = 24,
    PIPE_RESCALE = 25,
    PIPE_FILTER_RANGE_NOTES = 26,
    PIPE_FILTER_RANGE_CC = 27,
    PIPE_FILTER_RANGE_CHANNELS = 28,
    PIPE_NOTE_REPEATER = 29,
    PIPE_ARPEGGIATOR = 30,
    PIPE_DELAY = 31,
    PIPE_NOTE_LENGTH = 32,
    PIPE_SYNC_SHIFT_MS = 33,
    PIPE_CC_BANK = 34,
    PIPE_CC = 35,
    PIPE_CC_RPN = 36,
    PIPE_CC_NRPN = 37,
    PIPE_NOTE_LOOKUP = 38,
    PIPE_TYPE_COUNT = 39
};

// Index of a parameter within one pipe type; only index 0 is shared.
enum ParamIndex : unsigned char { PARAM_BYPASS = 0 };

constexpr unsigned char PIPE_TYPE_MASK = 0x3F;
constexpr unsigned char PIPE_BROKEN_FLAG = 0x40;
constexpr unsigned char PIPE_BYPASS_FLAG = 0x80;
constexpr unsigned PIPE_BYTE_FLAGS = 10;
constexpr unsigned PIPE_BYTE_NEXT = 11;

// Bytes 0-9: the type's parameters; byte 10: type code, broken, bypass;
// byte 11: next pipe of the pipeline. A plain value, copied everywhere.
struct pipe_t
{
    unsigned char data[12];

    unsigned char getType() const { return data[PIPE_BYTE_FLAGS] & PIPE_TYPE_MASK; }
    bool isEmpty() const { return getType() == PIPE_EMPTY; }
    bool isBypassed() const { return (data[PIPE_BYTE_FLAGS] & PIPE_BYPASS_FLAG) != 0; }
    bool isBroken() const { return (data[PIPE_BYTE_FLAGS] & PIPE_BROKEN_FLAG) != 0; }
    unsigned char getNext() const { return data[PIPE_BYTE_NEXT]; }

    // Inline for the Input, the engine's usual head, which it tests at
    // every event.
    bool isEventSource() const { return getType() == PIPE_INPUT || isOtherEventSource(); }
    bool isOtherEventSource() const;
    bool isModifier() const;
    bool isGenerator() const { return getType() == PIPE_BPM; }
    bool isTimeBased() const
    {
        const unsigned t = getType();
        return t >= 13 && t <= 33 && ((0x1F0307u >> (t - 13)) & 1u);
    }
    bool hasNextPipelinePointer() const { return isEventSource() || isTimeBased(); }
    bool isDualRole() const
    {
        const unsigned t = getType();
        return t >= 13 && t <= 37 && ((0x1E00007u >> (t - 13)) & 1u);
    }

    bool operator==(const pipe_t& o) const { return std::memcmp(data, o.data, sizeof data) == 0; }
    bool operator!=(const pipe_t& o) const { return !(*this == o); }
};
static_assert(sizeof(pipe_t) == 12, "pipe_t is the hub's 12-byte record");

} // namespace midilib
