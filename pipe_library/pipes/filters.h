#pragma once
// Filter (4), Channel Filter (17) and the Note, CC and Channel Range Filters (26-28).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class FilterTypePipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

class FilterChannelPipe : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

// Note (26) and CC (27) Range Filters share one codec.
class FilterRange : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};
class FilterRangeNotes : public FilterRange {};
class FilterRangeCC : public FilterRange {};

class FilterRangeChannels : public BasePipe {
public:
    void setParam(processing_context_t& ctx, ParamIndex param, unsigned int value) override;
    unsigned int getParam(const processing_context_t& ctx, ParamIndex param) const override;
};

} // namespace midilib
