/*
 * Edits the five parameters an arpeggiator has beyond those of a note repeater. The constructor
 * hands its rows to the NoteRepeaterPipe constructor, which puts them after its own. From then on
 * each override switches on the parameter index, answers for these five and passes every other
 * index to the base class. The getters read the fields of the pipe, and getParamUpdate only
 * describes a change and leaves the pipe as it is.
 */
#include "pipes/models/ArpeggiatorPipe.h"

#include "pipes/models/TimeModelValues.h"

#include "pipe_library/midi_pipe_fields.h"
#include "pipe_library/midi_pipe_params.h"

namespace arp_param = midilib::arpeggiator_param;
using namespace time_models;

namespace {

constexpr unsigned RETRIGGER_OCTAVE_FLAG = 2; // bit 1 of the two flag bits

// Index 10 (flag bit 0) is not offered.
std::vector<ParamDescriptor> arpeggiatorRows()
{
    return {
        {arp_param::TYPE, arp_param::TYPE, 0, "Type", "type"},
        {arp_param::OCTAVE_RANGE, arp_param::OCTAVE_RANGE, 0, "Octave Range", "octaveRange"},
        {arp_param::REPETITIONS, arp_param::REPETITIONS, 0, "Repetitions", "repetitions"},
        {arp_param::FLAG_BIT_1, arp_param::FLAG_BIT_1, 0, "Retrigger Octave", "retriggerOctave"},
        {arp_param::STEPS_PER_OCTAVE, arp_param::STEPS_PER_OCTAVE, 0, "Steps per Octave", "stepsPerOctave"},
    };
}

bool retriggersOctave(const pipe_t& pipe)
{
    // The mask leaves 0 or 2, and the bool return type turns that into false or true. Flags of 3
    // give 3 & 2 = 2, hence true. getParamUpdate relies on this when it sets the stored state
    // against a bool edit.
    return midilib::pipeArpeggiatorGetFlags(pipe) & RETRIGGER_OCTAVE_FLAG;
}

} // namespace

// The base constructor also registers the joined table, so the body has nothing left to do.
ArpeggiatorPipe::ArpeggiatorPipe() : NoteRepeaterPipe(arpeggiatorRows())
{
}

QVariant ArpeggiatorPipe::getEditValue(const pipe_t& pipe, const IParam& param) const
{
    switch (param.getParamIndex()) {
    case arp_param::TYPE:
        return QVariant::fromValue(optionChoice(arpeggiatorTypeTokens(), midilib::pipeArpeggiatorGetType(pipe)));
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
        // The text comes from toString on the library enum, the editor's choices from
        // arpeggiatorTypeTokens(), so a new type has to be known to both.
        return textOrEmpty(toString(ArpeggiatorType(midilib::pipeArpeggiatorGetType(pipe))));
    case arp_param::OCTAVE_RANGE: return signedText(midilib::pipeArpeggiatorGetOctaveRange(pipe));
    case arp_param::REPETITIONS: return QString::number(midilib::pipeArpeggiatorGetRepetitions(pipe));
    case arp_param::FLAG_BIT_1:
    case arp_param::STEPS_PER_OCTAVE: return getEditValue(pipe, param);
    default: return NoteRepeaterPipe::getDisplayValue(pipe, param);
    }
}

update_t ArpeggiatorPipe::getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const
{
    const ParamIndex index = param.getParamIndex();
    // A choice or switch value yields a default-constructed IntegerValue here, which its case does
    // not use.
    const int64_t number = value.value<IntegerValue>().value;
    switch (index) {
    case arp_param::TYPE:
        return changed(index, value.value<ComboValue>().value, midilib::pipeArpeggiatorGetType(pipe));
    case arp_param::OCTAVE_RANGE: { // read signed, written as range + 8
        const int64_t range = midilib::pipeArpeggiatorGetOctaveRange(pipe);
        // The comparison uses the signed range, because the stored reading and the written number
        // differ by 8. A range of -7 goes out as 1, 0 as 8 and 7 as 15.
        return number == range ? NO_UPDATE : single(index, unsigned(number + 8));
    }
    case arp_param::REPETITIONS: return changed(index, number, midilib::pipeArpeggiatorGetRepetitions(pipe));
    case arp_param::FLAG_BIT_1: return changed(index, readBool(value), retriggersOctave(pipe));
    case arp_param::STEPS_PER_OCTAVE:
        return changed(index, number, midilib::pipeArpeggiatorGetStepsPerOctave(pipe));
    default: return NoteRepeaterPipe::getParamUpdate(pipe, param, value);
    }
}
