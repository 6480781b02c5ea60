/*
 * Packs and unpacks the parameters of a pipe record, which share ten data bytes as bit fields of
 * varying width. Many setters go through writeBits, a read-modify-write of just the bytes a field
 * touches, with readBits as its counterpart; fields that fill whole bytes are copied or masked
 * directly. Limits are mostly applied on writing, though some getters also correct stored values.
 * The CC, RPN and NRPN group packs bounds, resolution and update mode into one 30-bit key, so
 * changing one of them means decoding, editing and encoding the whole key. The same bytes mean
 * different things under different type codes.
 */
#include "pipe_library/midi_pipe_fields.h"

#include "pipe_library/midi_pipe_values.h"
#include "pipe_library/scale.h"

namespace midilib {

namespace {

// Turns a byte and a bit into an absolute bit position; bit may exceed 7 and then runs on into
// later bytes, so AT(4, 9) is 41, bit 1 of byte 5.
constexpr unsigned AT(unsigned byte, unsigned bit) { return byte * 8 + bit; }
constexpr unsigned long long lowMask(unsigned width)
{
    // Shifting a 64-bit value by 64 is undefined in C++, so full width gets its own case.
    return width >= 64 ? ~0ull : (1ull << width) - 1;
}

// Bit fields over bytes 0-9 read as one little-endian number; loadBytes
// gives bytes first to last of it.
unsigned long long loadBytes(const pipe_t& p, unsigned first, unsigned last)
{
    unsigned long long v = 0;
    // Runs from the last byte down so that the first one ends up lowest. The test decrements i
    // before the body uses it, which lets the unsigned counter stop at first, even when first is
    // 0.
    for (unsigned i = last + 1; i-- > first;)
        v = (v << 8) | p.data[i];
    return v;
}

// Loads only the bytes the field touches, then shifts its lowest bit down to bit 0. The bytes
// touched must number at most eight to fit the accumulator, and the result is cut to 32 bits.
unsigned int readBits(const pipe_t& p, unsigned pos, unsigned width)
{
    const unsigned long long v = loadBytes(p, pos / 8, (pos + width - 1) / 8);
    return static_cast<unsigned int>((v >> (pos % 8)) & lowMask(width));
}

// Neighbouring fields survive because the touched bytes are loaded, changed under a mask and
// stored back. Writing 3 to the 5 bits at AT(9, 3) uses mask 0xF8 and sets 0x18, leaving bits 0-2
// of byte 9 alone. Value bits beyond the width are dropped, not clamped, so setters that need a
// limit apply it first.
void writeBits(pipe_t& p, unsigned pos, unsigned width, unsigned long long value)
{
    const unsigned first = pos / 8, last = (pos + width - 1) / 8;
    unsigned long long v = loadBytes(p, first, last);
    const unsigned long long mask = lowMask(width) << (pos % 8);
    v = (v & ~mask) | ((value << (pos % 8)) & mask);
    for (unsigned i = first; i <= last; ++i, v >>= 8)
        p.data[i] = static_cast<unsigned char>(v);
}

// The built-in "Minor" scale (its degree list and degree count).
const scale_info_t& minorScale()
{
    // The lookup by name runs once, on the first call; later calls reuse the pointer.
    static const scale_info_t* const minor = scale_find("Minor");
    return *minor;
}

} // namespace

// The setters of the plain fields; their getters are inline in the header.
#define PIPE_UINT(get, set, T, pos, width)                                                         \
    void set(pipe_t& p, T value)                                                                   \
    {                                                                                              \
        writeBits(p, pos, width, static_cast<unsigned long long>(value));                          \
    }
// A negative value sign-extends to 64 bits and the mask keeps its low two's complement bits: -3 in
// a 7-bit field is stored as 0x7D, which the getter extends back to -3.
#define PIPE_SINT(get, set, T, pos, width)                                                         \
    void set(pipe_t& p, T value)                                                                   \
    {                                                                                              \
        writeBits(p, pos, width, static_cast<unsigned long long>(value));                          \
    }
#define PIPE_FLAG(get, set, T, pos)                                                                \
    void set(pipe_t& p, T value) { writeBits(p, pos, 1, value ? 1 : 0); }
// Stored inverted, so a zeroed bit reads as set.
#define PIPE_IFLAG(get, set, T, pos)                                                               \
    void set(pipe_t& p, T value) { writeBits(p, pos, 1, value ? 0 : 1); }
// Takes the whole byte: the setter writes exactly 0 or 1, while the getter accepts any nonzero
// byte as true.
#define PIPE_BYTEFLAG(get, set, byte)                                                              \
    void set(pipe_t& p, bool value) { p.data[byte] = value ? 1 : 0; }
// Replaces the whole byte, so bits above the width become 0 instead of being kept as writeBits
// would keep them.
#define PIPE_WHOLE(get, set, T, byte, width)                                                       \
    void set(pipe_t& p, T value)                                                                   \
    {                                                                                              \
        p.data[byte] = static_cast<unsigned char>(value & lowMask(width));                         \
    }
// The field holds value - 1, which lets the width reach one higher. A value of 0 wraps to all
// ones, the same bits that 2^width would give.
#define PIPE_MINUS1(get, set, T, pos, width)                                                       \
    void set(pipe_t& p, T value)                                                                   \
    {                                                                                              \
        writeBits(p, pos, width, static_cast<unsigned long long>(value) - 1);                      \
    }
// Steps 1-16 are stored as 0-15. Out-of-range input goes to the nearest end: 0 is stored as 0 and
// reads back as 1, 200 is stored as 15 and reads back as 16.
#define PIPE_STEPS(get, set, pos)                                                                  \
    void set(pipe_t& p, unsigned char value)                                                       \
    {                                                                                              \
        writeBits(p, pos, 4, value == 0 ? 0 : value > 16 ? 15 : value - 1);                        \
    }
// A value above max is stored as 0 rather than clamped to max.
#define PIPE_ZERO_ABOVE(get, set, T, pos, width, max)                                              \
    void set(pipe_t& p, T value) { writeBits(p, pos, width, value > (max) ? 0 : value); }
// Expands to nothing: a field listed this way gets no setter from the list.
#define PIPE_GETTER(get, T, pos, width)
#include "pipe_library/midi_pipe_fields.def"

// Shared next-pipeline pointer ---------------------------------------------

unsigned char pipeEventSourceGetNextPipeline(const pipe_t& p)
{
    return p.hasNextPipelinePointer() ? p.data[2] : 0;
}

void pipeEventSourceSetNextPipeline(pipe_t& p, unsigned char first) { p.data[2] = first; }

// Note Remap, Channel Remap --------------------------------------------------

void pipeNoteRemapSetParams(pipe_t& p, signed char inLow, signed char inHigh, signed char outLow,
                            signed char outHigh)
{
    // Cutting to 7 bits wraps a negative note instead of rejecting it: -1 is stored as 127. Bit 7
    // of each of the four bytes is cleared.
    p.data[0] = static_cast<unsigned char>(inLow) & 0x7F;
    p.data[1] = static_cast<unsigned char>(inHigh) & 0x7F;
    p.data[2] = static_cast<unsigned char>(outLow) & 0x7F;
    p.data[3] = static_cast<unsigned char>(outHigh) & 0x7F;
}

void pipeChannelRemapSetParams(pipe_t& p, unsigned char inLow, unsigned char inHigh,
                               unsigned char outLow, unsigned char outHigh)
{
    p.data[0] = inLow & 0x0F;
    p.data[1] = inHigh & 0x0F;
    p.data[2] = outLow & 0x0F;
    p.data[3] = outHigh & 0x0F;
}

// Tempo Divider, Harmonizer, Micro Scale, Clock ------------------------------

unsigned short pipeTempoDividerGetDivisor(const pipe_t& p)
{
    return static_cast<unsigned short>(readBits(p, AT(0, 0), 16));
}

void pipeTempoDividerSetDivisor(pipe_t& p, unsigned short divisor)
{
    // Zero is replaced only here; the getter returns the stored word as it is, so bytes filled in
    // some other way can still read as 0.
    writeBits(p, AT(0, 0), 16, divisor == 0 ? 1 : divisor);
}

void pipeHarmonizerGetParams(const pipe_t& p, signed char* intervals8)
{
    std::memcpy(intervals8, p.data, 8);
}

void pipeHarmonizerSetParams(pipe_t& p, const signed char* intervals8)
{
    std::memcpy(p.data, intervals8, 8);
}

// Works in place: count never passes i, so a write cannot hit an interval that is still to be
// read. {0, 4, 4, 7, 0, 0, -5, 0} becomes {4, 7, -5, 7, 0, 0, -5, 0} with a count of 3, so callers
// must stop at the count.
unsigned char pipeHarmonizerNormalizeParams(signed char* intervals8)
{
    unsigned char count = 0;
    for (unsigned i = 0; i < 8; ++i) {
        const signed char v = intervals8[i];
        if (v == 0)
            continue;
        bool seen = false;
        for (unsigned j = 0; j < count && !seen; ++j)
            seen = intervals8[j] == v;
        if (!seen)
            intervals8[count++] = v;
    }
    return count;
}

unsigned char pipeMicroScaleGetPitchBendDepth(const pipe_t& p)
{
    // A stored 255 wraps to 0; the setter stores at most 254.
    return static_cast<unsigned char>(p.data[3] + 1);
}

void pipeMicroScaleSetPitchBendDepth(pipe_t& p, unsigned char depth)
{
    // Depths 0 and 1 are both stored as 0 and so both read back as 1.
    p.data[3] = depth == 0 ? 0 : static_cast<unsigned char>(depth - 1);
}

unsigned char pipeBPMGetBeatDuration(const pipe_t& p)
{
    return static_cast<unsigned char>(readBits(p, AT(9, 0), 3));
}

void pipeBPMSetBeatDuration(pipe_t& p, unsigned char duration)
{
    // Durations above 4 fall back to 2 instead of being cut to three bits. The mask leaves the
    // measure length in bits 3-7 of the same byte untouched.
    writeBits(p, AT(9, 0), 3, duration > 4 ? 2 : duration);
}

unsigned char pipeBPMGetMeasureDuration(const pipe_t& p)
{
    return static_cast<unsigned char>(readBits(p, AT(9, 3), 5) + 1);
}

void pipeBPMSetMeasureDuration(pipe_t& p, unsigned char beats)
{
    // Measures of 1-32 beats are stored as 0-31. Anything outside that range is stored as 0, which
    // reads back as one beat, so 40 gives 1 and not 32.
    writeBits(p, AT(9, 3), 5, (beats == 0 || beats > 32) ? 0 : beats - 1);
}

// CC Remap, Rescale, Limiter ------------------------------------------------

void pipeCCRemapSetParams(pipe_t& p, const unsigned char* ccs4)
{
    for (unsigned i = 0; i < 4; ++i)
        p.data[i] = ccs4[i] & 0x7F;
}

void pipeRescaleGetRanges(const pipe_t& p, unsigned char* ranges4)
{
    std::memcpy(ranges4, p.data, 4);
}

void pipeRescaleSetRanges(pipe_t& p, const unsigned char* ranges4)
{
    std::memcpy(p.data, ranges4, 4);
}

unsigned char pipeRescaleLimiterGetId(const pipe_t& p)
{
    // Byte 5 holds the kind, which decides how many id bits count: a stored 0x45 reads as 5 for
    // kind 3 and as 69 for the others. The setter keeps 7 bits whatever the kind, so the upper
    // bits reappear when the kind changes.
    return p.data[5] == 3 ? (p.data[4] & 0x0F) : (p.data[4] & 0x7F);
}

void pipeRescaleLimiterSetId(pipe_t& p, unsigned char id) { writeBits(p, AT(4, 0), 7, id); }

// Transform ------------------------------------------------------------------

namespace {
// A {low, high} pair of 7-bit values in the word at byte k: low at bit 9,
// high at bit 2.
void readRange(const pipe_t& p, unsigned k, unsigned char* lowHigh)
{
    // Low fills bits 1-7 of the second byte, while high straddles both: its lower six bits sit in
    // the first byte and its top bit in bit 0 of the second. The range {36, 84} gives the word
    // 0x4950, and bits 0-1 of the word belong to neither value.
    lowHigh[0] = static_cast<unsigned char>(readBits(p, AT(k, 9), 7));
    lowHigh[1] = static_cast<unsigned char>(readBits(p, AT(k, 2), 7));
}

void writeRange(pipe_t& p, unsigned k, const unsigned char* lowHigh)
{
    writeBits(p, AT(k, 9), 7, lowHigh[0]);
    writeBits(p, AT(k, 2), 7, lowHigh[1]);
}
} // namespace

void pipeTransformGetWorkWithData1Range(const pipe_t& p, unsigned char* lowHigh)
{
    readRange(p, 4, lowHigh);
}

void pipeTransformSetWorkWithData1Range(pipe_t& p, const unsigned char* lowHigh)
{
    writeRange(p, 4, lowHigh);
}

void pipeTransformGetWorkWithData2Range(const pipe_t& p, unsigned char* lowHigh)
{
    readRange(p, 6, lowHigh);
}

void pipeTransformSetWorkWithData2Range(pipe_t& p, const unsigned char* lowHigh)
{
    writeRange(p, 6, lowHigh);
}

// Dispatcher -----------------------------------------------------------------

unsigned char pipeDispatcherGetAlgorithm(const pipe_t& p)
{
    return static_cast<unsigned char>(readBits(p, AT(3, 0), 3));
}

void pipeDispatcherSetAlgorithm(pipe_t& p, int algorithm)
{
    // Clamping comes before the three-bit mask, which would otherwise turn 9 into 1. The signed
    // parameter lets a negative number be recognised and raised to the first algorithm.
    writeBits(p, AT(3, 0), 3,
              algorithm < DISPATCHER_ROUND_ROBIN  ? DISPATCHER_ROUND_ROBIN
              : algorithm > DISPATCHER_CHORD_DESC ? DISPATCHER_CHORD_DESC
                                                  : algorithm);
}

// Equalizer ------------------------------------------------------------------

unsigned char pipeEqualizerGetBandDepth(const pipe_t& p, signed char band)
{
    return (band >= 0 && band <= 2) ? p.data[band] : 0;
}

void pipeEqualizerSetBandDepth(pipe_t& p, signed char band, unsigned char depth)
{
    if (band >= 0 && band <= 2)
        p.data[band] = depth;
}

unsigned char pipeEqualizerGetBandPos(const pipe_t&, signed char band)
{
    // The band positions are fixed and not read from the record; a band outside 0-2 gets the
    // position of band 0.
    return band == 1 ? 60 : band == 2 ? 96 : 24;
}

unsigned char pipeEqualizerGetKind(const pipe_t& p)
{
    const unsigned kind = readBits(p, AT(3, 0), 3);
    // Three bits can also hold 6 and 7, which read as kind 0. The setter does not check for them.
    return kind > 5 ? 0 : static_cast<unsigned char>(kind);
}

void pipeEqualizerSetKind(pipe_t& p, unsigned char kind) { writeBits(p, AT(3, 0), 3, kind); }

unsigned char pipeEqualizerGetId(const pipe_t& p)
{
    // The width of the id depends on the kind: 255 stands for no id under kind 0, kinds 4 and 5
    // use four bits and the rest seven. Stored kinds 6 and 7 arrive here as 0 and give 255 too.
    switch (pipeEqualizerGetKind(p)) {
    case 0: return 255;
    case 4:
    case 5: return p.data[4] & 0x0F;
    default: return p.data[4] & 0x7F;
    }
}

void pipeEqualizerSetId(pipe_t& p, unsigned char id) { writeBits(p, AT(4, 0), 7, id); }

// Range filters --------------------------------------------------------------

void pipeFilterRangeGetRanges(const pipe_t& p, unsigned char* ranges9)
{
    std::memcpy(ranges9, p.data, 9);
    // The ninth entry is cut to 7 bits; the other eight come back as whole bytes.
    ranges9[8] &= 0x7F;
}

void pipeFilterRangeSetRanges(pipe_t& p, const unsigned char* ranges9)
{
    std::memcpy(p.data, ranges9, 9);
}

unsigned char pipeFilterRangeGetRangesCount(const pipe_t& p)
{
    const unsigned count = readBits(p, AT(9, 0), 4);
    // Clamped on reading as well, because four bits can hold 10-15 while there are just nine range
    // bytes to walk.
    return static_cast<unsigned char>(count > 9 ? 9 : count);
}

void pipeFilterRangeSetRangesCount(pipe_t& p, unsigned char count)
{
    writeBits(p, AT(9, 0), 4, count > 9 ? 9 : count);
}

// Note Repeater --------------------------------------------------------------

unsigned short pipeNoteRepeaterGetLength(const pipe_t& p)
{
    return static_cast<unsigned short>(readBits(p, AT(6, 0), 15));
}

void pipeNoteRepeaterSetLength(pipe_t& p, unsigned short length)
{
    // Lengths from 32768 up are held at 32767; the mask alone would turn 40000 into 7232. Bit 7 of
    // byte 7 lies outside the field and is kept.
    writeBits(p, AT(6, 0), 15, length == 0 ? 1 : length >= 32768 ? 32767 : length);
}

// CC Table -------------------------------------------------------------------

namespace {
// Bit position of CC Table entry 0-7.
unsigned ccBankEntryPos(unsigned entry)
{
    // Entries 0-3 sit back to back in the low 28 bits of the word at byte 4. Entries 4-7 take the
    // low seven bits of bytes 0, 3, 8 and 9, which leaves bit 7 of byte 0 free for the mode. The
    // caller must keep entry below 8.
    static const unsigned positions[8] = {AT(4, 0), AT(4, 7), AT(4, 14), AT(4, 21),
                                          AT(0, 0), AT(3, 0), AT(8, 0),  AT(9, 0)};
    return positions[entry];
}
} // namespace

unsigned char pipeCCBankGetEntry(const pipe_t& p, unsigned char entry)
{
    return entry > 7 ? 255 : static_cast<unsigned char>(readBits(p, ccBankEntryPos(entry), 7));
}

void pipeCCBankSetEntry(pipe_t& p, unsigned char entry, unsigned char cc)
{
    if (entry <= 7)
        writeBits(p, ccBankEntryPos(entry), 7, cc);
}

unsigned char pipeCCBankGetMode(const pipe_t& p)
{
    return static_cast<unsigned char>(readBits(p, AT(0, 7), 1));
}

void pipeCCBankSetMode(pipe_t& p, unsigned char mode)
{
    // Any mode other than 1 is stored as 0.
    writeBits(p, AT(0, 7), 1, mode == 1 ? 1 : 0);
}

// CC, CC RPN, CC NRPN ------------------------------------------------------

unsigned char pipeCCNRPNGetType(const pipe_t& p)
{
    switch (p.getType()) {
    case PIPE_CC: return 0;
    case PIPE_CC_NRPN: return 1;
    case PIPE_CC_RPN: return 2;
    default: return 3;
    }
}

// The 11-bit id is scattered over spare bits: bits 0-7 in byte 9, bit 8 in bit 7 of byte 0, and
// bits 9-10 just above the 30-bit config key in bytes 4-7. An id of 0x5A3 is held as 0xA3, 1 and
// 2.
unsigned short pipeCCNRPNGetProductId(const pipe_t& p)
{
    return static_cast<unsigned short>(p.data[9] | (readBits(p, AT(0, 7), 1) << 8)
                                       | (readBits(p, AT(4, 30), 2) << 9));
}

void pipeCCNRPNSetProductId(pipe_t& p, unsigned short id)
{
    // An id that needs more than 11 bits leaves the record unchanged.
    if (id > 0x7FF)
        return;
    p.data[9] = static_cast<unsigned char>(id & 0xFF);
    writeBits(p, AT(0, 7), 1, (id >> 8) & 1);
    writeBits(p, AT(4, 30), 2, (id >> 9) & 3);
}

namespace {

// First quotient past the 14-bit pairs. Those use min + max * 16384, at most 0x0FFFFFFF, so the
// two forms cannot collide.
constexpr unsigned int CONFIG_7BIT_BASE = 0x10000000;
constexpr unsigned int CONFIG_7BIT_FLAG = 0x4000;

// The key is 3 * q + mode with mode 0-2, so dividing by 3 gives back both parts. It fills the low
// 30 bits of bytes 4-7 and leaves the two product id bits above it alone.
void storeConfigKey(pipe_t& p, unsigned int q, unsigned int mode)
{
    writeBits(p, AT(4, 0), 30, 3ull * q + mode);
}

// The stored bounds in raw form: 14-bit values at resolution 2, the 7-bit
// numbers otherwise (not multiplied by 128).
struct RawConfig
{
    unsigned int min, max, resolution, mode;
};

RawConfig rawConfig(unsigned int key)
{
    // Keys past the last 7-bit encoding have no meaning and decode as 14-bit 0-0 with mode 0.
    if (key > CCNRPN_MAX_CONFIG_KEY)
        return {0, 0, 2, 0};
    const unsigned int q = key / 3, mode = key % 3;
    // 0x2FFFFFFF is 3 * 0x0FFFFFFF + 2, the largest key of a 14-bit pair; larger keys hold 7-bit
    // bounds.
    if (key <= 0x2FFFFFFF)
        return {q & 0x3FFF, (q >> 14) & 0x3FFF, 2, mode};
    return {q & 0x7F, (q >> 7) & 0x7F, (q & CONFIG_7BIT_FLAG) ? 1u : 0u, mode};
}

// Both bounds must already be 0-127, or max7 would spill into the resolution flag. For resolution
// 1, bounds 0-127 and mode 0, q is 0x10007F80 and the key 0x30017E80.
void store7Bit(pipe_t& p, unsigned int resolution, unsigned int min7, unsigned int max7,
               unsigned int mode)
{
    const unsigned int q =
        CONFIG_7BIT_BASE + (resolution == 1 ? CONFIG_7BIT_FLAG : 0) + max7 * 128 + min7;
    storeConfigKey(p, q, mode);
}

} // namespace

CCNRPNConfig pipeCCNRPNDecodeConfig(unsigned int key)
{
    const RawConfig raw = rawConfig(key);
    // Resolution 0 reports its 7-bit bounds on the 14-bit scale: a stored 100 comes out as 12800.
    // Encoding shifts it back by 7, so a decode and encode round trip loses nothing.
    const unsigned int scale = raw.resolution == 0 ? 128 : 1;
    return {static_cast<unsigned short>(raw.min * scale),
            static_cast<unsigned short>(raw.max * scale),
            static_cast<unsigned char>(raw.resolution), static_cast<unsigned char>(raw.mode)};
}

CCNRPNConfig pipeCCNRPNGetConfig(const pipe_t& p)
{
    return pipeCCNRPNDecodeConfig(pipeCCNRPNGetConfigKey(p));
}

void pipeCCNRPNSetConfig(pipe_t& p, const CCNRPNConfig& config)
{
    // An unknown resolution or mode leaves the old config in place; bounds, in contrast, are
    // adjusted to fit.
    if (config.resolution > CCNRPN_RESOLUTION_14BIT || config.updateMode > CCNRPN_UPDATE_LSB)
        return;
    const unsigned int min = config.min & 0x3FFF, max = config.max & 0x3FFF;
    switch (config.resolution) {
    case CCNRPN_RESOLUTION_14BIT: storeConfigKey(p, min + max * 16384, config.updateMode); break;
    case CCNRPN_RESOLUTION_7BIT_LSB:
        // Here the bounds are plain 7-bit numbers, so larger ones are clamped to 127. The default
        // case below takes 14-bit numbers and drops their low seven bits, so 1300 becomes 10 and
        // reads back as 1280.
        store7Bit(p, 1, min > 127 ? 127 : min, max > 127 ? 127 : max, config.updateMode);
        break;
    default: store7Bit(p, 0, min >> 7, max >> 7, config.updateMode); break;
    }
}

unsigned char pipeCCNRPNGetResolution(const pipe_t& p) { return pipeCCNRPNGetConfig(p).resolution; }
unsigned char pipeCCNRPNGetUpdateMode(const pipe_t& p) { return pipeCCNRPNGetConfig(p).updateMode; }
unsigned short pipeCCNRPNGetMin(const pipe_t& p) { return pipeCCNRPNGetConfig(p).min; }
unsigned short pipeCCNRPNGetMax(const pipe_t& p) { return pipeCCNRPNGetConfig(p).max; }

namespace {
// Stores one bound; a key beyond the table starts over as 14-bit 0-0.
void setBound(pipe_t& p, unsigned short CCNRPNConfig::*bound, unsigned short value)
{
    CCNRPNConfig config = pipeCCNRPNGetConfigKey(p) > CCNRPN_MAX_CONFIG_KEY
                              ? CCNRPNConfig{0, 0, 2, 0}
                              : pipeCCNRPNGetConfig(p);
    config.*bound = value;
    pipeCCNRPNSetConfig(p, config);
}
} // namespace

void pipeCCNRPNSetMin(pipe_t& p, unsigned short min) { setBound(p, &CCNRPNConfig::min, min); }

void pipeCCNRPNSetMax(pipe_t& p, unsigned short max) { setBound(p, &CCNRPNConfig::max, max); }

void pipeCCNRPNSetUpdateMode(pipe_t& p, unsigned char mode)
{
    if (mode > CCNRPN_UPDATE_LSB)
        return;
    CCNRPNConfig config = pipeCCNRPNGetConfig(p);
    config.updateMode = mode;
    pipeCCNRPNSetConfig(p, config);
}

// Works on the raw bounds, so numbers carry over without rescaling: 10-100 at resolution 0,
// reported as 1280-12800, becomes 10-100 at 14 bits. Going through the decoded config would
// multiply them by 128.
void pipeCCNRPNSetResolution(pipe_t& p, unsigned char resolution)
{
    if (resolution > CCNRPN_RESOLUTION_14BIT)
        return;
    RawConfig raw = rawConfig(pipeCCNRPNGetConfigKey(p));
    if (resolution == CCNRPN_RESOLUTION_14BIT) {
        storeConfigKey(p, raw.min + raw.max * 16384, raw.mode);
        return;
    }
    // Bounds that do not fit 7 bits open up to the end of the range, min to 0 and max to 127, so a
    // 14-bit 200-16383 becomes 0-127.
    if (raw.min > 127)
        raw.min = 0;
    if (raw.max > 127)
        raw.max = 127;
    store7Bit(p, resolution, raw.min, raw.max, raw.mode);
}

// Note lookup ----------------------------------------------------------------

void pipeNLUGetParams(const pipe_t& p, unsigned char* entries16)
{
    for (unsigned i = 0; i < 8; ++i) {
        entries16[2 * i] = p.data[i] >> 4;
        entries16[2 * i + 1] = p.data[i] & 0x0F;
    }
}

// Each entry is cut to four bits, and the even one goes to the high nibble: entries 3 and 10 make
// the byte 0x3A.
void pipeNLUSetParams(pipe_t& p, const unsigned char* entries16)
{
    for (unsigned i = 0; i < 8; ++i)
        p.data[i] = static_cast<unsigned char>(((entries16[2 * i] & 0x0F) << 4)
                                               | (entries16[2 * i + 1] & 0x0F));
}

// Joins bytes 0-7 with byte 0 lowest. It has its own loop because readBits returns just 32 bits.
// Within a byte the even entry is the higher nibble, so the entries do not run in plain nibble
// order.
unsigned long long pipeNLUGetPackedScale(const pipe_t& p)
{
    unsigned long long key = 0;
    for (unsigned i = 8; i-- > 0;)
        key = (key << 8) | p.data[i];
    return key;
}

unsigned char pipeNLUGetBase(const pipe_t& p)
{
    // Four bits can hold 12-15, so the value is wrapped on reading as well: a stored 13 reads as
    // 1.
    return static_cast<unsigned char>(readBits(p, AT(8, 0), 4) % 12);
}

void pipeNLUSetBase(pipe_t& p, unsigned char base) { writeBits(p, AT(8, 0), 4, base % 12); }

bool pipeNLUIsMinorDegreeScale(const pipe_t& p)
{
    if (p.getType() != PIPE_NOTE_LOOKUP || pipeNLUGetType(p) != NOTE_LOOKUP_DEGREE_TO_NOTE)
        return false;
    const unsigned nibble = readBits(p, AT(9, 0), 4);
    const scale_info_t& minor = minorScale();
    // The nibble is one less than the number of entries compared. A seven-degree scale therefore
    // needs 6-14 here, and 15 is refused outright.
    if (nibble == 15 || nibble + 1 < minor.degreeCount)
        return false;
    unsigned char entries[16];
    pipeNLUGetParams(p, entries);
    // Entries past the twelfth have no counterpart in the degree list and must be 0; the i < 12
    // test also keeps the index within the first twelve degrees.
    for (unsigned i = 0; i <= nibble; ++i)
        if (entries[i] != (i < 12 ? minor.degrees[i] : 0))
            return false;
    return true;
}

} // namespace midilib
