#pragma once
// Input (1) and Output (2): where a pipeline meets the ports.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class InputPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class OutputPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

// Event steps, inline: the engine runs them for every event at every pipe.
MIDILIB_STEP_INLINE midi_event_t InputPipe::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    if (!isActive(p) || midi_get_port(event) != pipeInputGetSource(p))
        return midi_event_t();
    if (MidiNoteState* state = noteState(ctx))
        updateMidiNoteState(*state, event);
    return event;
}

MIDILIB_STEP_INLINE midi_event_t OutputPipe::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    const unsigned char destination = pipeOutputGetDestination(p);
    MidiNoteState* state = noteState(ctx);
    unsigned char channel;
    if (midi_is_internal_notes_off(event, &channel)) {
        // Real note-offs for exactly the notes this port was sent.
        if (state && isActive(p) && ctx.transport) {
            sendIndividualNotesOff(static_cast<signed char>(channel), destination, *ctx.transport,
                                   *state);
            updateMidiNoteState(*state, event);
        }
        // Behind a virtual port the pipelines it feeds go on as one, and
        // their pipes may count a key struck twice (two channels merged onto
        // one): one note-off per key does not end it there, the request does.
        // Only a virtual port takes the engine's internal packet.
        if (midi_is_virtual_port(destination) && isActive(p))
            return event.withEventByte(static_cast<uint8_t>(destination << 4));
        return midi_event_t();
    }
    if (state)
        updateMidiNoteState(*state, event);
    return event.withEventByte(static_cast<uint8_t>((event.header() & 0x0F) | destination << 4));
}

} // namespace midilib
