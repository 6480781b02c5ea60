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

} // namespace midilib
