#pragma once
// Accessors of the per-type bit fields in bytes 0-9 of pipe_t. Setters keep
// every other bit, mask the value to the field's width and never look at the
// type code; callers choose the accessors by type code. The plain fields are
// listed in midi_pipe_fields.def.

#include "pipe_library/midi_pipe.h"

namespace midilib {

namespace detail {
// Bits pos .. pos + width - 1 of bytes 0-9 read as one little-endian number.
// Inline so that a getter with constant position folds to a load and a
// mask: the engine reads several fields of every pipe for every event.
inline unsigned int readPipeBits(const pipe_t& p, unsigned pos, unsigned width)
{
    unsigned long long v = 0;
    for (unsigned i = (pos + width - 1) / 8 + 1; i-- > pos / 8;)
        v = (v << 8) | p.data[i];
    const unsigned long long mask = width >= 64 ? ~0ull : (1ull << width) - 1;
    return static_cast<unsigned int>((v >> (pos % 8)) & mask);
}
inline int signExtendPipeBits(unsigned int v, unsigned width)
{
    // Shifted up and back (arithmetically): a byte becomes one
    // sign-extending load.
    const unsigned shift = 32 - width;
    return static_cast<int>(v << shift) >> shift;
}
} // namespace detail

// Getters inline here, setters in midi_pipe_fields.cpp. AT(k, b) is bit b
// of the little-endian word that begins at byte k.
#define AT(byte, bit) ((byte)*8 + (bit))
#define PIPE_UINT(get, set, T, pos, width)                                                         \
    inline T get(const pipe_t& p) { return static_cast<T>(detail::readPipeBits(p, pos, width)); }  \
    void set(pipe_t& p, T value);
#define PIPE_SINT(get, set, T, pos, width)                                                         \
    inline T get(const pipe_t& p)                                                                  \
    {                                                                                              \
        return static_cast<T>(                                                                     \
            detail::signExtendPipeBits(detail::readPipeBits(p, pos, width), width));               \
    }                                                                                              \
    void set(pipe_t& p, T value);
#define PIPE_FLAG(get, set, T, pos)                                                                \
    inline T get(const pipe_t& p) { return static_cast<T>(detail::readPipeBits(p, pos, 1)); }      \
    void set(pipe_t& p, T value);
#define PIPE_IFLAG(get, set, T, pos)                                                               \
    inline T get(const pipe_t& p)                                                                  \
    {                                                                                              \
        return static_cast<T>(detail::readPipeBits(p, pos, 1) ? 0 : 1);                            \
    }                                                                                              \
    void set(pipe_t& p, T value);
#define PIPE_BYTEFLAG(get, set, byte)                                                              \
    inline bool get(const pipe_t& p) { return p.data[byte] != 0; }                                 \
    void set(pipe_t& p, bool value);
#define PIPE_WHOLE(get, set, T, byte, width)                                                       \
    inline T get(const pipe_t& p) { return static_cast<T>(p.data[byte] & ((1u << (width)) - 1)); } \
    void set(pipe_t& p, T value);
#define PIPE_MINUS1(get, set, T, pos, width)                                                       \
    inline T get(const pipe_t& p)                                                                  \
    {                                                                                              \
        return static_cast<T>(detail::readPipeBits(p, pos, width) + 1);                            \
    }                                                                                              \
    void set(pipe_t& p, T value);
#define PIPE_STEPS(get, set, pos)                                                                  \
    inline unsigned char get(const pipe_t& p)                                                      \
    {                                                                                              \
        return static_cast<unsigned char>(detail::readPipeBits(p, pos, 4) + 1);                    \
    }                                                                                              \
    void set(pipe_t& p, unsigned char value);
#define PIPE_ZERO_ABOVE(get, set, T, pos, width, max)                                              \
    inline T get(const pipe_t& p) { return static_cast<T>(detail::readPipeBits(p, pos, width)); }  \
    void set(pipe_t& p, T value);
#define PIPE_GETTER(get, T, pos, width)                                                            \
    inline T get(const pipe_t& p) { return static_cast<T>(detail::readPipeBits(p, pos, width)); }
#include "pipe_library/midi_pipe_fields.def"
#undef PIPE_UINT
#undef PIPE_SINT
#undef PIPE_FLAG
#undef PIPE_IFLAG
#undef PIPE_BYTEFLAG
#undef PIPE_WHOLE
#undef PIPE_MINUS1
#undef PIPE_STEPS
#undef PIPE_ZERO_ABOVE
#undef PIPE_GETTER
#undef AT

// Shared by every pipe with a next-pipeline pointer (byte 2). The getter
// answers 0 for a record without one; the setter writes byte 2 regardless.
unsigned char pipeEventSourceGetNextPipeline(const pipe_t& p);
void pipeEventSourceSetNextPipeline(pipe_t& p, unsigned char first);

// Note Remap (3): four notes in bytes 0-3 (7 bits each). The remap getters
// are inline like the plain ones: the remaps read them for every event.
inline void pipeNoteRemapGetParams(const pipe_t& p, signed char& inLow, signed char& inHigh,
                                   signed char& outLow, signed char& outHigh)
{
    inLow = static_cast<signed char>(p.data[0] & 0x7F);
    inHigh = static_cast<signed char>(p.data[1] & 0x7F);
    outLow = static_cast<signed char>(p.data[2] & 0x7F);
    outHigh = static_cast<signed char>(p.data[3] & 0x7F);
}
void pipeNoteRemapSetParams(pipe_t& p, signed char inLow, signed char inHigh, signed char outLow,
                            signed char outHigh);

// Channel Remap (7): four channels in bytes 0-3 (4 bits each).
inline void pipeChannelRemapGetParams(const pipe_t& p, unsigned char& inLow, unsigned char& inHigh,
                                      unsigned char& outLow, unsigned char& outHigh)
{
    inLow = p.data[0] & 0x0F;
    inHigh = p.data[1] & 0x0F;
    outLow = p.data[2] & 0x0F;
    outHigh = p.data[3] & 0x0F;
}
void pipeChannelRemapSetParams(pipe_t& p, unsigned char inLow, unsigned char inHigh,
                               unsigned char outLow, unsigned char outHigh);

// Tempo Divider (8): 0 is stored as 1.
unsigned short pipeTempoDividerGetDivisor(const pipe_t& p);
void pipeTempoDividerSetDivisor(pipe_t& p, unsigned short divisor);

// Harmonizer (10): eight signed intervals in bytes 0-7.
void pipeHarmonizerGetParams(const pipe_t& p, signed char* intervals8);
void pipeHarmonizerSetParams(pipe_t& p, const signed char* intervals8);
// Drops zeros and repeats, moves the rest to the front in first-seen order
// (the bytes behind them stay as they were) and returns their count.
unsigned char pipeHarmonizerNormalizeParams(signed char* intervals8);

// Micro Scale (12): depth stored as value - 1; the getter wraps as a byte.
unsigned char pipeMicroScaleGetPitchBendDepth(const pipe_t& p);
void pipeMicroScaleSetPitchBendDepth(pipe_t& p, unsigned char depth);

// Clock (13)
unsigned char pipeBPMGetBeatDuration(const pipe_t& p);
void pipeBPMSetBeatDuration(pipe_t& p, unsigned char duration);
unsigned char pipeBPMGetMeasureDuration(const pipe_t& p);
void pipeBPMSetMeasureDuration(pipe_t& p, unsigned char beats);

// CC Remap (18): the setter masks each CC to 7 bits, the getter copies.
inline void pipeCCRemapGetParams(const pipe_t& p, unsigned char* ccs4)
{
    for (unsigned i = 0; i < 4; ++i)
        ccs4[i] = p.data[i];
}
void pipeCCRemapSetParams(pipe_t& p, const unsigned char* ccs4);

// Rescale (25): four range bytes, copied unmasked.
void pipeRescaleGetRanges(const pipe_t& p, unsigned char* ranges4);
void pipeRescaleSetRanges(pipe_t& p, const unsigned char* ranges4);
// Limiter (19) and Rescale (25): the id reads 4 bits when the kind is 3.
unsigned char pipeRescaleLimiterGetId(const pipe_t& p);
void pipeRescaleLimiterSetId(pipe_t& p, unsigned char id);

// Transform (20): {low, high} pairs.
void pipeTransformGetWorkWithData1Range(const pipe_t& p, unsigned char* lowHigh);
void pipeTransformSetWorkWithData1Range(pipe_t& p, const unsigned char* lowHigh);
void pipeTransformGetWorkWithData2Range(const pipe_t& p, unsigned char* lowHigh);
void pipeTransformSetWorkWithData2Range(pipe_t& p, const unsigned char* lowHigh);

// Dispatcher (21): the setter clamps to 0-5.
unsigned char pipeDispatcherGetAlgorithm(const pipe_t& p);
void pipeDispatcherSetAlgorithm(pipe_t& p, int algorithm);

// Equalizer (24): bands 0-2 are bytes 0-2; any other band is ignored and
// reads 0.
unsigned char pipeEqualizerGetBandDepth(const pipe_t& p, signed char band);
void pipeEqualizerSetBandDepth(pipe_t& p, signed char band, unsigned char depth);
unsigned char pipeEqualizerGetBandPos(const pipe_t& p, signed char band);
unsigned char pipeEqualizerGetKind(const pipe_t& p);
void pipeEqualizerSetKind(pipe_t& p, unsigned char kind);
unsigned char pipeEqualizerGetId(const pipe_t& p);
void pipeEqualizerSetId(pipe_t& p, unsigned char id);

// Note and CC Range Filters (26, 27): nine range bytes and their count.
void pipeFilterRangeGetRanges(const pipe_t& p, unsigned char* ranges9);
void pipeFilterRangeSetRanges(pipe_t& p, const unsigned char* ranges9);
unsigned char pipeFilterRangeGetRangesCount(const pipe_t& p);
void pipeFilterRangeSetRangesCount(pipe_t& p, unsigned char count);

// Note Repeater (29): 15-bit length, 0 stores 1.
unsigned short pipeNoteRepeaterGetLength(const pipe_t& p);
void pipeNoteRepeaterSetLength(pipe_t& p, unsigned short length);

// CC Table (34): entries 0-7; an entry above 7 reads 255 and is not written.
unsigned char pipeCCBankGetEntry(const pipe_t& p, unsigned char entry);
void pipeCCBankSetEntry(pipe_t& p, unsigned char entry, unsigned char cc);
unsigned char pipeCCBankGetMode(const pipe_t& p);
void pipeCCBankSetMode(pipe_t& p, unsigned char mode);

// CC (35), CC RPN (36), CC NRPN (37)
struct CCNRPNConfig
{
    unsigned short min;
    unsigned short max;
    unsigned char resolution; // 0 7-bit on the 14-bit scale, 1 7-bit, 2 14-bit
    unsigned char updateMode; // 0-2
};
constexpr unsigned int CCNRPN_MAX_CONFIG_KEY = 0x30017FFF;

unsigned char pipeCCNRPNGetType(const pipe_t& p); // 0 CC, 1 NRPN, 2 RPN, 3 other
unsigned short pipeCCNRPNGetProductId(const pipe_t& p);
void pipeCCNRPNSetProductId(pipe_t& p, unsigned short id);
CCNRPNConfig pipeCCNRPNDecodeConfig(unsigned int key);
CCNRPNConfig pipeCCNRPNGetConfig(const pipe_t& p);
void pipeCCNRPNSetConfig(pipe_t& p, const CCNRPNConfig& config);
unsigned char pipeCCNRPNGetResolution(const pipe_t& p);
unsigned char pipeCCNRPNGetUpdateMode(const pipe_t& p);
unsigned short pipeCCNRPNGetMin(const pipe_t& p);
unsigned short pipeCCNRPNGetMax(const pipe_t& p);
void pipeCCNRPNSetMin(pipe_t& p, unsigned short min);
void pipeCCNRPNSetMax(pipe_t& p, unsigned short max);
void pipeCCNRPNSetUpdateMode(pipe_t& p, unsigned char mode);
void pipeCCNRPNSetResolution(pipe_t& p, unsigned char resolution);

// Note lookup layout (11, 38): 16 nibbles, entry 2i the high nibble of byte i.
void pipeNLUGetParams(const pipe_t& p, unsigned char* entries16);
void pipeNLUSetParams(pipe_t& p, const unsigned char* entries16);
unsigned long long pipeNLUGetPackedScale(const pipe_t& p);
unsigned char pipeNLUGetBase(const pipe_t& p);
void pipeNLUSetBase(pipe_t& p, unsigned char base);
// A Degree to Note record whose degrees are those of the built-in "Minor".
bool pipeNLUIsMinorDegreeScale(const pipe_t& p);

} // namespace midilib
