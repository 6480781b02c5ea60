// The note-lookup pipes: Scale Remap (11) and type 38 (Scale Remap, Note to Degree, Degree to
// Note): parameter codec and side effects.

#include "pipe_library/pipes/note_lookup.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/scale.h"

namespace midilib {

using namespace codec;

void NoteLookupTablePipe::invalidateConfigurationCache(PipeWorkingMemory* memory)
{
    if (memory)
        memory->as<NoteLookupMemory>().configurationValid = 0;
}

unsigned char NoteLookupTablePipe::getScaleType(const pipe_t& pipe)
{
    switch (pipeNLUGetType(pipe)) {
    case NOTE_LOOKUP_DEGREE_TO_NOTE: return NOTE_LOOKUP_DEGREE_TO_NOTE;
    case NOTE_LOOKUP_NOTE_TO_DEGREE: return NOTE_LOOKUP_NOTE_TO_DEGREE;
    default: return NOTE_LOOKUP_SCALE_REMAP;
    }
}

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
    const bool snapshot = isActive(p) && live(ctx); // the engine captures the old mapping here
    const pipe_t before = p;
    unsigned char entries[16];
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
    if (p == before)
        return;
    invalidateConfigurationCache(ctx.memory);
    if (snapshot)
        apply(ctx, Effect::NoteLookupRetrigger);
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
    case note_lookup_param::SUB_TYPE: return usesSubTypeAndDegreeCount() ? pipeNLUGetType(p) : 0;
    case note_lookup_param::DEGREE_COUNT:
        return usesSubTypeAndDegreeCount() ? pipeNLUGetDegreeCount(p) : 0;
    case note_lookup_param::NATURAL_6TH: return flag(pipeNLUIs6thNatural(p));
    case note_lookup_param::NATURAL_7TH: return flag(pipeNLUIs7thNatural(p));
    default: return BasePipe::getParam(ctx, param);
    }
}

} // namespace midilib
