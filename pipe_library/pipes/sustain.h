#pragma once
// Sustain (16).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class SustainPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
