// The note-lookup pipes: Scale Remap (11) and type 38 (Scale Remap, Note to Degree, Degree to
// Note): parameter codec, side effects and processing.

#include "pipe_library/pipes/note_lookup.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_pipeline_builder.h"
#include "pipe_library/midi_pipes.h"
#include "pipe_library/scale.h"

#include <bitset>

namespace midilib {

using namespace codec;

// Maps note numbers through a 16-entry table that repeats block by block, and moves held notes
// when that mapping changes. A snapshot collects the table, base and degree counts, and mapNote
// works from it alone, so the same arithmetic serves incoming events and the comparison of an old
// mapping with a new one. setParam takes a snapshot, edits the record, drops the cached scale kind
// and then has retriggerNotes correct the sounding outputs. The working memory supplies the held
// notes and last velocity; without it events are still mapped, but doubled notes are not filtered
// and held notes not moved.
void NoteLookupTablePipe::invalidateConfigurationCache(PipeWorkingMemory* memory)
{
    if (memory)
        memory->as<NoteLookupMemory>().configurationValid = 0;
}

// Any other stored type counts as Scale Remap, so the preset code finds a table to copy for each
// record.
unsigned char NoteLookupTablePipe::getScaleType(const pipe_t& pipe)
{
    switch (pipeNLUGetType(pipe)) {
    case NOTE_LOOKUP_DEGREE_TO_NOTE: return NOTE_LOOKUP_DEGREE_TO_NOTE;
    case NOTE_LOOKUP_NOTE_TO_DEGREE: return NOTE_LOOKUP_NOTE_TO_DEGREE;
    default: return NOTE_LOOKUP_SCALE_REMAP;
    }
}

// Returns whether the record changed. Values above 15 become 15, which mapNote takes as "no
// output". Moving held notes and dropping the cache are left to the caller.
bool NoteLookupTablePipe::setMapSlotNoRetrigger(processing_context_t& ctx, unsigned char slot,
                                                unsigned int value)
{
    if (slot > 15)
        return false;
    unsigned char entries[16];
    pipeNLUGetParams(*ctx.pipe, entries);
    const unsigned char v = static_cast<unsigned char>(value > 15 ? 15 : value);
    if (entries[slot] == v)
        return false;
    entries[slot] = v;
    pipeNLUSetParams(*ctx.pipe, entries);
    return true;
}

// The stored count sizes the output block here but the input block in DegreeToNotePipe; mapNote
// steps from block to block with these two sizes.
unsigned char NoteToDegreePipe::getOutputDegreeCount(const processing_context_t& ctx) const
{
    return pipeNLUGetDegreeCount(*ctx.pipe);
}

unsigned char DegreeToNotePipe::getInputDegreeCount(const processing_context_t& ctx) const
{
    return pipeNLUGetDegreeCount(*ctx.pipe);
}

void NoteLookupTablePipe::getMap(unsigned char* map16, const processing_context_t& ctx) const
{
    pipeNLUGetParams(*ctx.pipe, map16);
}

void DegreeToNotePipe::getMap(unsigned char* map16, const processing_context_t& ctx) const
{
    const pipe_t& p = *ctx.pipe;
    pipeNLUGetParams(p, map16);
    const bool sixth = pipeNLUIs6thNatural(p), seventh = pipeNLUIs7thNatural(p);
    if (!sixth && !seventh)
        return;
    bool minor;
    if (ctx.memory) {
        NoteLookupMemory& m = ctx.memory->as<NoteLookupMemory>();
        // The scale kind is worked out once and reused until invalidateConfigurationCache clears
        // the mark, so code that edits the record has to call that before the next lookup.
        if (!m.configurationValid) {
            m.minorScale = pipeNLUIsMinorDegreeScale(p) ? 1 : 0;
            m.configurationValid = 1;
        }
        minor = m.minorScale != 0;
    } else {
        minor = pipeNLUIsMinorDegreeScale(p);
    }
    if (!minor)
        return;
    // Entries 5 and 6 are the sixth and seventh degrees; 9 and 11 semitones are their major forms.
    // Just the copy is changed, so the record's own entries return when the flags are switched
    // off.
    if (sixth)
        map16[5] = 9;
    if (seventh)
        map16[6] = 11;
}

// Copies what mapNote needs, so a mapping can still be evaluated after the record has changed.
MappingSnapshot NoteLookupTablePipe::captureMapping(const processing_context_t& ctx) const
{
    MappingSnapshot s;
    getMap(s.map, ctx);
    s.inputDegrees = getInputDegreeCount(ctx);
    s.outputDegrees = getOutputDegreeCount(ctx);
    s.base = pipeNLUGetBase(*ctx.pipe);
    s.transposeToBase = pipeNLUGetTransposeToBase(*ctx.pipe);
    return s;
}

// Splits the note into a block and a place within it, and returns -1 when nothing is to sound.
// With 12 input and 7 output degrees, base 2 and note 66, x is 64: block 5, place 4. If that entry
// is 2, the result is 2 + 2 + 7 * 5 = 39.
int NoteLookupTablePipe::mapNote(const MappingSnapshot& s, unsigned note)
{
    const unsigned in = s.inputDegrees;
    if (in == 0)
        return -1;
    unsigned x = note & 0x7F;
    // The base is added to the result in either case, so skipping this subtraction shifts the
    // output up by it. With base 2, 12 degrees and entries equal to their index, note 60 stays 60
    // here but becomes 62 when transposing. Without transposing, notes below the base are silent.
    if (!s.transposeToBase) {
        if (x < s.base)
            return -1;
        x -= s.base;
    }
    const unsigned d = s.map[(x % in) & 15];
    const unsigned result = d + s.base + s.outputDegrees * (x / in);
    return d == 15 || result > 127 ? -1 : static_cast<int>(result);
}

unsigned NoteLookupTablePipe::getPlayedNoteCount(const NoteLookupMemory& memory,
                                                 const MappingSnapshot& mapping,
                                                 unsigned char channel, unsigned char note)
{
    // Held notes count when they sound on the same output note. Comparing
    // outputs rather than map entries within one block of input notes also
    // holds for unequal degree counts, a base off the block boundary and
    // entries that reach into the next block, where comparing entries would
    // hold back the note-off of a different output and leave it hanging.
    const int output = mapNote(mapping, note);
    if (output < 0)
        return 0;
    // Each key has one bit per channel, so the same output sounding on another channel does not
    // count.
    const unsigned bit = 1u << (channel & 15);
    unsigned count = 0;
    for (unsigned n = 0; n < 128; ++n)
        if ((memory.noteChannels[n] & bit) && mapNote(mapping, n) == output)
            ++count;
    return count;
}

// Expects the record to hold the new mapping already, with the old one passed in as a snapshot.
void NoteLookupTablePipe::retriggerNotes(processing_context_t& ctx,
                                         const MappingSnapshot& before) const
{
    if (!ctx.memory)
        return;
    // A sub-type change hands the pipe to another kind of lookup: the new
    // mapping is the one that kind applies to the notes' later note-offs.
    const auto* current =
        static_cast<const NoteLookupTablePipe*>(findPipeImplementation(*ctx.pipe));
    const MappingSnapshot after = (current ? current : this)->captureMapping(ctx);
    const MidiNoteState& state = *noteState(ctx);
    const unsigned char velocity = ctx.memory->as<NoteLookupMemory>().lastVelocity;
    // The doubled-note guard: per channel, an output ends only when no held
    // note maps to it any more, and starts only when none did before.
    std::bitset<128> soundedBefore[16], soundsAfter[16], ended[16], started[16];
    // This pass has to finish before anything is written, because the decisions below need the
    // complete sets of old and new outputs.
    for (MidiNoteState::iterator it = state.begin(); it.isValid(); ++it) {
        const int old = mapNote(before, it.getNote()), now = mapNote(after, it.getNote());
        if (old >= 0)
            soundedBefore[it.getChannel()].set(static_cast<size_t>(old));
        if (now >= 0)
            soundsAfter[it.getChannel()].set(static_cast<size_t>(now));
    }
    // Say keys 60 and 61 both sounded 60 and key 61 now maps to 62: output 60 is still needed by
    // key 60, so there is no note-off, just a note-on for 62. The ended and started sets keep keys
    // that share an output from sending its event twice.
    for (MidiNoteState::iterator it = state.begin(); it.isValid(); ++it) {
        const int old = mapNote(before, it.getNote());
        const int now = mapNote(after, it.getNote());
        if (old == now)
            continue;
        const unsigned char channel = it.getChannel();
        if (old >= 0 && !soundsAfter[channel][size_t(old)] && !ended[channel][size_t(old)]) {
            ended[channel].set(size_t(old));
            write(ctx, midi_make_event(0, 8, static_cast<unsigned char>(0x80 | channel),
                                       static_cast<unsigned char>(old), 0));
        }
        if (now >= 0 && !soundedBefore[channel][size_t(now)] && !started[channel][size_t(now)]) {
            started[channel].set(size_t(now));
            // Moved notes share the velocity of the last note-on. A velocity of 0 would be read as
            // a note-off in MIDI, so 64 replaces it.
            write(ctx,
                  midi_make_event(0, 9, static_cast<unsigned char>(0x90 | channel),
                                  static_cast<unsigned char>(now), velocity != 0 ? velocity : 64));
        }
    }
}

bool NoteLookupTablePipe::processEvent(processing_context_t& ctx, midi_event_t event)
{
    NoteLookupMemory* memory = ctx.memory ? &ctx.memory->as<NoteLookupMemory>() : nullptr;
    if (memory) {
        // Done before the bypass test and before the note number is replaced, so the state holds
        // the incoming keys and stays current on a bypassed pipe.
        followNoteState(ctx, *noteState(ctx), event);
        if (isNoteOnEvent(event))
            memory->lastVelocity = event.data(2);
    }
    const unsigned cin = event.cin();
    if (!isActive(*ctx.pipe) || (cin != 8 && cin != 9 && cin != 0x0A)) {
        write(ctx, event);
        return false;
    }
    const MappingSnapshot mapping = captureMapping(ctx);
    const int output = mapNote(mapping, event.data(1));
    if (output < 0)
        return false;
    if (memory && cin != 0x0A) {
        // The note state already holds a note-on and no longer a note-off.
        const unsigned played =
            getPlayedNoteCount(*memory, mapping, event.data(0) & 0x0F, event.data(1));
        // If keys 60 and 61 share an output, the second note-on counts 2 and is dropped, the first
        // release still counts 1 and is dropped, and the last release counts 0 and goes out.
        if (played > (isNoteOnEvent(event) ? 1u : 0u))
            return false;
    }
    event.setData(1, static_cast<uint8_t>(output));
    write(ctx, event);
    return false;
}

bool NoteLookupTablePipe::processMappedChange(processing_context_t& ctx,
                                              MidiPipelineBuilder& builder, unsigned short,
                                              ParamMapping mapping, unsigned char value)
{
    const unsigned index = mapping.getParam();
    const ParamIndex param = mapping.getParam();
    // Scaled to the output degrees: with 12 of them, 127 gives 11.
    if (index >= note_lookup_param::FIRST_MAP_ENTRY && index <= note_lookup_param::LAST_MAP_ENTRY)
        // Through the codec, which moves held notes to the changed entry.
        return storeMappedValue(ctx, builder, param, value * getOutputDegreeCount(ctx) / 128u);
    switch (index) {
    case note_lookup_param::BASE_NOTE:
        return storeMappedValue(ctx, builder, param, value * 12u / 128u);
    case note_lookup_param::SCALE_PRESET:
        if (!builder.getPipes())
            return false;
        // Mapped values 0 to 127 select presets 0 to 64. A preset fills several fields, so it goes
        // through a parameter change instead of being stored as one value.
        builder.getPipes()->setPipeParam(ctx, param, value * 65u / 128u);
        return true;
    default: break;
    }
    static const MappedParam table[] = {
        {note_lookup_param::TRANSPOSE_TO_BASE, note_lookup_param::TRANSPOSE_TO_BASE,
         MapRule::Above63},
        {note_lookup_param::NATURAL_6TH, note_lookup_param::NATURAL_7TH, MapRule::Above63},
    };
    return mappedChange(ctx, builder, mapping, value, table);
}

void NoteLookupTablePipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    if (index == PARAM_BYPASS) {
        setBypassEffectOnActivityChange(ctx, value, Effect::SignalChannels);
        return;
    }
    if (index > note_lookup_param::NATURAL_7TH
        || (!usesSubTypeAndDegreeCount()
            && (index == note_lookup_param::SUB_TYPE || index == note_lookup_param::DEGREE_COUNT)))
        return;
    // Held notes move to the new mapping only on a running pipe.
    const bool retrigger = isActive(p) && live(ctx);
    MappingSnapshot mapping = {};
    // Has to be taken before the record is edited below, as the old outputs cannot be worked out
    // afterwards.
    if (retrigger)
        mapping = captureMapping(ctx);
    const pipe_t before = p;
    unsigned char entries[16];
    // Read in full because a preset replaces just the first twelve entries; the last four keep
    // their values.
    pipeNLUGetParams(p, entries);
    if (index <= note_lookup_param::LAST_MAP_ENTRY) {
        setMapSlotNoRetrigger(
            ctx, static_cast<unsigned char>(index - note_lookup_param::FIRST_MAP_ENTRY), value);
    } else if (index == note_lookup_param::BASE_NOTE) {
        pipeNLUSetBase(p, low8(value));
    } else if (index == note_lookup_param::TRANSPOSE_TO_BASE) {
        pipeNLUSetTransposeToBase(p, value != 0);
    } else if (index == note_lookup_param::SUB_TYPE) {
        pipeNLUSetType(p, value >= NOTE_LOOKUP_DEGREE_TO_NOTE ? NOTE_LOOKUP_DEGREE_TO_NOTE
                                                              : NOTE_LOOKUP_NOTE_TO_DEGREE);
    } else if (index == note_lookup_param::DEGREE_COUNT) {
        // A count of 0 is raised to 1, since mapNote gives no output at all for an empty input
        // block; 16 and above become 15.
        pipeNLUSetDegreeCount(p, static_cast<unsigned char>(value == 0    ? 1
                                                            : value >= 16 ? 15
                                                                          : value));
    } else if (index == note_lookup_param::SCALE_PRESET) {
        if (value >= SCALE_COUNT)
            return;
        const scale_info_t& scale = SCALE_TABLE[value];
        const unsigned char kind = getScaleType(p);
        const uint8_t* source = kind == NOTE_LOOKUP_SCALE_REMAP      ? scale.remap
                                : kind == NOTE_LOOKUP_NOTE_TO_DEGREE ? scale.noteToDegree
                                                                     : scale.degrees;
        for (unsigned i = 0; i < 12; ++i)
            entries[i] = source[i] > 15 ? 15 : source[i];
        pipeNLUSetParams(p, entries);
        pipeNLUSetDegreeCount(p, static_cast<unsigned char>(
                                     kind == NOTE_LOOKUP_SCALE_REMAP ? 12 : scale.degreeCount));
    } else if (index == note_lookup_param::NATURAL_6TH) {
        pipeNLUSet6thNatural(p, value != 0);
    } else {
        pipeNLUSet7thNatural(p, value != 0);
    }
    // An edit without effect leaves the cache and the held notes alone.
    if (p == before)
        return;
    // Must come before the retrigger, whose new snapshot would otherwise use the scale kind of the
    // old entries.
    invalidateConfigurationCache(ctx.memory);
    if (retrigger)
        retriggerNotes(ctx, mapping);
}

unsigned int NoteLookupTablePipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    if (index >= note_lookup_param::FIRST_MAP_ENTRY && index <= note_lookup_param::LAST_MAP_ENTRY)
        return entry<16>(p, index - note_lookup_param::FIRST_MAP_ENTRY, pipeNLUGetParams);
    switch (index) {
    case note_lookup_param::BASE_NOTE: return pipeNLUGetBase(p);
    case note_lookup_param::TRANSPOSE_TO_BASE: return flag(pipeNLUGetTransposeToBase(p));
    // Pipes without a sub-type or degree count read both as 0, in step with setParam, which
    // ignores them there.
    case note_lookup_param::SUB_TYPE: return usesSubTypeAndDegreeCount() ? pipeNLUGetType(p) : 0;
    case note_lookup_param::DEGREE_COUNT:
        return usesSubTypeAndDegreeCount() ? pipeNLUGetDegreeCount(p) : 0;
    case note_lookup_param::NATURAL_6TH: return flag(pipeNLUIs6thNatural(p));
    case note_lookup_param::NATURAL_7TH: return flag(pipeNLUIs7thNatural(p));
    // A preset is not kept as such once it is spread over the entries, so reading it ends up here
    // as well.
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
