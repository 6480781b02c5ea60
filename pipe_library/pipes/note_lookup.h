#pragma once
// The note-lookup pipes: Scale Remap (11) and type 38 (Scale Remap, Note to Degree, Degree to
// Note).

#include "pipe_library/midi_param_codec.h"

namespace midilib {

// Everything that decides where a note goes, taken before a parameter
// change so that held notes can be moved to their new place.
struct MappingSnapshot
{
    unsigned char map[16];
    unsigned char inputDegrees;
    unsigned char outputDegrees;
    unsigned char base;
    bool transposeToBase;
};

// Base of the note-lookup pipes (Scale Remap, Note to Degree, Degree to Note).
class NoteLookupTablePipe : public BasePipe
{
public:
    MIDILIB_PIPE_CODEC
    MIDILIB_PIPE_PROCESSING

    virtual unsigned char getInputDegreeCount(const processing_context_t& ctx) const = 0;
    virtual unsigned char getOutputDegreeCount(const processing_context_t& ctx) const = 0;
    // The 16 effective map entries; 15 means no output.
    virtual void getMap(unsigned char* map16, const processing_context_t& ctx) const;

    MappingSnapshot captureMapping(const processing_context_t& ctx) const;
    // The note that `note` maps to, or -1 for none. A degree count of 0 (no
    // record holds one) maps nothing.
    static int mapNote(const MappingSnapshot& mapping, unsigned note);
    // How many held notes of `channel` sound on the output note that `note`
    // maps to; the guard against doubled notes.
    static unsigned getPlayedNoteCount(const NoteLookupMemory& memory,
                                       const MappingSnapshot& mapping, unsigned char channel,
                                       unsigned char note);
    // Moves every held note whose output differs between `before` and the
    // current mapping: a note-off for the old output, a note-on for the new.
    void retriggerNotes(processing_context_t& ctx, const MappingSnapshot& before) const;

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
public:
    unsigned char getInputDegreeCount(const processing_context_t&) const override { return 12; }
    unsigned char getOutputDegreeCount(const processing_context_t&) const override { return 12; }

protected:
    bool usesSubTypeAndDegreeCount() const override { return false; }
};

class NoteToDegreePipe : public NoteLookupTablePipe
{
public:
    unsigned char getInputDegreeCount(const processing_context_t&) const override { return 12; }
    unsigned char getOutputDegreeCount(const processing_context_t& ctx) const override;
};

class DegreeToNotePipe : public NoteLookupTablePipe
{
public:
    unsigned char getInputDegreeCount(const processing_context_t& ctx) const override;
    unsigned char getOutputDegreeCount(const processing_context_t&) const override { return 12; }
    // With a natural 6th or 7th flag on the built-in Minor degrees, degree 5
    // becomes 9 and degree 6 becomes 11.
    void getMap(unsigned char* map16, const processing_context_t& ctx) const override;
};

} // namespace midilib
