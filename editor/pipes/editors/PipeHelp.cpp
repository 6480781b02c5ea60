/*
 * Maps a pipe to its help page id through a table indexed by type code, whose null entries send
 * types 1 and 2 on to their port number and type 38 to its sub-type.
 */
#include "pipes/editors/PipeHelp.h"

#include "pipe_library/midi_pipe.h"
#include "pipe_library/midi_pipe_fields.h"

namespace {
// By type code; null where the port or the sub-type decides.
const char* const kHelpIds[39] = {
    "",
    nullptr,
    nullptr,
    "note-remap",
    "filter",
    "transpose",
    "velocity-amp",
    "channel-remap",
    "tempo-divider",
    "sync-delay",
    "harmonizer",
    "scale-remap",
    "micro-scale",
    "clock",
    "cc-lfo",
    "cc-lfo",
    "sustain",
    "channel-filter",
    "cc-remap",
    "limiter",
    "transform",
    "dispatcher",
    "chance",
    "randomizer",
    "equalizer",
    "rescale",
    "note-range-filter",
    "cc-range-filter",
    "channel-range-filter",
    "note-repeater",
    "arpeggiator",
    "delay",
    "note-length",
    "sync-delay-ms",
    "cc-table",
    "cc-rpn-nrpn",
    "cc-rpn-nrpn",
    "cc-rpn-nrpn",
    nullptr,
};

// Ports from 8 up all count as virtual, with no upper limit; port 5 with "output" gives
// "usb-output".
QString portHelp(unsigned port, const char* direction)
{
    const char* kind = port < 4 ? "midi" : port < 8 ? "usb" : "virtual";
    return QStringLiteral("%1-%2").arg(QLatin1String(kind), QLatin1String(direction));
}
} // namespace

QString pipe2help(const midilib::pipe_t& pipe)
{
    const unsigned code = pipe.getType();
    // Must come before the lookup, since the table's last index is 38.
    if (code > 38)
        return QString();
    // Type 0 also returns here: its entry is an empty string, not null.
    if (kHelpIds[code])
        return QLatin1String(kHelpIds[code]);
    switch (code) {
    case 1: return portHelp(midilib::pipeInputGetSource(pipe), "input");
    case 2: return portHelp(midilib::pipeOutputGetDestination(pipe), "output");
    default:
        // Only 38 is left by now, because the other null entries are 1 and 2.
        return QLatin1String(midilib::pipeNLUGetType(pipe) == 0 ? "scale-remap" : "note-degree");
    }
}
