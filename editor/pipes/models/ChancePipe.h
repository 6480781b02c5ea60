#pragma once

#include "pipes/ModelPipe.h"

// The Chance pipe (type 22): granularity, chance, timed chance with its
// period (free in milliseconds or synced in clocks) and two switches. No
// update compares with the stored value.
class ChancePipe : public BasePipe, public TableParamHandler
{
public:
    ChancePipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe, const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param, const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
