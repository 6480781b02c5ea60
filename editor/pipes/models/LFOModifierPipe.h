#pragma once

#include "pipes/models/LFOSourcePipe.h"

// The CC LFO inside a pipeline (type 15): the source form's parameters plus
// mode, retriggering, tempo sync and the system-common options. With Sample &
// Hold the depth is a percentage while the LFO modulates, and means nothing
// while it runs free.
class LFOModifierPipe : public LFOSourcePipe
{
public:
    LFOModifierPipe();

    bool isApplicable(const pipe_t& pipe, const IParam& param) const override;

    PipeParamDependencies getParamDependencies(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
