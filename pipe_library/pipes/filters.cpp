// Filter (4), Channel Filter (17) and the Note, CC and Channel Range Filters (26-28): parameter
// codec and side effects.

#include "pipe_library/pipes/filters.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"

#include <cmath>

namespace midilib {

using namespace codec;

// Parameters other than the bypass each stand for one bit of the drop mask. Both ways to begin
// dropping note-offs, switching the pipe on and setting the note-off bit, request the end of the
// passed notes before the record changes, and only on a transition, so repeating a value requests
// nothing.
void FilterTypePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    const unsigned int mask = pipeFilterGetMask(p);
    const unsigned int noteOffBit = 1u << MIDI_CLASS_NOTE_OFF;
    // Has to be handled before the bit arithmetic below, which would turn the bypass index into a
    // mask bit.
    if (index == PARAM_BYPASS) {
        // Switched on while it drops note-offs: the notes that passed would
        // never end.
        if (value == 0 && !isActive(p) && !p.isBroken() && (mask & noteOffBit) && live(ctx))
            apply(ctx, Effect::FilterEndPassed);
        setBypassParam(p, value);
        return;
    }
    // The modulo keeps the shift below 32 for any index: FIRST_BIT + 33 lands on bit 1. getParam
    // folds the index the same way, so both address the same bit.
    const unsigned int bit = 1u << ((index - filter_param::FIRST_BIT) % 32);
    // Only a clear-to-set change on an active pipe counts; a bypassed pipe lets note-offs through,
    // and its notes are dealt with when the bypass is lifted.
    if (value != 0 && bit == noteOffBit && !(mask & bit) && isActive(p) && live(ctx))
        apply(ctx, Effect::FilterEndPassed);
    pipeFilterSetMask(p, value != 0 ? (mask | bit) : (mask & ~bit));
}

unsigned int FilterTypePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index == PARAM_BYPASS)
        return BasePipe::getParam(ctx, param);
    return (pipeFilterGetMask(*ctx.pipe) >> ((index - filter_param::FIRST_BIT) % 32)) & 1u;
}

// A set bit in the mask means the channel is dropped. Indices outside the channel parameters and
// the bypass are ignored.
void FilterChannelPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        // Switched on, the filter starts dropping its channels: end what sounds there.
        if (value == 0 && !isActive(p) && !p.isBroken() && live(ctx))
            apply(ctx, Effect::ChannelsNotesOff, pipeFilterChannelsGetMask(p));
        setBypassParam(p, value);
        return;
    }
    if (index < channel_filter_param::FIRST_CHANNEL || index > channel_filter_param::LAST_CHANNEL)
        return;
    const unsigned short bit =
        static_cast<unsigned short>(1u << (index - channel_filter_param::FIRST_CHANNEL));
    if (value != 0) {
        if (live(ctx))
            apply(ctx, Effect::ChannelNotesOff, index - channel_filter_param::FIRST_CHANNEL);
        pipeFilterChannelsSetMask(p,
                                  static_cast<unsigned short>(pipeFilterChannelsGetMask(p) | bit));
    } else {
        // ~bit is computed as an int with its upper bits set, so the cast brings the result back
        // to the 16-bit mask.
        pipeFilterChannelsSetMask(p,
                                  static_cast<unsigned short>(pipeFilterChannelsGetMask(p) & ~bit));
    }
}

unsigned int FilterChannelPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= channel_filter_param::FIRST_CHANNEL && index <= channel_filter_param::LAST_CHANNEL)
        return (pipeFilterChannelsGetMask(*ctx.pipe)
                >> (index - channel_filter_param::FIRST_CHANNEL))
               & 1u;
    return BasePipe::getParam(ctx, param);
}

// Each case saves the old value and writes the new one; the effect follows at the end. This order
// matters because rangeChanged reads the parameter back from the record and the notes are tested
// against the new settings.
void FilterRange::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    unsigned int old;
    switch (index) {
    case PARAM_BYPASS:
        old = getBypassParam(p);
        setBypassParam(p, value);
        break;
    case range_filter_param::DROPPING:
        old = flag(pipeFilterRangeIsDropping(p));
        pipeFilterRangeSetDropping(p, value != 0);
        break;
    case range_filter_param::RANGE_COUNT:
        old = pipeFilterRangeGetRangesCount(p);
        pipeFilterRangeSetRangesCount(p, low8(value));
        break;
    default:
        // Without this early return an unknown index would reach the array access with an offset
        // outside the range bytes.
        if (index < range_filter_param::FIRST_RANGE_BYTE
            || index > range_filter_param::LAST_RANGE_BYTE)
            return;
        old = p.data[index - range_filter_param::FIRST_RANGE_BYTE];
        p.data[index - range_filter_param::FIRST_RANGE_BYTE] = low8(value);
        break;
    }
    // Compares the value as passed in, not as stored: writing 2 to a DROPPING flag that is already
    // 1 still counts as a change.
    if (value != old)
        apply(ctx, Effect::RangeChanged, param);
}

unsigned int FilterRange::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= range_filter_param::FIRST_RANGE_BYTE
        && index <= range_filter_param::LAST_RANGE_BYTE)
        return entry<9>(p, index - range_filter_param::FIRST_RANGE_BYTE, pipeFilterRangeGetRanges);
    switch (index) {
    case range_filter_param::DROPPING: return flag(pipeFilterRangeIsDropping(p));
    case range_filter_param::RANGE_COUNT: return pipeFilterRangeGetRangesCount(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

// The channels a pipe drops are the mask itself when dropping is 1 and its complement when it is
// 0. Each case works out which channels the change affects from the old mask and flag, so the
// effect comes before the write.
void FilterRangeChannels::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    const unsigned short mask = pipeFilterRangeChanGetChannels(p);
    const unsigned int dropping = flag(pipeFilterRangeChanIsDropping(p));
    switch (index) {
    case PARAM_BYPASS:
        // dropping - 1 is 0 for 1 and all ones for 0, so the XOR gives the dropped channels: mask
        // 0x0003 stays 0x0003 when dropping and becomes 0xFFFC when passing.
        setBypassEffectOnActivityChange(ctx, value, Effect::ChannelsNotesOff,
                                        low16(mask ^ (dropping - 1)));
        break;
    case channel_range_filter_param::DROPPING:
        // The flag is about to flip, so this uses the opposite selection from the bypass case: the
        // channels dropped under the new flag. With mask 0x0003 and an old flag of 1 that is
        // 0xFFFC.
        if (live(ctx) && flag(value != 0) != dropping)
            apply(ctx, Effect::ChannelsNotesOff, low16(mask ^ (0u - dropping)));
        pipeFilterRangeChanSetDropping(p, value != 0);
        break;
    case channel_range_filter_param::CHANNELS:
        // Only channels that become dropped are named. From mask 0x0003 to 0x0006, a dropping pipe
        // newly drops bit 2 (0x0004), while a passing pipe no longer lets bit 0 through (0x0001).
        if (live(ctx) && low16(value) != mask)
            apply(ctx, Effect::ChannelsNotesOff,
                  dropping ? low16(value & ~static_cast<unsigned int>(mask))
                           : low16(mask & ~value));
        pipeFilterRangeChanSetChannels(p, low16(value));
        break;
    default: break;
    }
}

unsigned int FilterRangeChannels::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    switch (index) {
    case channel_range_filter_param::DROPPING:
        return flag(pipeFilterRangeChanIsDropping(*ctx.pipe));
    case channel_range_filter_param::CHANNELS: return pipeFilterRangeChanGetChannels(*ctx.pipe);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

namespace {
// A channel message whose channel a filter tests: the internal all-notes-off
// and system messages are not.
bool isFilteredChannelMessage(midi_event_t e)
{
    unsigned char channel;
    // Channel 255 marks the request that covers all channels; one for a single channel is filtered
    // like that channel's messages.
    if (midi_is_internal_notes_off(e, &channel))
        return channel != 255;
    return hasChannel(e);
}
} // namespace

namespace {} // namespace

// The decision taken at the first packet holds for the whole message, so a mask change halfway
// never cuts one in two. A message that began passing has state 0, 1 and continues even if the
// mask bit is then set; one that began dropped has 1, 1 and stays dropped if the bit is cleared.
bool FilterTypePipe::passesSysex(PipeWorkingMemory* memory, int eventClass, unsigned int mask)
{
    const bool dropSysex = (mask >> MIDI_CLASS_SYSEX) & 1;
    // Byte 0: dropping a SysEx message, byte 1: inside one. Without a memory
    // every SysEx packet follows the mask bit alone.
    if (!memory)
        return !dropSysex;
    unsigned char* state = memory->bytes();
    // The end packet shares the fate of the packets before it, then clears both bytes so that the
    // next message is judged afresh.
    if (eventClass == MIDI_CLASS_SYSEX_END) {
        const bool pass = !state[0];
        state[0] = state[1] = 0;
        return pass;
    }
    if (state[0])
        return false;
    // The mask is consulted only outside a message; state[1] tells a first packet from a later
    // one.
    if (dropSysex && !state[1]) {
        state[0] = state[1] = 1;
        return false;
    }
    state[1] = 1;
    return true;
}

// Without a memory or a transport nothing is sent, and the notes stay recorded.
void FilterTypePipe::endPassedNotes(processing_context_t& ctx)
{
    MidiNoteState* notes = detail::passedNotes(ctx);
    if (!notes || !ctx.transport)
        return;
    sendIndividualNotesOff(-1, 0, *ctx.transport, *notes);
    // Cleared only after sending, which reads the notes; leaving them would end them again at the
    // next request.
    notes->reset();
}

bool FilterTypePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {{filter_param::FIRST_BIT, 255, MapRule::Above63}};
    return mappedChange(ctx, builder, mapping, value, table);
}

bool FilterChannelPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                            unsigned short, ParamMapping mapping,
                                            unsigned char value)
{
    static const MappedParam table[] = {{channel_filter_param::FIRST_CHANNEL,
                                         channel_filter_param::LAST_CHANNEL, MapRule::Above63}};
    return mappedChange(ctx, builder, mapping, value, table);
}

// The count is in bytes, not ranges. A byte with the top bit set opens a range whose upper bound
// is the next byte; any other byte is a single value. With bytes 0xBC, 0x48, 0x24 and a count of
// 3, the list is the range 60 to 72 plus the value 36, so 64 and 36 match and 40 does not. An
// empty list matches nothing.
bool FilterRange::matches(const pipe_t& pipe, unsigned value)
{
    unsigned char ranges[9];
    pipeFilterRangeGetRanges(pipe, ranges);
    unsigned count = pipeFilterRangeGetRangesCount(pipe);
    // The count comes from the record and may exceed the nine bytes copied above.
    if (count > 9)
        count = 9;
    for (unsigned i = 0; i < count;) {
        const unsigned char b = ranges[i];
        if (b & 0x80) {
            // A range opened in the ninth byte has no byte after it, so it serves as its own upper
            // bound instead of reading past the array.
            const int low = b & 0x7F, high = (i + 1 < 9 ? ranges[i + 1] : b) & 0x7F;
            if (inRange(static_cast<int>(value), low, high))
                return true;
            i += 2;
        } else {
            if (value == b)
                return true;
            ++i;
        }
    }
    return false;
}

void FilterRange::rangeChanged(processing_context_t& ctx, ParamIndex param)
{
    // The static_cast below is valid only for the two types whose implementations derive from
    // FilterRange, so others leave here.
    const unsigned type = ctx.pipe->getType();
    if (type != PIPE_FILTER_RANGE_NOTES && type != PIPE_FILTER_RANGE_CC)
        return;
    if (IPipe* impl = findPipeImplementation(*ctx.pipe))
        static_cast<FilterRange*>(impl)->onRangeParamChanged(ctx, param,
                                                             impl->getParam(ctx, param));
}

bool FilterRange::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {range_filter_param::DROPPING, range_filter_param::DROPPING, MapRule::Above63}};
    return mappedChange(ctx, builder, mapping, value, table);
}

// One comparison covers both modes: a dropping pipe drops what matches, a passing pipe what does
// not. With a count of 0 the former drops no note and the latter drops every note.
bool FilterRangeNotes::drops(const pipe_t& pipe, unsigned note)
{
    return isActive(pipe) && matches(pipe, note) == pipeFilterRangeIsDropping(pipe);
}

midi_event_t FilterRangeNotes::step(processing_context_t& ctx, midi_event_t event)
{
    MidiNoteState* state = noteState(ctx);
    if (state)
        followNoteState(ctx, *state, event);
    // Note-offs are tested like note-ons, so a note that becomes dropped while sounding would lose
    // its own note-off; onRangeParamChanged ends it beforehand.
    if (isNoteEvent(event) && drops(*ctx.pipe, event.data(1))) {
        // The state keeps only the notes that went through.
        if (state)
            state->setNoteVelocity(event.data(1), event.data(0) & 0x0F, 0);
        return midi_event_t();
    }
    return event;
}

// Tests each recorded note against the settings already in the record, sends a note-off for those
// now dropped and forgets them. Notes that still pass keep sounding.
void FilterRangeNotes::onRangeParamChanged(processing_context_t& ctx, ParamIndex param,
                                           unsigned int value)
{
    // Any index may make the pipe drop notes that sound: a range byte, or a
    // count of 0 when only the listed notes pass.
    (void)param;
    (void)value;
    MidiNoteState* state = noteState(ctx);
    if (!state || !ctx.transport)
        return;
    for (MidiNoteState::iterator it = state->begin(); it.isValid(); ++it) {
        if (!drops(*ctx.pipe, it.getNote()))
            continue;
        // Written straight to the transport, so this note-off does not go through step, which
        // would drop it. Channel nibble 2 and note 60 give the bytes 0x82, 60, 0.
        ctx.transport->writeEvent(midi_make_event(
            0, 8, static_cast<unsigned char>(0x80 | it.getChannel()), it.getNote(), 0));
        state->setNoteVelocity(it.getNote(), it.getChannel(), 0);
    }
}

// Code index 0x0B is a control change, with the controller number in data byte 1. Other events
// pass, and no state is kept, so a range change has nothing to clean up.
midi_event_t FilterRangeCC::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (isActive(p) && event.cin() == 0x0B
        && matches(p, event.data(1)) == pipeFilterRangeIsDropping(p))
        return midi_event_t();
    return event;
}

midi_event_t FilterRangeChannels::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    // Runs before the filter test, so the state also follows events that are dropped below and
    // those seen while the pipe is bypassed.
    if (MidiNoteState* state = noteState(ctx))
        updateMidiNoteState(*state, event);
    if (isActive(p) && isFilteredChannelMessage(event)) {
        // With mask 0x0003 and dropping off, channel nibble 2 is unmarked; false equals false, so
        // the event is dropped, while nibble 1 passes.
        const bool marked = (pipeFilterRangeChanGetChannels(p) >> (event.data(0) & 0x0F)) & 1;
        if (marked == pipeFilterRangeChanIsDropping(p))
            return midi_event_t();
    }
    return event;
}

bool FilterRangeChannels::processMappedChange(processing_context_t& ctx,
                                              MidiPipelineBuilder& builder, unsigned short,
                                              ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {{channel_range_filter_param::DROPPING,
                                         channel_range_filter_param::DROPPING, MapRule::Above63}};
    return mappedChange(ctx, builder, mapping, value, table);
}

} // namespace midilib
