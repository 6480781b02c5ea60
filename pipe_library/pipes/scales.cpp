// Micro Scale (12): parameter codec, side effects and processing.

#include "pipe_library/pipes/scales.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/midi_resources.h"
#include "pipe_library/rng.h"
#include "pipe_library/scale_tuning.h"

#include <cmath>

namespace midilib {

using namespace codec;

namespace {

// The 14-bit bend goes out low seven bits first: 0x2000 becomes data bytes 0x00 and 0x40. The
// channel is ORed into the status byte unmasked, so it must be 0 to 15.
void writePitchBend(processing_context_t& ctx, unsigned char channel, unsigned bend)
{
    BasePipe::write(ctx, midi_make_event(0, 0x0E, static_cast<unsigned char>(0xE0 | channel),
                                         static_cast<unsigned char>(bend & 0x7F),
                                         static_cast<unsigned char>((bend >> 7) & 0x7F)));
}

// A pbnote_t holds the note number from bit 16 up and the bend in its low 14 bits: 0x3C2000 is
// note 60 with bend 0x2000.
unsigned char pbNoteNote(pbnote_t note) { return static_cast<unsigned char>((note >> 16) & 0x7F); }

// The key of an incoming note: note | 0x80 | channel << 12.
MidiNote keyOf(midi_event_t event) { return midiNoteKey(event.data(1), event.data(0)); }

// Works on its own copy of the event, so one incoming event can be sent to several channels. The
// message type and the last data byte are kept: status 0x93 sent to channel 5 becomes 0x95.
midi_event_t onChannel(midi_event_t event, unsigned char channel, unsigned char note)
{
    event.setData(0, static_cast<uint8_t>((event.data(0) & 0xF0) | channel));
    event.setData(1, note);
    return event;
}

} // namespace

// Ends the note of each allocation in the dispatcher. The note-off carries the stored output note,
// because the tuned note that sounds can differ from the key that was played.
void MicroScalePipe::allNotesOff(processing_context_t& ctx, bool bendsFirst)
{
    if (!ctx.memory)
        return;
    MicroScaleMemory& m = ctx.memory->as<MicroScaleMemory>();
    for (auto it = m.dispatcher().begin(); it != m.dispatcher().end(); ++it) {
        const unsigned char channel = it.getChannel() & 15;
        const midi_event_t off = midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel),
                                                 pbNoteNote(m.getStoredPbNote(channel)), 0);
        if (bendsFirst)
            writePitchBend(ctx, channel, 0);
        write(ctx, off);
        if (!bendsFirst)
            writePitchBend(ctx, channel, 0);
    }
    // Must follow the loop, which still reads the allocations and the stored notes.
    m.reset();
}

// Spreads incoming notes over the enabled channels so that each can have its own bend. Later
// events for a key find its channels through the key registered at note-on. Output is written
// directly to the context, and the result is false on every path.
bool MicroScalePipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || !ctx.resources || !ctx.memory) {
        write(ctx, event);
        return false;
    }
    MicroScaleMemory& m = ctx.memory->as<MicroScaleMemory>();
    DispatcherMemoryN<MicroScaleMemory::ALLOCATIONS>& channels = m.dispatcher();
    const unsigned cin = event.cin();
    if (isNoteOnEvent(event)) {
        const MidiMicrotuning* tuning = ctx.resources->getMicrotuning(pipeMicroScaleGetScaleId(p));
        // Leaves before a channel is allocated, so the matching note-off finds no key either and
        // also passes through unchanged.
        if (!tuning) {
            write(ctx, event);
            return false;
        }
        // Zero can't be mistaken for a real key, since keyOf always sets 0x80.
        MidiNote stolen = 0;
        const unsigned char channel = channels.allocateNote(
            stolen, ctx.resources->getRandomSource(), pipeMicroScaleGetChannels(p), 0, 1, -1,
            keyOf(event), event.data(2));
        // The stolen note must be ended here, before setStoredPbNote overwrites the output note of
        // its channel.
        if (midiNoteIsValid(stolen)) {
            const unsigned char taken = midiNoteChannel(stolen);
            write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | taken),
                                       pbNoteNote(m.getStoredPbNote(taken)), 0));
        }
        // No channel was available, so the note-on is dropped.
        if (channel > 15)
            return false;
        // readCents and freq2pbnote give 0 for an empty tuning and for a
        // frequency that is not finite and positive.
        const float cents =
            readCents(tuning->cents, tuning->count, static_cast<signed char>(event.data(1)),
                      static_cast<signed char>(pipeMicroScaleGetBaseNote(p)));
        // 1200 cents double the frequency: with a base of 440 Hz, 1200 cents give 880 Hz and 0
        // cents leave 440 Hz.
        const float frequency = m.getBaseFreq(p) * std::exp2(cents / 1200.0f);
        const pbnote_t note = freq2pbnote(frequency, pipeMicroScaleGetPitchBendDepth(p));
        // Read before the new note is stored, so that the comparison below sees the channel's
        // earlier bend.
        const uint16_t previousBend = m.getStoredPitchBend(channel);
        m.setStoredPbNote(channel, note);
        const uint16_t bend = static_cast<uint16_t>(note & 0x3FFF);
        // An unchanged bend is skipped unless the pipe is set to send it always. It precedes the
        // note-on so that the note starts at its tuned pitch.
        if (bend != previousBend || pipeMicroScaleGetSendPBAlways(p))
            writePitchBend(ctx, channel, bend);
        write(ctx, onChannel(event, channel, pbNoteNote(note)));
        return false;
    }
    // Key pressure follows the key to each channel holding it: a mask of 0x0005 writes to channels
    // 0 and 2. With no holder, nothing is written.
    if (cin == 0x0A) {
        const uint16_t holding = channels.findNote(keyOf(event));
        for (unsigned char c = 0; c < 16; ++c)
            if (holding & (1u << c))
                write(ctx, onChannel(event, c, pbNoteNote(m.getStoredPbNote(c))));
        return false;
    }
    if (isNoteOffEvent(event)) {
        // The same key again ends a note that was struck twice; each
        // release frees one channel.
        const MidiNote key = keyOf(event);
        unsigned char channel = channels.releaseNote(key, 0);
        // An unknown key, such as one passed through while no tuning was found, keeps its original
        // note-off.
        if (channel > 15) {
            write(ctx, event);
            return false;
        }
        // A key held on channels 2 and 5 gets two note-offs, one per pass. The count bounds the
        // loop to the number of allocations.
        for (unsigned n = 0; channel <= 15 && n < MicroScaleMemory::ALLOCATIONS; ++n) {
            write(ctx, onChannel(event, channel, pbNoteNote(m.getStoredPbNote(channel))));
            channel = channels.releaseNote(key, 0);
        }
        return false;
    }
    // Incoming bends are dropped, because they would overwrite the bends that tune the sounding
    // notes.
    if (cin == 0x0E)
        return false;
    unsigned char which;
    // The reported channel is not consulted: a match releases all allocations, and the event
    // itself is still forwarded.
    if (midi_is_all_notes_off(event, &which))
        allNotesOff(ctx, true);
    write(ctx, event);
    return false;
}

bool MicroScalePipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                         unsigned short, ParamMapping mapping, unsigned char value)
{
    const ParamIndex param = mapping.getParam();
    switch (static_cast<unsigned>(param)) {
    // Integer division turns 0 to 127 into scale 0 to 7; 100 gives 6.
    case micro_scale_param::SCALE_ID: return storeMappedValue(ctx, builder, param, value / 16u);
    case micro_scale_param::PITCH_BEND_DEPTH:
        return storeMappedValue(ctx, builder, param, value / 2u);
    // The parameter is an integer holding the bit pattern of a float, hence the conversion after
    // scaling.
    case micro_scale_param::BASE_FREQUENCY:
        // 0 to 1000 Hz.
        return storeMappedValue(ctx, builder, param,
                                float_to_ieee754(static_cast<float>(value) * 7.874016f));
    default: break;
    }
    static const MappedParam table[] = {
        {micro_scale_param::FIRST_CHANNEL, micro_scale_param::LAST_CHANNEL, MapRule::Above63},
        {micro_scale_param::BASE_NOTE, micro_scale_param::BASE_NOTE, MapRule::Value},
        {micro_scale_param::SEND_PITCH_BEND_ALWAYS, micro_scale_param::SEND_PITCH_BEND_ALWAYS,
         MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

// Values equal to the stored ones return early, so repeating a setting doesn't cut sounding notes.
void MicroScalePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        // The notes are ended before the new bypass state is stored.
        if (live(ctx) && activityChanges(p, value))
            allNotesOff(ctx, false);
        setBypassParam(p, value);
        return;
    }
    bool stored = true;
    if (index == micro_scale_param::SCALE_ID) {
        if (value == pipeMicroScaleGetScaleId(p))
            return;
        pipeMicroScaleSetScaleId(p, low8(value));
    } else if (index == micro_scale_param::PITCH_BEND_DEPTH) {
        if (value == pipeMicroScaleGetPitchBendDepth(p))
            return;
        pipeMicroScaleSetPitchBendDepth(p, low8(value));
    } else if (index >= micro_scale_param::FIRST_CHANNEL
               && index <= micro_scale_param::LAST_CHANNEL) {
        stored = setChannelBit(p, index - micro_scale_param::FIRST_CHANNEL, value,
                               pipeMicroScaleGetChannels, pipeMicroScaleSetChannels);
    } else if (index == micro_scale_param::BASE_NOTE) {
        if (value == pipeMicroScaleGetBaseNote(p))
            return;
        pipeMicroScaleSetBaseNote(p, low8(value));
    } else if (index == micro_scale_param::BASE_FREQUENCY) {
        if (value == pipeMicroScaleGetBaseFrequency(p))
            return;
        pipeMicroScaleSetBaseFrequency(p, value);
    } else if (index == micro_scale_param::SEND_PITCH_BEND_ALWAYS) {
        // This setting only decides whether a bend is repeated, so it returns without ending the
        // sounding notes.
        if ((value != 0) != pipeMicroScaleGetSendPBAlways(p))
            pipeMicroScaleSetSendPBAlways(p, value != 0);
        return;
    } else {
        return;
    }
    if (!stored)
        return;
    // Sounding notes were tuned with the old settings. Their note-offs still match after the
    // change, because they use the stored output notes rather than a new calculation.
    if (isActive(p) && live(ctx))
        allNotesOff(ctx, false);
    // Done even when the pipe is bypassed, since processEvent takes the base frequency from the
    // memory and not from the parameter.
    if (index == micro_scale_param::BASE_FREQUENCY && ctx.memory)
        ctx.memory->as<MicroScaleMemory>().resetBaseFreq();
}

unsigned int MicroScalePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    // Each channel parameter reads one bit of the mask: with mask 0x0008, FIRST_CHANNEL + 3 gives
    // 1 and the others give 0.
    if (index >= micro_scale_param::FIRST_CHANNEL && index <= micro_scale_param::LAST_CHANNEL)
        return (pipeMicroScaleGetChannels(p) >> (index - micro_scale_param::FIRST_CHANNEL)) & 1u;
    switch (index) {
    case micro_scale_param::SCALE_ID: return pipeMicroScaleGetScaleId(p);
    case micro_scale_param::PITCH_BEND_DEPTH: return pipeMicroScaleGetPitchBendDepth(p);
    case micro_scale_param::BASE_NOTE: return pipeMicroScaleGetBaseNote(p);
    case micro_scale_param::BASE_FREQUENCY: return pipeMicroScaleGetBaseFrequency(p);
    case micro_scale_param::SEND_PITCH_BEND_ALWAYS: return flag(pipeMicroScaleGetSendPBAlways(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
