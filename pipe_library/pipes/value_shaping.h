#pragma once
// Limiter (19), Equalizer (24) and Rescale (25): pipes that shape the value of one message kind.

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class LimiterPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class EqualizerPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class RescalePipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
