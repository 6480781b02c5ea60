#pragma once
// Note Repeater (29) and Arpeggiator (30).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class NoteRepeaterPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

// Indices 1-5 are the Note Repeater's.
class ArpeggiatorPipe : public NoteRepeaterPipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
