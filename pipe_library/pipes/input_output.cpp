// Input (1) and Output (2): where a pipeline meets the ports: parameter codec and side effects.

#include "pipe_library/pipes/input_output.h"

#include "pipe_library/midi_memory.h"
#include "pipe_library/midi_queue.h"

#include <cmath>

namespace midilib {

using namespace codec;

// Stores and reads the port numbers that tie a pipeline to its input and output, and deals with
// sounding notes before a change would strand them. The input's setter applies an internal
// all-notes-off and clears the note state before it writes the record; a change of the output's
// destination ends the notes on the old port first. Port numbers run from 0 to 15, and larger ones
// are ignored. Mapped values take a separate path through a one-row table.
void InputPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS:
        // Going from running to bypassed is the one bypass change that ends notes here; a repeated
        // bypass or a switch back on is just stored.
        if (value != 0 && !p.isBypassed()) {
            apply(ctx, Effect::InternalAllNotesOff);
            if (ctx.memory)
                apply(ctx, Effect::ResetNoteState);
        }
        setBypassParam(p, value);
        break;
    case input_param::SOURCE:
        // Writing the current source again returns here, so it does not cut notes that are
        // sounding.
        if (value > 15 || value == pipeInputGetSource(p))
            return;
        apply(ctx, Effect::InternalAllNotesOff);
        if (ctx.memory)
            apply(ctx, Effect::ResetNoteState);
        pipeInputSetSource(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int InputPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == input_param::SOURCE ? pipeInputGetSource(*ctx.pipe)
                                        : BasePipe::getParam(ctx, param);
}

void OutputPipe::setParam(processing_context_t& ctx, ParamIndex param, unsigned int value)
{
    const unsigned index = param;
    pipe_t& p = *ctx.pipe;
    switch (index) {
    case PARAM_BYPASS:
        setBypassEffectOnSwitchOff(ctx, value, Effect::StopIndividually,
                                   pipeOutputGetDestination(p));
        break;
    case output_param::DESTINATION:
        if (value > 15)
            return;
        // The sounding notes were sent to the old port, so their note-offs must name it and go out
        // before the record changes; afterwards the old number is gone and they would hang.
        if (value != pipeOutputGetDestination(p) && live(ctx))
            apply(ctx, Effect::StopIndividually, pipeOutputGetDestination(p));
        pipeOutputSetDestination(p, static_cast<unsigned char>(value));
        break;
    default: break;
    }
}

unsigned int OutputPipe::getParam(const processing_context_t& ctx, ParamIndex param) const
{
    const unsigned index = param;
    return index == output_param::DESTINATION ? pipeOutputGetDestination(*ctx.pipe)
                                              : BasePipe::getParam(ctx, param);
}

} // namespace midilib

// Processing ---------------------------------------------------------------------

namespace midilib {

using namespace codec;

bool InputPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                    unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {{input_param::SOURCE, input_param::SOURCE, MapRule::Div8}};
    return mappedChange(ctx, builder, mapping, value, table);
}

bool OutputPipe::processMappedChange(processing_context_t& ctx, MidiPipelineBuilder& builder,
                                     unsigned short, ParamMapping mapping, unsigned char value)
{
    static const MappedParam table[] = {
        {output_param::DESTINATION, output_param::DESTINATION, MapRule::Div8}};
    return mappedChange(ctx, builder, mapping, value, table);
}

} // namespace midilib
