/*
 * Translates the note repeater's parameters between stored fields, editor values, display text and
 * updates, and serves as the base for the arpeggiator. A derived class passes its extra rows to
 * the second constructor, handles them in its overrides and sends the remaining indices here. The
 * note length goes through a SwitchedTime steered by the quantize flag, so that flag has to be
 * known before the length can be read or written. Swing and accent are stored as bytes and edited
 * as percentages.
 */
#include "pipes/models/NoteRepeaterPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

namespace repeater_param = midilib::note_repeater_param;
using namespace time_models;

namespace {

// The setter keeps 1 to 32767 units of the 16 bits it is given.
const SwitchedTime NOTE_LENGTH{1, 12500, 65535};

std::vector<ParamDescriptor> repeaterTable(std::vector<ParamDescriptor> ownRows)
{
    std::vector<ParamDescriptor> rows = {
        {repeater_param::TIME_DIVISION, repeater_param::TIME_DIVISION, 0, "Time Division", "timeDivision"},
        {repeater_param::NOTE_LENGTH, repeater_param::NOTE_LENGTH, 0, "Note Length", "noteLength"},
        {repeater_param::QUANTIZED, repeater_param::QUANTIZED, 0, "Quantize Note Ends", "quantizeNoteEnds"},
        {repeater_param::SWING, repeater_param::SWING, 0, "Swing", "swing"},
        {repeater_param::ACCENT, repeater_param::ACCENT, 0, "Accent", "accent"},
    };
    // Extra rows go last, so the repeater's parameters keep their places whatever a derived class
    // adds.
    rows.insert(rows.end(), ownRows.begin(), ownRows.end());
    return rows;
}

} // namespace

// The plain repeater is the case with no extra rows.
NoteRepeaterPipe::NoteRepeaterPipe() : NoteRepeaterPipe(std::vector<ParamDescriptor>())
{
}

NoteRepeaterPipe::NoteRepeaterPipe(std::vector<ParamDescriptor> ownRows)
    : TableParamHandler(repeaterTable(std::move(ownRows)))
{
    // Covers the rows of a derived class as well. Since this object is their handler, the virtual
    // overrides of that class answer for them once it is constructed.
    appendParams(table(), this);
}

PipeParamDependencies NoteRepeaterPipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    // The quantize flag switches the note length between two readings and two editors, so the
    // length depends on it and a change of the flag asks for new rows.
    if (param.getParamIndex() == repeater_param::NOTE_LENGTH)
        dependencies.add(repeater_param::QUANTIZED);
    else if (param.getParamIndex() == repeater_param::QUANTIZED)
        dependencies.rebuildsRows = true;
    return dependencies;
}

QVariant NoteRepeaterPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case repeater_param::TIME_DIVISION:
        return QVariant::fromValue(rateChoice(TIME_DIVISIONS, midilib::pipeNoteRepeaterGetTimeDivision(pipe)));
    case repeater_param::NOTE_LENGTH:
        return NOTE_LENGTH.edit(midilib::pipeNoteRepeaterGetLength(pipe), midilib::pipeNoteRepeaterIsSnapped(pipe));
    case repeater_param::QUANTIZED: return QVariant::fromValue(BoolValue(midilib::pipeNoteRepeaterIsSnapped(pipe)));
    case repeater_param::SWING: {
        const unsigned swing = midilib::pipeNoteRepeaterGetSwing(pipe);
        // Adding 254 before dividing by 255 rounds up, which undoes the truncation in
        // getParamUpdate. A swing of 51 is stored as 6, and (240 + 254) / 255 = 1 brings back 51.
        // Rounding down would show 50.
        return integerWithin(50 + (swing * 40 + 254) / 255, 50, 90);
    }
    case repeater_param::ACCENT:
        return integerWithin(byteToPercent200(midilib::pipeNoteRepeaterGetAccent(pipe)), 0, 200);
    default: return QVariant();
    }
}

QVariant NoteRepeaterPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case repeater_param::TIME_DIVISION: return rateToString(midilib::pipeNoteRepeaterGetTimeDivision(pipe));
    case repeater_param::NOTE_LENGTH:
        return NOTE_LENGTH.display(midilib::pipeNoteRepeaterGetLength(pipe), midilib::pipeNoteRepeaterIsSnapped(pipe));
    case repeater_param::QUANTIZED: return getEditValue(pipe, param);
    case repeater_param::SWING: {
        // Rounds to the nearest percent where the editor rounds up. Bytes written by
        // getParamUpdate agree in both, as 6 gives 50.94 and shows 51, but others may not: byte 1
        // shows 50 and is edited as 51.
        const float swing = float(midilib::pipeNoteRepeaterGetSwing(pipe)) / 255.0f * 40.0f + 50.0f;
        return QStringLiteral("%1%").arg(QString::number(swing, 'f', 0));
    }
    case repeater_param::ACCENT: {
        // Full scale is 200 percent: 255 / 127.5 * 100 = 200, and byte 64 shows as 50.
        const float accent = float(midilib::pipeNoteRepeaterGetAccent(pipe)) / 127.5f * 100.0f;
        return QStringLiteral("%1%").arg(QString::number(accent, 'f', 0));
    }
    default: return QVariant();
    }
}

update_t NoteRepeaterPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case repeater_param::TIME_DIVISION: {
        // Without a matching rate there are no clocks to write, and the stored division stays.
        const std::optional<unsigned> clocks = chosenRate(TIME_DIVISIONS, value);
        return clocks ? changed(index, *clocks, midilib::pipeNoteRepeaterGetTimeDivision(pipe)) : NO_UPDATE;
    }
    case repeater_param::NOTE_LENGTH: {
        // Interpreted under the flag now in the pipe, so the value must come from an editor made
        // for that state.
        const std::optional<int64_t> length = NOTE_LENGTH.written(value, midilib::pipeNoteRepeaterIsSnapped(pipe));
        return length ? changed(index, *length, midilib::pipeNoteRepeaterGetLength(pipe)) : NO_UPDATE;
    }
    case repeater_param::QUANTIZED:
        return changed(index, readBool(value), midilib::pipeNoteRepeaterIsSnapped(pipe));
    case repeater_param::SWING: // 50 gives 0, 90 gives 255
        // Same as (number - 50) * 255 / 40, multiplied first to lose no precision: 70 gives 127.5
        // and is cut to 127, which the editor reads back as 70. The value is expected within 50 to
        // 90, as nothing limits it here.
        return changed(index, (number * 255 - 12750) / 40, midilib::pipeNoteRepeaterGetSwing(pipe));
    case repeater_param::ACCENT:
        return changed(index, percent200ToByte(number), midilib::pipeNoteRepeaterGetAccent(pipe));
    // Indices that a derived class passes on and that are unknown here too end without an update.
    default: return NO_UPDATE;
    }
}
