// CC Table (34), CC (35), CC RPN (36) and CC NRPN (37): parameter codec, side effects and
// processing.

#include "pipe_library/pipes/cc.h"

#include "pipe_library/midi_mappings.h"
#include "pipe_library/midi_pipeline.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_resources.h"

#include <iterator>

namespace midilib {

using namespace codec;

namespace {

constexpr unsigned char CC_DATA_ENTRY_MSB = 6;
constexpr unsigned char CC_DATA_ENTRY_LSB = 38;
constexpr unsigned char CC_INCREMENT = 96;
constexpr unsigned char CC_DECREMENT = 97;
// Bit 15 marks a stored 14-bit value as set, so that a real 0 differs from a value never received.
constexpr uint16_t KNOWN = 0x8000;
constexpr uint16_t MSB_BITS = 0x3F80;
constexpr uint16_t LSB_BITS = 0x007F;

// Masks the value to 7 bits, so callers pass a whole 14-bit value for its fine half and shift
// right by 7 for the coarse one. The channel must be 0-15, as it is merged into the status byte
// unmasked.
void writeCC(processing_context_t& ctx, unsigned char channel, unsigned char number, unsigned value)
{
    BasePipe::write(ctx, midi_make_event(0, 0x0B, static_cast<unsigned char>(0xB0 | channel),
                                         number, static_cast<unsigned char>(value & 0x7F)));
}

unsigned char mappingCache(const processing_context_t& ctx, unsigned short entry)
{
    // 255 stands for no value; it lies outside the 7-bit range.
    return ctx.mappings ? ctx.mappings->getCachedValue(entry) : 255;
}

// The channel a value index 17-67 addresses and which part it is: 0 coarse,
// 1 fine, 2 the whole 14-bit value.
struct ValueIndex
{
    unsigned char channel;
    unsigned char part;
};
ValueIndex valueIndex(const pipe_t& p, unsigned index)
{
    // The first three indices address the pipe's own channel, then each channel from 0 has three.
    // Index 24 has offset 7, which gives channel (7 - 3) / 3 = 1 and part 7 % 3 = 1, the fine
    // half.
    const unsigned offset = index - cc_param::FIRST_VALUE;
    return {static_cast<unsigned char>(offset < 3 ? pipeCCNRPNGetChannel(p) : (offset - 3) / 3),
            static_cast<unsigned char>(offset % 3)};
}

// Whether resolution `resolution` carries value part `part`.
bool carries(unsigned resolution, unsigned part)
{
    switch (part) {
    case 0: return resolution != CCNRPN_RESOLUTION_7BIT_LSB;
    case 1: return resolution != CCNRPN_RESOLUTION_7BIT_MSB;
    default: return resolution == CCNRPN_RESOLUTION_14BIT;
    }
}

// An unknown word reads as 0; bits 14 and 15 are dropped.
uint16_t knownValue(uint16_t word) { return (word & KNOWN) ? word & 0x3FFF : 0; }

// These flags describe what caused the send in progress. Left set, they would let the update mode
// hold back a later send that has another cause.
void clearTrigger(CCSharedData::Memory& m) { m.mapped = m.incoming = m.msb = 0; }

struct ControlChange
{
    unsigned char channel, number;
    unsigned value;
};
// For the bytes B2 07 64 this gives channel 2, number 7 and value 100.
ControlChange controlChange(midi_event_t event)
{
    return {static_cast<unsigned char>(event.data(0) & 0x0F), event.data(1),
            event.data(2) & 0x7Fu};
}

// The RPN or NRPN number last selected on the output port that the pipe's
// pipeline ends at; kind -1 when the pipeline ends elsewhere.
struct Selection
{
    int kind; // OutputPortState::Index, or -1
    unsigned char msb, lsb;
};
// Follows the next links from the current pipe to the last one and decodes the state word of the
// port it sends to. Callers compare the kind with their own slot, so -1 makes them treat the
// number as not selected.
Selection outputSelection(const processing_context_t& ctx, unsigned char channel)
{
    const Selection none = {-1, 127, 127};
    if (!ctx.pipes || !ctx.resources)
        return none;
    const unsigned count = ctx.pipes->getCount();
    const pipe_t* p = ctx.pipe;
    // The step limit ends the walk even if the links form a loop.
    for (unsigned steps = 0; steps < count; ++steps) {
        const unsigned next = p->getNext();
        if (next == 0 || next >= count)
            break;
        p = &ctx.pipes->at(static_cast<unsigned char>(next));
    }
    // A pipe without a successor has no output behind it to ask.
    if (p == ctx.pipe || p->getType() != PIPE_OUTPUT)
        return none;
    const uint32_t* words = ctx.resources->getOutputPortState(pipeOutputGetDestination(*p));
    if (!words)
        return none;
    const uint32_t w = words[channel & 15];
    // Bit 30 tells which pair is in force: RPN halves sit in bits 22-28 and 15-21, NRPN halves in
    // bits 7-13 and 0-6. A word of 0 therefore reads as NRPN 127/127.
    const bool rpn = (w >> 30) & 1;
    const unsigned msb = rpn ? (w >> 22) & 0x7F : (w >> 7) & 0x7F;
    const unsigned lsb = rpn ? (w >> 15) & 0x7F : w & 0x7F;
    // Halves are kept as value + 1; 0 means unknown, read as 127.
    return {rpn ? OutputPortState::RPN : OutputPortState::NRPN,
            static_cast<unsigned char>(msb == 0 ? 127 : msb - 1),
            static_cast<unsigned char>(lsb == 0 ? 127 : lsb - 1)};
}

} // namespace

// CC Table ---------------------------------------------------------------------------------

bool CCBank::sendSlot(processing_context_t& ctx, unsigned slot, unsigned char value,
                      unsigned short source)
{
    // Sends one slot's controller for a mapping entry, or for source 0 when the value is set
    // directly. The result tells whether the stored value changed, not whether a message went out.
    if (!ctx.memory || slot > 7)
        return false;
    Memory& m = ctx.memory->as<Memory>();
    const pipe_t& p = *ctx.pipe;
    const unsigned char v = value & 0x7F;
    // In takeover mode a slot belongs to the mapping entry that last got through. Owner 0 means
    // nobody holds it, so the first source takes it at once.
    if (pipeCCBankGetMode(p) == CC_BANK_TAKEOVER && m.owners[slot] != source) {
        if (m.owners[slot] != 0) {
            const unsigned char owner = mappingCache(ctx, m.owners[slot]);
            // An owner without a cached value can't be compared, so the slot passes to the new
            // source freely.
            if (owner != 255) {
                // The new mapping takes over only when it moves across the
                // owner's value.
                const unsigned char previous = mappingCache(ctx, source);
                // Without an earlier 7-bit value there is no movement to judge, so the owner
                // stays. The cache must still hold the source's previous value at this point. With
                // the owner at 64, a move from 60 to 70 takes over, while one from 60 to 64 does
                // not, since it has yet to pass the owner.
                if (previous & 0x80)
                    return false;
                if (!(previous <= owner && owner < v) && !(v < owner && owner <= previous))
                    return false;
            }
        }
        m.owners[slot] = source;
    }
    writeCC(ctx, pipeCCBankGetChannel(p), pipeCCBankGetEntry(p, static_cast<unsigned char>(slot)),
            v);
    // The message has already been written by now, so a repeated value still goes out but is
    // reported as no change.
    if (m.lastValues[slot] == v)
        return false;
    m.lastValues[slot] = v;
    return true;
}

void CCBank::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index >= cc_bank_param::FIRST_CC && index <= cc_bank_param::LAST_CC) {
        const unsigned char cc = static_cast<unsigned char>(value & 0x7F);
        if (cc
            != pipeCCBankGetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC)))
            pipeCCBankSetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC), cc);
    } else if (index >= cc_bank_param::FIRST_VALUE && index <= cc_bank_param::LAST_VALUE) {
        if (!isActive(p) || !ctx.memory)
            return;
        const unsigned slot = index - cc_bank_param::FIRST_VALUE;
        Memory& m = ctx.memory->as<Memory>();
        // A direct value releases the slot, so the next mapping in takeover mode need not cross
        // anything.
        m.owners[slot] = 0;
        // Unlike a mapped value, a direct one equal to the last is not sent again.
        if (m.lastValues[slot] != (value & 0x7F))
            sendSlot(ctx, slot, static_cast<unsigned char>(value & 0x7F), 0);
    } else if (index == cc_bank_param::CHANNEL) {
        if ((value & 0x0F) != pipeCCBankGetChannel(p))
            pipeCCBankSetChannel(p, static_cast<unsigned char>(value & 0x0F));
    } else if (index == cc_bank_param::MODE) {
        // Values above 1 are ignored, not clamped.
        if (value <= 1)
            pipeCCBankSetMode(p, static_cast<unsigned char>(value));
    } else {
        BasePipe::setParam(ctx, param, value);
    }
}

unsigned int CCBank::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= cc_bank_param::FIRST_CC && index <= cc_bank_param::LAST_CC)
        return pipeCCBankGetEntry(p, static_cast<unsigned char>(index - cc_bank_param::FIRST_CC));
    // Slot values live in the working memory; without it they read as 0.
    if (index >= cc_bank_param::FIRST_VALUE && index <= cc_bank_param::LAST_VALUE)
        return ctx.memory
                   ? ctx.memory->as<Memory>().lastValues[index - cc_bank_param::FIRST_VALUE] & 0x7F
                   : 0;
    switch (index) {
    case cc_bank_param::CHANNEL: return pipeCCBankGetChannel(p);
    case cc_bank_param::MODE: return pipeCCBankGetMode(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

bool CCBank::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                 unsigned short entry, ParamMapping mapping, unsigned char value)
{
    const unsigned index = mapping.getParam();
    // Slot values go straight to sendSlot, with the mapping entry as the source that may claim the
    // slot. A bypassed pipe reports no change.
    if (index >= cc_bank_param::FIRST_VALUE && index <= cc_bank_param::LAST_VALUE)
        return isActive(*ctx.pipe)
               && sendSlot(ctx, index - cc_bank_param::FIRST_VALUE, value, entry);
    // Splits the 7-bit range in two: 0-63 gives mode 0 and 64-127 gives mode 1.
    if (index == cc_bank_param::MODE)
        return storeMappedValue(ctx, builder, mapping.getParam(), value / 64u);
    static const MappedParam table[] = {
        {cc_bank_param::FIRST_CC, cc_bank_param::LAST_CC, MapRule::Value},
        {cc_bank_param::CHANNEL, cc_bank_param::CHANNEL, MapRule::Div8},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

// Shared state of CC, RPN and NRPN ------------------------------------------------------------

void CCSharedData::refreshConfig(Memory& m, const pipe_t& pipe)
{
    // Decodes the pipe's range, resolution and update mode into the working memory, and skips the
    // work while the pipe's key is unchanged. Methods that use m.min, m.max or m.mask rely on this
    // having run since the last edit of the pipe.
    const uint32_t key = pipeCCNRPNGetConfigKey(pipe);
    // Bit 31 of the cached key marks it as filled, so a key of 0 is not taken for an already
    // decoded one.
    if (m.configKey < 0 && static_cast<uint32_t>(m.configKey & 0x7FFFFFFF) == key)
        return;
    const CCNRPNConfig c = pipeCCNRPNDecodeConfig(key);
    m.configKey = static_cast<int32_t>(key | 0x80000000u);
    // A reversed range is put in order here, because clampToRange needs min <= max.
    m.min = c.min < c.max ? c.min : c.max;
    m.max = c.min < c.max ? c.max : c.min;
    m.resolution = c.resolution;
    m.updateMode = c.updateMode;
    // The mask keeps the bits of the halves that this resolution carries.
    m.mask = c.resolution == CCNRPN_RESOLUTION_7BIT_MSB   ? MSB_BITS
             : c.resolution == CCNRPN_RESOLUTION_7BIT_LSB ? LSB_BITS
                                                          : 0x3FFF;
}

uint16_t CCSharedData::clampToRange(const Memory& m, unsigned value)
{
    return static_cast<uint16_t>(value < m.min ? m.min : value > m.max ? m.max : value);
}

// Gives the value to send for a target. An unknown target counts as all ones and so ends at the
// highest value the mask and range allow: with mask 0x3F80 and maximum 0x3FFF that is 0x3F80. The
// mask also strips the KNOWN bit before clamping.
uint16_t CCSharedData::limited(const Memory& m, uint16_t target)
{
    return clampToRange(m, ((target & KNOWN) ? target : 0xFFFFu) & m.mask);
}

// Codec of CC, RPN and NRPN ------------------------------------------------------------------

bool CCNRPNBase::send(processing_context_t& ctx, unsigned char channel) const
{
    // Channel 255 stands for all channels with a known target; any other value is reduced to 0-15.
    // The config is refreshed before sendChannel, which reads the range and mask from memory.
    if (!ctx.memory || !isActive(*ctx.pipe))
        return false;
    Memory& m = memory(ctx);
    refreshConfig(m, *ctx.pipe);
    if (channel != 255)
        return sendChannel(ctx, m, channel & 15);
    bool sent = false;
    // Channels never given a value are skipped. The call stands left of the ||, so it runs even
    // after an earlier channel has sent.
    for (unsigned char c = 0; c < 16; ++c)
        if (m.target[valueSlot()][c] & KNOWN)
            sent = sendChannel(ctx, m, c) || sent;
    return sent;
}

bool CCNRPNBase::processEvent(processing_context_t& ctx, midi_event_t event)
{
    // Only control change packets can concern these pipes. Everything else, and all traffic of a
    // bypassed pipe, passes on unchanged.
    if (!ctx.memory || !isActive(*ctx.pipe) || event.cin() != 0x0B) {
        write(ctx, event);
        return false;
    }
    Memory& m = memory(ctx);
    refreshConfig(m, *ctx.pipe);
    return processControlChange(ctx, m, event);
}

// Sends the known targets again after a change of bypass, range or resolution. Clearing the
// trigger first keeps the update mode from filtering these sends.
void CCNRPNBase::sendAll(processing_context_t& ctx) const
{
    if (!ctx.memory)
        return;
    Memory& m = memory(ctx);
    clearTrigger(m);
    refreshConfig(m, *ctx.pipe);
    send(ctx, 255);
}

// Stores one part of a channel's target and sends that channel. An RPN or NRPN pipe takes every
// part whatever its resolution; the CC pipe ignores parts its resolution does not carry.
void CCNRPNBase::setValue(processing_context_t& ctx, unsigned index, unsigned int value) const
{
    if (!ctx.memory)
        return;
    const pipe_t& p = *ctx.pipe;
    Memory& m = memory(ctx);
    refreshConfig(m, p);
    const ValueIndex at = valueIndex(p, index);
    if (p.getType() == PIPE_CC && !carries(m.resolution, at.part)) {
        clearTrigger(m);
        return;
    }
    // Bit 7 is set along with the channel, so that channel 0 differs from an empty field.
    m.lastChannel = static_cast<uint8_t>(at.channel | 0x80);
    uint16_t& target = m.target[valueSlot()][at.channel];
    const uint16_t old = knownValue(target);
    const unsigned v = value & 0x7F;
    // A half replaces its own 7 bits and keeps the others: with 0x0085 stored, coarse value 2
    // gives 0x0105. A whole value keeps bit 14 too, which getParam later reads as 0 and limited
    // masks off.
    const unsigned next = at.part == 0   ? (v << 7) | (old & LSB_BITS)
                          : at.part == 1 ? (old & MSB_BITS) | v
                                         : value & 0x7FFF;
    target = static_cast<uint16_t>(next | KNOWN);
    send(ctx, at.channel);
    // Cleared after the send, since sendChannel needs the flags that a mapped change may have set.
    clearTrigger(m);
}

namespace {
// Indices 8-11, the value controllers of the RPN and NRPN modifiers. Their
// bytes 1 and 2 are the sort order and the next-pipeline link of an event
// source, so there they are neither written nor read.
bool isValueCCIndex(unsigned index)
{
    return index >= cc_param::VALUE_MSB_CC_ENABLED && index <= cc_param::VALUE_LSB_CC;
}
bool hasValueCCs(const pipe_t& p) { return p.getType() != PIPE_CC && pipeCCNRPNIsModifier(p); }
} // namespace

// Writes a parameter into the pipe record. Changes of bypass, range and resolution also send the
// known targets again; changes of the number, channel, update mode and emit flags send nothing by
// themselves and count from the next send.
void CCNRPNBase::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    switch (index) {
    case PARAM_BYPASS:
        // The bypass must be lifted before sendAll, because send does nothing for an inactive
        // pipe.
        setBypassParam(p, value);
        if (value == 0)
            sendAll(ctx);
        return;
    case cc_param::PARAM_MSB: pipeCCNRPNSetParamMSB(p, low8(value)); return;
    case cc_param::PARAM_LSB: pipeCCNRPNSetParamLSB(p, low8(value)); return;
    // Splits the number in 7-bit halves: 300 becomes 2 and 44.
    case cc_param::PARAM_14BIT:
        pipeCCNRPNSetParamMSB(p, static_cast<unsigned char>((value >> 7) & 0x7F));
        pipeCCNRPNSetParamLSB(p, static_cast<unsigned char>(value & 0x7F));
        return;
    case cc_param::USE_INCOMING_CHANNEL: pipeCCNRPNSetUseIncomingChannel(p, value != 0); return;
    case cc_param::CHANNEL: pipeCCNRPNSetChannel(p, low8(value)); return;
    // The new limit reaches the working memory through sendAll, which refreshes the config and
    // clamps the targets anew when it sends them.
    case cc_param::MINIMUM:
        pipeCCNRPNSetMin(p, low16(value));
        sendAll(ctx);
        return;
    case cc_param::MAXIMUM:
        pipeCCNRPNSetMax(p, low16(value));
        sendAll(ctx);
        return;
    // Values beyond the last resolution are taken as 14-bit.
    case cc_param::RESOLUTION:
        pipeCCNRPNSetResolution(
            p, static_cast<unsigned char>(
                   value > CCNRPN_RESOLUTION_14BIT ? unsigned(CCNRPN_RESOLUTION_14BIT) : value));
        sendAll(ctx);
        return;
    default: break;
    }
    if (index >= cc_param::FIRST_VALUE && index <= cc_param::LAST_VALUE) {
        setValue(ctx, index, low16(value));
        return;
    }
    if (cc)
        return; // indices 8-15 belong to the RPN and NRPN pipes
    if (isValueCCIndex(index) && !hasValueCCs(p))
        return;
    switch (index) {
    case cc_param::VALUE_MSB_CC_ENABLED: pipeCCNRPNSetValueMSBCCEnabled(p, value != 0); break;
    case cc_param::VALUE_MSB_CC: pipeCCNRPNSetValueMSBCC(p, low8(value)); break;
    case cc_param::VALUE_LSB_CC_ENABLED: pipeCCNRPNSetValueLSBCCEnabled(p, value != 0); break;
    case cc_param::VALUE_LSB_CC: pipeCCNRPNSetValueLSBCC(p, low8(value)); break;
    case cc_param::UPDATE_MODE:
        // An out-of-range mode falls back to updating on both halves, not to the nearest mode.
        pipeCCNRPNSetUpdateMode(
            p, static_cast<unsigned char>(
                   value > CCNRPN_UPDATE_LSB ? unsigned(CCNRPN_UPDATE_MSB_AND_LSB) : value));
        break;
    case cc_param::FIRST_EMIT_FLAG:
    case cc_param::FIRST_EMIT_FLAG + 1:
    case cc_param::LAST_EMIT_FLAG: {
        // The three indices map to bits 1, 2 and 4, the ones sendChannel tests.
        const unsigned char bit =
            static_cast<unsigned char>(1u << (index - cc_param::FIRST_EMIT_FLAG));
        const unsigned char flags = pipeCCNRPNGetEmitFlags(p);
        pipeCCNRPNSetEmitFlags(
            p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    default: break;
    }
}

// Reads a parameter from the pipe record, or a channel value from the targets in working memory.
// Parameters that the pipe's type does not have read as 0.
unsigned int CCNRPNBase::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    const bool cc = p.getType() == PIPE_CC;
    if (isValueCCIndex(index) && !hasValueCCs(p))
        return 0;
    switch (index) {
    case cc_param::PARAM_MSB: return pipeCCNRPNGetParamMSB(p);
    case cc_param::PARAM_LSB: return pipeCCNRPNGetParamLSB(p);
    case cc_param::PARAM_14BIT: return pipeCCNRPNGetParamMSB(p) * 128u + pipeCCNRPNGetParamLSB(p);
    case cc_param::USE_INCOMING_CHANNEL: return flag(pipeCCNRPNShouldUseIncomingChannel(p));
    case cc_param::CHANNEL: return pipeCCNRPNGetChannel(p);
    case cc_param::MINIMUM: return pipeCCNRPNGetMin(p);
    case cc_param::MAXIMUM: return pipeCCNRPNGetMax(p);
    case cc_param::VALUE_MSB_CC_ENABLED: return cc ? 0 : flag(pipeCCNRPNIsValueMSBCCEnabled(p));
    case cc_param::VALUE_MSB_CC: return cc ? 0 : pipeCCNRPNGetValueMSBCC(p);
    case cc_param::VALUE_LSB_CC_ENABLED: return cc ? 0 : flag(pipeCCNRPNIsValueLSBCCEnabled(p));
    case cc_param::VALUE_LSB_CC: return cc ? 0 : pipeCCNRPNGetValueLSBCC(p);
    case cc_param::UPDATE_MODE: return cc ? 0 : pipeCCNRPNGetUpdateMode(p);
    case cc_param::FIRST_EMIT_FLAG:
    case cc_param::FIRST_EMIT_FLAG + 1:
    case cc_param::LAST_EMIT_FLAG:
        return cc ? 0 : (pipeCCNRPNGetEmitFlags(p) >> (index - cc_param::FIRST_EMIT_FLAG)) & 1u;
    case cc_param::RESOLUTION: return pipeCCNRPNGetResolution(p);
    default: break;
    }
    if (index < cc_param::FIRST_VALUE || index > cc_param::LAST_VALUE)
        return BasePipe::getParam(ctx, param);
    if (!ctx.memory)
        return 0; // targets live in the working memory
    const ValueIndex at = valueIndex(p, index);
    const uint16_t target = memory(ctx).target[valueSlot()][at.channel];
    // A target never set reads as 0, and so does one with bit 14 set.
    if (!(target & KNOWN) || (target & 0x4000))
        return 0;
    // A target of 0x8105 reads as coarse 2, fine 5 and whole value 261.
    return at.part == 0 ? (target >> 7) & 0x7Fu : at.part == 1 ? target & 0x7Fu : target & 0x7FFFu;
}

bool CCNRPNBase::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                     unsigned short, ParamMapping mapping, unsigned char value)
{
    const unsigned index = mapping.getParam();
    const bool cc = ctx.pipe->getType() == PIPE_CC;
    if (index >= cc_param::FIRST_VALUE && index <= cc_param::LAST_VALUE) {
        const pipe_t& p = *ctx.pipe;
        const ValueIndex at = valueIndex(p, index);
        // A mapping delivers 7 bits, so it can drive a half but not the whole 14-bit value.
        if (at.part == 2 || !ctx.memory)
            return false;
        Memory& m = memory(ctx);
        refreshConfig(m, p);
        if (!carries(m.resolution, at.part))
            return false;
        const uint16_t current = knownValue(m.target[valueSlot()][at.channel]);
        // A coarse change is judged with its fine half at 0, a fine one together with the stored
        // coarse half.
        const unsigned wanted = at.part == 0 ? value * 128u : (current & MSB_BITS) | (value & 0x7F);
        // The limits are cut to the bits in use, then the wanted value is clamped before its half
        // is taken. With 14-bit resolution and maximum 8191, coarse value 100 means 12800, is
        // clamped to 8191 and stored as 63.
        const unsigned lo = m.min & m.mask, hi = m.max & m.mask;
        const unsigned v = wanted < lo ? lo : wanted > hi ? hi : wanted;
        // Set before the value is stored, so that a send made on the way knows its cause and which
        // half moved. Both must be cleared again afterwards, whatever the result.
        m.mapped = 1;
        m.msb = at.part == 0;
        const bool changed =
            storeMappedValue(ctx, builder, mapping.getParam(), at.part == 0 ? v >> 7 : v & 0x7F);
        clearTrigger(m);
        if (changed)
            m.lastChannel = static_cast<uint8_t>(mapping.getChannel() | 0x80);
        return changed;
    }
    if (isValueCCIndex(index) && !hasValueCCs(*ctx.pipe))
        return false;
    // Divides the 7-bit range among three modes: 0-42 gives 0, 43-85 gives 1 and 86-127 gives 2.
    if (index == cc_param::UPDATE_MODE && !cc)
        return storeMappedValue(ctx, builder, mapping.getParam(), value / 43u);
    // The CC pipe maps the first three rows only; the rest are the RPN and
    // NRPN pipes' own.
    static const MappedParam table[] = {
        {cc_param::PARAM_MSB, cc_param::PARAM_LSB, MapRule::Value},
        {cc_param::USE_INCOMING_CHANNEL, cc_param::USE_INCOMING_CHANNEL, MapRule::Above63},
        {cc_param::CHANNEL, cc_param::CHANNEL, MapRule::Div8},
        {cc_param::VALUE_MSB_CC_ENABLED, cc_param::VALUE_MSB_CC_ENABLED, MapRule::Above63},
        {cc_param::VALUE_MSB_CC, cc_param::VALUE_MSB_CC, MapRule::Value},
        {cc_param::VALUE_LSB_CC_ENABLED, cc_param::VALUE_LSB_CC_ENABLED, MapRule::Above63},
        {cc_param::VALUE_LSB_CC, cc_param::VALUE_LSB_CC, MapRule::Value},
        {cc_param::FIRST_EMIT_FLAG, cc_param::LAST_EMIT_FLAG, MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table, cc ? 3 : std::size(table));
}

// CC ----------------------------------------------------------------------------------------

bool CCPipe::sendChannel(processing_context_t& ctx, Memory& m, unsigned char channel) const
{
    // Sends the halves that differ from the last value seen on the channel. With 14-bit
    // resolution, going from 0x0105 to 0x0185 changes bit 7 alone, so just the coarse controller
    // goes out, with value 3.
    const pipe_t& p = *ctx.pipe;
    const uint16_t e = limited(m, m.target[0][channel]);
    const uint16_t current = m.current[0][channel];
    // If nothing is known of the channel, both halves the mask covers count as changed. The mask
    // also removes the KNOWN bit, which is set in current but not in e.
    const uint16_t changed = (current & KNOWN) ? (m.mask & (e ^ current)) : m.mask;
    bool msb = (changed & MSB_BITS) != 0;
    bool lsb = (changed & LSB_BITS) != 0;
    // An unchanged value still sends one half. For 14-bit resolution this is the half that
    // triggered the send, or the fine one if no coarse trigger is set.
    if (!msb && !lsb) {
        msb = m.resolution == CCNRPN_RESOLUTION_7BIT_MSB
              || (m.resolution == CCNRPN_RESOLUTION_14BIT && m.msb);
        lsb = !msb;
    }
    if (msb)
        writeCC(ctx, channel, pipeCCNRPNGetParamMSB(p), e >> 7);
    if (lsb)
        writeCC(ctx, channel, pipeCCNRPNGetParamLSB(p), e);
    m.current[0][channel] = static_cast<uint16_t>(e | KNOWN);
    return true;
}

// Takes in a controller that matches one of the pipe's two numbers and sends the limited value in
// its place. Other controllers, and those on a channel the pipe does not serve, pass on unchanged.
bool CCPipe::processControlChange(processing_context_t& ctx, Memory& m, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    const auto [channel, number, v] = controlChange(event);
    // If both numbers are equal, the coarse half wins unless the resolution leaves it out. A
    // number whose half is not carried counts as a foreign controller.
    const bool coarse =
        number == pipeCCNRPNGetParamMSB(p) && m.resolution != CCNRPN_RESOLUTION_7BIT_LSB;
    const bool fine =
        !coarse && number == pipeCCNRPNGetParamLSB(p) && m.resolution != CCNRPN_RESOLUTION_7BIT_MSB;
    if (!coarse && !fine) {
        write(ctx, event);
        return false;
    }
    // What arrives is recorded as current even on a channel that is not served, since it is passed
    // on there as it is.
    const uint16_t old = knownValue(m.current[0][channel]);
    const unsigned now = coarse ? (v << 7) | (old & LSB_BITS) : (old & MSB_BITS) | v;
    m.current[0][channel] = static_cast<uint16_t>(now | KNOWN);
    if (!pipeCCNRPNShouldUseIncomingChannel(p) && channel != pipeCCNRPNGetChannel(p)) {
        write(ctx, event);
        return false;
    }
    // Current holds the raw value and target the clamped one, so send writes the halves that the
    // limit altered. If none was altered, m.msb makes it repeat the half that just came in, which
    // stands in for the swallowed event.
    m.target[0][channel] = static_cast<uint16_t>(clampToRange(m, now) | KNOWN);
    m.incoming = 1;
    m.msb = coarse;
    send(ctx, channel);
    clearTrigger(m);
    return true;
}

// RPN and NRPN -------------------------------------------------------------------------------

bool TCCNRPNPipe::sendChannel(processing_context_t& ctx, Memory& m, unsigned char channel) const
{
    const pipe_t& p = *ctx.pipe;
    // The update mode filters sends caused by a mapping or an incoming controller. The other half
    // is already in the target and goes out with the next send that passes.
    if ((m.mapped || m.incoming)
        && ((m.updateMode == CCNRPN_UPDATE_MSB && !m.msb)
            || (m.updateMode == CCNRPN_UPDATE_LSB && m.msb)))
        return false;
    // Bit 0 selects the number every time, bit 1 sends both data halves every time, and bit 2
    // deselects the number afterwards.
    const unsigned char flags = pipeCCNRPNGetEmitFlags(p);
    const unsigned char number[2] = {pipeCCNRPNGetParamMSB(p), pipeCCNRPNGetParamLSB(p)};
    bool select[2] = {true, true};
    if (!(flags & 1)) {
        // Halves of the number already selected on the output are left out. If the output has the
        // other kind selected, or can't be determined, both are sent.
        const Selection selected = outputSelection(ctx, channel);
        if (selected.kind == m_slot) {
            select[0] = number[0] != selected.msb;
            select[1] = number[1] != selected.lsb;
        }
    }
    bool sent = false;
    if (select[0]) {
        writeCC(ctx, channel, m_msbCC, number[0]);
        sent = true;
    }
    if (select[1]) {
        writeCC(ctx, channel, m_lsbCC, number[1]);
        sent = true;
    }
    const uint16_t e = limited(m, m.target[m_slot][channel]);
    const uint16_t current = m.current[m_slot][channel];
    // Here all 14 bits are compared, whatever the resolution. A channel with no known value gets
    // both data entry halves; an unchanged one gets none unless bit 1 of the flags is set.
    const uint16_t changed = ((flags & 2) || !(current & KNOWN)) ? 0x3FFF : (e ^ current) & 0x3FFF;
    if (changed & MSB_BITS) {
        writeCC(ctx, channel, CC_DATA_ENTRY_MSB, e >> 7);
        sent = true;
    }
    if (changed & LSB_BITS) {
        writeCC(ctx, channel, CC_DATA_ENTRY_LSB, e);
        sent = true;
    }
    m.current[m_slot][channel] = static_cast<uint16_t>(e | KNOWN);
    // 127/127 is the null number in MIDI: data entry that follows it changes no parameter.
    if (flags & 4) {
        writeCC(ctx, channel, m_msbCC, 127);
        writeCC(ctx, channel, m_lsbCC, 127);
        sent = true;
    }
    return sent;
}

// Follows data entry and step messages aimed at the pipe's own number, and turns the optional
// value controllers into full RPN or NRPN messages. The incoming event is written in every case,
// after whatever it caused; the result reports just the extra messages.
bool TCCNRPNPipe::processControlChange(processing_context_t& ctx, Memory& m, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    const auto [channel, number, v] = controlChange(event);
    const bool accepted =
        pipeCCNRPNShouldUseIncomingChannel(p) || channel == pipeCCNRPNGetChannel(p);
    // References into the working memory, so a new target is already in place when sendChannel
    // reads it through m.
    uint16_t& current = m.current[m_slot][channel];
    uint16_t& target = m.target[m_slot][channel];
    const bool dataEntry = number == CC_DATA_ENTRY_MSB || number == CC_DATA_ENTRY_LSB;
    const bool step = number == CC_INCREMENT || number == CC_DECREMENT;
    if (dataEntry || step) {
        // Data entry and steps carry no number of their own, so they belong to this pipe only if
        // its number is the one selected on the output.
        const Selection selected = outputSelection(ctx, channel);
        if (selected.kind == m_slot && selected.msb == pipeCCNRPNGetParamMSB(p)
            && selected.lsb == pipeCCNRPNGetParamLSB(p)) {
            const unsigned old = knownValue(current);
            unsigned next;
            if (step) {
                // With coarse resolution a step moves one coarse unit, 128; otherwise it moves 1.
                const unsigned size = m.resolution == CCNRPN_RESOLUTION_7BIT_MSB ? 128 : 1;
                // A decrement larger than the value stops at 0, as the unsigned subtraction would
                // wrap to a huge number and clamp to the maximum.
                next = number == CC_INCREMENT ? old + size : old < size ? 0 : old - size;
                next = clampToRange(m, next);
            } else {
                // With fine resolution the stored coarse half is dropped, so the value is the data
                // byte alone.
                const unsigned keptMsb =
                    m.resolution == CCNRPN_RESOLUTION_7BIT_LSB ? 0 : old & MSB_BITS;
                next = clampToRange(m, number == CC_DATA_ENTRY_MSB ? (v << 7) | (old & LSB_BITS)
                                                                   : keptMsb | v);
                // The event itself carries the limited value on. With maximum 8191 and a fine half
                // of 0, coarse data entry 100 becomes 63. On a channel that is not served, the
                // byte stays as received.
                if (accepted)
                    event.setData(2, static_cast<uint8_t>(number == CC_DATA_ENTRY_MSB
                                                              ? (next >> 7) & 0x7F
                                                              : next & 0x7F));
            }
            // Both are set alike, because the event written below brings the output to this value
            // without a send of its own.
            current = target = static_cast<uint16_t>(next | KNOWN);
        }
    }
    bool sent = false;
    // If both value controllers have the same number, it counts as the coarse one.
    const bool valueMsb = pipeCCNRPNIsValueMSBCCEnabled(p) && number == pipeCCNRPNGetValueMSBCC(p);
    const bool valueLsb =
        !valueMsb && pipeCCNRPNIsValueLSBCCEnabled(p) && number == pipeCCNRPNGetValueLSBCC(p);
    if (valueMsb || valueLsb) {
        const uint16_t old = knownValue(target);
        // The half is stored unclamped, even when nothing is sent now; sendChannel applies the
        // limits. In the fine update mode, coarse 2 just waits here, and the following fine 5
        // sends 0x0105.
        target = static_cast<uint16_t>(
            (valueMsb ? (v << 7) | (old & LSB_BITS) : (old & MSB_BITS) | v) | KNOWN);
        const bool modeSends =
            m.updateMode == CCNRPN_UPDATE_MSB_AND_LSB
            || m.updateMode == (valueMsb ? CCNRPN_UPDATE_MSB : CCNRPN_UPDATE_LSB);
        // The trigger is set for this one call, so that sendChannel applies the same update mode,
        // and is cleared right after it.
        if (modeSends && accepted) {
            m.incoming = 1;
            m.msb = valueMsb;
            sent = sendChannel(ctx, m, channel);
            clearTrigger(m);
        }
    }
    write(ctx, event);
    return sent;
}

} // namespace midilib
