#pragma once
// The note-lookup pipes: Scale Remap (11) and type 38 (Scale Remap, Note to Degree, Degree to
// Note).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Base of the note-lookup pipes (Scale Remap, Note to Degree, Degree to Note).
class NoteLookupTablePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    // Writes map entry `slot` = min(value, 15) alone; true when it changed.
    static bool setMapSlotNoRetrigger(processing_context_t& ctx, unsigned char slot,
                                      unsigned int value);

    // Marks the cached configuration in a note-lookup working memory stale.
    static void invalidateConfigurationCache(PipeWorkingMemory* memory);
    // Scale kind of the map: 0 remap, 1 note-to-degree, 2 degree list.
    static unsigned char getScaleType(const pipe_t& pipe);

protected:
    virtual bool usesSubTypeAndDegreeCount() const { return true; }
};

class ScaleRemapPipe : public NoteLookupTablePipe
{
protected:
    bool usesSubTypeAndDegreeCount() const override { return false; }
};
class NoteToDegreePipe : public NoteLookupTablePipe
{
};
class DegreeToNotePipe : public NoteLookupTablePipe
{
};

} // namespace midilib
