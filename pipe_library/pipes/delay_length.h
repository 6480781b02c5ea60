#pragma once
// Delay (31), Note Length (32) and Sync Delay Ms (33).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class DelayPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class NoteLengthPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class SyncShiftMs : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
