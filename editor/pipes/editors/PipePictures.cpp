/*
 * Chooses the resource path of a pipe's picture. Types with a single form come straight from a
 * table; for the rest a switch looks at the port, the sub-type, or whether the pipe acts as source
 * or modifier. The path also serves PipeIconCache as half of its icon key, so two pipes share an
 * icon only if path and caption both match.
 */
#include "pipes/editors/PipePictures.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

using midilib::pipe_t;

// The extern declaration in the header gives this constant external linkage; without that include,
// a const at namespace scope would be private to this source file.
const char* const PIPE_PICTURE_PREFIX = ":/tolvane_editor/Resources/";

namespace {
QString picture(const char* file)
{
    return QLatin1String(PIPE_PICTURE_PREFIX) + QLatin1String(file);
}

// Pictures of the types with one form, by type code; null where the form
// or the port decides.
const char* const kFixedPictures[39] = {
    nullptr,           nullptr,           nullptr,
    "note_remap.svg",  "filter.svg",      "transpose.svg",
    "vel_amp.svg",     "ch_remap.svg",    "tempo_div.svg",
    "sync_delay.svg",  "harmon.svg",      "sc_remap.svg",
    "mcr_scale.svg",   nullptr,           nullptr,
    nullptr,           "sustain.svg",     "ch_filter.svg",
    "cc_remap.svg",    "limiter.svg",     "transform.svg",
    "dispatcher.svg",  "chance.svg",      "random.svg",
    "equalizer.svg",   "rescale.svg",     "note_r_filter.svg",
    "cc_r_filter.svg", "ch_r_filter.svg", "repeater.svg",
    "arp.svg",         "delay.svg",       "n_length.svg",
    "ms_delay.svg",    nullptr,           nullptr,
    nullptr,           nullptr,           nullptr,
};

// Source, modifier and hybrid picture of a dual-role type.
const char* formOf(bool generic, bool modifier, const char* source, const char* mod,
                   const char* hybrid)
{
    // The generic flag wins over the pipe's own role, so a palette pipe shows the hybrid picture
    // even when it is set up as a modifier.
    return generic ? hybrid : modifier ? mod : source;
}
} // namespace

QString createPictureStringForPort(uint8_t port)
{
    return picture(port < 4    ? "midi_x.svg"
                   : port < 8  ? "pc_x.svg"
                   : port < 16 ? "virt_x.svg"
                               : "invalid.svg");
}

QString pipe2svg(const pipe_t& pipe, bool generic)
{
    const unsigned code = pipe.getType();
    if (code == 0)
        return QString();
    // Keeps the index below inside the table's 39 entries; unknown types still get a visible
    // picture, unlike type 0.
    if (code > 38)
        return picture("invalid.svg");
    if (kFixedPictures[code])
        return picture(kFixedPictures[code]);
    // Each null table entry from 1 to 38 needs a case here, otherwise it falls into the default
    // and is read as type 38.
    switch (code) {
    case 1: return createPictureStringForPort(midilib::pipeInputGetSource(pipe));
    case 2: return createPictureStringForPort(midilib::pipeOutputGetDestination(pipe));
    case 13:
        return picture(formOf(generic, midilib::pipeBPMIsModifier(pipe), "clock.svg",
                              "clock_mod.svg", "clock_hybrid.svg"));
    // For 14 and 15 the type code itself tells source from modifier, so the pipe is not asked;
    // both share one hybrid picture.
    case 14: return picture(generic ? "cc_lfo_hybrid.svg" : "cc_lfo.svg");
    case 15: return picture(generic ? "cc_lfo_hybrid.svg" : "cc_lfo_mod.svg");
    case 34:
        return picture(formOf(generic, midilib::pipeCCBankIsModifier(pipe), "cc_table.svg",
                              "cc_table_mod.svg", "cc_table_hybrid.svg"));
    case 35:
    case 36:
    case 37:
        return picture(
            formOf(generic, pipe.isModifier(), "nrpn.svg", "nrpn_mod.svg", "nrpn_hybrid.svg"));
    default: // 38, the note-lookup kinds
        // Sub-type 2 alone gets the degree-to-note picture, whatever the generic flag says.
        return picture(midilib::pipeNLUGetType(pipe) == 2 ? "degree_to_note.svg"
                                                          : "note_to_degree.svg");
    }
}
