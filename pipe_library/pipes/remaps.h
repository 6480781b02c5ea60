#pragma once
// Note Remap (3), Channel Remap (7), CC Remap (18), Transform (20) and Dispatcher (21): pipes that
// move events to other notes, channels, controllers or message types.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class NoteRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class ChannelRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
    // Bypass switched on: internal notes-off of the channels the sounding
    // input channels were sent to, then the note state is forgotten.
    static void stopRemappedChannels(processing_context_t& ctx);
};

class CCRemapPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class TransformPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

class DispatcherPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;
    // A note-off (cable 0) for every allocation, then the memory is reset.
    static void releaseAll(processing_context_t& ctx);
};

// Event steps, inline: the engine runs them for every event at every pipe.
namespace detail {
// Note Remap and CC Remap: the note state follows every event; byte 2 (the
// note or controller) of an event the pipe `applies` to is remapped through
// the four range bytes `getRanges` reads from the record, and the event
// dropped when outside. The bytes are read after the note state is stored:
// read before, GCC kept them on the stack across the store. The flags byte
// is read before it: read after, GCC read it again.
template <typename GetRanges>
inline midi_event_t remapNumber(processing_context_t& ctx, midi_event_t event, bool applies,
                                GetRanges getRanges)
{
    const bool active = BasePipe::isActive(*ctx.pipe);
    if (MidiNoteState* state = BasePipe::noteState(ctx))
        BasePipe::updateMidiNoteState(*state, event);
    if (active && applies) {
        unsigned char ranges[4];
        getRanges(*ctx.pipe, ranges);
        const int mapped = codec::remapByRange(event.data(1), ranges[0] & 0x7F, ranges[1] & 0x7F,
                                               ranges[2] & 0x7F, ranges[3] & 0x7F);
        if (mapped < 0)
            return midi_event_t();
        event = event.withData(1, static_cast<uint8_t>(mapped & 0x7F));
    }
    return event;
}

inline int remapChannel(const pipe_t& p, int channel)
{
    unsigned char c[4];
    pipeChannelRemapGetParams(p, c[0], c[1], c[2], c[3]);
    return codec::remapByRange(channel, c[0] & 0x0F, c[1] & 0x0F, c[2] & 0x0F, c[3] & 0x0F);
}
} // namespace detail

MIDILIB_STEP_INLINE midi_event_t NoteRemapPipe::step(processing_context_t& ctx, midi_event_t event)
{
    const unsigned cin = event.cin();
    return detail::remapNumber(ctx, event, cin == 8 || cin == 9 || cin == 10,
                               [](const pipe_t& p, unsigned char* ranges) {
                                   signed char n[4];
                                   pipeNoteRemapGetParams(p, n[0], n[1], n[2], n[3]);
                                   for (unsigned i = 0; i < 4; ++i)
                                       ranges[i] = static_cast<unsigned char>(n[i]);
                               });
}

MIDILIB_STEP_INLINE midi_event_t ChannelRemapPipe::step(processing_context_t& ctx,
                                                        midi_event_t event)
{
    // One remap of the event's channel serves the note state and the event.
    const bool active = isActive(*ctx.pipe);
    const int mapped =
        active ? detail::remapChannel(*ctx.pipe, event.data(0) & 0x0F) : event.data(0) & 0x0F;
    if (MidiNoteState* state = noteState(ctx)) {
        // The notes of the controller's channel went out remapped.
        if (mapped >= 0)
            followNoteState(ctx, *state, event, mapped);
        else
            updateMidiNoteState(*state, event);
    }
    unsigned char channel = 0;
    const bool allNotesOff = midi_is_internal_notes_off(event, &channel) && channel == 255;
    if (active && codec::hasChannel(event) && !allNotesOff) {
        if (mapped < 0)
            return midi_event_t();
        event = event.withData(0, static_cast<uint8_t>((event.data(0) & 0xF0) | (mapped & 0x0F)));
    }
    return event;
}

MIDILIB_STEP_INLINE midi_event_t CCRemapPipe::step(processing_context_t& ctx, midi_event_t event)
{
    return detail::remapNumber(ctx, event, event.cin() == 0x0B, pipeCCRemapGetParams);
}

} // namespace midilib
