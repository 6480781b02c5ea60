#pragma once

// The model of the Clock pipe (13).

#include "pipes/ModelPipe.h"

// The Clock (type 13), in both forms: tempo, running state, measure and beat
// durations and six momentary buttons whose presses apply at once, without
// an undo step.
class BPMPipe : public BasePipe, public TableParamHandler
{
public:
    // The form makes no difference to the model.
    explicit BPMPipe(bool modifier);

    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
