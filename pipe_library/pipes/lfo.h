#pragma once
// CC LFO, source (14) and modifier (15).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Source (14) and modifier (15) share one codec.
class LFOPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};
class LFOSourcePipe : public LFOPipe {};
class LFOModifierPipe : public LFOPipe {};

} // namespace midilib
