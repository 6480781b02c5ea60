/*
 * Models the filter pipes as editable rows over stored bits and bytes. Two pipes show a mask as
 * one Yes/No switch per bit and share MaskSwitchesPipe, which does the bit work and leaves reading
 * the mask to its subclasses. The other two have a drop switch and one row with a list of ranges,
 * kept as a channel mask in one and as packed bytes in the other. Edits are compared or packed
 * here and returned as parameter/value pairs; no method changes the pipe.
 */
#include "pipes/models/filters.h"

#include "pipes/ValueFormatters.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace {

namespace channel_filter = midilib::channel_filter_param;
namespace range_filter = midilib::range_filter_param;
namespace channel_range = midilib::channel_range_filter_param;

// rangeRows and dropUpdate use range_filter::DROPPING for both range pipes, so a channel range
// pipe would address the wrong parameter if the two indexes differed.
static_assert(int(range_filter::DROPPING) == int(channel_range::DROPPING),
              "both range filters drop at one index");

namespace filter = midilib::filter_param;

// The message kinds in mask bit order: switch i is bit i - 1.
std::vector<ParamDescriptor> filterRows()
{
    // The order is part of the data format, since a row's position decides its bit. A kind
    // inserted in the middle would shift the meaning of all later bits, and a changed number of
    // rows must also go into the count of 18 given by FilterTypePipe.
    static const char* const KINDS[][2] = {
        {"Note On", "noteOn"},
        {"Note Off", "noteOff"},
        {"Channel Pressure", "channelPressure"},
        {"Control Change", "controlChange"},
        {"Program Change", "programChange"},
        {"Pitch Bend", "pitchBend"},
        {"Poly Aftertouch", "polyAftertouch"},
        {"Sysex", "sysex"},
        {"MIDI Timecode", "MIDITimecode"},
        {"Song Position Pointer", "songPositionPointer"},
        {"Song Select", "songSelect"},
        {"Tune Request", "tuneRequest"},
        {"Clock", "clock"},
        {"Start", "start"},
        {"Continue", "continue"},
        {"Stop", "stop"},
        {"Active Sensing", "activeSensing"},
        {"Reset", "reset"},
    };
    std::vector<ParamDescriptor> rows;
    int switchIndex = filter::FIRST_BIT;
    for (const auto& kind : KINDS) {
        rows.push_back({switchIndex, switchIndex, 0, kind[0], kind[1]});
        ++switchIndex;
    }
    return rows;
}

// "Channel %1" and "channel%1", filled in by the model.
std::vector<ParamDescriptor> channelRows()
{
    std::vector<ParamDescriptor> rows;
    for (int c = channel_filter::FIRST_CHANNEL; c <= channel_filter::LAST_CHANNEL; ++c)
        rows.push_back({c, c, 0, nullptr, nullptr});
    return rows;
}

bool isChannel(const IParam& param)
{
    return param.getParamIndex() >= channel_filter::FIRST_CHANNEL
           && param.getParamIndex() <= channel_filter::LAST_CHANNEL;
}

std::vector<ParamDescriptor> rangeRows(ParamIndex ranges)
{
    return {
        {1, range_filter::DROPPING, 0, "Drop in range", "dropInRange"},
        {2, ranges, PARAM_FLAG_NOT_MAPPABLE, "Ranges", "ranges"},
    };
}

QVariant dropValue(bool dropping) { return QVariant::fromValue(BoolValue(dropping, "Yes", "No")); }

// Yields no pair when the switch already has the wanted state, so a repeated choice leaves the
// pipe alone.
update_t dropUpdate(bool dropping, const QVariant& value)
{
    const bool wanted = boolOf(value);
    if (wanted == dropping)
        return NO_UPDATE;
    return update_t{{range_filter::DROPPING, wanted ? 1u : 0u}};
}

} // namespace

MaskSwitchesPipe::MaskSwitchesPipe(std::vector<ParamDescriptor> rows, int count)
    : TableParamHandler(std::move(rows)), m_count(count)
{
    appendParams(table(), this);
}

// Turns a row's list index, counted from 1, into a bit number, or -1 for a row outside the mask.
// Callers must check for -1 before shifting by the result.
int MaskSwitchesPipe::bit(const IParam& param) const
{
    const int index = param.getIndex();
    return index >= 1 && index <= m_count ? index - 1 : -1;
}

update_t MaskSwitchesPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const
{
    const int b = bit(param);
    if (b < 0)
        return NO_UPDATE;
    const bool on = boolOf(value);
    const uint32_t stored = mask(pipe);
    // The new mask is computed only to see whether anything changes. With a stored mask of 5 (bits
    // 0 and 2), turning switch 2 on gives 7, so the pair {2, 1} goes out; turning switch 1 on
    // gives 5 again and sends nothing.
    const uint32_t changed = on ? stored | (1u << b) : stored & ~(1u << b);
    if (changed == stored)
        return NO_UPDATE;
    // The switch's own pair: the setter sets or clears the one bit.
    return update_t{{param.getParamIndex(), on ? 1u : 0u}};
}

QVariant MaskSwitchesPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return getEditValue(pipe, param);
}

QVariant MaskSwitchesPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const int b = bit(param);
    if (b < 0)
        return QVariant();
    return QVariant::fromValue(BoolValue((mask(pipe) >> b) & 1u, "Yes", "No"));
}

FilterTypePipe::FilterTypePipe() : MaskSwitchesPipe(filterRows(), 18) {}

uint32_t FilterTypePipe::mask(const pipe_t& pipe) const { return midilib::pipeFilterGetMask(pipe); }

FilterChannelPipe::FilterChannelPipe()
    : MaskSwitchesPipe(channelRows(), channel_filter::LAST_CHANNEL)
{}

// Makes the names that channelRows leaves null: row 3 becomes "Channel 3" and, in getJsonKey,
// "channel3". Parameters outside the channel rows get an empty string.
QString FilterChannelPipe::getName(const pipe_t&, const IParam& param) const
{
    return isChannel(param) ? QStringLiteral("Channel %1").arg(param.getParamIndex()) : QString();
}

QString FilterChannelPipe::getJsonKey(const pipe_t&, const IParam& param) const
{
    return isChannel(param) ? QStringLiteral("channel%1").arg(param.getParamIndex()) : QString();
}

uint32_t FilterChannelPipe::mask(const pipe_t& pipe) const
{
    return midilib::pipeFilterChannelsGetMask(pipe);
}

FilterRangeChannelPipe::FilterRangeChannelPipe()
    : TableParamHandler(rangeRows(channel_range::CHANNELS))
{
    appendParams(table(), this);
}

// The channel list is turned into a mask with channel c at bit c - 1, so the order of the ranges
// and overlaps between them do not matter.
update_t FilterRangeChannelPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                                const QVariant& value) const
{
    switch (param.getParamIndex()) {
    case channel_range::DROPPING:
        return dropUpdate(midilib::pipeFilterRangeChanIsDropping(pipe), value);
    case channel_range::CHANNELS: {
        // Channels outside 1..16 have no bit: they are left out of the mask.
        unsigned mask = 0;
        // Ranges 1 to 3 and 10 to 10 set bits 0, 1, 2 and 9, a mask of 519. Cutting the ends to 1
        // and 16 also keeps the shift in range; a range that starts after its end adds nothing.
        for (const RangeValue::Range& range : value.value<RangeValue>().ranges)
            for (int c = std::max<int>(range.first, 1); c <= std::min<int>(range.second, 16); ++c)
                mask |= 1u << (c - 1);
        if (mask == midilib::pipeFilterRangeChanGetChannels(pipe))
            return NO_UPDATE;
        return update_t{{channel_range::CHANNELS, mask}};
    }
    default: return NO_UPDATE;
    }
}

QVariant FilterRangeChannelPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    // The channels are shown as range text, while the edit value carries the decoded ranges
    // themselves.
    if (param.getParamIndex() == channel_range::CHANNELS)
        return toString(decodeChannelsToRanges(midilib::pipeFilterRangeChanGetChannels(pipe)),
                        false);
    return getEditValue(pipe, param);
}

QVariant FilterRangeChannelPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case channel_range::DROPPING: return dropValue(midilib::pipeFilterRangeChanIsDropping(pipe));
    case channel_range::CHANNELS:
        return QVariant::fromValue(
            RangeValue(16, 1, 16, false,
                       decodeChannelsToRanges(midilib::pipeFilterRangeChanGetChannels(pipe))));
    default: return QVariant();
    }
}

namespace {

// The count is a number of bytes, not of ranges: one span counts as two. It tells decodeRanges how
// much of the buffer is in use.
RangeList storedRanges(const pipe_t& pipe)
{
    unsigned char bytes[9];
    midilib::pipeFilterRangeGetRanges(pipe, bytes);
    return decodeRanges(bytes, midilib::pipeFilterRangeGetRangesCount(pipe));
}

} // namespace

// The notes flag affects only how ranges are presented, through toString and RangeValue; the
// stored bytes are the same either way.
FilterRangePipe::FilterRangePipe(bool notes)
    : TableParamHandler(rangeRows(range_filter::RANGE_COUNT)), m_notes(notes)
{
    appendParams(table(), this);
}

update_t FilterRangePipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                         const QVariant& value) const
{
    switch (param.getParamIndex()) {
    case range_filter::DROPPING: return dropUpdate(midilib::pipeFilterRangeIsDropping(pipe), value);
    case range_filter::RANGE_COUNT: {
        // A single number takes one byte, a span two (its start with bit 7 set).
        constexpr unsigned ROOM =
            range_filter::LAST_RANGE_BYTE - range_filter::FIRST_RANGE_BYTE + 1;
        unsigned char bytes[ROOM];
        unsigned n = 0;
        // For 60 and the span 64 to 67 the bytes are 60, 192 (64 with bit 7 set) and 67, so n ends
        // at 3. Bit 7 marks the start of a span, so the numbers themselves must stay within 0 to
        // 127.
        for (const RangeValue::Range& range : value.value<RangeValue>().ranges) {
            const unsigned size = range.first == range.second ? 1 : 2;
            // Tested before writing, which keeps the writes inside the buffer. A list that is too
            // long is refused as a whole and the stored one stays, rather than being cut short.
            if (n + size > ROOM)
                return NO_UPDATE; // the list does not fit
            if (size == 1) {
                bytes[n] = range.first;
            } else {
                bytes[n] = range.first | 0x80;
                bytes[n + 1] = range.second;
            }
            n += size;
        }
        // Empty the stored list, write the bytes, then set the new count.
        std::vector<update_t::Pair> pairs{{range_filter::RANGE_COUNT, 0u}};
        // The order of the pairs matters: while the count is 0, no mixture of old and new bytes
        // can be taken for the list. An empty list sends just the two count pairs, both 0.
        for (unsigned k = 0; k < n; ++k)
            pairs.emplace_back(range_filter::FIRST_RANGE_BYTE + k, bytes[k]);
        pairs.emplace_back(range_filter::RANGE_COUNT, n);
        return update_t(std::move(pairs));
    }
    default: return NO_UPDATE;
    }
}

QVariant FilterRangePipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() == range_filter::RANGE_COUNT)
        return toString(storedRanges(pipe), m_notes);
    return getEditValue(pipe, param);
}

QVariant FilterRangePipe::getTooltipValue(const pipe_t& pipe, const IParam& param) const
{
    // The tooltip repeats the display value; the base class answers only for a parameter that has
    // none.
    const QVariant display = getDisplayValue(pipe, param);
    return display.isValid() ? display : BaseParamHandler::getTooltipValue(pipe, param);
}

QVariant FilterRangePipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case range_filter::DROPPING: return dropValue(midilib::pipeFilterRangeIsDropping(pipe));
    case range_filter::RANGE_COUNT:
        return QVariant::fromValue(RangeValue(9, 0, 127, m_notes, storedRanges(pipe)));
    default: return QVariant();
    }
}
