#pragma once

// The models of the Note Repeater (29), Arpeggiator (30) and Delay (31) pipes:
// durations synced as a time division or free in milliseconds.

#include "pipes/ModelPipe.h"

// The Note Repeater (type 29): a time division, a note length synced or in
// milliseconds by Quantize Note Ends, swing and accent.
class NoteRepeaterPipe : public BasePipe, public TableParamHandler
{
public:
    NoteRepeaterPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

protected:
    // The note repeater's rows followed by `ownRows`.
    explicit NoteRepeaterPipe(std::vector<ParamDescriptor> ownRows);
};

// The Arpeggiator (type 30): the note repeater's parameters, then the
// pattern, octave range, repetitions, octave retrigger and steps per octave.
class ArpeggiatorPipe : public NoteRepeaterPipe
{
public:
    ArpeggiatorPipe();

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// The Delay (type 31): delay time and note length, synced or in
// milliseconds by Sync, repetitions, feedback, dry/wet, four switches and a
// pitch shift.
class DelayPipe : public BasePipe, public TableParamHandler
{
public:
    DelayPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
