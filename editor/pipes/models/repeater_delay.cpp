/*
 * Translates between the raw fields of three kinds of MIDI pipe and the values an editor shows,
 * edits and writes back. Each model gives its parameter table to TableParamHandler when it is
 * built, then answers by parameter index: getEditValue returns a typed value, getDisplayValue a
 * text, and getParamUpdate turns an edited value into an update_t or NO_UPDATE. Values are read
 * from the pipe_t passed in. ArpeggiatorPipe handles its own indexes and leaves the rest to
 * NoteRepeaterPipe, while DelayPipe stands apart. In each pipe one switch decides the unit of the
 * durations, so reading and writing must go by the same switch state.
 */
#include "pipes/models/repeater_delay.h"

#include "pipes/models/time_values.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

#include <algorithm>

namespace repeater_param = midilib::note_repeater_param;
using namespace time_models;

namespace {

// The setter keeps 1 to 32767 units of the 16 bits it is given.
const SwitchedTime REPEATER_NOTE_LENGTH{1, 12500, 65535};

// Quantize Note Ends: the note length counts clocks.
bool quantized(const pipe_t& pipe) { return midilib::pipeNoteRepeaterIsSnapped(pipe); }

// Puts the shared rows first and the caller's rows behind them, so a derived model adds parameters
// without repeating these. The first two numbers of a row are the same index here, and that index
// is what the switches below test.
std::vector<ParamDescriptor> repeaterTable(std::vector<ParamDescriptor> ownRows)
{
    std::vector<ParamDescriptor> rows = {
        {repeater_param::TIME_DIVISION, repeater_param::TIME_DIVISION, 0, "Time Division",
         "timeDivision"},
        {repeater_param::NOTE_LENGTH, repeater_param::NOTE_LENGTH, 0, "Note Length", "noteLength"},
        {repeater_param::QUANTIZED, repeater_param::QUANTIZED, 0, "Quantize Note Ends",
         "quantizeNoteEnds"},
        {repeater_param::SWING, repeater_param::SWING, 0, "Swing", "swing"},
        {repeater_param::ACCENT, repeater_param::ACCENT, 0, "Accent", "accent"},
    };
    // With an empty ownRows this inserts nothing, and the table is the plain note repeater's.
    rows.insert(rows.end(), ownRows.begin(), ownRows.end());
    return rows;
}

} // namespace

NoteRepeaterPipe::NoteRepeaterPipe() : NoteRepeaterPipe(std::vector<ParamDescriptor>()) {}

NoteRepeaterPipe::NoteRepeaterPipe(std::vector<ParamDescriptor> ownRows)
    : TableParamHandler(repeaterTable(std::move(ownRows)))
{
    // Runs after both base classes are built, so table() already holds the merged rows. A derived
    // model must not append its rows again: they came in through ownRows and are registered here.
    appendParams(table(), this);
}

// The stored note length is read in the unit that Quantize Note Ends selects, so it depends on
// that switch. The switch itself asks for rebuilt rows, because flipping it turns the length from
// a time division into milliseconds or back, which is more than a new number in the same editor.
PipeParamDependencies NoteRepeaterPipe::getParamDependencies(const pipe_t& pipe,
                                                             const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    if (param.getParamIndex() == repeater_param::NOTE_LENGTH)
        dependencies.add(repeater_param::QUANTIZED);
    else if (param.getParamIndex() == repeater_param::QUANTIZED)
        dependencies.rebuildsRows = true;
    return dependencies;
}

// Gives the value an editor starts from. For swing and accent getParamUpdate compares the edited
// value with this one to tell a real edit from an untouched one, so a change of rounding here also
// changes what gets written. An index without a case gives an invalid QVariant.
QVariant NoteRepeaterPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case repeater_param::TIME_DIVISION:
        return QVariant::fromValue(
            rateChoice(TIME_DIVISIONS, midilib::pipeNoteRepeaterGetTimeDivision(pipe)));
    case repeater_param::NOTE_LENGTH:
        return REPEATER_NOTE_LENGTH.edit(midilib::pipeNoteRepeaterGetLength(pipe), quantized(pipe));
    case repeater_param::QUANTIZED:
        return QVariant::fromValue(BoolValue(midilib::pipeNoteRepeaterIsSnapped(pipe)));
    case repeater_param::SWING: {
        // Maps the byte 0..255 onto 50..90 percent, rounding up through the + 254 because the
        // write in getParamUpdate truncates. 70 is written as (70 * 255 - 12750) / 40 = 127, and
        // 127 reads back as 50 + (5080 + 254) / 255 = 70. Without the 254 it would read back as
        // 69.
        const unsigned swing = midilib::pipeNoteRepeaterGetSwing(pipe);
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
    case repeater_param::TIME_DIVISION:
        return rateToString(midilib::pipeNoteRepeaterGetTimeDivision(pipe));
    case repeater_param::NOTE_LENGTH:
        return REPEATER_NOTE_LENGTH.display(midilib::pipeNoteRepeaterGetLength(pipe),
                                            quantized(pipe));
    // The switch has no text of its own, so its BoolValue is returned. The call is virtual and
    // reaches a derived getEditValue first, which must not lead back here for this index.
    case repeater_param::QUANTIZED: return getEditValue(pipe, param);
    case repeater_param::SWING: {
        // Computed from the byte and not from the rounded edit value: 127 gives 69.92, printed
        // without decimals as 70%.
        const float swing = float(midilib::pipeNoteRepeaterGetSwing(pipe)) / 255.0f * 40.0f + 50.0f;
        return QStringLiteral("%1%").arg(QString::number(swing, 'f', 0));
    }
    case repeater_param::ACCENT: {
        // 127.5 is half of 255, so the byte spans 0 to 200%: 255 prints as 200%, and 128, at
        // 100.39, as 100%.
        const float accent = float(midilib::pipeNoteRepeaterGetAccent(pipe)) / 127.5f * 100.0f;
        return QStringLiteral("%1%").arg(QString::number(accent, 'f', 0));
    }
    default: return QVariant();
    }
}

// Compares the edited value with what the pipe holds and describes the write; the pipe itself is
// const and stays as it is. The rate and the length pass through an optional, where an empty
// result means that the edit names nothing to write.
update_t NoteRepeaterPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                          const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // Read up front for the percentages. QVariant::value returns a default-constructed
    // IntegerValue when the variant holds something it cannot convert, so for the rate, the length
    // and the switch this number means nothing and is not used.
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case repeater_param::TIME_DIVISION: {
        const std::optional<unsigned> clocks = chosenRate(TIME_DIVISIONS, value);
        return clocks ? changed(index, *clocks, midilib::pipeNoteRepeaterGetTimeDivision(pipe))
                      : NO_UPDATE;
    }
    case repeater_param::NOTE_LENGTH: {
        // The switch state of the pipe passed in decides how the edit becomes a stored number. It
        // has to be the state under which the edit value was built, or a clock count would be
        // taken for milliseconds.
        const std::optional<int64_t> length = REPEATER_NOTE_LENGTH.written(value, quantized(pipe));
        return length ? changed(index, *length, midilib::pipeNoteRepeaterGetLength(pipe))
                      : NO_UPDATE;
    }
    case repeater_param::QUANTIZED:
        // Only the flag is written. The stored length is not converted, so the same number is read
        // in the other unit once the switch has flipped.
        return changed(index, boolOf(value), midilib::pipeNoteRepeaterIsSnapped(pipe));
    case repeater_param::SWING: // 50 gives 0, 90 gives 255
        // Several bytes read as one percentage: 122 to 127 all give 70. Without this test,
        // confirming an untouched 70 over a stored 125 would rewrite it as 127.
        if (holdsSameValue(getEditValue(pipe, param), value))
            return NO_UPDATE;
        // 12750 is 50 * 255, so this is (number - 50) * 255 / 40, multiplied before dividing to
        // keep the precision: 60 gives 2550 / 40 = 63, which getEditValue reads back as 60.
        return changed(index, (number * 255 - 12750) / 40, midilib::pipeNoteRepeaterGetSwing(pipe));
    case repeater_param::ACCENT:
        if (holdsSameValue(getEditValue(pipe, param), value))
            return NO_UPDATE;
        return changed(index, percent200ToByte(number), midilib::pipeNoteRepeaterGetAccent(pipe));
    default: return NO_UPDATE;
    }
}

namespace arp_param = midilib::arpeggiator_param;

namespace {

constexpr unsigned RETRIGGER_OCTAVE_FLAG = 2; // bit 1 of the two flag bits

// Index 10 (flag bit 0) is not offered.
std::vector<ParamDescriptor> arpeggiatorRows()
{
    // These indexes must stay distinct from the note repeater's: ArpeggiatorPipe tests its own
    // cases first, and a shared number would hide the inherited parameter.
    return {
        {arp_param::TYPE, arp_param::TYPE, 0, "Type", "type"},
        {arp_param::OCTAVE_RANGE, arp_param::OCTAVE_RANGE, 0, "Octave Range", "octaveRange"},
        {arp_param::REPETITIONS, arp_param::REPETITIONS, 0, "Repetitions", "repetitions"},
        {arp_param::FLAG_BIT_1, arp_param::FLAG_BIT_1, 0, "Retrigger Octave", "retriggerOctave"},
        {arp_param::STEPS_PER_OCTAVE, arp_param::STEPS_PER_OCTAVE, 0, "Steps per Octave",
         "stepsPerOctave"},
    };
}

// Masks one bit, so the other flag has no influence: 2 and 3 give true, 0 and 1 give false.
bool retriggersOctave(const pipe_t& pipe)
{
    return midilib::pipeArpeggiatorGetFlags(pipe) & RETRIGGER_OCTAVE_FLAG;
}

} // namespace

ArpeggiatorPipe::ArpeggiatorPipe() : NoteRepeaterPipe(arpeggiatorRows()) {}

// Handles its own parameters and leaves the others to the base class. That fallback calls the
// pipeNoteRepeater getters on an arpeggiator pipe, so they have to accept it. getParamDependencies
// is not overridden, which keeps the link between note length and Quantize Note Ends here too.
QVariant ArpeggiatorPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case arp_param::TYPE:
        return QVariant::fromValue(
            arpeggiatorTypeTokens().combo(midilib::pipeArpeggiatorGetType(pipe)));
    case arp_param::OCTAVE_RANGE:
        return integerWithin(midilib::pipeArpeggiatorGetOctaveRange(pipe), -7, 7);
    case arp_param::REPETITIONS:
        return integerWithin(midilib::pipeArpeggiatorGetRepetitions(pipe), 1, 16);
    case arp_param::FLAG_BIT_1: return QVariant::fromValue(BoolValue(retriggersOctave(pipe)));
    case arp_param::STEPS_PER_OCTAVE:
        return integerWithin(midilib::pipeArpeggiatorGetStepsPerOctave(pipe), 1, 16);
    default: return NoteRepeaterPipe::getEditValue(pipe, param);
    }
}

QVariant ArpeggiatorPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case arp_param::TYPE:
        return textOrEmpty(toString(ArpeggiatorType(midilib::pipeArpeggiatorGetType(pipe))));
    case arp_param::OCTAVE_RANGE: return signedText(midilib::pipeArpeggiatorGetOctaveRange(pipe));
    case arp_param::REPETITIONS:
        return QString::number(midilib::pipeArpeggiatorGetRepetitions(pipe));
    case arp_param::FLAG_BIT_1:
    case arp_param::STEPS_PER_OCTAVE: return getEditValue(pipe, param);
    default: return NoteRepeaterPipe::getDisplayValue(pipe, param);
    }
}

update_t ArpeggiatorPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                         const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case arp_param::TYPE:
        return changed(index, value.value<ComboValue>().value,
                       midilib::pipeArpeggiatorGetType(pipe));
    case arp_param::OCTAVE_RANGE: { // read signed, written as range + 8
        // The getter returns the range itself, -7 to 7, while the setter takes 1 to 15, so the two
        // are compared before the offset is added. Going from 5 to -3 must send -3 + 8 = 5, the
        // very number the getter reads now, hence 8 first and then 5, in that order. Going from 5
        // to 4 sends 12 in one step.
        const int64_t range = midilib::pipeArpeggiatorGetOctaveRange(pipe);
        if (number == range)
            return NO_UPDATE;
        // The setter (the hub's too) drops a value equal to the signed range
        // it reads: +k to k - 8 goes by range 0 first.
        if (number + 8 == range)
            return update_t{{index, 8u}, {index, unsigned(number + 8)}};
        return single(index, unsigned(number + 8));
    }
    case arp_param::REPETITIONS:
        return changed(index, number, midilib::pipeArpeggiatorGetRepetitions(pipe));
    case arp_param::FLAG_BIT_1: return changed(index, boolOf(value), retriggersOctave(pipe));
    case arp_param::STEPS_PER_OCTAVE:
        return changed(index, number, midilib::pipeArpeggiatorGetStepsPerOctave(pipe));
    default: return NoteRepeaterPipe::getParamUpdate(pipe, param, value);
    }
}

namespace delay_param = midilib::delay_param;

namespace {

// 62500 ms would be 195312 units; the 16-bit fields hold 65535 (20971.52 ms).
const SwitchedTime DELAY_TIME{0, 62500, 65535};
// Starts at 1 where the delay time starts at 0; the two upper limits are the same.
const SwitchedTime DELAY_NOTE_LENGTH{1, 62500, 65535};

std::vector<ParamDescriptor> delayTable()
{
    return {
        {delay_param::DELAY, delay_param::DELAY, 0, "Delay Time", "delayTime"},
        {delay_param::NOTE_LENGTH, delay_param::NOTE_LENGTH, 0, "Note Length", "noteLength"},
        {delay_param::REPETITIONS, delay_param::REPETITIONS, 0, "Repetitions", "repetitions"},
        {delay_param::FEEDBACK, delay_param::FEEDBACK, 0, "Feedback", "feedback"},
        {delay_param::DRY_WET, delay_param::DRY_WET, 0, "Dry/Wet", "dryWet"},
        {delay_param::INFINITE, delay_param::INFINITE, 0, "Infinite", "infinite"},
        {delay_param::SYNCED, delay_param::SYNCED, 0, "Sync", "sync"},
        {delay_param::FIXED_LENGTH, delay_param::FIXED_LENGTH, 0, "Fixed Length", "fixedLength"},
        {delay_param::OVERDUB, delay_param::OVERDUB, 0, "Overdub", "overdub"},
        {delay_param::PITCH_SHIFT, delay_param::PITCH_SHIFT, 0, "Pitch Shift", "pitchShift"},
    };
}

// The four switches by index; -1 for other parameters.
int storedSwitch(const pipe_t& pipe, ParamIndex index)
{
    // The flags convert to 0 or 1, which leaves -1 free for an index that is no switch. Callers
    // therefore test for >= 0; a plain truth test would mistake a switch that is off for an
    // unknown parameter.
    switch (index) {
    case delay_param::INFINITE: return midilib::pipeDelayIsInfinite(pipe);
    case delay_param::SYNCED: return midilib::pipeDelayIsSynced(pipe);
    case delay_param::FIXED_LENGTH: return midilib::pipeDelayIsLengthFixed(pipe);
    case delay_param::OVERDUB: return midilib::pipeDelayIsOverdubOn(pipe);
    default: return -1;
    }
}

// Keeps the shown shift within -64..63 whatever the field holds: 100 would appear as 63. The edit
// value and the text both use it, so they agree.
int32_t pitchShift(const pipe_t& pipe)
{
    return std::clamp<int32_t>(midilib::pipeDelayGetPitchShift(pipe), -64, 63);
}

} // namespace

DelayPipe::DelayPipe() : TableParamHandler(delayTable()) { appendParams(table(), this); }

// Sync sets the unit of both durations, so each depends on it. Flipping it rebuilds the rows,
// since both change between time division and milliseconds.
PipeParamDependencies DelayPipe::getParamDependencies(const pipe_t& pipe, const IParam& param) const
{
    PipeParamDependencies dependencies = BasePipe::getParamDependencies(pipe, param);
    switch (param.getParamIndex()) {
    case delay_param::DELAY:
    case delay_param::NOTE_LENGTH: dependencies.add(delay_param::SYNCED); break;
    case delay_param::SYNCED: dependencies.rebuildsRows = true; break;
    default: break;
    }
    return dependencies;
}

QVariant DelayPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    switch (index) {
    case delay_param::DELAY: return DELAY_TIME.edit(midilib::pipeDelayGetDelay(pipe), synced);
    case delay_param::NOTE_LENGTH:
        return DELAY_NOTE_LENGTH.edit(midilib::pipeDelayGetNoteLength(pipe), synced);
    case delay_param::REPETITIONS:
        return integerWithin(midilib::pipeDelayGetRepetitions(pipe), 0, 255);
    case delay_param::FEEDBACK:
        return integerWithin(byteToPercent200(midilib::pipeDelayGetFeedback(pipe)), 0, 200);
    case delay_param::DRY_WET:
        return integerWithin(byteToPercent100(midilib::pipeDelayGetDryWet(pipe)), 0, 100);
    case delay_param::PITCH_SHIFT: return integerWithin(pitchShift(pipe), -64, 63);
    // What is left is a switch or an unknown index, and the unknown one gives an invalid QVariant.
    default: {
        const int on = storedSwitch(pipe, index);
        return on >= 0 ? QVariant::fromValue(BoolValue(on)) : QVariant();
    }
    }
}

QVariant DelayPipe::getDisplayValue(const pipe_t& pipe, const IParam& param) const
{
    const ParamIndex index = param.getParamIndex();
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    switch (index) {
    case delay_param::DELAY: return DELAY_TIME.display(midilib::pipeDelayGetDelay(pipe), synced);
    case delay_param::NOTE_LENGTH:
        return DELAY_NOTE_LENGTH.display(midilib::pipeDelayGetNoteLength(pipe), synced);
    case delay_param::REPETITIONS: return QString::number(midilib::pipeDelayGetRepetitions(pipe));
    case delay_param::FEEDBACK:
        // Scales the byte in floating point before rounding: 128 gives 100.39 and shows 100%.
        return percentText(nearest(float(midilib::pipeDelayGetFeedback(pipe)) * 200.0f / 255.0f));
    case delay_param::DRY_WET:
        return percentText(nearest(float(midilib::pipeDelayGetDryWet(pipe)) * 100.0f / 255.0f));
    case delay_param::PITCH_SHIFT: return signedText(pitchShift(pipe));
    // Switches have no text here and come back as their BoolValue.
    default: return getEditValue(pipe, param);
    }
}

update_t DelayPipe::getParamUpdate(const pipe_t& pipe, const IParam& param,
                                   const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    const bool synced = midilib::pipeDelayIsSynced(pipe);
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case delay_param::DELAY: {
        // Converted under the current Sync state, as in getEditValue. An empty result leaves the
        // pipe unchanged.
        const std::optional<int64_t> delay = DELAY_TIME.written(value, synced);
        return delay ? changed(index, *delay, midilib::pipeDelayGetDelay(pipe)) : NO_UPDATE;
    }
    case delay_param::NOTE_LENGTH: {
        const std::optional<int64_t> length = DELAY_NOTE_LENGTH.written(value, synced);
        return length ? changed(index, *length, midilib::pipeDelayGetNoteLength(pipe)) : NO_UPDATE;
    }
    case delay_param::REPETITIONS:
        // The number is stored one to one, so the test on the shown value that the percentages
        // need is not needed here.
        return changed(index, number, midilib::pipeDelayGetRepetitions(pipe));
    // A percentage reads the same from neighbouring bytes: the one shown is no change.
    case delay_param::FEEDBACK:
        if (holdsSameValue(getEditValue(pipe, param), value))
            return NO_UPDATE;
        return changed(index, percent200ToByte(number), midilib::pipeDelayGetFeedback(pipe));
    case delay_param::DRY_WET:
        if (holdsSameValue(getEditValue(pipe, param), value))
            return NO_UPDATE;
        return changed(index, percent100ToByte(number), midilib::pipeDelayGetDryWet(pipe));
    case delay_param::PITCH_SHIFT: // a negative shift is written as its two's complement
        // Measured against the raw field, not the clamped pitchShift(): a stored 100 shown as 63
        // still differs from an edit to 63.
        return changed(index, number, midilib::pipeDelayGetPitchShift(pipe));
    default: {
        // Serves twice: its sign tells whether the index is a switch, and its value is the stored
        // state the edit is compared with.
        const int on = storedSwitch(pipe, index);
        return on >= 0 ? changed(index, boolOf(value), on) : NO_UPDATE;
    }
    }
}
