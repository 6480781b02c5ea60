/*
 * Serves two families of pipes whose members differ only in where their numbers are stored. IOPipe
 * handles input and output ports with one set of methods, choosing the getter by a flag, while its
 * subclasses supply the id used for editing a port's name. RemapPipe handles notes, channels and
 * controllers by kind: entry() fetches the stored number, and the edit and update methods convert
 * it to and from the form shown.
 */
#include "pipes/models/ports_remaps.h"

#include "pipes/PipeNameProvider.h"
#include "pipes/ValueKinds.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace {

namespace input = midilib::input_param;
namespace output = midilib::output_param;
namespace remap = midilib::note_remap_param; // the three remaps number their rows alike

// One row table, built from the note remap's indices, serves all three kinds. If another remap
// were numbered differently, its rows would address the wrong entries.
static_assert(int(remap::INPUT_LOW) == int(midilib::channel_remap_param::INPUT_LOW)
                  && int(remap::OUTPUT_HIGH) == int(midilib::cc_remap_param::OUTPUT_HIGH),
              "the remaps share one row table");

// This lets IOPipe use input::SOURCE as the case label for an output's destination as well.
static_assert(int(input::SOURCE) == int(output::DESTINATION),
              "both port pipes keep the port at one index");

// The "Name" button is the editor's own row; the hub has no such parameter.
constexpr ParamIndex PORT_NAME = 2;

// Only the port row differs between the directions. The name row is marked not mappable, as no hub
// parameter stands behind it.
std::vector<ParamDescriptor> portRows(bool input)
{
    return {
        input ? ParamDescriptor{1, input::SOURCE, 0, "Source", "source"}
              : ParamDescriptor{1, output::DESTINATION, 0, "Destination", "destination"},
        {2, PORT_NAME, PARAM_FLAG_NOT_MAPPABLE, "Name", "name"},
    };
}

const std::vector<ParamDescriptor> REMAP_ROWS = {
    {1, remap::INPUT_LOW, 0, "In Low", "inLow"},
    {2, remap::INPUT_HIGH, 0, "In High", "inHigh"},
    {3, remap::OUTPUT_LOW, 0, "Out Low", "outLow"},
    {4, remap::OUTPUT_HIGH, 0, "Out High", "outHigh"},
};

} // namespace

// The table is built from the argument, not from m_input, because base classes are initialised
// before members.
IOPipe::IOPipe(bool input) : TableParamHandler(portRows(input)), m_input(input)
{
    appendParams(table(), this);
}

uint8_t IOPipe::port(const pipe_t& pipe) const
{
    return m_input ? midilib::pipeInputGetSource(pipe) : midilib::pipeOutputGetDestination(pipe);
}

update_t IOPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                const QVariant& value) const
{
    switch (param.getParamIndex()) {
    case input::SOURCE: {
        // A port from JSON or the local API may be any number; one above 15
        // is refused before it is cut to a byte, so it never names a port.
        unsigned wanted;
        if (value.userType() == qMetaTypeId<PortValue>() || value.canConvert<PortValue>())
            wanted = value.value<PortValue>().port;
        else
            wanted = value.toUInt();
        // Ports run from 0 to 15. The comparison takes the whole stored byte, so a stored port
        // above 15 can still be replaced by any valid one.
        if (wanted > 15 || wanted == port(pipe))
            return NO_UPDATE;
        return update_t{{input::SOURCE, wanted}};
    }
    case PORT_NAME: {
        const unsigned short id = getPortNameId(pipe);
        update_t update;
        // The id is captured by value, so the action does not depend on the pipe still existing
        // when it runs. This update carries no parameter pair.
        update.action = [id](IPipeModelActions& actions) { actions.editPortName(id); };
        return update;
    }
    default: return NO_UPDATE;
    }
}

QVariant IOPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    if (param.getParamIndex() != input::SOURCE)
        return getEditValue(pipe, param);
    // Without a name provider the port falls back to its built-in name; with one, the direction
    // flag tells inputs from outputs of the same number.
    const IPipeNameProvider* names = getPipeModel()->getPipeNameProvider();
    return names ? port2string(*names, port(pipe), m_input) : port2builtinstring(port(pipe));
}

QVariant IOPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case input::SOURCE: return QVariant::fromValue(PortValue(port(pipe)));
    case PORT_NAME: return QVariant::fromValue(ButtonValue("Edit..."));
    default: return QVariant();
    }
}

unsigned char InputPipe::getPortNameId(const pipe_t& pipe) const
{
    // The mask keeps the id within 0 to 15, so a stored 18 gives 2.
    return midilib::pipeInputGetSource(pipe) & 0x0F;
}

unsigned char OutputPipe::getPortNameId(const pipe_t& pipe) const
{
    // Bit 4 moves outputs into their own range: destination 3 gives 19, which cannot collide with
    // an input's id.
    return (midilib::pipeOutputGetDestination(pipe) & 0x0F) | 0x10;
}

RemapPipe::RemapPipe(int kind) : TableParamHandler(REMAP_ROWS), m_kind(kind)
{
    appendParams(table(), this);
}

int32_t RemapPipe::entry(const pipe_t& pipe, ParamIndex paramIndex) const
{
    // The result is used as an array position below, so an index outside the four rows must leave
    // here.
    if (paramIndex < remap::INPUT_LOW || paramIndex > remap::OUTPUT_HIGH)
        return -1;
    int32_t entries[4];
    // The getters fill different byte types, so each case reads into its own array and widens the
    // numbers into the common one.
    switch (m_kind) {
    case Notes: {
        signed char n[4];
        midilib::pipeNoteRemapGetParams(pipe, n[0], n[1], n[2], n[3]);
        std::copy(n, n + 4, entries);
        break;
    }
    case Channels: {
        unsigned char c[4];
        midilib::pipeChannelRemapGetParams(pipe, c[0], c[1], c[2], c[3]);
        std::copy(c, c + 4, entries);
        break;
    }
    // A kind other than notes or channels is read as controllers.
    default: {
        unsigned char cc[4];
        midilib::pipeCCRemapGetParams(pipe, cc);
        std::copy(cc, cc + 4, entries);
        break;
    }
    }
    return entries[paramIndex - remap::INPUT_LOW];
}

update_t RemapPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                   const QVariant& value) const
{
    const int32_t stored = entry(pipe, param.getParamIndex());
    if (stored < 0)
        return NO_UPDATE;
    // Notes are edited as a NoteValue, the other kinds as plain integers; reading the wrong type
    // would give a default value instead of the edit.
    unsigned number = unsigned(m_kind == Notes ? value.value<NoteValue>().value
                                               : value.value<IntegerValue>().value);
    if (m_kind == Channels)
        number -= 1; // shown from 1
    // Compared in stored form: a channel edited to 10 has become 9 here. The cast keeps its value,
    // as negative entries have already returned.
    if (number == unsigned(stored))
        return NO_UPDATE;
    return update_t{{param.getParamIndex(), number}};
}

QVariant RemapPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    return getEditValue(pipe, param);
}

QVariant RemapPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const int32_t stored = entry(pipe, param.getParamIndex());
    if (stored < 0)
        return QVariant();
    switch (m_kind) {
    case Notes:
        return QVariant::fromValue(
            NoteValue(std::clamp(stored, 0, 127), 0, 127, NoteValue::Note, -1, 0));
    // A stored 9 is offered as 10, and a stored number above 15 as 16.
    case Channels: return QVariant::fromValue(IntegerValue(std::clamp(stored + 1, 1, 16), 1, 16));
    default: return QVariant::fromValue(IntegerValue(std::clamp(stored, 0, 127), 0, 127));
    }
}
