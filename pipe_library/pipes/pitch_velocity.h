#pragma once
// Transpose (5), Velocity Amp (6) and Harmonizer (10).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class TransposePipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class VelocityAmpPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class HarmonizerPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
