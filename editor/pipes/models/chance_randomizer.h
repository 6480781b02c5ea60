#pragma once

// The models of the Chance (22) and Randomizer (23) pipes.

#include "pipes/ModelPipe.h"

// The Chance pipe (type 22): granularity, chance, timed chance with its
// period (free in milliseconds or synced in clocks) and two switches. No
// update compares with the stored value.
class ChancePipe : public BasePipe, public TableParamHandler
{
public:
    ChancePipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};

// The Randomizer pipe (type 23): the randomised value kind and its positive
// and negative ranges; the CC number applies to CC values only and the steps
// per octave to octave pitches only.
class RandomizerPipe : public BasePipe, public TableParamHandler
{
public:
    RandomizerPipe();

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
    bool isEnabled(const pipe_t& pipe, const IParam& param) const override;
};
