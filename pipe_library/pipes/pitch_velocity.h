#pragma once
// Transpose (5), Velocity Amp (6) and Harmonizer (10).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class TransposePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class VelocityAmpPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

class HarmonizerPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
};

// Event steps, inline: the engine runs them for every event at every pipe.
namespace detail {
// Note-ons, note-offs and polyphonic key pressure carry a note in byte 2.
inline bool carriesNote(midi_event_t e) { return e.cin() == 8 || e.cin() == 9 || e.cin() == 10; }
} // namespace detail

MIDILIB_STEP_INLINE midi_event_t TransposePipe::step(processing_context_t& ctx, midi_event_t event)
{
    const bool active = isActive(*ctx.pipe); // read before the note state's store
    if (MidiNoteState* state = noteState(ctx))
        followNoteState(ctx, *state, event);
    if (active && detail::carriesNote(event)) {
        const int note = event.data(1) + pipeTransposeGetSemitones(*ctx.pipe);
        if (note < 0 || note > 127)
            return midi_event_t();
        event = event.withData(1, static_cast<uint8_t>(note));
    }
    return event;
}

MIDILIB_STEP_INLINE midi_event_t VelocityAmpPipe::step(processing_context_t& ctx,
                                                       midi_event_t event)
{
    if (isActive(*ctx.pipe) && (event.cin() == 8 || event.cin() == 9)) {
        const unsigned scaled = unsigned(event.data(2)) * pipeVelocityAmpGetFactor(*ctx.pipe);
        event = event.withData(2, static_cast<uint8_t>(scaled >= 32768 ? 127 : scaled / 256));
    }
    return event;
}

} // namespace midilib
