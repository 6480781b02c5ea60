#pragma once

// The models of the CC LFO: source form (14) and modifier form (15).

#include "pipes/ModelPipe.h"

// The CC LFO that starts a pipeline (type 14). A parameter that has no
// meaning for the waveform stays listed and enabled, shows "N/A" and ignores
// edits; Manual Retrigger and 14-Bit also reset the LFO preview.
class LFOSourcePipe : public BasePipe, public TableParamHandler
{
public:
    // `sourceForm` builds the source form's list; the modifier form builds its own.
    explicit LFOSourcePipe(bool sourceForm);

    // Whether the parameter means anything for the stored waveform (and mode).
    virtual bool isApplicable(const pipe_t& pipe, const IParam& param) const;

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    // A file keeps the value of a parameter that means nothing for the
    // waveform: it comes back when the waveform changes again.
    update_t getStoredValueUpdate(const pipe_t& pipe, const IParam& param,
                                  const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;

private:
    // The source form's update, whether or not the parameter applies.
    update_t updateOf(const pipe_t& pipe, const IParam& param, const QVariant& value) const;
};

// The CC LFO inside a pipeline (type 15): the source form's parameters plus
// mode, retriggering, tempo sync and the system-common options. With Sample &
// Hold the depth is a percentage while the LFO modulates, and means nothing
// while it runs free.
class LFOModifierPipe : public LFOSourcePipe
{
public:
    LFOModifierPipe();

    bool isApplicable(const pipe_t& pipe, const IParam& param) const override;

    PipeParamDependencies getParamDependencies(const pipe_t& pipe,
                                               const IParam& param) const override;
    update_t getParamUpdate(const pipe_t& pipe, const IParam& param,
                            const QVariant& value) const override;
    QVariant getDisplayValue(const pipe_t& pipe, const IParam& param) const override;
    QVariant getEditValue(const pipe_t& pipe, const IParam& param) const override;
};
