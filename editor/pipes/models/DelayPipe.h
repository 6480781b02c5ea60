#pragma once

#include "pipes/ModelPipe.h"

// The Delay (type 31): delay time and note length, synced or in
// milliseconds by Sync, repetitions, feedback, dry/wet, four switches and a
// pitch shift.
class DelayPipe : public BasePipe, public TableParamHandler
{
public:
    DelayPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
