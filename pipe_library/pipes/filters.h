#pragma once
// Filter (4), Channel Filter (17) and the Note, CC and Channel Range Filters (26-28).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

class FilterTypePipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

class FilterChannelPipe : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

// Note (26) and CC (27) Range Filters share one codec.
class FilterRange : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};
class FilterRangeNotes : public FilterRange {};
class FilterRangeCC : public FilterRange {};

class FilterRangeChannels : public BasePipe {
public:
    MIDILIB_PIPE_CODEC
};

} // namespace midilib
