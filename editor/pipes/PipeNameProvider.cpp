/*
 * Gives names to ports and captions to pipes. Ports 0 to 15 fall into three kinds, and the
 * built-in names are worked out from the number alone. The synced provider looks for a given name
 * first, in the preset and then among the defaults of the device or model, and falls back on the
 * base provider. port2string puts the port kind in front of a given name.
 */
#include "pipes/PipeNameProvider.h"

#include "pipes/IPipelineModel.h"
#include "device/ISync.h"

#include "pipe_library/midi_assert.h"
#include "pipe_library/midi_pipe_fields.h"

using midilib::pipe_t;

namespace {

// Each kind starts again at A: port 5 gives 5 - 4 = 1, B, and port 12 gives 12 - 8 = 4, E. Callers
// must keep the port at 15 or below, as larger numbers run past H.
QString portLetter(uint8_t port)
{
    // A-D for the MIDI and USB ports, A-H for the virtual ones.
    const int offset = port < 4 ? port : port < 8 ? port - 4 : port - 8;
    return QString(QLatin1Char(char('A' + offset)));
}

QString withPortKind(uint8_t port, const QString& name)
{
    switch (port2type(port)) {
    case 0: return QStringLiteral("MIDI %1").arg(name);
    case 1: return QStringLiteral("USB %1").arg(name);
    case 2: return QStringLiteral("Virtual %1").arg(name);
    default: return name;
    }
}

// Returns a null pointer for codes 1, 2 and 38, whose text depends on more than the code.
// getPipeText deals with those before it comes here.
const char* fixedCaption(unsigned code)
{
    static const char* const CAPTIONS[] = {
        "",      // 0
        nullptr, // 1 Input: by port
        nullptr, // 2 Output: by port
        "NOTE REMAP", "FILTER",     "TRANSPOSE",     "VEL AMP",
        "CH REMAP",   "TEMPO DIV",  "SYNC DELAY",    "HARMON",
        "SC REMAP",   "MCR SCALE",  "CLOCK",         "CC LFO",
        "CC LFO",     "SUSTAIN",    "FILTER",        "CC REMAP",
        "LIMITER",    "TRANSFORM",  "DISPATCHER",    "CHANCE",
        "RANDOM",     "EQUALIZER",  "RESCALE",       "RANGE FLTR",
        "RANGE FLTR", "RANGE FLTR", "REPEATER",      "ARP",
        "DELAY",      "LENGTH",     "SYNC DELAY MS", "CC TABLE",
        "CC",         "CC RPN",     "CC NRPN",
        nullptr, // 38 by sub-type
    };
    // Stops the build when a type code is added without a caption. It checks the number of
    // entries, not their order.
    static_assert(sizeof(CAPTIONS) / sizeof(CAPTIONS[0]) == midilib::PIPE_TYPE_COUNT,
                  "one caption per type code");
    return code < midilib::PIPE_TYPE_COUNT ? CAPTIONS[code] : "?";
}

} // namespace

int port2type(uint8_t port)
{
    if (port < 4)
        return 0;
    if (port < 8)
        return 1;
    if (port < 16)
        return 2;
    return 3;
}

// Pipe JSON writes this text for a port and compares against it on import, so a changed word here
// would make existing files unreadable.
QString port2builtinstring(uint8_t port)
{
    if (port > 15)
        return QString();
    return withPortKind(port, portLetter(port));
}

QString port2string(const IPipeNameProvider& provider, uint8_t port, bool input)
{
    // Starts as SRC_NONE so that a provider which reports no source is treated as having no name.
    IPipeNameProvider::Source used = IPipeNameProvider::SRC_NONE;
    const QString name = provider.getPortName(&used, input ? PortDir(0) : PortDir(1), port,
                                              IPipeNameProvider::SRC_EFFECTIVE_PRESET);
    // A built-in answer is dropped because it reads "FROM A", while the text wanted here is "MIDI
    // A". A name such as Synth given to port 5 becomes "USB Synth".
    if (used != IPipeNameProvider::SRC_NONE && used != IPipeNameProvider::SRC_BUILTIN
        && !name.isEmpty())
        return withPortKind(port, name);
    return port2builtinstring(port);
}

QString BasePipeNameProvider::getPortName(Source* used, PortDir dir, uint8_t port,
                                          Source desired) const
{
    Q_UNUSED(desired);
    // On this early return the source is left unwritten, so callers should set it beforehand.
    if (dir > 1 || port > 15)
        return QString();
    if (used)
        *used = SRC_BUILTIN;
    return (dir == 0 ? QStringLiteral("FROM ") : QStringLiteral("TO ")) + portLetter(port);
}

QString BasePipeNameProvider::getPipeText(pipe_t pipe, bool generic) const
{
    const unsigned code = pipe.getType();
    if (code == midilib::PIPE_INPUT || code == midilib::PIPE_OUTPUT) {
        const bool input = code == midilib::PIPE_INPUT;
        const uint8_t port =
            input ? midilib::pipeInputGetSource(pipe) : midilib::pipeOutputGetDestination(pipe);
        // For an input on port 5 the built-in port name gives "FROM B", while the generic form
        // below names only the kind, "FROM USB".
        if (!generic)
            return getPortName(nullptr, input ? PortDir(0) : PortDir(1), port,
                               SRC_EFFECTIVE_PRESET);
        const QString side = input ? QStringLiteral("FROM") : QStringLiteral("TO");
        switch (port2type(port)) {
        case 0: return QStringLiteral("%1 MIDI").arg(side);
        case 1: return QStringLiteral("%1 USB").arg(side);
        case 2: return QStringLiteral("%1 VIRT").arg(side);
        default: return QStringLiteral("?");
        }
    }
    if (code == midilib::PIPE_NOTE_LOOKUP) {
        switch (midilib::pipeNLUGetType(pipe)) {
        case 0: return QStringLiteral("SC REMAP");
        case 1: return QStringLiteral("NOTE TO DEG");
        case 2: return QStringLiteral("DEG TO NOTE");
        default: return QStringLiteral("?");
        }
    }
    return QString::fromLatin1(fixedCaption(code));
}

QString SyncedPipeNameProvider::getPortName(Source* usedOut, PortDir dir, uint8_t port,
                                            Source desired) const
{
    // An empty name is reported as SRC_NONE, whichever source was asked, so the source alone tells
    // whether a name was found.
    const auto report = [usedOut](const QString& name, Source source) {
        if (usedOut)
            *usedOut = name.isEmpty() ? SRC_NONE : source;
        return name;
    };
    switch (desired) {
    case SRC_NONE: return QString();
    case SRC_DEFAULT: {
        QString name;
        // A connected device has the last word on defaults: if it returns an empty name, the model
        // is not asked.
        if (m_sync.isConnected())
            name = m_sync.getDefaultPortName(dir, port);
        else if (m_model)
            name = m_model->getPortName(true, dir, port);
        return report(name, SRC_DEFAULT);
    }
    case SRC_PRESET:
        return report(m_model ? m_model->getPortName(false, dir, port) : QString(), SRC_PRESET);
    case SRC_EFFECTIVE_PRESET:
    case SRC_EFFECTIVE_DEFAULT: {
        // Tried from the most specific to the built-in name. The loop calls this method again with
        // a single source each time, so the recursion goes one level deep.
        const Source order[] = {SRC_PRESET, SRC_DEFAULT, SRC_BUILTIN};
        Source used = SRC_NONE;
        QString name;
        for (Source source : order) {
            if (desired == SRC_EFFECTIVE_DEFAULT && source == SRC_PRESET)
                continue;
            Source got = SRC_NONE;
            name = getPortName(&got, dir, port, source);
            if (!name.isEmpty()) {
                used = got;
                break;
            }
        }
        if (usedOut)
            *usedOut = used;
        // The built-in name exists for direction 0 or 1 and ports 0 to 15, so within those limits
        // the search cannot end empty. Effective requests must stay inside them.
        MIDILIB_ASSERT("PipeNameProvider", (desired != IPipeNameProvider::SRC_EFFECTIVE_PRESET
                                            && desired != IPipeNameProvider::SRC_EFFECTIVE_DEFAULT)
                                               || used != IPipeNameProvider::SRC_NONE);
        return name;
    }
    default: return BasePipeNameProvider::getPortName(usedOut, dir, port, desired);
    }
}
