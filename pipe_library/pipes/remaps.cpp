// Note Remap (3), Channel Remap (7), CC Remap (18), Transform (20) and Dispatcher (21): pipes that
// move events to other notes, channels, controllers or message types: parameter codec and side
// effects.

#include "pipe_library/pipes/remaps.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"

#include <cmath>

namespace midilib {

using namespace codec;

// The setter takes all four bounds together, so the current ones are loaded, one is replaced and
// the set is stored. Sounding notes are stopped when a live, active pipe gets a different bound,
// or when bypass changes while the input and output ranges differ.
void NoteRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    signed char n[4];
    pipeNoteRemapGetParams(p, n[0], n[1], n[2], n[3]);
    if (index == PARAM_BYPASS) {
        const bool neutral = n[0] == n[2] && n[1] == n[3];
        const bool changes = (value != 0) != p.isBypassed();
        if (!neutral && changes && live(ctx))
            apply(ctx, Effect::StopChannels);
        setBypassParam(p, value);
        return;
    }
    if (index < note_remap_param::INPUT_LOW || index > note_remap_param::OUTPUT_HIGH)
        return;
    // Taken before the setter overwrites the byte; read afterwards, it could not tell whether the
    // bound had changed.
    const unsigned char old = p.data[index - note_remap_param::INPUT_LOW];
    n[index - note_remap_param::INPUT_LOW] = static_cast<signed char>(low8(value));
    pipeNoteRemapSetParams(p, n[0], n[1], n[2], n[3]);
    if (value != old && isActive(p) && live(ctx))
        apply(ctx, Effect::StopChannels);
}

unsigned int NoteRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= note_remap_param::INPUT_LOW && index <= note_remap_param::OUTPUT_HIGH)
        return ctx.pipe->data[index - note_remap_param::INPUT_LOW] & 0x7F;
    return BasePipe::getParam(ctx, param);
}

// Bypass has three cases here. Switched on with a real remap, the notes sounding on remapped
// channels have to end; switched off with one, the channels are stopped; switched off with equal
// ranges, only the channels that the range shuts out need ending. In each case the effect comes
// before the new bypass state is stored.
void ChannelRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    unsigned char c[4];
    pipeChannelRemapGetParams(p, c[0], c[1], c[2], c[3]);
    if (index == PARAM_BYPASS) {
        const bool neutral = c[0] == c[2] && c[1] == c[3];
        if (!neutral && live(ctx)) {
            if (value != 0 && !p.isBypassed())
                apply(ctx, Effect::ChannelRemapBypassOn);
            else if (value == 0 && p.isBypassed())
                apply(ctx, Effect::StopChannels);
        } else if (value == 0 && p.isBypassed() && live(ctx)) {
            // Input equal to output still drops the channels outside the
            // range: what sounded there while bypassed ends.
            MidiNoteState* state = noteState(ctx);
            // One bit for each channel that sounds but lies outside the input range. With a range
            // of 0 to 7 and notes held on channels 3 and 9, only bit 9 is set, giving 0x0200.
            // Without a note state the loop does not run and the mask stays 0.
            unsigned short dropped = 0;
            for (int channel = 0; state && channel < 16; ++channel)
                if (!inRange(channel, c[0] & 0x0F, c[1] & 0x0F)
                    && ((state->getChannelSummary() >> channel) & 1)) {
                    dropped = static_cast<unsigned short>(dropped | 1u << channel);
                    // The tracked state is cleared channel by channel here, while the request sent
                    // out below covers the collected channels in one call.
                    updateMidiNoteState(
                        *state, midi_make_internal_notes_off(static_cast<unsigned char>(channel)));
                }
            if (dropped != 0 && ctx.transport)
                sendInternalNotesOff(dropped, *ctx.transport);
        }
        setBypassParam(p, value);
        return;
    }
    if (index < channel_remap_param::INPUT_LOW || index > channel_remap_param::OUTPUT_HIGH)
        return;
    // A reference into the array, so the assignment further down changes the set that is handed to
    // the setter. Channels are compared and stored modulo 16: a value of 16 counts as channel 0.
    unsigned char& changed = c[index - channel_remap_param::INPUT_LOW];
    // The sounding notes went out on the channels the old settings remapped
    // them to: end those before the settings change.
    if ((value & 0x0F) != changed && isActive(p) && live(ctx))
        apply(ctx, Effect::ChannelRemapBypassOn);
    changed = static_cast<unsigned char>(value & 0x0F);
    pipeChannelRemapSetParams(p, c[0], c[1], c[2], c[3]);
}

unsigned int ChannelRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index >= channel_remap_param::INPUT_LOW && index <= channel_remap_param::OUTPUT_HIGH)
        return ctx.pipe->data[index - channel_remap_param::INPUT_LOW] & 0x0F;
    return BasePipe::getParam(ctx, param);
}

// The four bounds are stored through the group's getter and setter. Unlike the note and channel
// remaps, no notes are stopped, since a moved controller leaves no note waiting for its release.
// Other indices, bypass among them, go to the base class.
void CCRemapPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    if (index < cc_remap_param::INPUT_LOW || index > cc_remap_param::OUTPUT_HIGH) {
        BasePipe::setParam(ctx, param, value);
        return;
    }
    setEntry<4>(*ctx.pipe, index - cc_remap_param::INPUT_LOW, low8(value), pipeCCRemapGetParams,
                pipeCCRemapSetParams);
}

unsigned int CCRemapPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    if (index < cc_remap_param::INPUT_LOW || index > cc_remap_param::OUTPUT_HIGH)
        return BasePipe::getParam(ctx, param);
    return entry<4>(*ctx.pipe, index - cc_remap_param::INPUT_LOW, pipeCCRemapGetParams);
}

// No branch stops sounding notes, even for a new target or channel. That works because
// processEvent remembers what became of each note-on and lets the note-off follow that record
// instead of the current settings.
void TransformPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case transform_param::MODE: pipeTransformSetMode(p, low8(value)); break;
    // The type and source selectors are saturated, not cut to their low byte, so that an oversized
    // number does not wrap round onto a valid selector. processEvent passes events on when the
    // target lies above TRANSFORM_RESET.
    case transform_param::WHAT: pipeTransformSetWhat(p, saturate8(value)); break;
    case transform_param::INTO: pipeTransformSetInto(p, saturate8(value)); break;
    case transform_param::VALUE_SOURCE_1: pipeTransformSetValueSource1(p, saturate8(value)); break;
    case transform_param::VALUE_SOURCE_2: pipeTransformSetValueSource2(p, saturate8(value)); break;
    case transform_param::ARG_1: pipeTransformSetArg1(p, low8(value)); break;
    case transform_param::ARG_2: pipeTransformSetArg2(p, low8(value)); break;
    case transform_param::PRIORITIZE_REALTIME:
        pipeTransformSetPrioritizeRealtime(p, value != 0);
        break;
    case transform_param::WORK_WITH_CHANNEL:
        pipeTransformSetWorkWithChannel(p, static_cast<unsigned char>(value & 0x0F));
        break;
    case transform_param::WORK_WITH_ANY_CHANNEL:
        pipeTransformSetWorkWithAnyChannel(p, value != 0);
        break;
    case transform_param::CHANNEL_ARG:
        pipeTransformSetChannelArg(p, static_cast<unsigned char>(value & 0x0F));
        break;
    case transform_param::CHANNEL_SOURCE: pipeTransformSetChannelSource(p, saturate8(value)); break;
    case transform_param::DATA_1_RANGE_LOW:
    case transform_param::DATA_1_RANGE_HIGH:
        // Low and high bounds are kept as a pair, so the index within the pair picks the one to
        // replace and the other is stored back as it was.
        setEntry<2>(p, index - transform_param::DATA_1_RANGE_LOW, low8(value),
                    pipeTransformGetWorkWithData1Range, pipeTransformSetWorkWithData1Range);
        break;
    case transform_param::DATA_2_RANGE_LOW:
    case transform_param::DATA_2_RANGE_HIGH:
        setEntry<2>(p, index - transform_param::DATA_2_RANGE_LOW, low8(value),
                    pipeTransformGetWorkWithData2Range, pipeTransformSetWorkWithData2Range);
        break;
    case transform_param::DROP_IN_DATA_1_RANGE:
        pipeTransformSetDropInData1Range(p, value != 0);
        break;
    case transform_param::DROP_IN_DATA_2_RANGE:
        pipeTransformSetDropInData2Range(p, value != 0);
        break;
    default: BasePipe::setParam(ctx, param, value); break;
    }
}

unsigned int TransformPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case transform_param::MODE: return pipeTransformGetMode(p);
    case transform_param::WHAT: return pipeTransformGetWhat(p);
    case transform_param::INTO: return pipeTransformGetInto(p);
    case transform_param::VALUE_SOURCE_1: return pipeTransformGetValueSource1(p);
    case transform_param::VALUE_SOURCE_2: return pipeTransformGetValueSource2(p);
    case transform_param::ARG_1: return pipeTransformGetArg1(p);
    case transform_param::ARG_2: return pipeTransformGetArg2(p);
    case transform_param::PRIORITIZE_REALTIME: return flag(pipeTransformGetPrioritizeRealtime(p));
    case transform_param::WORK_WITH_CHANNEL: return pipeTransformGetWorkWithChannel(p);
    case transform_param::WORK_WITH_ANY_CHANNEL: return flag(pipeTransformGetWorkWithAnyChannel(p));
    case transform_param::CHANNEL_ARG: return pipeTransformGetChannelArg(p);
    case transform_param::CHANNEL_SOURCE: return pipeTransformGetChannelSource(p);
    case transform_param::DATA_1_RANGE_LOW:
    case transform_param::DATA_1_RANGE_HIGH:
        return entry<2>(p, index - transform_param::DATA_1_RANGE_LOW,
                        pipeTransformGetWorkWithData1Range);
    case transform_param::DATA_2_RANGE_LOW:
    case transform_param::DATA_2_RANGE_HIGH:
        return entry<2>(p, index - transform_param::DATA_2_RANGE_LOW,
                        pipeTransformGetWorkWithData2Range);
    case transform_param::DROP_IN_DATA_1_RANGE: return flag(pipeTransformGetDropInData1Range(p));
    case transform_param::DROP_IN_DATA_2_RANGE: return flag(pipeTransformGetDropInData2Range(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

// A change to the channel set or the surplus channel releases the held notes, since their
// allocations belong to the old layout. A new algorithm or chord time is simply stored. Indices
// outside those handled here are ignored.
void DispatcherPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::DispatcherRelease);
    } else if (index >= dispatcher_param::FIRST_CHANNEL
               && index <= dispatcher_param::LAST_CHANNEL) {
        if (setChannelBit(p, index - dispatcher_param::FIRST_CHANNEL, value,
                          pipeDispatcherGetChannels, pipeDispatcherSetChannels)
            && isActive(p) && live(ctx))
            apply(ctx, Effect::DispatcherRelease);
    } else if (index == dispatcher_param::ALGORITHM) {
        pipeDispatcherSetAlgorithm(p, static_cast<int>(value));
    } else if (index == dispatcher_param::SURPLUS_CHANNEL) {
        // The new value is set on a copy first. This compares the channels as the setter stores
        // them, and keeps the old surplus channel in the pipe while the release effect runs; the
        // copy is put in place only afterwards.
        pipe_t changed = p;
        pipeDispatcherSetSurplusChannel(changed, static_cast<signed char>(low8(value)));
        // The notes on the old surplus channel end with the others.
        if (pipeDispatcherGetSurplusChannel(changed) != pipeDispatcherGetSurplusChannel(p)
            && isActive(p) && live(ctx))
            apply(ctx, Effect::DispatcherRelease);
        p = changed;
    } else if (index == dispatcher_param::CHORD_TICKS) {
        // Limited to 1 to 65535: 0 becomes 1 and 70000 becomes 65535. Zero is kept out because
        // processTicks reads a remaining window of 0 as no chord waiting.
        pipeDispatcherSetChordTicks(p, static_cast<unsigned short>(value == 0      ? 1
                                                                   : value > 65535 ? 65535
                                                                                   : value));
    }
}

unsigned int DispatcherPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= dispatcher_param::FIRST_CHANNEL && index <= dispatcher_param::LAST_CHANNEL)
        return (pipeDispatcherGetChannels(p) >> (index - dispatcher_param::FIRST_CHANNEL)) & 1u;
    switch (index) {
    case dispatcher_param::ALGORITHM: return pipeDispatcherGetAlgorithm(p);
    case dispatcher_param::SURPLUS_CHANNEL: return signExtend(pipeDispatcherGetSurplusChannel(p));
    case dispatcher_param::CHORD_TICKS: return pipeDispatcherGetChordTicks(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

namespace {} // namespace

bool NoteRemapPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                        unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {note_remap_param::INPUT_LOW, note_remap_param::OUTPUT_HIGH, MapRule::Value7}};
    return mappedChange(ctx, builder, mapping, value, table);
}

// The note state holds input channels, while the receiver knows the notes by their output
// channels, so each sounding channel is put through the remap first. This must run while the pipe
// still holds the settings the notes were sent with. Both the note state and the transport are
// required; without either, nothing is changed.
void ChannelRemapPipe::stopRemappedChannels(processing_context_t& ctx)
{
    MidiNoteState* state = noteState(ctx);
    if (!state || !ctx.transport)
        return;
    const unsigned short sounding = state->getChannelSummary();
    unsigned short sent = 0;
    for (int c = 0; c < 16; ++c) {
        // A channel that is silent or has no output gives -1 and adds no bit. Channels 0 and 1
        // sounding and mapped to 4 and 5 give 0x0030; two inputs that share an output set the same
        // bit once.
        const int mapped = (sounding >> c) & 1 ? detail::remapChannel(*ctx.pipe, c) : -1;
        if (mapped >= 0)
            sent = static_cast<unsigned short>(sent | 1u << (mapped & 15));
    }
    sendInternalNotesOff(sent, *ctx.transport);
    state->reset();
}

bool ChannelRemapPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                           unsigned short, ParamMapping mapping,
                                           unsigned char value)
{
    static const MappedParam table[] = {
        {channel_remap_param::INPUT_LOW, channel_remap_param::OUTPUT_HIGH, MapRule::Div8Of7}};
    return mappedChange(ctx, builder, mapping, value, table);
}

bool CCRemapPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                      unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {cc_remap_param::INPUT_LOW, cc_remap_param::OUTPUT_HIGH, MapRule::Value7}};
    return mappedChange(ctx, builder, mapping, value, table);
}

namespace {

// Status bytes of the system item types, TRANSFORM_START onward.
constexpr unsigned char SYSTEM_STATUS[9] = {0xFA, 0xFB, 0xFC, 0xF2, 0xF3, 0xF6, 0xF8, 0xFE, 0xFF};
// In step with SYSTEM_STATUS, entry by entry. These are the USB-MIDI code index numbers: 15 for
// the single-byte realtime messages, 3 for the three-byte F2, 2 for the two-byte F3 and 5 for the
// single-byte F6.
constexpr unsigned char SYSTEM_CIN[9] = {15, 15, 15, 3, 2, 5, 15, 15, 15};
// Status and CIN of the channel item types from TRANSFORM_CONTROL_CHANGE.
constexpr unsigned char CHANNEL_STATUS[5] = {0xB0, 0xC0, 0xA0, 0xD0, 0xE0};
// Each CIN is the high half of the status byte beside it, such as 11 for 0xB0. The order is that
// of the item types, with 0xA0 after 0xC0, so both tables are indexed by type and must be changed
// together.
constexpr unsigned char CHANNEL_CIN[5] = {11, 12, 10, 13, 14};

// Relies on the order of the item types: notes first, then control change to pitch bend, then
// start to reset. The note-on type looks at the CIN alone, so a note-on with velocity 0 matches it
// too. A type above TRANSFORM_RESET matches no event.
bool isOfType(midi_event_t e, unsigned type)
{
    const unsigned cin = e.cin();
    switch (type) {
    case TRANSFORM_NOTE_ON: return cin == 9;
    case TRANSFORM_NOTE_OFF: return isNoteOffEvent(e);
    case TRANSFORM_NOTE_ON_AND_OFF: return cin == 8 || cin == 9;
    default: break;
    }
    // The note types have already returned, so the table index cannot go below 0.
    if (type <= TRANSFORM_PITCH_BEND)
        return cin == CHANNEL_CIN[type - TRANSFORM_CONTROL_CHANGE];
    return type <= TRANSFORM_RESET && e.data(0) == SYSTEM_STATUS[type - TRANSFORM_START];
}

// Outside the range differs from its drop-in-range flag: the test fails.
bool failsRange(unsigned value, const unsigned char* lowHigh, bool dropInRange)
{
    // With a range of 40 to 60 and the flag off, 50 passes and 70 fails; with the flag on, 50
    // fails and 70 passes.
    return !inRange(static_cast<int>(value), lowHigh[0], lowHigh[1]) != dropInRange;
}

} // namespace

namespace {

// What a Transform did to each note-on it saw, so that the note-off
// follows it: passed unchanged, or worked (the original kept beside the new
// event or not, and the note the new event struck, if any). Oldest first;
// a full list forgets its oldest note.
struct TransformNotes
{
    static constexpr unsigned SIZE = 68;
    static constexpr uint8_t WORKED = 0x10, KEPT = 0x20;
    struct Entry
    {
        // A note-on from channel 2 that was worked and kept is stored as 0x80 + 0x10 + 0x20 + 2 =
        // 0xB2. The channel is the one the key came in on, which may differ from the channel in
        // `made`.
        uint8_t flags; // bits 0-3 input channel, WORKED, KEPT, bit 7 valid
        uint8_t note;
        MidiNote made; // 0: no note struck
    };
    // Entries in use are the first `count` ones, without gaps. The loops also stop at SIZE, so
    // they stay inside the array whatever the count says.
    uint8_t count;
    Entry entries[SIZE];

    // A key struck twice gets two entries, and take() finds the older one first, so the first
    // release is paired with the first strike.
    void remember(unsigned channel, unsigned note, uint8_t flags, MidiNote made)
    {
        if (count >= SIZE)
            drop(0);
        entries[count++] = {static_cast<uint8_t>(0x80 | flags | (channel & 15)),
                            static_cast<uint8_t>(note & 0x7F), made};
    }
    // Looks the key up by its input channel and note, and removes the entry as it hands it over,
    // so one note-on answers one note-off. `found` is left unset when the result is false.
    bool take(unsigned channel, unsigned note, Entry& found)
    {
        for (unsigned i = 0; i < count && i < SIZE; ++i)
            if ((entries[i].flags & 15) == (channel & 15) && entries[i].note == (note & 0x7F)) {
                found = entries[i];
                drop(i);
                return true;
            }
        return false;
    }
    // A notes-off request for `channel` (255: all) ends what the entries
    // remember. A note struck on another channel is not reached by the
    // request: it gets its note-off here, unless a key kept still holds it.
    void forget(processing_context_t& ctx, unsigned channel, unsigned char port)
    {
        const unsigned n = count < SIZE ? count : SIZE;
        // Runs from the end because drop() moves the later entries down: those have been visited
        // already, so none is skipped.
        for (unsigned i = n; i-- > 0;) {
            if (channel != 255 && (entries[i].flags & 15) != channel)
                continue;
            // Copied first, since drop() overwrites the slot.
            const MidiNote made = entries[i].made;
            drop(i);
            // The entry is already gone when makes() is asked, so it does not count as its own
            // holder. If two keys on channel 2 both struck the same note on channel 5, the first
            // one visited finds the other still holding it and the second sends the single
            // note-off. A request for all channels needs none of this.
            if (channel == 255 || !midiNoteIsValid(made) || midiNoteChannel(made) == channel
                || makes(made))
                continue;
            BasePipe::write(
                ctx,
                midi_make_event(port, 8, static_cast<unsigned char>(0x80 | midiNoteChannel(made)),
                                midiNoteNote(made), 0));
        }
    }
    bool makes(MidiNote made) const
    {
        for (unsigned i = 0; i < count && i < SIZE; ++i)
            if (entries[i].made == made)
                return true;
        return false;
    }
    // Closes the gap by moving the later entries down, which keeps the oldest first. `i` must be
    // below `count`; on an empty list the count would wrap round.
    void drop(unsigned i)
    {
        for (unsigned j = i + 1; j < count && j < SIZE; ++j)
            entries[j - 1] = entries[j];
        --count;
    }
};
// The list is laid directly over the pipe's working memory, so a larger SIZE or Entry has to stay
// within that block.
static_assert(sizeof(TransformNotes) <= PipeWorkingMemory::SIZE, "Transform notes fit 280 bytes");

// The event the target type makes of `event`.
midi_event_t transformed(const pipe_t& p, midi_event_t event)
{
    const unsigned what = pipeTransformGetWhat(p), into = pipeTransformGetInto(p);
    const bool channelMessage = what <= TRANSFORM_PITCH_BEND;
    // The length of the original decides which of its data bytes exist, so it is measured before
    // the copy gets its new status.
    const unsigned oldLength = midi_get_data_length(event);
    midi_event_t made = event;
    unsigned char status, cin;
    // A target of note-on and note-off keeps strike and release apart only if the source type is
    // that pair too. Made from any other type, such as a controller, it is a note-on.
    if (into == TRANSFORM_NOTE_ON
        || (into == TRANSFORM_NOTE_ON_AND_OFF && what != TRANSFORM_NOTE_ON_AND_OFF)) {
        status = 0x90;
        cin = 9;
    } else if (into == TRANSFORM_NOTE_OFF) {
        status = 0x80;
        cin = 8;
    } else if (into == TRANSFORM_NOTE_ON_AND_OFF) {
        status = event.cin() == 8 ? 0x80 : 0x90;
        cin = event.cin();
    } else if (into <= TRANSFORM_PITCH_BEND) {
        status = CHANNEL_STATUS[into - TRANSFORM_CONTROL_CHANGE];
        cin = CHANNEL_CIN[into - TRANSFORM_CONTROL_CHANGE];
    } else {
        // Both callers turn away targets above TRANSFORM_RESET before coming here, and that keeps
        // this index inside the tables.
        status = SYSTEM_STATUS[into - TRANSFORM_START];
        cin = SYSTEM_CIN[into - TRANSFORM_START];
    }
    // The high half of the header, the cable number, is kept and only the CIN changes. Header and
    // status must both be set before the new length is measured.
    made.setHeader(static_cast<uint8_t>((event.header() & 0xF0) | cin));
    made.setData(0, status);
    const unsigned newLength = midi_get_data_length(made);
    if (newLength < 2) {
        // A single-byte message carries no data; start, continue and stop
        // take their priority from the flag.
        made.setData(1, 0);
        made.setData(2, 0);
        if (into >= TRANSFORM_START && into <= TRANSFORM_STOP)
            midi_set_rt_event_priority(made, pipeTransformGetPrioritizeRealtime(p));
        return made;
    }
    // A source byte that the original does not have is replaced by the matching argument. A
    // program change has two bytes, so asking for its second data byte yields argument 2 instead.
    const auto sourceFor = [oldLength](unsigned source, unsigned replacement) {
        if ((source == TRANSFORM_SOURCE_DATA2 && oldLength < 3)
            || (source == TRANSFORM_SOURCE_DATA1 && oldLength < 2))
            return replacement;
        return source;
    };
    // Channels are scaled by 8 to share the 0 to 127 range of the data bytes: channel 5 counts as
    // 40. Used as a channel, a value is divided by 8 again, so 40 gives channel 5 and a data byte
    // of 100 gives channel 12. A system message has no channel and yields 0.
    const auto valueOf = [&](unsigned source) -> unsigned {
        switch (source) {
        case TRANSFORM_SOURCE_ARG1: return pipeTransformGetArg1(p);
        case TRANSFORM_SOURCE_ARG2: return pipeTransformGetArg2(p);
        case TRANSFORM_SOURCE_CHANNEL_ARG: return (pipeTransformGetChannelArg(p) & 0x0F) * 8u;
        case TRANSFORM_SOURCE_DATA1: return event.data(1);
        case TRANSFORM_SOURCE_DATA2: return event.data(2);
        default: return channelMessage ? (event.data(0) & 0x0Fu) * 8u : 0u;
        }
    };
    if (into <= TRANSFORM_PITCH_BEND) {
        const unsigned channel =
            valueOf(sourceFor(pipeTransformGetChannelSource(p), TRANSFORM_SOURCE_CHANNEL_ARG));
        made.setData(0, static_cast<uint8_t>(status | ((channel / 8) & 0x0F)));
    }
    // The arguments are stored as full bytes, so the result is cut to the seven bits a data byte
    // may have. A two-byte message gets 0 in its unused third byte.
    made.setData(1, static_cast<uint8_t>(
                        valueOf(sourceFor(pipeTransformGetValueSource1(p), TRANSFORM_SOURCE_ARG1))
                        & 0x7F));
    made.setData(2, newLength == 3
                        ? static_cast<uint8_t>(valueOf(sourceFor(pipeTransformGetValueSource2(p),
                                                                 TRANSFORM_SOURCE_ARG2))
                                               & 0x7F)
                        : 0);
    return made;
}

// Writes the new event and, by the mode, the old one before or after it.
void writeByMode(processing_context_t& ctx, unsigned mode, midi_event_t event, midi_event_t made)
{
    // The names tell where the new event goes in relation to the original: with insert-after the
    // original is written first, with insert-before it is written last. In the other modes only
    // the new event goes out.
    if (mode == TRANSFORM_INSERT_AFTER)
        BasePipe::write(ctx, event);
    BasePipe::write(ctx, made);
    if (mode == TRANSFORM_INSERT_BEFORE)
        BasePipe::write(ctx, event);
}

// A note-off whose note-on was worked: it ends what the note-on sounded,
// whatever the tests or the settings say now.
void followNoteOn(processing_context_t& ctx, midi_event_t event, const TransformNotes::Entry& on)
{
    const pipe_t& p = *ctx.pipe;
    const unsigned mode = pipeTransformGetMode(p);
    midi_event_t made;
    bool makes = true;
    // The note-on struck a note, so its exact note and channel are released, with the velocity of
    // the incoming release. The current target and sources play no part, as they may have changed
    // while the key was down.
    if (midiNoteIsValid(on.made)) {
        made = midi_make_event(midi_get_port(event), 8,
                               static_cast<unsigned char>(0x80 | midiNoteChannel(on.made)),
                               midiNoteNote(on.made), event.data(2));
    } else {
        // Nothing sounds from the note-on: the note-off is worked the same
        // way, only it strikes no note.
        makes = mode != TRANSFORM_DROP && pipeTransformGetInto(p) <= TRANSFORM_RESET;
        if (makes)
            made = transformed(p, event);
        // A release turned into a sounding note-on is thrown away: the key is already up, so
        // nothing would end that note later.
        makes = makes && !isNoteOnEvent(made);
    }
    // Without KEPT the original note-on was replaced or dropped, so its own note-off must not go
    // out.
    if (!(on.flags & TransformNotes::KEPT)) {
        if (makes)
            BasePipe::write(ctx, made);
    } else if (makes) {
        // The original note-on did go out, so its note-off has to as well, even if the mode has
        // since become replace or drop. Those modes are therefore treated as insert-after here.
        writeByMode(ctx, mode == TRANSFORM_INSERT_BEFORE ? mode : unsigned(TRANSFORM_INSERT_AFTER),
                    event, made);
    } else {
        BasePipe::write(ctx, event);
    }
}

} // namespace

// The order matters: a notes-off request first clears the record, then a note-off with a known
// note-on follows that record, and only then do the type, channel and range tests apply. Without
// working memory the first two stages are skipped and each event is judged by the current settings
// alone.
bool TransformPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    TransformNotes* notes = ctx.memory ? &ctx.memory->as<TransformNotes>() : nullptr;
    const unsigned channelOfEvent = event.data(0) & 0x0F, note = event.data(1) & 0x7F;
    unsigned char requested;
    // The notes this releases go out before the request itself, which then carries on through the
    // tests below like any other event.
    if (notes && midi_is_all_notes_off(event, &requested))
        notes->forget(ctx, requested, midi_get_port(event));
    TransformNotes::Entry on;
    if (notes && isNoteOffEvent(event) && notes->take(channelOfEvent, note, on)) {
        // A note-on that passed unchanged has its note-off passed unchanged too, even if the
        // settings would catch it now.
        if (on.flags & TransformNotes::WORKED)
            followNoteOn(ctx, event, on);
        else
            write(ctx, event);
        return false;
    }
    const bool noteOn = notes && isNoteOnEvent(event);

    const unsigned what = pipeTransformGetWhat(p), into = pipeTransformGetInto(p);
    const bool channelMessage = what <= TRANSFORM_PITCH_BEND;
    // The channel is compared only for channel messages; in a system message the low half of the
    // status byte is part of the message type.
    bool works = isActive(p) && isOfType(event, what)
                 && (!channelMessage || pipeTransformGetWorkWithAnyChannel(p)
                     || (event.data(0) & 0x0F) == pipeTransformGetWorkWithChannel(p));
    const unsigned oldLength = midi_get_data_length(event);
    unsigned char range[2];
    // Each range is tested only when the message has that byte: the second one for three-byte
    // messages, the first for two bytes and up. Single-byte messages skip both.
    if (works && oldLength == 3) {
        pipeTransformGetWorkWithData2Range(p, range);
        works = !failsRange(event.data(2), range, pipeTransformGetDropInData2Range(p));
    }
    if (works && oldLength >= 2) {
        pipeTransformGetWorkWithData1Range(p, range);
        works = !failsRange(event.data(1), range, pipeTransformGetDropInData1Range(p));
    }
    if (!works || into > TRANSFORM_RESET) {
        // Note-ons that are left alone are recorded as well, with no flags, so that a change of
        // settings before the release cannot redirect their note-off.
        if (noteOn)
            notes->remember(channelOfEvent, note, 0, 0);
        write(ctx, event);
        return false;
    }
    const unsigned mode = pipeTransformGetMode(p);
    if (mode == TRANSFORM_DROP) {
        // Recorded as worked, not kept and with no note struck, so the later note-off does not
        // pass as an orphan: while the mode is still drop, followNoteOn writes nothing for it.
        if (noteOn)
            notes->remember(channelOfEvent, note, TransformNotes::WORKED, 0);
        return false;
    }
    midi_event_t made = transformed(p, event);
    // Worked as a note, a release (a velocity-0 note-on too) of a key the
    // memory did not see strikes no note: what it becomes is a release.
    if ((what == TRANSFORM_NOTE_ON || what == TRANSFORM_NOTE_ON_AND_OFF) && isNoteOffEvent(event)
        && isNoteOnEvent(made))
        made.setData(2, 0);
    // The struck note is stored only if the new event really is a note-on. For a note turned into
    // a controller it is 0, and the release is then worked by followNoteOn with the settings of
    // that moment.
    if (noteOn)
        notes->remember(
            channelOfEvent, note,
            TransformNotes::WORKED | (mode == TRANSFORM_REPLACE ? 0 : TransformNotes::KEPT),
            isNoteOnEvent(made) ? midiNoteKey(made.data(1), made.data(0) & 0x0F) : MidiNote(0));
    writeByMode(ctx, mode, event, made);
    return false;
}

bool TransformPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                        unsigned short, ParamMapping mapping, unsigned char value)
{
    using namespace transform_param;
    // A row covers all parameters from its first to its last, so the rows depend on the numbering:
    // the row from DATA_1_RANGE_LOW to DATA_2_RANGE_HIGH takes in both pairs of bounds.
    static const MappedParam table[] = {
        {MODE, MODE, MapRule::Div32},
        {WHAT, INTO, MapRule::Times2Div15},
        {VALUE_SOURCE_1, VALUE_SOURCE_2, MapRule::SixSteps},
        {ARG_1, ARG_2, MapRule::Value},
        {PRIORITIZE_REALTIME, PRIORITIZE_REALTIME, MapRule::Above63},
        {WORK_WITH_CHANNEL, WORK_WITH_CHANNEL, MapRule::Div8},
        {WORK_WITH_ANY_CHANNEL, WORK_WITH_ANY_CHANNEL, MapRule::Above63},
        {CHANNEL_ARG, CHANNEL_ARG, MapRule::Div8},
        {CHANNEL_SOURCE, CHANNEL_SOURCE, MapRule::SixSteps},
        {DATA_1_RANGE_LOW, DATA_2_RANGE_HIGH, MapRule::Value},
        {DROP_IN_DATA_1_RANGE, DROP_IN_DATA_2_RANGE, MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

} // namespace midilib

// Dispatcher processing -------------------------------------------------------

namespace midilib {

using namespace codec;

namespace {

// Stands in for the host's random source when a call comes without one.
struct ZeroRandom : IMidiRandomSource
{
    // A constant makes the allocation repeatable when no source is supplied.
    unsigned int random() const override { return 0; }
};

// Sends the held notes as note-ons, lowest first for the ascending algorithm and the other way
// round for any other. The channel in each sorted note is the one it is played on. The events go
// out on cable 0, not on the cable of the keys.
void sendChord(processing_context_t& ctx, DispatcherMemory& memory, int algorithm)
{
    MidiNoteVelocity sorted[DispatcherMemory::MAX_ALLOCATIONS];
    const unsigned n = memory.sortNotes(sorted, algorithm == DISPATCHER_CHORD_ASC);
    for (unsigned i = 0; i < n; ++i)
        BasePipe::write(
            ctx, midi_make_event(0, 9,
                                 static_cast<unsigned char>(0x90 | midiNoteChannel(sorted[i].note)),
                                 midiNoteNote(sorted[i].note), sorted[i].velocity));
}

// Whether an allocation sounds `note` on output channel `channel`.
bool outputs(const DispatcherMemory& memory, unsigned channel, unsigned char note)
{
    for (auto it = memory.begin(); it != memory.end(); ++it)
        if (it.getChannel() == channel && it.getNote() == note)
            return true;
    return false;
}

midi_event_t onChannel(midi_event_t event, unsigned channel)
{
    return event.withData(0, static_cast<uint8_t>((event.data(0) & 0xF0) | (channel & 0x0F)));
}

} // namespace

// Writes a note-off for each allocation on its output channel, then empties the memory; the reset
// has to be last, since the loop reads the entries. The context must have memory.
void DispatcherPipe::releaseAll(processing_context_t& ctx)
{
    DispatcherMemory& memory = ctx.memory->as<DispatcherMemory>();
    for (auto it = memory.begin(); it != memory.end(); ++it)
        write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | (it.getChannel() & 15)),
                                   it.getNote() & 0x7F, 0));
    memory.reset();
}

bool DispatcherPipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || !ctx.memory) {
        write(ctx, event);
        return false;
    }
    DispatcherMemory& memory = ctx.memory->as<DispatcherMemory>();
    const int algorithm = pipeDispatcherGetAlgorithm(p);
    const signed char surplus = pipeDispatcherGetSurplusChannel(p);
    const unsigned channel = event.data(0) & 0x0F;
    const unsigned char note = event.data(1) & 0x7F;
    const unsigned cin = event.cin();

    if (isNoteOnEvent(event)) {
        static const ZeroRandom zero;
        const IMidiRandomSource& random = ctx.resources ? ctx.resources->getRandomSource() : zero;
        MidiNote stolen;
        // Returns the output channel when it is below 16, or CHORD_COMPLETE. Any other result
        // sends nothing now; notes still being gathered for a chord go out from processTicks when
        // the time runs out.
        const unsigned char result = memory.allocateNote(
            stolen, random, pipeDispatcherGetChannels(p), algorithm, pipeDispatcherGetChordTicks(p),
            surplus, midiNoteKey(note, channel), event.data(2));
        // The stolen note is ended before the new one is written, so that the two do not overlap
        // on the channel being reused.
        if (midiNoteIsValid(stolen))
            write(ctx,
                  midi_make_event(0, 8, static_cast<unsigned char>(0x80 | midiNoteChannel(stolen)),
                                  midiNoteNote(stolen), 0));
        if (result == DispatcherMemory::CHORD_COMPLETE)
            sendChord(ctx, memory, algorithm);
        else if (result < 16)
            write(ctx, onChannel(event, result));
        return false;
    }
    if (cin == 0x0A) {
        // One bit for each output channel that plays this key: 0x0005 sends the pressure to
        // channels 0 and 2. If no channel holds it, the surplus channel gets it, and without a
        // surplus channel it is dropped.
        const uint16_t holders = memory.findNote(midiNoteKey(note, channel));
        for (unsigned c = 0; c < 16; ++c)
            if (holders & (1u << c))
                write(ctx, onChannel(event, c));
        if (holders == 0 && surplus >= 0)
            write(ctx, onChannel(event, static_cast<unsigned>(surplus)));
        return false;
    }
    if (isNoteOffEvent(event)) {
        bool released = false;
        // Every allocation of this key ends (a note struck twice holds two);
        // asking again by the output channel would end another input
        // channel's key of the same note while it is still held.
        const MidiNote key = midiNoteKey(note, channel);
        // A result of 16 or more means that no allocation of the key is left.
        unsigned char out = memory.releaseNote(key, algorithm);
        // Bounded: every round removes an allocation.
        for (unsigned rounds = 0; out < 16 && rounds <= DispatcherMemory::MAX_ALLOCATIONS;
             ++rounds) {
            released = true;
            write(ctx,
                  midi_make_event(midi_get_port(event), 8, static_cast<unsigned char>(0x80 | out),
                                  note, event.data(2)));
            out = memory.releaseNote(key, algorithm);
        }
        if (!released) {
            // A key the memory does not hold: one sent to the surplus channel
            // while the memory was full, or one that passed on its own
            // channel (struck while bypassed). Both end, unless another key's
            // note sounds on its own channel.
            if (surplus >= 0)
                write(ctx, midi_make_event(midi_get_port(event), 8,
                                           static_cast<unsigned char>(0x80 | (surplus & 15)), note,
                                           event.data(2)));
            // With surplus channel 3, a stray release on channel 3 is written once, by the lines
            // above. One on channel 0 goes to channel 3 and also to channel 0, unless an
            // allocation plays the same note on channel 0, which this release would cut short.
            if (surplus < 0 || (unsigned(surplus) != channel && !outputs(memory, channel, note)))
                write(ctx, event);
        }
        return false;
    }
    unsigned char offChannel;
    // A start message resets the memory softly and sends no note-offs. A notes-off request
    // releases every allocation whatever channel it names, because the output channels are spread
    // independently of the input. Both messages are then passed on.
    if (event.data(0) == 0xFA && cin == 0x0F)
        memory.softReset();
    else if (midi_is_all_notes_off(event, &offChannel))
        releaseAll(ctx);
    write(ctx, event);
    return false;
}

// Counts down the time in which a chord may gather. A window of 10 with 4 ticks a call goes to 6,
// then 2, and on the third call the chord is sent. A window equal to the ticks ends as well, so
// the subtraction always leaves at least 1.
void DispatcherPipe::processTicks(processing_context_t& ctx, unsigned char ticks)
{
    if (!ctx.memory)
        return;
    DispatcherMemory& memory = ctx.memory->as<DispatcherMemory>();
    const uint16_t window = memory.getChordTicks();
    if (window == 0)
        return;
    if (window > ticks) {
        memory.setChordTicks(static_cast<uint16_t>(window - ticks));
        return;
    }
    // Cleared before sending, so that the chord goes out once. The algorithm is read again at this
    // point: if it is no longer a chord algorithm, the window just ends.
    memory.setChordTicks(0);
    const int algorithm = pipeDispatcherGetAlgorithm(*ctx.pipe);
    if (algorithm == DISPATCHER_CHORD_ASC || algorithm == DISPATCHER_CHORD_DESC)
        sendChord(ctx, memory, algorithm);
}

// The conversions are written out here instead of in a rule table. Indices not handled here go to
// the base class with the raw value, while the others are stored already converted.
bool DispatcherPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short entry, ParamMapping mapping,
                                         unsigned char value)
{
    const unsigned index = mapping.getParam();
    const unsigned v = value;
    // For a value of 0 to 127, the algorithm comes out as 0 to 5. The surplus channel runs from
    // -1, meaning none, at 0 to 7, through 0 at 8, up to 15 at 127. Chord time follows a square
    // curve, finer at the low end: 0 gives 4, 64 gives 796 and 127 gives 3125 ticks.
    unsigned int converted;
    if (index >= dispatcher_param::FIRST_CHANNEL && index <= dispatcher_param::LAST_CHANNEL)
        converted = v > 63;
    else if (index == dispatcher_param::ALGORITHM)
        converted = v / 22;
    else if (index == dispatcher_param::SURPLUS_CHANNEL)
        converted = signExtend(static_cast<int>(v * 2 / 15) - 1);
    else if (index == dispatcher_param::CHORD_TICKS)
        converted = v * v * 3121 / 16129 + 4;
    else
        return BasePipe::processMappedChange(ctx, builder, entry, mapping, value);
    return storeMappedValue(ctx, builder, mapping.getParam(), converted);
}

} // namespace midilib
