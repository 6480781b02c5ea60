#pragma once
// Filter (4), Channel Filter (17) and the Note, CC and Channel Range Filters (26-28).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class FilterTypePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
    // Note-offs of the notes that passed, once the pipe starts dropping
    // note-offs; the notes are forgotten.
    static void endPassedNotes(processing_context_t& ctx);
    // Whether a SysEx packet (class SYSEX or SYSEX_END) passes; out of line,
    // so the step of every other event stays small enough to inline.
    static bool passesSysex(PipeWorkingMemory* memory, int eventClass, unsigned int mask);
};

class FilterChannelPipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

// Note (26) and CC (27) Range Filters share one codec.
class FilterRange : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    bool processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                             unsigned short entry, ParamMapping mapping,
                             unsigned char value) override;
    // Called by setParam after index 0, 1, 2 or a range byte changed.
    virtual void onRangeParamChanged(processing_context_t& ctx, ParamIndex param,
                                     unsigned int value) = 0;
    // onRangeParamChanged of the record's implementation with the new value.
    static void rangeChanged(processing_context_t& ctx, ParamIndex param);
    // Whether `value` matches the record's range list.
    static bool matches(const pipe_t& pipe, unsigned value);
};
class FilterRangeNotes : public FilterRange
{
public:
    MIDILIB_PIPE_STEP
    void onRangeParamChanged(processing_context_t& ctx, ParamIndex param,
                             unsigned int value) override;
    // Whether an active pipe drops this note.
    static bool drops(const pipe_t& pipe, unsigned note);
};
class FilterRangeCC : public FilterRange
{
public:
    MIDILIB_PIPE_STEP
    void onRangeParamChanged(processing_context_t&, ParamIndex, unsigned int) override {}
};

class FilterRangeChannels : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_STEP_PROCESSING
};

// Event steps, inline: the engine runs them for every event at every pipe.
namespace detail {
// The notes that passed a Filter, behind its two SysEx bytes.
constexpr unsigned FILTER_NOTES_AT = 8;
static_assert(FILTER_NOTES_AT + sizeof(MidiNoteState) <= PipeWorkingMemory::SIZE,
              "the Filter's notes fit its working memory");
inline MidiNoteState* passedNotes(processing_context_t& ctx)
{
    return ctx.memory ? reinterpret_cast<MidiNoteState*>(ctx.memory->bytes() + FILTER_NOTES_AT)
                      : nullptr;
}

// A passing event, the notes that sound behind the pipe kept.
inline midi_event_t letThrough(processing_context_t& ctx, midi_event_t event)
{
    if (MidiNoteState* notes = passedNotes(ctx))
        BasePipe::followNoteState(ctx, *notes, event);
    return event;
}
} // namespace detail

MIDILIB_STEP_INLINE midi_event_t FilterTypePipe::step(processing_context_t& ctx, midi_event_t event)
{
    const pipe_t& p = *ctx.pipe;
    const int eventClass = midi_classify(event);
    if (!isActive(p) || eventClass == MIDI_CLASS_NONE)
        return detail::letThrough(ctx, event);
    const unsigned int mask = pipeFilterGetMask(p);
    const bool pass = eventClass == MIDI_CLASS_SYSEX || eventClass == MIDI_CLASS_SYSEX_END
                          ? passesSysex(ctx.memory, eventClass, mask)
                          : eventClass > 31 || !((mask >> eventClass) & 1);
    return pass ? detail::letThrough(ctx, event) : midi_event_t();
}

MIDILIB_STEP_INLINE midi_event_t FilterChannelPipe::step(processing_context_t& ctx,
                                                         midi_event_t event)
{
    const bool active = isActive(*ctx.pipe); // read before the note state's store
    if (MidiNoteState* state = noteState(ctx))
        updateMidiNoteState(*state, event);
    // Internal notes-off requests pass, the all-notes-off included: they
    // end only notes that sound.
    bool pass = true;
    if (active && !midi_is_internal_notes_off(event) && codec::hasChannel(event))
        pass = !((pipeFilterChannelsGetMask(*ctx.pipe) >> (event.data(0) & 0x0F)) & 1);
    return pass ? event : midi_event_t();
}

} // namespace midilib
