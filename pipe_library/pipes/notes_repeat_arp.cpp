// Note Repeater (29) and Arpeggiator (30): parameter codec and side effects.

#include "pipe_library/pipes/notes_repeat_arp.h"

namespace midilib {

using namespace codec;

void NoteRepeaterPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS: setBypassEffectOnSwitchOff(ctx, value, Effect::RepeaterStop); break;
    case note_repeater_param::TIME_DIVISION:
        pipeNoteRepeaterSetTimeDivision(p, low16(value));
        break;
    case note_repeater_param::NOTE_LENGTH: pipeNoteRepeaterSetLength(p, low16(value)); break;
    case note_repeater_param::QUANTIZED:
        pipeNoteRepeaterSetSnapped(p, value != 0);
        pipeNoteRepeaterSetLength(p, value != 0 ? 12 : 312);
        break;
    case note_repeater_param::SWING: pipeNoteRepeaterSetSwing(p, low8(value)); break;
    case note_repeater_param::ACCENT: pipeNoteRepeaterSetAccent(p, low8(value)); break;
    default: break;
    }
}

unsigned int NoteRepeaterPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case note_repeater_param::TIME_DIVISION: return pipeNoteRepeaterGetTimeDivision(p);
    case note_repeater_param::NOTE_LENGTH: return pipeNoteRepeaterGetLength(p);
    case note_repeater_param::QUANTIZED: return flag(pipeNoteRepeaterIsSnapped(p));
    case note_repeater_param::SWING: return pipeNoteRepeaterGetSwing(p);
    case note_repeater_param::ACCENT: return pipeNoteRepeaterGetAccent(p);
    default: return BasePipe::getParam(ctx, param);
    }
}

void ArpeggiatorPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    // Compared with what getParam reads: index 7 reads the signed range while
    // a set takes range + 8, and index 10 always reads 1.
    if (value == getParam(ctx, param))
        return;
    switch (index) {
    case PARAM_BYPASS: {
        const bool switchingOn = value != 0 && !p.isBypassed();
        NoteRepeaterPipe::setParam(ctx, param, value);
        if (switchingOn && live(ctx))
            apply(ctx, Effect::ArpeggiatorReset);
        break;
    }
    case arpeggiator_param::TYPE:
        if (value > 13)
            return;
        if (live(ctx))
            apply(ctx, Effect::InternalAllNotesOff);
        pipeArpeggiatorSetType(p, static_cast<unsigned char>(value));
        break;
    case arpeggiator_param::OCTAVE_RANGE:
        if (value > 15)
            return;
        pipeArpeggiatorSetOctaveRange(p, static_cast<signed char>(static_cast<int>(value) - 8));
        if (ctx.memory)
            apply(ctx, Effect::ArpeggiatorOctave, signExtend(static_cast<int>(value) - 8));
        break;
    case arpeggiator_param::REPETITIONS:
        if (value < 1 || value > 16)
            return;
        pipeArpeggiatorSetRepetitions(p, static_cast<unsigned char>(value));
        break;
    case arpeggiator_param::FLAG_BIT_1:
    case arpeggiator_param::FLAG_BIT_0: {
        const unsigned char bit = index == arpeggiator_param::FLAG_BIT_1 ? 2 : 1;
        const unsigned char flags = pipeArpeggiatorGetFlags(p);
        pipeArpeggiatorSetFlags(
            p, static_cast<unsigned char>(value != 0 ? (flags | bit) : (flags & ~bit)));
        break;
    }
    case arpeggiator_param::STEPS_PER_OCTAVE:
        if (value < 1 || value > 16)
            return;
        if (ctx.transport)
            apply(ctx, Effect::RepeaterStop);
        pipeArpeggiatorSetStepsPerOctave(p, static_cast<unsigned char>(value));
        break;
    default: NoteRepeaterPipe::setParam(ctx, param, value); break;
    }
}

unsigned int ArpeggiatorPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    const pipe_t& p = *ctx.pipe;
    switch (index) {
    case arpeggiator_param::TYPE: return pipeArpeggiatorGetType(p);
    case arpeggiator_param::OCTAVE_RANGE: return signExtend(pipeArpeggiatorGetOctaveRange(p));
    case arpeggiator_param::REPETITIONS: return pipeArpeggiatorGetRepetitions(p);
    case arpeggiator_param::FLAG_BIT_1: return (pipeArpeggiatorGetFlags(p) >> 1) & 1u;
    case arpeggiator_param::FLAG_BIT_0: return 1;
    case arpeggiator_param::STEPS_PER_OCTAVE: return pipeArpeggiatorGetStepsPerOctave(p);
    default: return NoteRepeaterPipe::getParam(ctx, param);
    }
}

} // namespace midilib
