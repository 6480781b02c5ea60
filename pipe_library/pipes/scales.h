#pragma once
// Micro Scale (12).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Plays each note on a channel of its own with the pitch bend that moves the
// nearest equal-tempered note to its frequency in a microtuning.
class MicroScalePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING

    // A note-off and a pitch bend of 0 for every allocated channel, then the
    // working memory is reset. A parameter change sends the note-off first,
    // an incoming all-notes-off the pitch bend.
    static void allNotesOff(processing_context_t& ctx, bool bendsFirst);
};

} // namespace midilib
