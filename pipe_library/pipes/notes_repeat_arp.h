#pragma once
// Note Repeater (29) and Arpeggiator (30).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Both keep their timing from the MIDI clocks that pass through them and
// play the held notes on the steps; the four operations below are what the
// Arpeggiator does differently.
class NoteRepeaterPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING
    void processTicks(processing_context_t& ctx, unsigned char ticks) override;

    virtual void resetStep(PipeWorkingMemory& memory) const;
    // Plays the step's notes; needs the context's memory.
    virtual void playStep(processing_context_t& ctx, bool accent) const;
    // Whether the note-off passes on.
    virtual bool handleNoteOff(processing_context_t& ctx, midi_event_t event) const;
    virtual void stopNotes(processing_context_t& ctx) const;

    // Parameter side effects. Bypass switched on (with memory): the notes
    // are stopped and the step timing cleared.
    static void stopForBypass(processing_context_t& ctx);
    // Only the sounding notes are stopped.
    static void stopSounding(processing_context_t& ctx);

protected:
    void clockStep(processing_context_t& ctx) const;
    void stopRunning(processing_context_t& ctx) const;
    void playAndTime(processing_context_t& ctx, bool accent) const;
};

// Indices 1-5 are the Note Repeater's.
class ArpeggiatorPipe : public NoteRepeaterPipe
{
public:
    MIDILIB_PIPE_CODEC
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;

    void resetStep(PipeWorkingMemory& memory) const override;
    void playStep(processing_context_t& ctx, bool accent) const override;
    bool handleNoteOff(processing_context_t& ctx, midi_event_t event) const override;
    void stopNotes(processing_context_t& ctx) const override;

    // The octave offset limited to a new range (with memory).
    static void clampOctave(processing_context_t& ctx, int range);
    // Forgets the arpeggio's place (with memory).
    static void resetArpeggio(processing_context_t& ctx);
};

} // namespace midilib
