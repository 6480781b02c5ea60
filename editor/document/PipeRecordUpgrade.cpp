/*
 * Writes a pipe record in the narrow or wide file form, and reads one of a given file version into
 * the current layout. Reading unpacks the raw bytes, then runs steps that each apply up to some
 * version, so one old record may pass through several. A step either edits the record in place or
 * appends finished replacements to the result list; the edited record itself is returned only if
 * that list stayed empty. The helpers keep no state between calls.
 */
#include "document/PipeRecordUpgrade.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_factory.h"
#include "pipe_library/midi_pipe_fields.h"

#include <cstring>

using midilib::MidiPipeFactory;
using midilib::ParamIndex;
using midilib::pipe_t;

namespace scale_remap_114 {

// Unpacks twelve 4-bit values from bytes 0 to 5, high nibble first: a byte 0x2B gives 2, then 11.
// The caller's array must have room for twelve.
void pipeScaleRemapGetParams(const pipe_t& p, uint8_t* values12)
{
    for (int i = 0; i < 6; ++i) {
        values12[2 * i] = p.data[i] >> 4;
        values12[2 * i + 1] = p.data[i] & 0x0F;
    }
}

void pipeScaleRemapSetParams(pipe_t& p, const uint8_t* values12)
{
    for (int i = 0; i < 6; ++i)
        p.data[i] = uint8_t(((values12[2 * i] & 0x0F) << 4) | (values12[2 * i + 1] & 0x0F));
}

// The nibble can hold up to 15, so it is folded into 0..11: a stored 13 reads as 1.
uint8_t pipeScaleRemapGetBase(const pipe_t& p) { return (p.data[7] & 0x0F) % 12; }

void pipeScaleRemapSetBase(pipe_t& p, uint8_t base)
{
    // The high nibble is kept because its top bit is the transpose flag, which shares this byte.
    p.data[7] = uint8_t((p.data[7] & 0xF0) | (base % 12));
}

bool pipeScaleRemapGetTransposeToBase(const pipe_t& p) { return (p.data[7] & 0x80) != 0; }

void pipeScaleRemapSetTransposeToBase(pipe_t& p, bool on)
{
    p.data[7] = uint8_t((p.data[7] & 0x7F) | (on ? 0x80 : 0));
}

} // namespace scale_remap_114

namespace {

// The top two bits of the flags byte; the six below them carry the type code.
constexpr uint8_t FLAG_BITS = 0xC0;

uint32_t le32(const pipe_t& p, int at)
{
    return uint32_t(p.data[at]) | uint32_t(p.data[at + 1]) << 8 | uint32_t(p.data[at + 2]) << 16
           | uint32_t(p.data[at + 3]) << 24;
}

void putLe32(pipe_t& p, int at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p.data[at + i] = uint8_t(v >> (8 * i));
}

// A fresh record of the current layout that keeps the stored broken and
// bypass bits.
pipe_t withStoredFlags(pipe_t fresh, const pipe_t& stored)
{
    // The low six bits stay those of the fresh record, so the result may have another type than
    // the stored one, as when a filter yields a channel filter.
    fresh.data[midilib::PIPE_BYTE_FLAGS] =
        uint8_t((fresh.data[midilib::PIPE_BYTE_FLAGS] & ~FLAG_BITS)
                | (stored.data[midilib::PIPE_BYTE_FLAGS] & FLAG_BITS));
    fresh.data[midilib::PIPE_BYTE_NEXT] = 0;
    return fresh;
}

// Codes 0, 1 and anything above 7 fall to 0; the caller tells 1 from the others by looking at the
// stored byte again.
uint8_t transformTableA(uint8_t c)
{
    switch (c) {
    case 2: return 3;
    case 3: return 4;
    case 4: return 6;
    case 5: return 8;
    case 6: return 9;
    case 7: return 10;
    default: return 0;
    }
}

uint8_t transformTableB(uint8_t c)
{
    // The table skips 2 and 7, so stored code 2 becomes 3 and 6 becomes 8; a code past the table's
    // end becomes 0.
    static const uint8_t table[] = {0, 1, 3, 4, 5, 6, 8, 9, 10};
    return c < sizeof table ? table[c] : 0;
}

uint8_t transformTableC(unsigned f)
{
    static const uint8_t table[] = {0, 1, 3, 4};
    return table[f & 3];
}

void setRanges(pipe_t& t, uint8_t low1, uint8_t high1, uint8_t low2, uint8_t high2)
{
    const uint8_t r1[2] = {low1, high1};
    const uint8_t r2[2] = {low2, high2};
    midilib::pipeTransformSetWorkWithData1Range(t, r1);
    midilib::pipeTransformSetWorkWithData2Range(t, r2);
}

// Converts the oldest layout, which uses one byte each for what, into, mode and argument 1. Fields
// it has no bytes for get fixed values here, and the parameter numbers that moved are returned
// with the record so that mappings can follow them.
UpgradedPipe transformFirstLayout(const pipe_t& stored)
{
    const uint8_t* b = stored.data;
    pipe_t t = withStoredFlags(MidiPipeFactory::createTransform(), stored);
    midilib::pipeTransformSetWhat(t, transformTableA(b[0]));
    midilib::pipeTransformSetInto(t, transformTableA(b[1]));
    midilib::pipeTransformSetMode(t, b[2] != 0 ? 2 : 0);
    midilib::pipeTransformSetArg1(t, b[3] & 0x7F);
    midilib::pipeTransformSetArg2(t, 0);
    // A what code above 7 leaves both value sources as the factory set them, unless the next test
    // sets them.
    if (b[0] <= 7) {
        const bool swapped = b[0] == 1 || b[0] == 2;
        midilib::pipeTransformSetValueSource1(t, swapped ? 4 : 3);
        midilib::pipeTransformSetValueSource2(t, swapped ? 3 : 4);
    }
    // Must come after the choice above, which it overrides: with b[0] and b[1] both 2, the sources
    // go from 4 and 3 to 0 and 3.
    if (b[1] == 2) {
        midilib::pipeTransformSetValueSource1(t, 0);
        midilib::pipeTransformSetValueSource2(t, 3);
    }
    midilib::pipeTransformSetPrioritizeRealtime(t, true);
    midilib::pipeTransformSetWorkWithChannel(t, 0);
    midilib::pipeTransformSetChannelArg(t, 0);
    midilib::pipeTransformSetChannelSource(t, 5);
    midilib::pipeTransformSetWorkWithAnyChannel(t, true);
    // This layout stores no ranges, so both cover all 7-bit data values.
    setRanges(t, 0, 127, 0, 127);
    UpgradedPipe item;
    item.pipe = t;
    item.paramRemap = {{ParamIndex(1), ParamIndex(2)},
                       {ParamIndex(2), ParamIndex(3)},
                       {ParamIndex(3), ParamIndex(6)},
                       {ParamIndex(4), ParamIndex(1)}};
    return item;
}

pipe_t transformSecondLayout(const pipe_t& stored)
{
    const uint8_t* b = stored.data;
    pipe_t t = withStoredFlags(MidiPipeFactory::createTransform(), stored);
    midilib::pipeTransformSetWhat(t, transformTableB(b[0]));
    midilib::pipeTransformSetInto(t, transformTableB(b[1]));
    midilib::pipeTransformSetMode(t, b[2] == 2 ? 2 : b[2] == 1 ? 1 : 0);
    midilib::pipeTransformSetArg1(t, b[3] & 0x7F);
    midilib::pipeTransformSetArg2(t, b[4] & 0x7F);
    midilib::pipeTransformSetPrioritizeRealtime(t, (b[5] & 1) != 0);
    // Byte 5 packs three fields: bit 0 the realtime flag, bits 1-2 and 3-4 the two sources. A
    // value of 0x0D sets the flag and gives codes 2 and 1, which the table turns into 3 and 1.
    midilib::pipeTransformSetValueSource1(t, transformTableC((b[5] >> 1) & 3));
    midilib::pipeTransformSetValueSource2(t, transformTableC((b[5] >> 3) & 3));
    return t;
}

pipe_t transformThirdLayout(const pipe_t& stored)
{
    const uint8_t* b = stored.data;
    const unsigned w = unsigned(b[0]) | unsigned(b[1]) << 8;
    const uint32_t d = le32(stored, 0);
    pipe_t t = withStoredFlags(MidiPipeFactory::createTransform(), stored);
    // The low 16 bits hold, from the top, what (5 bits), into (5), mode (2) and the two sources (2
    // each). For 0x192B that is 3, 4, 2, 2 and 3. What and into are taken unchanged, while the
    // source codes still go through the table, giving 3 and 4.
    midilib::pipeTransformSetWhat(t, uint8_t(w >> 11));
    midilib::pipeTransformSetInto(t, uint8_t((d >> 6) & 0x1F));
    midilib::pipeTransformSetMode(t, uint8_t((d >> 4) & 3));
    midilib::pipeTransformSetValueSource1(t, transformTableC((d >> 2) & 3));
    midilib::pipeTransformSetValueSource2(t, transformTableC(w & 3));
    midilib::pipeTransformSetArg1(t, b[2] & 0x7F);
    // From here on the top bit of an argument or range byte is a separate flag, hence the 0x7F
    // masks on the values.
    midilib::pipeTransformSetChannelSource(t, (b[2] & 0x80) ? 5 : 2);
    midilib::pipeTransformSetArg2(t, b[3] & 0x7F);
    midilib::pipeTransformSetWorkWithAnyChannel(t, (b[3] & 0x80) != 0);
    midilib::pipeTransformSetChannelArg(t, b[4] & 0x0F);
    midilib::pipeTransformSetWorkWithChannel(t, b[4] >> 4);
    midilib::pipeTransformSetPrioritizeRealtime(t, (b[5] & 0x80) != 0);
    setRanges(t, b[5] & 0x7F, b[6] & 0x7F, b[7] & 0x7F, b[8] & 0x7F);
    midilib::pipeTransformSetDropInData1Range(t, (b[6] & 0x80) != 0);
    midilib::pipeTransformSetDropInData2Range(t, (b[7] & 0x80) != 0);
    return t;
}

// Looks the rate up once and never feeds a result back in, so 2 becomes 4 and does not go on to 8.
// A rate not in the table, such as 5, is returned unchanged.
unsigned upgradedLfoRate(unsigned rate)
{
    static const unsigned table[][2] = {
        {2, 4},     {3, 6},     {4, 8},      {6, 12},     {8, 16},    {9, 18},
        {12, 24},   {16, 32},   {18, 36},    {24, 48},    {32, 64},   {36, 72},
        {48, 96},   {64, 144},  {72, 144},   {96, 192},   {144, 288}, {192, 384},
        {288, 576}, {384, 768}, {768, 1536}, {1536, 3072}};
    for (const auto& row : table)
        if (row[0] == rate)
            return row[1];
    return rate;
}

} // namespace

void writePipeRecord(QDataStream& out, const pipe_t& pipe, uint16_t version)
{
    const uint8_t flags = pipe.data[midilib::PIPE_BYTE_FLAGS];
    // The narrow form is ten bytes with a 16-bit type word, whose bits 14 and 15 take the two flag
    // bits: flags 0x85 go out as 0x8005. Bytes 8 and 9 have no place in it.
    if (version < WIDE_RECORDS_SINCE) {
        out << qint16(uint16_t((flags & ~FLAG_BITS) | (flags & FLAG_BITS) << 8))
            << qint32(le32(pipe, 0)) << qint32(le32(pipe, 4));
        return;
    }
    out << qint8(flags) << qint32(le32(pipe, 0)) << qint32(le32(pipe, 4))
        << qint16(uint16_t(pipe.data[8] | pipe.data[9] << 8));
}

// Returns at least one record. The stream's status is not looked at here, so the caller has to
// check it before relying on the result.
QList<UpgradedPipe> readPipeRecord(QDataStream& in, uint16_t version)
{
    pipe_t r{};
    if (version < WIDE_RECORDS_SINCE) {
        qint16 typeWord = 0;
        qint32 low = 0;
        qint32 middle = 0;
        in >> typeWord >> low >> middle;
        const uint16_t word = uint16_t(typeWord);
        // Brings the flag bits back down from bits 14 and 15: 0x8005 becomes 0x85.
        r.data[midilib::PIPE_BYTE_FLAGS] = uint8_t((word & 0xFF) | ((word >> 8) & FLAG_BITS));
        putLe32(r, 0, uint32_t(low));
        putLe32(r, 4, uint32_t(middle));
    } else {
        qint8 flags = 0;
        qint32 low = 0;
        qint32 middle = 0;
        qint16 high = 0;
        in >> flags >> low >> middle >> high;
        r.data[midilib::PIPE_BYTE_FLAGS] = uint8_t(flags);
        putLe32(r, 0, uint32_t(low));
        putLe32(r, 4, uint32_t(middle));
        r.data[8] = uint8_t(uint16_t(high));
        r.data[9] = uint8_t(uint16_t(high) >> 8);
    }

    QList<UpgradedPipe> items;
    // Taken once from the stored record; the steps below test this value even after replacements
    // of another type were made.
    const unsigned type = r.getType();
    if (version <= 258 && type == midilib::PIPE_FILTER_TYPE) {
        const uint32_t mask = midilib::pipeFilterGetMask(r);
        // Moves the upper 16 bits down by one, to bits 15-30 where the next step expects them,
        // keeps the low eight and drops the rest: 0x00010001 becomes 0x00008001.
        midilib::pipeFilterSetMask(r, ((mask >> 1) & 0x7FFF8000u) | (mask & 0xFFu));
    }
    if (version <= 259 && type == midilib::PIPE_FILTER_TYPE) {
        const uint32_t mask = midilib::pipeFilterGetMask(r);
        // Bits 15-30 are one bit per channel and become a pipe of their own, so a mask with
        // channel and other bits yields two records, the channel filter first. An entirely zero
        // mask yields neither and is returned as it is at the end.
        if (mask & 0x7FFF8000u) {
            UpgradedPipe channels;
            channels.pipe =
                withStoredFlags(MidiPipeFactory::createFilterChannels(uint16_t(mask >> 15)), r);
            items << channels;
        }
        uint32_t rest = mask & 0x80007FFFu;
        if (rest != 0) {
            // Both bits are saved and cleared before either is widened, because bit 6 spreads to
            // bits 7-11 and would otherwise be mistaken for the old bit 7, which spreads to bits
            // 12-17. A rest of 0x41 becomes 0xF81.
            const uint32_t bit6 = rest & 0x40;
            const uint32_t bit7 = rest & 0x80;
            rest &= ~0xC0u;
            if (bit6)
                rest |= 0xF80;
            if (bit7)
                rest |= 0x3F000;
            pipe_t filter = r;
            midilib::pipeFilterSetMask(filter, rest);
            UpgradedPipe item;
            item.pipe = filter;
            items << item;
        }
    }
    if (version <= 260 && type == midilib::PIPE_BPM) {
        // Both old bytes are read before the first setter runs, as a setter may write over them.
        const uint8_t listen = r.data[6];
        const bool started = r.data[7] != 0;
        midilib::pipeBPMSetListenMask(r, listen);
        midilib::pipeBPMSetStarted(r, started);
    }
    if (version <= 273 && type == midilib::PIPE_BPM) {
        midilib::pipeBPMSetMeasureDuration(r, 4);
        midilib::pipeBPMSetBeatDuration(r, 2);
    }
    // Only the oldest layout goes into the list, as it brings a parameter remap; the other two
    // replace the record and fall through to the end.
    if (type == midilib::PIPE_TRANSFORM && version <= 272) {
        if (version <= 261)
            items << transformFirstLayout(r);
        else if (version <= 263)
            r = transformSecondLayout(r);
        else
            r = transformThirdLayout(r);
    }
    if (version <= 263 && (type == midilib::PIPE_LFO_SOURCE || type == midilib::PIPE_LFO_MODIFIER))
        midilib::pipeLFOSetOneShot(r, false);
    if (version <= 262) {
        if (type == midilib::PIPE_LIMITER || type == midilib::PIPE_RESCALE) {
            midilib::pipeRescaleLimiterSetId(r, 0);
            midilib::pipeRescaleLimiterSetAny(r, true);
        } else if (type == midilib::PIPE_EQUALIZER) {
            midilib::pipeEqualizerSetKind(r, 0);
        } else if (type == midilib::PIPE_MICRO_SCALE) {
            midilib::pipeMicroScaleSetBaseNote(r, 60);
            const float frequency = 261.62558f;
            // The setter takes the float's bit pattern, not a rounded number, so the bits are
            // copied. The frequency is that of note 60, middle C, in standard tuning.
            uint32_t bits = 0;
            std::memcpy(&bits, &frequency, sizeof bits);
            midilib::pipeMicroScaleSetBaseFrequency(r, bits);
        }
    }
    if (version <= 264 && type == midilib::PIPE_DISPATCHER) {
        midilib::pipeDispatcherSetAlgorithm(r, 0);
        midilib::pipeDispatcherSetSurplusChannel(r, -1);
        midilib::pipeDispatcherSetChordTicks(r, 156);
    }
    // Only synced modifiers are converted; with sync off the stored rate stays.
    if (version <= 274 && type == midilib::PIPE_LFO_MODIFIER && midilib::pipeLFOIsSyncOn(r))
        midilib::pipeLFOSetRate(
            r, static_cast<unsigned short>(upgradedLfoRate(midilib::pipeLFOGetRate(r))));
    if (version <= 276) {
        if (type == midilib::PIPE_HARMONIZER)
            midilib::pipeHarmonizerSetStepsPerOctave(r, 12);
        else if (type == midilib::PIPE_RANDOMIZER)
            midilib::pipeRandomizerSetStepsPerOctave(r, 12);
        else if (type == midilib::PIPE_ARPEGGIATOR)
            midilib::pipeArpeggiatorSetStepsPerOctave(r, 12);
        else if (type == midilib::PIPE_SCALE_REMAP) {
            // The getter fills the first twelve places, and the last four stay zero.
            uint8_t values[16] = {};
            scale_remap_114::pipeScaleRemapGetParams(r, values);
            // Built as a separate record, so the old base and transpose bits can still be read
            // from the stored one while the new fields are set.
            pipe_t lookup = withStoredFlags(MidiPipeFactory::createScaleRemap(0, nullptr), r);
            midilib::pipeNLUSetParams(lookup, values);
            midilib::pipeNLUSetBase(lookup, scale_remap_114::pipeScaleRemapGetBase(r));
            midilib::pipeNLUSetTransposeToBase(
                lookup, scale_remap_114::pipeScaleRemapGetTransposeToBase(r));
            UpgradedPipe item;
            item.pipe = lookup;
            item.paramRemap = {{ParamIndex(13), ParamIndex(17)}, {ParamIndex(15), ParamIndex(18)}};
            items << item;
        }
    }
    // Reached with an empty list when the steps, if any applied, edited the record in place.
    if (items.isEmpty()) {
        UpgradedPipe item;
        item.pipe = r;
        items << item;
    }
    return items;
}
