#pragma once

#include "pipes/models/NoteRepeaterPipe.h"

// The Arpeggiator (type 30): the note repeater's parameters, then the
// pattern, octave range, repetitions, octave retrigger and steps per octave.
class ArpeggiatorPipe : public NoteRepeaterPipe
{
public:
    ArpeggiatorPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
